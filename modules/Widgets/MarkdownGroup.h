#pragma once

#include "MarkdownItem.h"

namespace Sorvan
{
/** A parsed Markdown document: its items from top to bottom. */
class MarkdownGroup : public MarkdownItem
{
public:
    /** width: the text width the items were laid out for. */
    explicit MarkdownGroup (int width);

    /** Each item in order gets the top slice of what is left of the area. */
    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override;
    juce::String getText() override;

    juce::OwnedArray<MarkdownItem> items;
    const int width;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownGroup)
};
} // namespace Sorvan
