#include "WrappedText.h"

#include <unordered_map>

namespace Sorvan
{
namespace
{
float widthOf (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

// A no-break space joins a family's prefix to a product's name: a line breaks there before it
// breaks inside a word.
const juce::String breakCharacters = juce::String (" -") + juce::String::charToString (0x00a0);
const juce::String spaces = juce::String (" \t\r\n") + juce::String::charToString (0x00a0);

juce::String trimSpaces (const juce::String& line)
{
    return line.trimCharactersAtStart (spaces).trimCharactersAtEnd (spaces);
}

/** The last row of a text that needs more rows than its area has: the rest of the text, laid out
    shortened with an ellipsis for a row of this size and justification. */
struct ShortenedRow
{
    juce::String rest;
    float width = 0.0f, height = 0.0f;
    int justification = 0;
    juce::GlyphArrangement glyphs;
};

struct Wrapping
{
    bool fitsOneLine = false;
    juce::StringArray lines; // empty when the text fits one line
    juce::Array<int> starts; // where each line begins in the text
    ShortenedRow shortened;  // the last one drawn
};

void breakIntoLines (const juce::Font& font, const juce::String& text, float maxWidth, Wrapping& wrapping)
{
    juce::String current;
    int currentStart = 0;
    int index = 0;

    for (auto c : text)
    {
        if (current.isNotEmpty() && widthOf (font, current + juce::String::charToString (c)) >= maxWidth)
        {
            const auto lastBreak = current.lastIndexOfAnyOf (breakCharacters);

            wrapping.starts.add (currentStart);

            if (lastBreak >= 0)
            {
                wrapping.lines.add (trimSpaces (current.substring (0, lastBreak + 1)));
                current = current.substring (lastBreak + 1);
                currentStart += lastBreak + 1;
            }
            else
            {
                wrapping.lines.add (trimSpaces (current));
                current.clear();
                currentStart = index;
            }
        }

        current += juce::String::charToString (c);
        ++index;
    }

    wrapping.lines.add (current);
    wrapping.starts.add (currentStart);
}

/** The wrapping of the text in the font at the width. Cards draw the same names on every frame
    of a scroll, and measuring is the slow part (each character added measures the line again),
    so the wrappings of recent texts are kept, per thread since any thread may draw into an
    image. */
Wrapping& wrap (const juce::Font& font, const juce::String& text, float maxWidth)
{
    thread_local std::unordered_map<juce::String, Wrapping> recent;
    constexpr size_t maximumKept = 4096;

    auto key = font.toString() + ";" + juce::String (font.getHorizontalScale()) + ";" + juce::String (font.getExtraKerningFactor())
               + ";" + juce::String (maxWidth) + ";" + text;

    if (const auto found = recent.find (key); found != recent.end())
        return found->second;

    if (recent.size() >= maximumKept)
        recent.clear();

    Wrapping wrapping;
    wrapping.fitsOneLine = widthOf (font, text) < maxWidth;

    if (! wrapping.fitsOneLine)
        breakIntoLines (font, text, maxWidth, wrapping);

    return recent.emplace (std::move (key), std::move (wrapping)).first->second;
}
/** Draws the rest of the text into the row, ending in an ellipsis. Laying out a shortened row is
    slow, and a page of cards draws more texts than the framework keeps layouts for, so it would be
    laid out again at every frame of a scroll: the wrapping keeps it instead. */
void drawShortenedRow (juce::Graphics& g, ShortenedRow& shortened, const juce::String& rest, juce::Rectangle<float> row, juce::Justification justification)
{
    if (! g.clipRegionIntersects (row.getSmallestIntegerContainer()))
        return;

    if (shortened.rest != rest || shortened.width != row.getWidth() || shortened.height != row.getHeight()
        || shortened.justification != justification.getFlags())
    {
        shortened = { rest, row.getWidth(), row.getHeight(), justification.getFlags(), {} };
        // As the framework lays out a text drawn with ellipses.
        shortened.glyphs.addCurtailedLineOfText (g.getCurrentFont(), rest, 0.0f, 0.0f, row.getWidth(), true);
        shortened.glyphs.justifyGlyphs (0, shortened.glyphs.getNumGlyphs(), 0.0f, 0.0f, row.getWidth(), row.getHeight(), justification);
    }

    shortened.glyphs.draw (g, juce::AffineTransform::translation (row.getX(), row.getY()));
}
} // namespace

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor)
{
    const auto font = g.getCurrentFont();
    auto& wrapping = wrap (font, text, area.getWidth());

    if (wrapping.fitsOneLine)
    {
        g.drawText (text, area, justification, false);
        return;
    }

    const auto lineHeight = font.getAscent() * lineHeightFactor;
    auto lines = wrapping.lines;

    // Only whole rows are drawn, at least the first; the last one that fits takes the rest of the
    // text, shortened with an ellipsis, rather than lines drawn over each other below it.
    const auto rowsThatFit = juce::jmax (1, (int) std::floor (area.getHeight() / lineHeight + 0.001f));
    const auto ellipsised = lines.size() > rowsThatFit;

    if (ellipsised)
    {
        lines.removeRange (rowsThatFit - 1, lines.size());
        lines.add (trimSpaces (text.substring (wrapping.starts[rowsThatFit - 1])));
    }

    const auto totalHeight = (float) lines.size() * lineHeight;

    if (justification.testFlags (juce::Justification::verticallyCentred))
    {
        area.setY (area.getY() + (area.getHeight() - totalHeight) / 2.0f);
        area.setHeight (totalHeight);
    }
    else if (justification.testFlags (juce::Justification::bottom))
    {
        const auto used = juce::jmin (totalHeight, area.getHeight());
        area.setY (area.getY() + area.getHeight() - used);
        area.setHeight (used);
    }
    else if (justification.testFlags (juce::Justification::top))
    {
        area.setHeight (juce::jmin (totalHeight, area.getHeight()));
    }

    const auto rowJustification = juce::Justification (justification.getOnlyHorizontalFlags()
                                                       | juce::Justification::verticallyCentred);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto row = area.withHeight (juce::jmin (area.getHeight(), lineHeight));

        if (ellipsised && i == lines.size() - 1)
            drawShortenedRow (g, wrapping.shortened, lines[i], row, rowJustification);
        else
            g.drawText (lines[i], row, rowJustification, false);

        area.removeFromTop (row.getHeight());
    }
}
} // namespace Sorvan
