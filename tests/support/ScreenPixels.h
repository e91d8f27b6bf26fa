#pragma once

#include <juce_graphics/juce_graphics.h>

namespace halvane::test
{
/** The pixels of an area of the X screen as they are shown now, read from the root window of
    $DISPLAY on a connection of its own, so that windows of other processes can be probed. An
    invalid image when there is no display or the area does not lie on the screen.
*/
juce::Image captureScreenArea (juce::Rectangle<int> area);

/** Whether the X window is on screen (mapped, with all its ancestors) as the X server sees it now,
    asked on a connection of its own; false when there is no display or no such window. */
bool isWindowOnScreen (void* nativeWindowHandle);
} // namespace halvane::test
