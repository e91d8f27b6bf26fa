#pragma once

#include "MarkdownViewerComponent.h"

#include <memory>

namespace Sorvan
{
/** One line of text: a paragraph line, a heading or a list item. Its text is shaped and wrapped
    by layOut, which the first measuring or drawing calls when nobody called it before; until then
    the item holds only its styled text, so a long document can be made at once and laid out
    piece by piece.

    A line that is not a list item and follows another text line takes over that line's indent and
    bullet column, so the continuation of a list item lines up with the item's text.

    The framework's shaping costs the square of a paragraph's length, so a line longer than
    pieceCharacters is made into several items, pieces of one paragraph: the later pieces keep
    the first one's indent, font and colour and are never read as a heading or list item of
    their own, only the first has the space above and only the last the space below. A piece
    hands the last row of its layout, which is not filled, on to the next piece, so the rows
    run on as in one paragraph.
*/
class MarkdownText : public MarkdownItem
{
public:
    /** The item of a whole line. previous: the item before this one in the document (only read
        here). */
    MarkdownText (const MarkdownViewerComponent::Style& style, const juce::String& line, int width, MarkdownItem* previous);

    /** Characters of a line's text shaped together at most, before a row handed on from the
        piece before; a longer text is cut after its last space within them, or after them when
        it has none there. */
    static constexpr int pieceCharacters = 2000;

    /** Appends the items of a text line to the document's items: one, or the pieces of a line
        longer than pieceCharacters. */
    static void appendLine (juce::OwnedArray<MarkdownItem>& items, const MarkdownViewerComponent::Style& style, const juce::String& line, int width);

    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override;
    juce::String getText() override;

    /** Builds bulletLayout and textLayout when they are not built yet. */
    void layOut();

    bool isLaidOut() const noexcept { return pending == nullptr; }

    /** A list line: after leading and trailing tabs and spaces, "*", "-" or "+" and a space, or
        any decimal digit first. */
    static bool isListLine (const juce::String& text);

    /** Appends the text in the style of its kind: a heading when it starts with "# ", "## " or
        "### " (the marks removed), otherwise body text. */
    static void appendStyledText (juce::AttributedString& target, const MarkdownViewerComponent::Style& style, const juce::String& text);

    juce::TextLayout bulletLayout;
    juce::TextLayout textLayout;
    juce::String plainText;
    int width = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
    int bulletWidth = 0;
    int indent = 0;
    /** The next piece of the same line; null for the last piece and a line in one piece. */
    MarkdownText* continuation = nullptr;

private:
    /** The piece after previousPiece, showing text. */
    MarkdownText (MarkdownText& previousPiece, const juce::String& text);

    // The styled marker, and the text with its style, until they are laid out.
    struct Pending
    {
        juce::AttributedString bullet;
        juce::String text;
        juce::Font font { juce::FontOptions() };
        juce::Colour colour;
        float lineSpacing = 0.0f;
    };

    std::unique_ptr<Pending> pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownText)
};
} // namespace Sorvan
