/*
 * Checks drawWrappedText by drawing into an image and comparing it, pixel for pixel, with the same
 * lines drawn one by one through Graphics::drawText. The fixture loads a typeface from the
 * embedded resources so widths do not depend on the machine, and measures break widths with the
 * same font it draws with. Each test passes the area by reference and also checks what is left of
 * it afterwards. Cases cover text that fits, where lines break, vertical placement, truncation
 * with an ellipsis, and later drawings that must not reuse the wrapping of earlier ones.
 */
#include "ImageTestHelpers.h"

#include <ResourceTable.h>
#include <WrappedText.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace
{
using halvane::test::imagesEqual;

class WrappedText : public ::testing::Test
{
protected:
    // The cache is cleared before and after each test, so typefaces cached by other tests do not
    // carry over.
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }
    void TearDown() override { juce::Typeface::clearTypefaceCache(); }

    // A typeface of our own, so that widths do not depend on the machine's fonts.
    static juce::Font font()
    {
        // Built once from the embedded font data and shared by every call.
        static const auto typeface = juce::Typeface::createSystemTypefaceFor (ResourceTable::InterRegular_ttf,
                                                                              (size_t) ResourceTable::InterRegular_ttfSize);
        return juce::Font (juce::FontOptions (typeface).withHeight (20.0f));
    }

    static float widthOf (const juce::String& text) { return juce::GlyphArrangement::getStringWidth (font(), text); }

    static juce::Image blank() { return juce::Image (juce::Image::ARGB, 400, 300, true); }

    static void prepare (juce::Graphics& g)
    {
        g.setFont (font());
        g.setColour (juce::Colours::black);
    }

    // The area is taken by reference, since the tests check how drawWrappedText moves and shrinks
    // it.
    static juce::Image drawWrapped (const juce::String& text, juce::Rectangle<float>& area, juce::Justification justification, float factor)
    {
        auto image = blank();
        juce::Graphics g (image);
        prepare (g);
        Sorvan::drawWrappedText (g, text, area, justification, factor);
        return image;
    }

    // The lines drawn the plain way, one row each from the given top.
    static juce::Image drawLines (const juce::StringArray& lines, juce::Rectangle<float> rows, float rowHeight, juce::Justification horizontal)
    {
        // Each line gets one row from the top; removeFromTop is capped by the height left, so a
        // last row that does not fit is made shorter, not pushed below the area.
        auto image = blank();
        juce::Graphics g (image);
        prepare (g);

        for (auto& line : lines)
        {
            const auto row = rows.removeFromTop (juce::jmin (rows.getHeight(), rowHeight));
            // Only the horizontal part of the justification is kept and every line is vertically
            // centred in its own row, so bottomRight draws each line right-aligned and centred in
            // its row.
            g.drawText (line, row, horizontal.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred, false);
        }

        return image;
    }
};

TEST_F (WrappedText, TextThatFitsIsDrawnAsGivenAndLeavesTheArea)
{
    for (auto justification : { juce::Justification::bottomRight, juce::Justification::centred, juce::Justification::topLeft })
    {
        SCOPED_TRACE ((int) justification);
        const juce::Rectangle<float> original (10.0f, 20.0f, 200.0f, 120.0f);
        auto area = original;

        // The factor 1.2 should change nothing here, since text on one line is drawn as drawText
        // would draw it.
        const auto wrapped = drawWrapped ("Grand Piano", area, juce::Justification (justification), 1.2f);

        auto expected = blank();
        {
            juce::Graphics g (expected);
            prepare (g);
            g.drawText ("Grand Piano", original, juce::Justification (justification), false);
        }

        EXPECT_TRUE (imagesEqual (wrapped, expected));
        // An area whose text fits on one line is left exactly as it was passed in.
        EXPECT_EQ (area, original);
    }
}

