#include "MarkdownText.h"

#include <cmath>

namespace Sorvan
{
namespace
{
const juce::String tabsAndSpaces (" \t");

juce::String trimTabsAndSpaces (const juce::String& text)
{
    return text.trimCharactersAtStart (tabsAndSpaces).trimCharactersAtEnd (tabsAndSpaces);
}

juce::String withoutHeadingMarks (const juce::String& text)
{
    return text.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ");
}

bool isHeadingLine (const juce::String& line)
{
    return line.startsWith ("# ") || line.startsWith ("## ") || line.startsWith ("### ");
}

/** Leading tabs and spaces, a tab counting four. */
int leadingWhiteSpace (const juce::String& line)
{
    int lead = 0;

    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == ' ')
            lead += 1;
        else if (*p == '\t')
            lead += 4;
        else
            break;
    }

    return lead;
}
} // namespace

bool MarkdownText::isListLine (const juce::String& text)
{
    const auto t = trimTabsAndSpaces (text);
    const auto first = t[0];

    if ((first == '*' || first == '-' || first == '+') && t[1] == ' ')
        return true;

    return first >= '0' && first <= '9';
}

void MarkdownText::appendStyledText (juce::AttributedString& target, const MarkdownViewerComponent::Style& style, const juce::String& text)
{
    if (text.startsWith ("# "))
        target.append (withoutHeadingMarks (text), style.font.withHeight (style.heading1Height), style.heading1Colour);
    else if (text.startsWith ("## "))
        target.append (withoutHeadingMarks (text), style.font.withHeight (style.heading2Height), style.heading2Colour);
    else if (text.startsWith ("### "))
        target.append (withoutHeadingMarks (text), style.font.withHeight (style.heading3Height), style.heading3Colour);
    else
        target.append (trimTabsAndSpaces (text), style.font.withHeight (style.bodyHeight), style.bodyColour);
}

MarkdownText::MarkdownText (const MarkdownViewerComponent::Style& style, const juce::String& line, int buildWidth, MarkdownItem* previous)
    : width (buildWidth)
{
    const auto list = isListLine (line);

    if (auto* previousText = dynamic_cast<MarkdownText*> (previous); previousText != nullptr && ! list)
    {
        bulletWidth = previousText->bulletWidth;
        indent = previousText->indent;
    }
    else
    {
        bulletWidth = list ? 14 : 0;
        indent = 7 * leadingWhiteSpace (line) + (list ? 14 : 0);
    }

    if (line.startsWith ("# "))
    {
        spaceBefore = style.heading1Before;
        spaceAfter = style.heading1After;
    }
    else if (line.startsWith ("## "))
    {
        spaceBefore = style.heading2Before;
        spaceAfter = style.heading2After;
    }
    else if (line.startsWith ("### "))
    {
        spaceBefore = style.heading3Before;
        spaceAfter = style.heading3After;
    }

    const auto trimmed = line.trim();
    pending = std::make_unique<Pending>();

    if (list)
    {
        auto marker = trimmed.upToFirstOccurrenceOf (" ", false, false);

        if (marker == "*" || marker == "-")
            marker = juce::String::charToString ((juce::juce_wchar) 0x2022);

        auto& bullet = pending->bullet;
        bullet.setLineSpacing (style.lineSpacing);
        // A marker wider than its column ("10.", "2024") stays whole and runs over: the framework
        // drops the glyphs of a lone word that does not fit its wrapping width.
        bullet.setWordWrap (juce::AttributedString::none);
        appendStyledText (bullet, style, marker);
    }

    plainText = isHeadingLine (line) ? withoutHeadingMarks (line) : trimTabsAndSpaces (line);

    if (isListLine (plainText))
        plainText = plainText.fromFirstOccurrenceOf (" ", false, false);

    auto shown = line;

    if (list)
        shown = isListLine (trimmed) ? trimmed.fromFirstOccurrenceOf (" ", false, false) : trimmed;

    auto& text = pending->text;
    text.setLineSpacing (style.lineSpacing);
    text.setJustification (juce::Justification::horizontallyJustified | juce::Justification::top);
    appendStyledText (text, style, shown);
}

void MarkdownText::layOut()
{
    if (pending == nullptr)
        return;

    // Only list lines have a marker; a continuation line keeps the column empty.
    if (pending->bullet.getNumAttributes() > 0)
        bulletLayout.createLayout (pending->bullet, (float) bulletWidth);

    textLayout.createLayout (pending->text, (float) juce::jmax (0, width - indent - bulletWidth));
    pending.reset();
}

void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    layOut();

    auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    const auto before = juce::jmin ((float) spaceBefore, h);
    y += before;
    h -= before;
    h -= juce::jmin ((float) spaceAfter, h);

    const auto indentation = juce::jmin ((float) indent, w);
    x += indentation;
    w -= indentation;

    if (bulletWidth > 0)
    {
        const auto column = juce::jmin ((float) bulletWidth, w);
        bulletLayout.draw (g, { x, y, column, h });
        x += column;
        w -= column;
    }

    textLayout.draw (g, { x, y, w, h });
}

int MarkdownText::getHeight()
{
    layOut();
    return juce::jmax (15, (int) std::ceil (textLayout.getHeight())) + spaceBefore + spaceAfter;
}

int MarkdownText::getWidth()
{
    return width;
}

juce::String MarkdownText::getText()
{
    return plainText + "\n";
}
} // namespace Sorvan
