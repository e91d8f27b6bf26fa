#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Sorvan
{
/** Corner flags of the partly rounded rectangles: which corners are curved. */
enum CornerFlags
{
    topLeftCorner = 1,
    topRightCorner = 2,
    bottomRightCorner = 4,
    bottomLeftCorner = 8,
    allCorners = 15
};

/** Strokes the outline of the area with the corners chosen by the flags rounded. The stroke lies
    inside the area. A transparent colour or a thickness below 0.01 draws nothing.
*/
void drawPartlyRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour, float lineThickness, int cornerFlags);

/** Fills the area with the corners chosen by the flags rounded, then strokes its outline inside it. */
void fillPartlyRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fillColour, float cornerSize, int cornerFlags, juce::Colour outlineColour, float outlineThickness);
} // namespace Sorvan
