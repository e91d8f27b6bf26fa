/*
 * Stacks a document's items as one item: its height sums theirs, its text joins theirs, and
 * drawing gives each item in turn the top slice of the area, stopping once below the clip.
 */
#include "MarkdownGroup.h"

namespace Sorvan
{
MarkdownGroup::MarkdownGroup (int buildWidth)
    : width (buildWidth)
{
}

void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawItems (g, area, items.size());
}

void MarkdownGroup::drawItems (juce::Graphics& g, juce::Rectangle<float> area, int count)
{
    const auto clip = g.getClipBounds().toFloat();

    for (int i = 0; i < juce::jmin (count, items.size()); ++i)
    {
        // Below the clip nothing more shows; the items there need not even be measured.
        if (area.getY() > clip.getBottom())
            break;

        auto* item = items.getUnchecked (i);
        // An item taller than the room left gets only that room: height 40 with 25 pixels left
        // gives a 25-pixel slice.
        const auto slice = area.removeFromTop (juce::jmin ((float) item->getHeight(), area.getHeight()));

        // Items above the clip are not drawn but still use up their slice.
        if (slice.getBottom() >= clip.getY())
            item->draw (g, slice);
    }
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
