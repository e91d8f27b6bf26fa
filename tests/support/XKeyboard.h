#pragma once

#include <memory>
#include <optional>

namespace halvane::test
{
/** How the X server repeats the Return key while it is held. */
struct ServerKeyRepeat
{
    bool returnRepeats = false;
    unsigned delayMs = 0;
    unsigned intervalMs = 0;
};

/** Turns the X server's key repeat on for $DISPLAY (as `xset r on` does; it is Xvfb's default)
    and tells how it repeats Return now, asked on a connection of its own; nothing without a
    display. A test that holds a key through it then meets the repeats a keyboard makes. */
std::optional<ServerKeyRepeat> turnOnServerKeyRepeat();

/** Whether the X server holds Return down now, asked on a connection of its own. */
bool isReturnDown();

/** Whether the X server's keyboard focus is on the window or on a window inside it, asked on a
    connection of its own. */
bool isFocusWithin (unsigned long window);

/** A window of the test's own, one pixel in the screen's corner, mapped on $DISPLAY while this
    lives: Xvfb takes a key that the test extension (xdotool) presses for down only while some
    window is mapped, and lets it go when the last one goes, so a key held before a program's
    window comes up needs one. It takes the keyboard focus only when asked: then the keys the
    test extension sends go to it, as to another program's window. */
class PlaceholderWindow
{
public:
    PlaceholderWindow();
    ~PlaceholderWindow();

    bool isShown() const { return connection != nullptr; }

    /** Takes the keyboard focus from whatever window has it; true once the server says it has. */
    bool takeFocus();

    bool hasFocus() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;

    PlaceholderWindow (const PlaceholderWindow&) = delete;
    PlaceholderWindow& operator= (const PlaceholderWindow&) = delete;
};
} // namespace halvane::test
