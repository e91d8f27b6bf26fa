#include "MarkdownGroup.h"

namespace Sorvan
{
MarkdownGroup::MarkdownGroup (int buildWidth)
    : width (buildWidth)
{
}

void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    for (auto* item : items)
        item->draw (g, area.removeFromTop (juce::jmin ((float) item->getHeight(), area.getHeight())));
}

int MarkdownGroup::getHeight()
{
    int total = 0;

    for (auto* item : items)
        total += item->getHeight();

    return total;
}

int MarkdownGroup::getWidth()
{
    return width;
}

juce::String MarkdownGroup::getText()
{
    juce::String text;

    for (auto* item : items)
        text << item->getText();

    return text;
}
} // namespace Sorvan
