// The framework's X window system, with the X headers, is reached only from here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "KeyboardState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan::platform
{
namespace
{
/** The framework's connection to the X server; null when it has none (no display, or no window
    was ever made): then nothing here opens one. */
::Display* frameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay() : nullptr;
}

bool repeatDetectable = false;
} // namespace

bool makeKeyRepeatDetectable()
{
    auto* display = frameworkDisplay();

    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;

    int opcode = 0, event = 0, error = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;

    if (! XkbQueryExtension (display, &opcode, &event, &error, &major, &minor))
        return false;

    // The server answers whether it took the setting; a server may refuse it.
    Bool supported = False;
    repeatDetectable = XkbSetDetectableAutoRepeat (display, True, &supported) && supported;
    return repeatDetectable;
}

bool isReturnKeyDown()
{
    auto* display = frameworkDisplay();

    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;

    char keys[32] = {};
    XQueryKeymap (display, keys);

    // Any key that gives Return or the keypad's Enter: a keyboard map may give a symbol to more
    // than one key (xdotool maps spare keys).
    for (int keycode = 0; keycode < 256; ++keycode)
    {
        if ((keys[keycode >> 3] & (1 << (keycode & 7))) == 0)
            continue;

        const auto symbol = XkbKeycodeToKeysym (display, (KeyCode) keycode, 0, 0);

        if (symbol == XK_Return || symbol == XK_KP_Enter)
            return true;
    }

    return false;
}

bool isReturnKeyDownInEvents()
{
    if (! repeatDetectable || frameworkDisplay() == nullptr)
        return isReturnKeyDown();

    // The framework's code for a keypad key: its symbol's low byte with the keypad's flag.
    const auto keypadEnter = (juce::KeyPress::numberPad0 & ~0xff) | (XK_KP_Enter & 0xff);
    return juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey) || juce::KeyPress::isKeyCurrentlyDown (keypadEnter);
}
} // namespace Sorvan::platform
