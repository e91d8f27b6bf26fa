/*
 * Turns the operating system the framework reports into a dotted version text and checks that text
 * against a catalogue minimum. The one-argument check asks the framework for the running system
 * and passes it to the two-argument one.
 */
#include "WindowsVersion.h"

#include "Utilities.h"

juce::String getWindowsVersionText (juce::SystemStats::OperatingSystemType running)
{
    using OS = juce::SystemStats;

    switch (running)
    {
        case OS::Win2000:
            return "5.0";
        case OS::WinXP:
            return "5.1";
        case OS::WinVista:
            return "6";
        case OS::Windows7:
            return "7";
        case OS::Windows8_0:
            return "8.0";
        case OS::Windows8_1:
            return "8.1";
        case OS::Windows10:
            return "10";
        case OS::Windows11:
            return "11";
        // Any system type not listed above ends up here, such as a newer Windows.
        default:
            return "12";
    }
}

bool isWindowsVersionSupported (const juce::String& minimumVersion, juce::SystemStats::OperatingSystemType running)
{
    // For Windows 8.1 and a minimum of "10", the running text "8.1" is compared with "10" as
    // dotted versions and the check fails.
    return compareVersions (minimumVersion.toStdString(), getWindowsVersionText (running).toStdString()) >= 0;
}

bool isWindowsVersionSupported (const juce::String& minimumVersion)
{
    return isWindowsVersionSupported (minimumVersion, juce::SystemStats::getOperatingSystemType());
}