TEST_F (WrappedText, BreaksAfterTheLastSpaceOrHyphenOrWhereAWordNoLongerFits)
{
    struct Case
    {
        const char* text;
        const char* widthOf; // the area is this wide, and a little more
        std::vector<const char*> lines;
    };

    // Texts are UTF-8: the last case breaks between multi-byte characters.
    const Case cases[] = {
        { "Grand Piano-Forte", "Grand Piano-F", { "Grand Piano-", "Forte" } },
        { "Grand Pianos", "Grand Pia", { "Grand", "Pianos" } },
        { "MMMMMMMMMM", "MMM", { "MMM", "MMM", "MMM", "M" } },
        { "Strings Ensemble-XL", "Strings Ensemble", { "Strings", "Ensemble-XL" } },
        { "Kl\xc3\xa4nge \xc3\x9c\x62\x65rall", "Kl\xc3\xa4nge \xc3\x9c\x62", { "Kl\xc3\xa4nge", "\xc3\x9c\x62\x65rall" } },
        // A family's prefix is joined by a no-break space: the line breaks there, not in a word.
        { "Mirava\xc2\xa0\x43inematic Strings", "Mirava Cinema", { "Mirava", "Cinematic", "Strings" } },
        { "Mirava\xc2\xa0\x43inematic", "Mirava Cinema", { "Mirava", "Cinematic" } },
    };

    for (auto& c : cases)
    {
        const auto text = juce::String::fromUTF8 (c.text);
        SCOPED_TRACE (text);
        // The half-pixel margin lets a line exactly as wide as the width string pass the strict
        // less-than check below.
        const auto width = widthOf (juce::String::fromUTF8 (c.widthOf)) + 0.5f;

        juce::StringArray lines;
        for (auto* line : c.lines)
            lines.add (juce::String::fromUTF8 (line));

        // What the case relies on: the whole text is too wide, every line it expects fits.
        ASSERT_GE (widthOf (text), width);
        for (auto& line : lines)
            ASSERT_LT (widthOf (line), width) << line;

        const juce::Rectangle<float> original (20.0f, 10.0f, width, 280.0f);
        auto area = original;
        const auto wrapped = drawWrapped (text, area, juce::Justification::topLeft, 1.0f);

        // Rows are one ascent high times the factor of 1.0, not the font's full height.
        const auto lineHeight = font().getAscent();
        EXPECT_TRUE (imagesEqual (wrapped, drawLines (lines, original, lineHeight, juce::Justification::left)));
        // With a top flag, the area's top ends at the bottom of the last line and its height drops
        // to zero.
        EXPECT_FLOAT_EQ (area.getY(), original.getY() + (float) lines.size() * lineHeight);
        EXPECT_FLOAT_EQ (area.getHeight(), 0.0f);
    }
}

