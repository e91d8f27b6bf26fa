/*
 * An opaque, fixed panel cached as an image. It is filled with the content colour plus a radial
 * glow centred on its top-left corner that fades out over the panel's height.
 */
#include "GUI_Background.h"

#include "look/Palette.h"

GUI_Background::GUI_Background()
{
    setOpaque (true);
    setBufferedToImage (true);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    g.fillAll (Palette::content);

    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (Palette::gradientLight, bounds.getX(), bounds.getY(), Palette::content, bounds.getX(), bounds.getBottom(), true));
    g.fillRect (bounds);
}
