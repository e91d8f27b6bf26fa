#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** The first executable file of that name in the absolute folders of PATH; juce::File() when
    there is none. */
juce::File findProgramOnPath (const juce::String& name);

/** Whether the address may be handed to the browser: http or https only. */
bool isWebAddress (const juce::String& url);

/** Opens a web address in the desktop's browser. xdg-open, found on PATH, is started with the
    address as its only argument, never through a shell command line, so nothing in the address
    is run; it is reaped in the background. Other schemes are refused. Returns whether xdg-open
    was started. */
bool openInBrowser (const juce::String& url);
} // namespace Sorvan::platform
