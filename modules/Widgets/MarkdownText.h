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
*/
class MarkdownText : public MarkdownItem
{
public:
    /** previous: the item before this one in the document (only read here). */
    MarkdownText (const MarkdownViewerComponent::Style& style, const juce::String& line, int width, MarkdownItem* previous);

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

private:
    // The styled marker and text until they are laid out.
    struct Pending
    {
        juce::AttributedString bullet;
        juce::AttributedString text;
    };

    std::unique_ptr<Pending> pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownText)
};
} // namespace Sorvan
