/*
 * A rule item of fixed 15-pixel height, read as two newlines, drawn in its colour.
 */
#include "MarkdownLine.h"

#include <cmath>

namespace Sorvan
{
MarkdownLine::MarkdownLine (juce::Colour ruleColour, int buildWidth)
    : colour (ruleColour)
    , width (buildWidth)
{
}

void MarkdownLine::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (colour);
    // Floors the centre to a whole pixel row: a slice from 10 to 25 draws on row 17.
    g.drawHorizontalLine ((int) std::floor (area.getCentreY()), area.getX(), area.getRight());
}

int MarkdownLine::getHeight()
{
    return 15;
}

int MarkdownLine::getWidth()
{
    return width;
}

juce::String MarkdownLine::getText()
{
    return "\n\n";
}
} // namespace Sorvan
