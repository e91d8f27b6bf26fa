/*
 * Paints a pill-shaped bar, with the filled part from the left in a fixed colour and the rest in
 * trackColour, both clipped to the pill.
 */
#include "GUI_ProgressBar.h"

void GUI_ProgressBar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // At value 0.5 on a 125-pixel bar, 62.5 pixels are filled and the track covers the other 62.5.
    const auto filled = (float) value * w;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path pill;
    pill.addRoundedRectangle (x, y, w, h, h / 2.0f);
    g.reduceClipRegion (pill);

    g.setColour (trackColour);
    g.fillRect (x + filled, y, juce::jmax (0.0f, w - filled), h);

    g.setColour (juce::Colour (0xff00e789));
    g.fillRoundedRectangle (x, y, juce::jmax (0.0f, filled), h, h / 2.0f);
}
