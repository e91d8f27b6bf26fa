/*
 * Draws and fills rectangles in which only the corners chosen by the flags are rounded. Both
 * public functions use a plain rectangle when the corner size is tiny or no flag is set. They use
 * an ellipse when all four corners are rounded by half of both sides, and otherwise build a path
 * through the shared helper. Filling paints the shape, then passes the outline to the draw
 * function with the corner shrunk by half the outline thickness.
 */
#include "PartlyRoundedRectangle.h"

namespace Sorvan
{
namespace
{
bool isCircleOfArea (juce::Rectangle<float> area, float cornerSize, int cornerFlags)
{
    // All four flags are needed, and a corner of half the width and half the height. For example,
    // a 20 by 20 area with corner 10 is a circle, but a 20 by 30 area never is, whatever the
    // corner.
    return cornerFlags == allCorners
           && juce::approximatelyEqual (cornerSize, area.getWidth() / 2.0f)
           && juce::approximatelyEqual (cornerSize, area.getHeight() / 2.0f);
}

juce::Path makePartlyRoundedRectangle (juce::Rectangle<float> area, float cornerSize, int cornerFlags)
{
    const auto topLeft = (cornerFlags & topLeftCorner) != 0;
    const auto topRight = (cornerFlags & topRightCorner) != 0;
    const auto bottomRight = (cornerFlags & bottomRightCorner) != 0;
    const auto bottomLeft = (cornerFlags & bottomLeftCorner) != 0;

    // The framework takes the corners in another order than our flags: bottom-left before bottom-right.
    juce::Path path;
    path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize, topLeft, topRight, bottomLeft, bottomRight);
    return path;
}
} // namespace

void drawPartlyRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour, float lineThickness, int cornerFlags)
{
    if (colour.isTransparent() || lineThickness < 0.01f)
        return;

    g.setColour (colour);

    if (cornerSize < 0.1f || cornerFlags == 0)
    {
        g.drawRect (area, lineThickness);
        return;
    }

    // Stroked along the centre line: moved in by half the thickness so the line stays inside.
    const auto inner = area.reduced (lineThickness / 2.0f);

    // The circle test uses the outer area, while the ellipse is stroked on the area moved in by
    // half the thickness.
    if (isCircleOfArea (area, cornerSize, cornerFlags))
    {
        g.drawEllipse (inner, lineThickness);
        return;
    }

    g.strokePath (makePartlyRoundedRectangle (inner, cornerSize, cornerFlags), juce::PathStrokeType (lineThickness));
}

void fillPartlyRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fillColour, float cornerSize, int cornerFlags, juce::Colour outlineColour, float outlineThickness)
{
    if (! fillColour.isTransparent())
    {
        g.setColour (fillColour);

        if (cornerSize <= 0.1f || cornerFlags == 0)
            g.fillRect (area);
        else if (isCircleOfArea (area, cornerSize, cornerFlags))
            g.fillEllipse (area);
        else
            g.fillPath (makePartlyRoundedRectangle (area, cornerSize, cornerFlags));
    }

    drawPartlyRoundedRectangle (g, area, cornerSize - 0.5f * outlineThickness, outlineColour, outlineThickness, cornerFlags);
}
} // namespace Sorvan
