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

juce::StringArray breakIntoLines (const juce::Font& font, const juce::String& text, float maxWidth)
{
    juce::StringArray lines;
    juce::String current;

    for (auto c : text)
    {
        if (current.isNotEmpty() && widthOf (font, current + juce::String::charToString (c)) >= maxWidth)
        {
            const auto lastBreak = current.lastIndexOfAnyOf (" -");

            if (lastBreak >= 0)
            {
                lines.add (current.substring (0, lastBreak + 1).trim());
                current = current.substring (lastBreak + 1);
            }
            else
            {
                lines.add (current.trim());
                current.clear();
            }
        }

        current += juce::String::charToString (c);
    }

    lines.add (current);
    return lines;
}

struct Wrapping
{
    bool fitsOneLine = false;
    juce::StringArray lines; // empty when the text fits one line
};

/** The wrapping of the text in the font at the width. Cards draw the same names on every frame
    of a scroll, and measuring is the slow part (each character added measures the line again),
    so the wrappings of recent texts are kept, per thread since any thread may draw into an
    image. */
const Wrapping& wrap (const juce::Font& font, const juce::String& text, float maxWidth)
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
        wrapping.lines = breakIntoLines (font, text, maxWidth);

    return recent.emplace (std::move (key), std::move (wrapping)).first->second;
}
} // namespace

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor)
{
    const auto font = g.getCurrentFont();
    const auto& wrapping = wrap (font, text, area.getWidth());

    if (wrapping.fitsOneLine)
    {
        g.drawText (text, area, justification, false);
        return;
    }

    const auto lines = wrapping.lines;
    const auto lineHeight = font.getAscent() * lineHeightFactor;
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

    for (auto& line : lines)
    {
        const auto row = area.withHeight (juce::jmin (area.getHeight(), lineHeight));
        g.drawText (line, row, rowJustification, false);
        area.removeFromTop (row.getHeight());
    }
}
} // namespace Sorvan
