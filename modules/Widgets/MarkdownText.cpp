#include "MarkdownText.h"

#include <cmath>
#include <utility>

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

/** A text as the style's text rule shows it. */
struct StyledText
{
    juce::String text;
    juce::Font font;
    juce::Colour colour;
};

StyledText styledText (const MarkdownViewerComponent::Style& style, const juce::String& text)
{
    if (text.startsWith ("# "))
        return { withoutHeadingMarks (text), style.font.withHeight (style.heading1Height), style.heading1Colour };

    if (text.startsWith ("## "))
        return { withoutHeadingMarks (text), style.font.withHeight (style.heading2Height), style.heading2Colour };

    if (text.startsWith ("### "))
        return { withoutHeadingMarks (text), style.font.withHeight (style.heading3Height), style.heading3Colour };

    return { trimTabsAndSpaces (text), style.font.withHeight (style.bodyHeight), style.bodyColour };
}

/** Where the piece of a text that starts at start ends: after the last space or tab within
    MarkdownText::pieceCharacters characters, else after that many; the end of the text when
    no more is left. The text is well-formed (see makeDocument), so a character is never cut. */
juce::String::CharPointerType pieceEnd (juce::String::CharPointerType start)
{
    auto p = start;
    auto afterSpace = start;

    for (int n = 0; n < MarkdownText::pieceCharacters; ++n)
    {
        if (p.isEmpty())
            return p;

        const auto c = *p;
        ++p;

        if (c == ' ' || c == '\t')
            afterSpace = p;
    }

    return p.isEmpty() || afterSpace == start ? p : afterSpace;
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
    const auto styled = styledText (style, text);
    target.append (styled.text, styled.font, styled.colour);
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
        // A marker wider than its column ("10.", "2024") stays whole on its line and runs over,
        // rather than being broken over several lines as a wrapped word wider than its line is.
        bullet.setWordWrap (juce::AttributedString::none);
        appendStyledText (bullet, style, marker);
    }

    plainText = isHeadingLine (line) ? withoutHeadingMarks (line) : trimTabsAndSpaces (line);

    if (isListLine (plainText))
        plainText = plainText.fromFirstOccurrenceOf (" ", false, false);

    auto shown = line;

    if (list)
        shown = isListLine (trimmed) ? trimmed.fromFirstOccurrenceOf (" ", false, false) : trimmed;

    auto styled = styledText (style, shown);
    pending->text = std::move (styled.text);
    pending->font = styled.font;
    pending->colour = styled.colour;
    pending->lineSpacing = style.lineSpacing;
}

MarkdownText::MarkdownText (MarkdownText& previousPiece, const juce::String& text)
    : plainText (text)
    , width (previousPiece.width)
    , spaceAfter (std::exchange (previousPiece.spaceAfter, 0))
    , bulletWidth (previousPiece.bulletWidth)
    , indent (previousPiece.indent)
{
    jassert (previousPiece.pending != nullptr);
    pending = std::make_unique<Pending>();
    pending->text = text;
    pending->font = previousPiece.pending->font;
    pending->colour = previousPiece.pending->colour;
    pending->lineSpacing = previousPiece.pending->lineSpacing;
    previousPiece.continuation = this;
}

void MarkdownText::appendLine (juce::OwnedArray<MarkdownItem>& items, const MarkdownViewerComponent::Style& style, const juce::String& line, int width)
{
    auto* piece = new MarkdownText (style, line, width, items.getLast());
    items.add (piece);

    // The line's whole text stays alive here while the pieces are cut from it.
    const auto whole = piece->pending->text;
    auto end = pieceEnd (whole.getCharPointer());

    if (end.isEmpty())
        return;

    piece->plainText = piece->pending->text = juce::String (whole.getCharPointer(), end);

    while (! end.isEmpty())
    {
        const auto start = end;
        end = pieceEnd (start);
        auto* next = new MarkdownText (*piece, juce::String (start, end));
        items.add (next);
        piece = next;
    }
}

void MarkdownText::layOut()
{
    if (pending == nullptr)
        return;

    // Only list lines have a marker; a continuation line keeps the column empty.
    if (pending->bullet.getNumAttributes() > 0)
        bulletLayout.createLayout (pending->bullet, (float) bulletWidth);

    juce::AttributedString text;
    text.setLineSpacing (pending->lineSpacing);
    text.setJustification (juce::Justification::horizontallyJustified | juce::Justification::top);
    text.append (pending->text, pending->font, pending->colour);
    textLayout.createLayout (text, (float) juce::jmax (0, width - indent - bulletWidth));

    // A piece's last row is not filled, nor spread to the width: the next piece, when it is not
    // laid out yet, takes that row's text in front of its own, so the rows run on unbroken. A
    // row longer than a piece (a word wider than the page) stays. The framework measures a
    // row's range between its first and last glyph on screen, which in text of both directions
    // may leave out characters at its ends: the row is handed on only when its range starts
    // where the row above ends, as it then surely does, so no character is lost or repeated.
    const auto rows = textLayout.getNumLines();

    if (continuation != nullptr && continuation->pending != nullptr && rows > 1)
    {
        const auto lastRowStart = textLayout.getLine (rows - 1).stringRange.getStart();
        const auto handedOn = pending->text.substring (lastRowStart);

        if (lastRowStart == textLayout.getLine (rows - 2).stringRange.getEnd() && handedOn.length() <= pieceCharacters)
        {
            juce::TextLayout kept;
            kept.ensureStorageAllocated (rows - 1);

            for (int i = 0; i < rows - 1; ++i)
                kept.addLine (std::make_unique<juce::TextLayout::Line> (textLayout.getLine (i)));

            kept.recalculateSize();
            textLayout = std::move (kept);
            continuation->pending->text = handedOn + continuation->pending->text;
        }
    }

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
    // The pieces of a line read as the line.
    return continuation != nullptr ? plainText : plainText + "\n";
}
} // namespace Sorvan
