/*
 * Draws a main-window title-bar button. A square of the button's colour appears on hover, and the
 * white shape for its toggle state is scaled into a small centred box.
 */
#include "OS_DocumentWindowButton.h"

OS_DocumentWindowButton::OS_DocumentWindowButton (const juce::String& name, juce::Colour colourToUse, const juce::Path& normal, const juce::Path& toggled)
    : juce::Button (name)
    , colour (colourToUse)
    , normalShape (normal)
    , toggledShape (toggled)
{
}

void OS_DocumentWindowButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // A disabled or pressed button draws both the hover square and the shape at 60% alpha.
    const auto alpha = isEnabled() && ! shouldDrawButtonAsDown ? 1.0f : 0.6f;

    if (shouldDrawButtonAsHighlighted)
        g.fillAll (colour.withMultipliedAlpha (alpha));

    // A square a third of the height across, in the middle of the button.
    const auto bounds = getLocalBounds();
    // A square as wide as the button is high is centred, and its middle 34% holds the shape. On a
    // 44 by 30 button the shape's box starts at about (16.9, 9.9) and is 10.2 across.
    const auto side = bounds.getHeight();
    const juce::Rectangle<float> area ((float) (bounds.getX() + (bounds.getWidth() - side) / 2) + 0.33f * (float) side,
                                       (float) (bounds.getY() + (bounds.getHeight() - side) / 2) + 0.33f * (float) side,
                                       0.34f * (float) side,
                                       0.34f * (float) side);

    const auto& shape = getToggleState() ? toggledShape : normalShape;
    g.setColour (juce::Colours::white.withAlpha (alpha));
    // The transform keeps proportions, so a non-square shape such as the maximised one is centred
    // within the box.
    g.fillPath (shape, shape.getTransformToScaleToFit (area, true));
}
