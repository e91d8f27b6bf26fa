#pragma once

namespace Sorvan::platform
{
/** Asks the X server, on the framework's own connection, to send no release for a held key
    until it is let go (the keyboard extension's detectable autorepeat): without it every
    repeat comes as a release and a press, and the framework tells the two apart only by
    guessing from the next queued event. True when the server does so; false without a display
    or without the extension. Message thread.
*/
bool makeKeyRepeatDetectable();

/** Whether the X server holds a key down now whose symbol is Return or the keypad's Enter,
    asked of the server itself rather than read from the events seen so far. False without a
    display. Message thread.
*/
bool isReturnKeyDown();

/** Whether the key events read so far leave Return or the keypad's Enter down: a release read
    counts though the key may be down again by now. Without detectable autorepeat the framework
    may take a repeat's release for a real one, so then the server is asked instead. Message
    thread.
*/
bool isReturnKeyDownInEvents();
} // namespace Sorvan::platform
