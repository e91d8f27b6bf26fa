/*
 * Draws the plug-in header's download button: a rounded background, dimmed to 0.375 brightness
 * when the button is disabled, a green progress fill while a download runs, the text on the left
 * and the icon in a 20-pixel square near the right edge.
 */
#include "GUI_DownloadButton.h"

#include "look/Palette.h"

#include <LookAndFeelBase.h>

void GUI_DownloadButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled(); // false as well when a parent is disabled
    const auto dim = [enabled] (juce::Colour colour)
    { return enabled ? colour : colour.withMultipliedBrightness (0.375f); };

    const auto bounds = getLocalBounds().toFloat();
    const auto width = getWidth(), height = getHeight();

    g.setColour ((highlighted || down) && enabled ? Palette::buttonSelected.withAlpha (0.2f)
                                                  : dim (Palette::buttonSelected.withAlpha (0.5f)));
    g.fillRoundedRectangle (bounds, 6.0f);

    auto textColour = dim (Palette::text);

    // With a width of 200 and progress 0.25, the clip keeps x 0 to 50, so the stronger green
    // covers the left quarter over the faint full-width green.
    if (progress > 0.0 && progress < 1.0)
    {
        const juce::Colour green (0xff01e789);
        juce::Graphics::ScopedSaveState state (g);
        g.setColour (green.withAlpha (0.1f));
        g.fillRoundedRectangle (bounds, 6.0f);
        g.reduceClipRegion (0, 0, juce::jmax (0, (int) (width * progress)), height);
        g.setColour (green.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 6.0f);
        textColour = dim (green);
    }

    g.setColour (textColour);
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 14.0f));
    // The text box starts 10 in and stops at width - 30, where the icon's square begins, so the
    // text never runs under the icon.
    g.drawText (getButtonText(), 10, height / 2 - 10, width - 40, 20, juce::Justification::centredLeft, false);

    g.setColour (useIconColour ? iconColour : textColour);
    g.fillPath (icon, icon.getTransformToScaleToFit (juce::Rectangle<int> (width - 30, height / 2 - 10, 20, 20).toFloat(), true));
}
