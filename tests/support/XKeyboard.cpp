/*
 * Queries and changes the X keyboard state for tests, each call on a fresh display connection from
 * openDisplay, which retries for up to five seconds. turnOnServerKeyRepeat switches auto-repeat on
 * and reads back whether Return repeats, with its delay and interval. isReturnDown reads the live
 * keymap, and isFocusWithin walks up from the focused window through its parents.
 * PlaceholderWindow holds its own connection and a mapped 1x1 window for its whole life, and
 * Connection's destructor releases both.
 */
#include "XKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <thread>

namespace halvane::test
{
namespace
{
using DisplayConnection = std::unique_ptr<Display, decltype (&XCloseDisplay)>;

/** A connection of its own to $DISPLAY. Xvfb resets itself when its last client leaves and
    refuses connections for that moment, as between two tests: it is asked again for a while. */
DisplayConnection openDisplay()
{
    // Retries every 10 ms, and the deadline is checked only after a failed attempt, so at least
    // one attempt is always made.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);; std::this_thread::sleep_for (std::chrono::milliseconds (10)))
    {
        if (auto* display = XOpenDisplay (nullptr))
            return { display, XCloseDisplay };

        if (std::chrono::steady_clock::now() >= end)
            return { nullptr, XCloseDisplay };
    }
}
} // namespace

std::optional<ServerKeyRepeat> turnOnServerKeyRepeat()
{
    const auto display = openDisplay();

    if (display == nullptr)
        return {};

    XAutoRepeatOn (display.get());
    // Waits for the server, so the state read next already shows repeat switched on.
    XSync (display.get(), False);

    XKeyboardState state {};
    XGetKeyboardControl (display.get(), &state);
    const auto keycode = XKeysymToKeycode (display.get(), XK_Return);

    ServerKeyRepeat repeat;
    // auto_repeats holds one bit per keycode across 32 bytes: for keycode 36 that is byte 36>>3=4,
    // bit 36&7=4. A keycode of 0 means Return is unmapped.
    repeat.returnRepeats = state.global_auto_repeat == AutoRepeatModeOn && keycode != 0
                           && (state.auto_repeats[keycode >> 3] & (1 << (keycode & 7))) != 0;

    // Without the Xkb rate the delay and interval are unknown, so Return is reported as not
    // repeating.
    if (! XkbGetAutoRepeatRate (display.get(), XkbUseCoreKbd, &repeat.delayMs, &repeat.intervalMs))
        repeat.returnRepeats = false;

    return repeat;
}

bool isReturnDown()
{
    const auto display = openDisplay();

    if (display == nullptr)
        return false;

    char keys[32] = {};
    XQueryKeymap (display.get(), keys);
    const auto keycode = XKeysymToKeycode (display.get(), XK_Return);
    return keycode != 0 && (keys[keycode >> 3] & (1 << (keycode & 7))) != 0;
}

bool isFocusWithin (unsigned long window)
{
    if (window == 0)
        return false;

    const auto display = openDisplay();

    if (display == nullptr)
        return false;

    Window focused = 0;
    int revertTo = 0;
    XGetInputFocus (display.get(), &focused, &revertTo);

    // None and PointerRoot are no window; the root's parent is None.
    while (focused != None && focused != PointerRoot)
    {
        if (focused == window)
            return true;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        // If a window disappears during the walk, the query fails and the focus counts as not
        // within.
        if (! XQueryTree (display.get(), focused, &root, &parent, &children, &count))
            return false;

        if (children != nullptr)
            XFree (children);

        focused = parent;
    }

    return false;
}

struct PlaceholderWindow::Connection
{
    ~Connection()
    {
        if (display == nullptr)
            return;

        if (window != 0)
            XDestroyWindow (display, window);

        XCloseDisplay (display);
    }

    Display* display = nullptr;
    Window window = 0;
};

PlaceholderWindow::PlaceholderWindow()
{
    auto opened = std::make_unique<Connection>();
    // release passes ownership of the display to Connection, whose destructor closes it; with no
    // display the object stays unshown.
    opened->display = openDisplay().release();

    if (opened->display == nullptr)
        return;

    opened->window = XCreateSimpleWindow (opened->display, DefaultRootWindow (opened->display), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow (opened->display, opened->window);
    XSync (opened->display, False);
    // connection is assigned only after the window is mapped and synced, so isShown means the
    // server already has it.
    connection = std::move (opened);
}

PlaceholderWindow::~PlaceholderWindow() = default;

bool PlaceholderWindow::takeFocus()
{
    if (connection == nullptr)
        return false;

    XSetInputFocus (connection->display, connection->window, RevertToPointerRoot, CurrentTime);
    XSync (connection->display, False);
    // Focus is confirmed by asking the server on a separate connection, not assumed from the
    // request.
    return hasFocus();
}

bool PlaceholderWindow::hasFocus() const
{
    return connection != nullptr && isFocusWithin (connection->window);
}
} // namespace halvane::test
