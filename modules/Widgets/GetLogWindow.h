#pragma once

#include "LoggingWindow.h"

namespace Sorvan
{
/** Opens the process-wide log window for a component: its scale, rows of 22 pixels, the font its
    look-and-feel gives for 17.6 pixels, and a look-and-feel of the maker's own for the window.
    The window is made on the first call only; later calls return it unchanged, whatever the
    component. Message thread only.
*/
LoggingWindow& getLogWindow (juce::Component& component);

/** Whether the log window is on screen; false while none was made (and none is made here). */
bool isLogWindowShown();

/** The name getLogWindow gives the window (the application's "... logging window"); the sign-in
    form names the support file after it. Set before the window is first asked for; message
    thread only. */
void setLogWindowName (const juce::String& name);
} // namespace Sorvan
