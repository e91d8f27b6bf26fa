#include "ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>

namespace halvane::test
{
namespace
{
/** The 8-bit value of a colour channel of a pixel, given the channel's mask. */
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;

    const auto shifted = (pixel & mask) >> std::countr_zero (mask);
    const auto bits = std::popcount (mask);
    return (juce::uint8) (bits >= 8 ? shifted >> (bits - 8) : shifted << (8 - bits));
}
} // namespace

juce::Image captureScreenArea (juce::Rectangle<int> area)
{
    std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr || area.isEmpty())
        return {};

    const auto screen = DefaultScreen (display.get());

    // An area reaching past the root window is an X error, which would end the process.
    if (! juce::Rectangle<int> (DisplayWidth (display.get(), screen), DisplayHeight (display.get(), screen)).contains (area))
        return {};

    // XDestroyImage is a macro: it cannot be the deleter itself.
    const auto destroy = [] (XImage* image)
    { XDestroyImage (image); };
    std::unique_ptr<XImage, decltype (destroy)> pixels (XGetImage (display.get(), RootWindow (display.get(), screen), area.getX(), area.getY(), (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap),
                                                        destroy);

    if (pixels == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (pixels.get(), x, y);
            bitmap.setPixelColour (x, y, juce::Colour (channel (pixel, pixels->red_mask), channel (pixel, pixels->green_mask), channel (pixel, pixels->blue_mask)));
        }
    }

    return image;
}

bool isWindowOnScreen (void* nativeWindowHandle)
{
    std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr || nativeWindowHandle == nullptr)
        return false;

    // An unknown window is an X error, which would end the process: ask for it quietly.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*)
                                                   { return 0; });
    XWindowAttributes attributes {};
    const auto known = XGetWindowAttributes (display.get(), (Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindowHandle), &attributes) != 0;
    XSync (display.get(), False);
    XSetErrorHandler (previousHandler);

    return known && attributes.map_state == IsViewable;
}
} // namespace halvane::test
