/*
 * These tests paint filled and outlined rectangles with some corners rounded into fresh images,
 * then compare probe pixels or whole images against plain JUCE drawing. The corner flags form a
 * four-bit mask, with one bit per corner as the corners table pairs them. Each test builds its
 * images through paint, so a result depends only on the drawing lambda passed in.
 */
#include "ImageTestHelpers.h"

#include <PartlyRoundedRectangle.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace
{
using halvane::test::imagesEqual;

// The area covers pixels 10 to 89 on each axis, leaving an empty margin where any stroke spilling
// outside would show.
const juce::Rectangle<float> area (10.0f, 10.0f, 80.0f, 80.0f);
const juce::Colour red (0xffff0000), blue (0xff0000ff);

juce::Image paint (const std::function<void (juce::Graphics&)>& draw)
{
    // The true argument clears the image to transparent, so alpha 0 marks a pixel that nothing
    // painted.
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

// Pairs one flag bit with a probe pixel near that corner.
struct Corner
{
    int flag;
    const char* name;
    int x, y; // a pixel that a square corner covers and a corner rounded by 30 leaves empty
};

// Inside the area and its stroke, close to each corner.
const Corner corners[] = {
    { 1, "top-left", 11, 11 },
    { 2, "top-right", 88, 11 },
    { 4, "bottom-right", 88, 88 },
    { 8, "bottom-left", 11, 88 },
};

TEST (PartlyRoundedRectangle, EachFlagRoundsItsOwnCorner)
{
    // Flags 0 to 15 cover every combination of the four corner bits.
    for (int flags = 0; flags < 16; ++flags)
    {
        SCOPED_TRACE ("flags " + std::to_string (flags));

        // A transparent outline colour draws no outline, as InvisibleOutlineDrawsNothing checks,
        // so only the fill shows here.
        const auto filled = paint ([&] (juce::Graphics& g)
                                   { Sorvan::fillPartlyRoundedRectangle (g, area, red, 30.0f, flags, juce::Colours::transparentBlack, 1.0f); });
        const auto outlined = paint ([&] (juce::Graphics& g)
                                     { Sorvan::drawPartlyRoundedRectangle (g, area, 30.0f, blue, 2.0f, flags); });

        for (auto& corner : corners)
        {
            SCOPED_TRACE (corner.name);
            // With flags 5, for example, the top-left and bottom-right corners are rounded:
            // (11,11) and (88,88) must stay empty while (88,11) and (11,88) are covered.
            const auto rounded = (flags & corner.flag) != 0;
            EXPECT_EQ (filled.getPixelAt (corner.x, corner.y).getAlpha(), rounded ? 0 : 255);
            EXPECT_EQ (outlined.getPixelAt (corner.x, corner.y).getAlpha(), rounded ? 0 : 255);
        }

        EXPECT_EQ (filled.getPixelAt (50, 50), red);
        // The outline leaves the middle empty, while (50,10) lies on the top edge inside the area.
        EXPECT_EQ (outlined.getPixelAt (50, 50).getAlpha(), 0);
        EXPECT_EQ (outlined.getPixelAt (50, 10), blue);
    }
}

TEST (PartlyRoundedRectangle, SmallCornerOrNoFlagsIsAPlainRectangle)
{
    const auto plainFill = paint ([] (juce::Graphics& g)
                                  { g.setColour (red); g.fillRect (area); });
    const auto plainOutline = paint ([] (juce::Graphics& g)
                                     { g.setColour (blue); g.drawRect (area, 2.0f); });

    struct Case
    {
        float corner;
        int flags;
    };

    // Radii of 0.05 and 0.1 with all flags set, or a large radius with no flags, must give exactly
    // the plain fill.
    for (auto c : { Case { 0.05f, 15 }, Case { 0.1f, 15 }, Case { 30.0f, 0 } })
    {
        SCOPED_TRACE ("corner " + std::to_string (c.corner) + ", flags " + std::to_string (c.flags));
        EXPECT_TRUE (imagesEqual (paint ([&] (juce::Graphics& g)
                                         { Sorvan::fillPartlyRoundedRectangle (g, area, red, c.corner, c.flags, juce::Colours::transparentBlack, 1.0f); }),
                                  plainFill));
    }

    for (auto c : { Case { 0.05f, 15 }, Case { 30.0f, 0 } })
    {
        SCOPED_TRACE ("corner " + std::to_string (c.corner) + ", flags " + std::to_string (c.flags));
        EXPECT_TRUE (imagesEqual (paint ([&] (juce::Graphics& g)
                                         { Sorvan::drawPartlyRoundedRectangle (g, area, c.corner, blue, 2.0f, c.flags); }),
                                  plainOutline));
    }
}

// A radius of 40 is half the 80-pixel side, so neighbouring rounded corners meet and the shape
// becomes the ellipse inscribed in the area.
TEST (PartlyRoundedRectangle, AllCornersAtHalfTheSideAreACircle)
{
    const auto circle = paint ([] (juce::Graphics& g)
                               { g.setColour (red); g.fillEllipse (area); });
    EXPECT_TRUE (imagesEqual (paint ([] (juce::Graphics& g)
                                     { Sorvan::fillPartlyRoundedRectangle (g, area, red, 40.0f, 15, juce::Colours::transparentBlack, 1.0f); }),
                              circle));

    // The stroke stays inside the area, so the matching ring is an ellipse shrunk by half the
    // 3-pixel width: its outer edge touches the area's boundary.
    const auto ring = paint ([] (juce::Graphics& g)
                             { g.setColour (blue); g.drawEllipse (area.reduced (1.5f), 3.0f); });
    EXPECT_TRUE (imagesEqual (paint ([] (juce::Graphics& g)
                                     { Sorvan::drawPartlyRoundedRectangle (g, area, 40.0f, blue, 3.0f, 15); }),
                              ring));
}

TEST (PartlyRoundedRectangle, OutlineStaysInsideTheArea)
{
    const auto image = paint ([] (juce::Graphics& g)
                              { Sorvan::fillPartlyRoundedRectangle (g, area, red, 12.0f, 15, blue, 2.0f); });

    // Columns and rows 10 and 89 are the first and last inside the area, where the 2-pixel outline
    // is drawn over the fill.
    for (auto [x, y] : { std::pair { 10, 50 }, std::pair { 89, 50 }, std::pair { 50, 10 }, std::pair { 50, 89 } })
    {
        SCOPED_TRACE (std::to_string (x) + ", " + std::to_string (y));
        EXPECT_EQ (image.getPixelAt (x, y), blue);
    }

    // One pixel further out lies outside the area, so it must stay empty.
    for (auto [x, y] : { std::pair { 9, 50 }, std::pair { 90, 50 }, std::pair { 50, 9 }, std::pair { 50, 90 } })
        EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0);

    EXPECT_EQ (image.getPixelAt (50, 50), red);
}

TEST (PartlyRoundedRectangle, InvisibleOutlineDrawsNothing)
{
    const auto empty = paint ([] (juce::Graphics&) {});

    // A transparent colour, a width of 0.005 and a width of zero each leave the image blank.
    EXPECT_TRUE (imagesEqual (paint ([] (juce::Graphics& g)
                                     { Sorvan::drawPartlyRoundedRectangle (g, area, 5.0f, juce::Colours::transparentBlack, 2.0f, 15); }),
                              empty));
    EXPECT_TRUE (imagesEqual (paint ([] (juce::Graphics& g)
                                     { Sorvan::drawPartlyRoundedRectangle (g, area, 5.0f, blue, 0.005f, 15); }),
                              empty));
    EXPECT_TRUE (imagesEqual (paint ([] (juce::Graphics& g)
                                     { Sorvan::fillPartlyRoundedRectangle (g, area, juce::Colours::transparentBlack, 5.0f, 15, blue, 0.0f); }),
                              empty));
}
} // namespace
