/*
 * Draws the busy cover. paint fills the panel and writes the text, while the nested Spinner draws
 * the arc in the cover's arcColour at the step getSpinnerCycleStep gives on each paint. Each timer
 * tick repaints only the spinner. resized keeps the spinner square and centred in the space left
 * inside the margins.
 */
#include "Cover.h"

#include "LookAndFeelBase.h"
#include "Spinner.h"

namespace Sorvan
{
Cover::Spinner::Spinner (Cover& owner)
    : cover (owner)
{
}

void Cover::Spinner::paint (juce::Graphics& g)
{
    paintAt (g, getSpinnerCycleStep());
}

void Cover::Spinner::paintAt (juce::Graphics& g, int deg)
{
    const auto bounds = getLocalBounds().toFloat();
    // The area is inset 15 px on each side and clamped at zero, so the 15 px stroke, which reaches
    // 7.5 px either side of the path, stays inside the component.
    const juce::Rectangle<float> area (bounds.getX() + 15.0f, bounds.getY() + 15.0f, juce::jmax (0.0f, bounds.getWidth() - 30.0f), juce::jmax (0.0f, bounds.getHeight() - 30.0f));

    g.setColour (cover.arcColour);
    g.strokePath (createSpinnerArc (area, deg), juce::PathStrokeType (15.0f));
}

Cover::Cover()
{
    addAndMakeVisible (spinner);
}

void Cover::resized()
{
    // a and b are the room left after margins of 120 px on each side; s, the smaller of the two,
    // keeps the spinner square. For example, 600×400 gives a = 360, b = 160, s = 160 and bounds
    // (220, 80, 160, 160), whose centre is (300, 160).
    const auto a = juce::jmax (0, getWidth() - 240);
    const auto b = juce::jmax (0, getHeight() - 240);
    const auto s = juce::jmin (a, b);

    // Centred across, 40 px above the middle, leaving room for the text below.
    spinner.setBounds (120 + a / 2 - s / 2, 80 + b / 2 - s / 2, s, s);
}

void Cover::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    juce::Path background;
    // The four flags round only the bottom-left and bottom-right corners.
    background.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), cornerSize, cornerSize, false, false, true, true);
    g.setColour (backgroundColour);
    g.fillPath (background);

    g.setColour (arcColour);
    g.setFont (getFontWithHeight (*this, 24.0f));
    // The text's baseline sits 80 px above the bottom edge, in a column inset 80 px on each side.
    g.drawMultiLineText (text, 80, getHeight() - 80, getWidth() - 160, juce::Justification::centred, 0.0f);
}

void Cover::timerCallback()
{
    spinner.repaint();
}
} // namespace Sorvan
