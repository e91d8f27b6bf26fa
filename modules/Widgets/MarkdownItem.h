#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Sorvan
{
/** One piece of a laid-out Markdown document: a line of text, a rule, an empty line, or the whole
    document. Items are laid out by the time they are first measured; drawing only places what is
    ready. The base item draws nothing and takes no room.
*/
class MarkdownItem
{
public:
    MarkdownItem() = default;
    virtual ~MarkdownItem() = default;

    /** Draws the item into its slice of the page. */
    virtual void draw (juce::Graphics&, juce::Rectangle<float> area);

    virtual int getHeight();
    virtual int getWidth();

    /** The item's words as a screen reader reads them. */
    virtual juce::String getText();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownItem)
};
} // namespace Sorvan
