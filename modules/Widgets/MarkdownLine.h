#pragma once

#include "MarkdownItem.h"

namespace Sorvan
{
/** A horizontal rule across the page. */
class MarkdownLine : public MarkdownItem
{
public:
    MarkdownLine (juce::Colour colour, int width);

    /** A one-pixel line at the vertical middle of the slice, from its left to its right edge. */
    void draw (juce::Graphics&, juce::Rectangle<float> area) override;
    int getHeight() override;
    int getWidth() override;
    juce::String getText() override;

private:
    const juce::Colour colour;
    const int width;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownLine)
};
} // namespace Sorvan
