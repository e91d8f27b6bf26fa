/*
 * Draws a drive's usage as a rounded bar of family, other and free segments, with a legend below
 * and a tooltip that lists every size. The setters only store values, mark the drive's sizes stale
 * and repaint. paint then calls refresh, which reads free space through the injected function and
 * total size from the platform, and layoutBar turns the bytes into pixel segments. With no folder
 * both sizes are 0, so the bar stays empty while the legend still lists its entries.
 */
#include "GUI_DiskSpace.h"

#include "look/Palette.h"

#include <LookAndFeelBase.h>
#include <Utilities.h>
#include <platform/Drives.h>

namespace
{
juce::String formatSize (juce::int64 bytes)
{
    return formatByteSize (bytes, 1000, 1, true);
}

const juce::Colour otherColour = Palette::text.withAlpha (0.33f);
const juce::Colour freeColour = Palette::text.withAlpha (0.07f);
const juce::Colour legendTextColour = Palette::text.withAlpha (0.8f);
} // namespace

GUI_DiskSpace::GUI_DiskSpace (std::function<juce::int64 (const juce::File&)> freeSpaceReader)
    : freeSpace (std::move (freeSpaceReader))
{
}

void GUI_DiskSpace::setFolder (const juce::File& newFolder)
{
    folder = newFolder;
    // Deferred to the next paint, so several setter calls in a row cost only one drive query.
    needsRefresh = true;
    repaint();
}

void GUI_DiskSpace::setFamilySize (const juce::String& family, juce::int64 bytes)
{
    familyBytes[family] = bytes;
    needsRefresh = true;
    repaint();
}

void GUI_DiskSpace::refresh()
{
    if (! needsRefresh)
        return;

    // A default File means no folder, and both sizes become 0, which layoutBar treats as unknown
    // and answers with no segments.
    freeBytes = folder == juce::File() ? 0 : freeSpace (folder);
    totalBytes = folder == juce::File() ? 0 : Sorvan::platform::getVolumeTotalSize (folder);
    needsRefresh = false;
}

juce::Colour GUI_DiskSpace::getFamilyColour (const juce::String& family)
{
    // Example: "Bass" lowercases to 'b', giving letter 1 and a rotation of about 0.038 of a turn;
    // 'a' keeps the base colour.
    const auto letter = (int) family.toLowerCase()[0] - 'a';
    return juce::Colour (0xff01e789).withRotatedHue (0.03846154f * (float) letter);
}

juce::int64 GUI_DiskSpace::getOtherBytes (const std::map<juce::String, juce::int64>& families, juce::int64 total, juce::int64 free)
{
    // Example: total 500, free 200 and families of 250 give 50 other; families of 350 give -50,
    // which is returned as 0.
    auto other = total - free;

    for (const auto& [family, bytes] : families)
        other -= bytes;

    return juce::jmax ((juce::int64) 0, other);
}

std::vector<GUI_DiskSpace::Segment> GUI_DiskSpace::layoutBar (const std::map<juce::String, juce::int64>& families, juce::int64 total, juce::int64 free, int width)
{
    std::vector<Segment> segments;

    if (total <= 0 || width <= 0)
        return segments;

    int x = 0, remaining = width;
    const auto share = [&] (juce::int64 bytes)
    { return (int) ((double) bytes * width / (double) total); };

    const auto add = [&] (Segment::Kind kind, const juce::String& name, juce::Colour colour, int segmentWidth)
    {
        segments.push_back ({ kind, name, colour, x, segmentWidth });
        x += segmentWidth;
        remaining -= segmentWidth;
    };

    for (const auto& [family, bytes] : families)
        if (bytes >= 1)
            add (Segment::family, family, getFamilyColour (family), juce::jmin (juce::jmax (2, share (bytes)), remaining));

    // Other is clamped into what the families left and Free takes the whole remainder, so the
    // widths sum to width and truncation losses show up as free space.
    add (Segment::other, "Other", otherColour, juce::jlimit (0, remaining, share (getOtherBytes (families, total, free))));
    add (Segment::free, "Free", freeColour, remaining);
    return segments;
}

void GUI_DiskSpace::paint (juce::Graphics& g)
{
    refresh();

    const auto font = Sorvan::getFontWithWeight (*this, 500, 14.0f);
    g.setFont (font);

    // The bar takes up to 20 px at the top and the legend up to 20 px of what is left; at a height
    // of 30 the legend gets only 10 px.
    const int barHeight = juce::jmin (20, getHeight());

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) barHeight, 4.0f);
        g.reduceClipRegion (clip);

        for (const auto& segment : layoutBar (familyBytes, totalBytes, freeBytes, getWidth()))
        {
            g.setColour (segment.colour);
            g.fillRect (segment.x, 0, segment.width, barHeight);

            if (segment.kind == Segment::free)
            {
                g.setColour (legendTextColour);
                g.drawText (formatSize (freeBytes), segment.x, 0, segment.width, barHeight, juce::Justification::centred, false);
            }
        }
    }

    auto legend = getLocalBounds().removeFromBottom (juce::jmax (0, juce::jmin (20, getHeight() - barHeight)));

    const auto drawEntry = [&] (const juce::String& text, juce::Colour colour)
    {
        // Each entry takes a 16 px swatch holding a 6 px dot, then the text width plus 10 px, both
        // clamped to the space left, so a long legend is cut at the right.
        auto swatch = legend.removeFromLeft (juce::jmin (16, legend.getWidth()));
        g.setColour (colour);
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (swatch.toFloat().getCentre()));

        const auto textWidth = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text)) + 10;
        g.setColour (legendTextColour);
        g.drawText (text, legend.removeFromLeft (juce::jmin (textWidth, legend.getWidth())), juce::Justification::centredLeft, false);
    };

    for (const auto& [family, bytes] : familyBytes)
        if (bytes >= 1)
            drawEntry (family, getFamilyColour (family));

    drawEntry ("Other", otherColour);
}

juce::String GUI_DiskSpace::getTooltip()
{
    juce::String text;

    for (const auto& [family, bytes] : familyBytes)
        text << family << ": " << formatSize (bytes) << "\n";

    return text + "Other Files: " + formatSize (getOtherBytes (familyBytes, totalBytes, freeBytes)) + "\n" + "Free Space: " + formatSize (freeBytes);
}
