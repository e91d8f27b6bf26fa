#pragma once

#include "MarkdownViewerComponent.h"

namespace Sorvan
{
/** One line of text: a paragraph line, a heading or a list item, laid out at construction.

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
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownText)
};
} // namespace Sorvan
