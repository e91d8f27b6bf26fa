/*
 * Base item defaults: it draws nothing, has zero height and width, and has empty text.
 */
#include "MarkdownItem.h"

namespace Sorvan
{
void MarkdownItem::draw (juce::Graphics&, juce::Rectangle<float>) {}

int MarkdownItem::getHeight()
{
    return 0;
}

int MarkdownItem::getWidth()
{
    return 0;
}

juce::String MarkdownItem::getText()
{
    return {};
}
} // namespace Sorvan
