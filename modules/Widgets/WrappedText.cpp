#include "WrappedText.h"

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
} // namespace

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor)
{
    const auto font = g.getCurrentFont();

    if (widthOf (font, text) < area.getWidth())
    {
        g.drawText (text, area, justification, false);
        return;
    }

    const auto lines = breakIntoLines (font, text, area.getWidth());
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
