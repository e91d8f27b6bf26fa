#pragma once

#include "look/GUI_LookAndFeel.h"

#include <ImageTestHelpers.h>
#include <WithDefaultLookAndFeel.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace halvane::test
{
/** Tests of the application's components: its look-and-feel is the default one meanwhile. */
class WithAppLookAndFeel : public WithDefaultLookAndFeel<GUI_LookAndFeel>
{
};

/** The component's own painting, without its children, on a transparent image of its size. */
inline juce::Image paintOf (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paint (g);
    return image;
}

inline bool blankIn (const juce::Image& image, juce::Rectangle<int> area)
{
    return isBlank (image.getClippedImage (area));
}

/** The smallest rectangle around the pixels that are nearly the colour; empty when there are
    none. */
inline juce::Rectangle<int> extentOf (const juce::Image& image, juce::Colour colour)
{
    juce::Rectangle<int> extent;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (coloursNear (image.getPixelAt (x, y), colour, 8))
                extent = extent.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : extent.getUnion ({ x, y, 1, 1 });

    return extent;
}
} // namespace halvane::test
