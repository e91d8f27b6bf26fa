#include "XKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>

namespace halvane::test
{
std::optional<ServerKeyRepeat> turnOnServerKeyRepeat()
{
    std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
        return {};

    XAutoRepeatOn (display.get());
    XSync (display.get(), False);

    XKeyboardState state {};
    XGetKeyboardControl (display.get(), &state);
    const auto keycode = XKeysymToKeycode (display.get(), XK_Return);

    ServerKeyRepeat repeat;
    repeat.returnRepeats = state.global_auto_repeat == AutoRepeatModeOn && keycode != 0
                           && (state.auto_repeats[keycode >> 3] & (1 << (keycode & 7))) != 0;

    if (! XkbGetAutoRepeatRate (display.get(), XkbUseCoreKbd, &repeat.delayMs, &repeat.intervalMs))
        repeat.returnRepeats = false;

    return repeat;
}

bool isReturnDown()
{
    std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
        return false;

    char keys[32] = {};
    XQueryKeymap (display.get(), keys);
    const auto keycode = XKeysymToKeycode (display.get(), XK_Return);
    return keycode != 0 && (keys[keycode >> 3] & (1 << (keycode & 7))) != 0;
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
    opened->display = XOpenDisplay (nullptr);

    if (opened->display == nullptr)
        return;

    opened->window = XCreateSimpleWindow (opened->display, DefaultRootWindow (opened->display), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow (opened->display, opened->window);
    XSync (opened->display, False);
    connection = std::move (opened);
}

PlaceholderWindow::~PlaceholderWindow() = default;
} // namespace halvane::test
