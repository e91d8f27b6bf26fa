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

    /** draw for the first count items only; items wholly outside the clip are not drawn (nor
        laid out when they are not yet). */
    void drawItems (juce::Graphics&, juce::Rectangle<float> area, int count);
    int getHeight() override;
    int getWidth() override;
    juce::String getText() override;

    juce::OwnedArray<MarkdownItem> items;
    const int width;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownGroup)
};
} // namespace Sorvan