TEST_F (WrappedText, LinesArePlacedByTheVerticalFlagAndTheAreaBecomesWhatIsLeft)
{
    const juce::StringArray lines { "Grand", "Pianos" };
    const auto width = widthOf ("Grand Pia") + 0.5f;
    const auto factor = 1.5f;
    // With the factor 1.5, each row is one and a half ascents high.
    const auto lineHeight = font().getAscent() * factor;
    const auto total = 2.0f * lineHeight;
    const juce::Rectangle<float> original (30.0f, 40.0f, width, 200.0f);

    struct Case
    {
        const char* name;
        juce::Justification justification;
        float firstTop;
        juce::Rectangle<float> areaAfter;
    };

    // With a vertical flag the area collapses to zero height at the bottom of the text; only
    // without one does the rest below remain; if total were 60, centred text would start at y 110
    // and leave the area at y 170.
    const Case cases[] = {
        { "centred", juce::Justification::centred, 40.0f + (200.0f - total) / 2.0f, { 30.0f, 40.0f + (200.0f + total) / 2.0f, width, 0.0f } },
        { "bottom right", juce::Justification::bottomRight, 240.0f - total, { 30.0f, 240.0f, width, 0.0f } },
        { "top", juce::Justification::topRight, 40.0f, { 30.0f, 40.0f + total, width, 0.0f } },
        { "no vertical flag", juce::Justification::horizontallyCentred, 40.0f, { 30.0f, 40.0f + total, width, 200.0f - total } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto area = original;
        const auto wrapped = drawWrapped ("Grand Pianos", area, c.justification, factor);

        // The expected rows run from the first line's top to the area's bottom, so drawLines
        // stacks them as the wrapped drawing should.
        const auto rows = original.withY (c.firstTop).withHeight (original.getBottom() - c.firstTop);
        EXPECT_TRUE (imagesEqual (wrapped, drawLines (lines, rows, lineHeight, c.justification)));
        EXPECT_NEAR (area.getX(), c.areaAfter.getX(), 0.001f);
        EXPECT_NEAR (area.getY(), c.areaAfter.getY(), 0.001f);
        EXPECT_NEAR (area.getWidth(), c.areaAfter.getWidth(), 0.001f);
        EXPECT_NEAR (area.getHeight(), c.areaAfter.getHeight(), 0.001f);
    }
}

// A name longer than its area never draws lines over each other: the last row that fits ends
// with an ellipsis, and nothing is drawn below the area.
TEST_F (WrappedText, LastRowThatFitsTakesTheRestWithAnEllipsis)
{
    const juce::String text ("Grand Pianos Grand Pianos Grand Pianos");
    const juce::StringArray lines { "Grand", "Pianos", "Grand", "Pianos", "Grand", "Pianos" };
    const auto width = widthOf ("Grand Pia") + 0.5f;
    const auto lineHeight = font().getAscent();

    struct Case
    {
        const char* name;
        float rows;    // the area's height in rows
        int drawnRows; // whole rows that fit, at least one
    };

    // At least one row is drawn even in an area less than one row high, and a fractional row
    // height is rounded down to whole rows.
    const Case cases[] = {
        { "every row fits", 6.0f, 6 },
        { "room for two and a half", 2.5f, 2 },
        { "just under two", 1.99f, 1 },
        { "less than one", 0.5f, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::Rectangle<float> original (20.0f, 10.0f, width, c.rows * lineHeight);
        auto area = original;
        const auto wrapped = drawWrapped (text, area, juce::Justification::topLeft, 1.0f);

        auto expected = blank();
        {
            juce::Graphics g (expected);
            prepare (g);
            auto rows = original;

            for (int i = 0; i < c.drawnRows; ++i)
            {
                const auto last = i == c.drawnRows - 1;
                // A row is shortened only when it is the last drawn and lines remain after it;
                // with every row fitting, the sixth row is drawn plain.
                const auto shortened = last && c.drawnRows < lines.size();
                // The last row holds the rest of the text from its line on.
                const auto line = shortened ? lines.joinIntoString (" ", i) : lines[i];
                // In the half-row case this row is only half a line high, the height left in the
                // area.
                const auto row = rows.removeFromTop (juce::jmin (rows.getHeight(), lineHeight));
                g.drawText (line, row, juce::Justification::centredLeft, shortened);
            }
        }

        EXPECT_TRUE (imagesEqual (wrapped, expected));
        // Everything from three pixels below the area's bottom down must still be transparent.
        EXPECT_TRUE (halvane::test::isBlank (wrapped.getClippedImage (juce::Rectangle<float> (0.0f, original.getBottom() + 3.0f, 400.0f, 300.0f).toNearestInt())));
        // Capped at the area's height: for half a row, the area ends at its bottom even though one
        // full row was counted.
        EXPECT_NEAR (area.getY(), original.getY() + juce::jmin (original.getHeight(), (float) c.drawnRows * lineHeight), 0.001f);
    }
}
} // namespace

TEST_F (WrappedText, EachDrawingWrapsForItsOwnFontAndWidth)
{
    // One text drawn again and again, as a card draws its name on every frame: each drawing
    // wraps for the font and width it is given, not for those of a drawing before it.
    const juce::String text ("Grand Pianos");
    const auto narrow = widthOf ("Grand Pia") + 0.5f;
    const auto wide = widthOf (text) + 1.0f;

    struct Case
    {
        float fontHeight;
        float width;
        int lines; // 0: drawn as one line, the area left as it was
    };

    // The cases come back to earlier font and width pairs after different ones, so wrapping kept
    // from an earlier call would give the wrong top.
    const Case cases[] = { { 20.0f, narrow, 2 }, { 10.0f, narrow, 0 }, { 20.0f, wide, 0 }, { 20.0f, narrow, 2 }, { 10.0f, narrow, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fontHeight) + " " + juce::String (c.width));
        auto image = blank();
        juce::Graphics g (image);
        prepare (g);
        // Set after prepare, which gives the 20-pixel font, so the case's height is the one drawn
        // with.
        g.setFont (font().withHeight (c.fontHeight));

        const juce::Rectangle<float> original (20.0f, 10.0f, c.width, 280.0f);
        auto area = original;
        Sorvan::drawWrappedText (g, text, area, juce::Justification::topLeft, 1.0f);

        // Uses the ascent of the case's own font; a count of 0 lines means the area's top stays
        // where it was.
        const auto expectedTop = original.getY() + (float) c.lines * font().withHeight (c.fontHeight).getAscent();
        EXPECT_FLOAT_EQ (area.getY(), expectedTop);
    }
}
