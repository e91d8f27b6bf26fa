#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*  The minimum Windows version that a product's catalogue entry may ask for (MIN_WIN), checked
    against the system we run on. Every system the framework does not name as a Windows version
    counts as the newest: on Linux every minimum up to "12" passes.
*/

/** Tells which operating system runs; tests set one of their own. */
using OperatingSystemSource = std::function<juce::SystemStats::OperatingSystemType()>;

/** The version text that stands for a running system: "5.0" (2000), "5.1" (XP), "6" (Vista),
    "7", "8.0", "8.1", "10", "11", and "12" for any other. */
juce::String getWindowsVersionText (juce::SystemStats::OperatingSystemType running);

/** True when the running system is at least the minimum (compared as dotted versions); an empty
    minimum always passes. */
bool isWindowsVersionSupported (const juce::String& minimumVersion, juce::SystemStats::OperatingSystemType running);

/** The same for the system this process runs on. */
bool isWindowsVersionSupported (const juce::String& minimumVersion);
