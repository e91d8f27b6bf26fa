/*
 * Checks that each application icon is a non-empty path inside its own box, 60 by 24 for the word
 * mark and 24 by 24 for the rest, and that repeated calls hand back the same path object. It then
 * draws chosen icons and tests one point that must be inked and one that must stay empty, so holes
 * and strokes land where expected.
 */
#include "look/AppIcons.h"

#include <gtest/gtest.h>

namespace
{
/** Whether the icon covers the point when drawn at its own size. */
bool covers (AppIcon icon, juce::Point<float> point)
{
    // 64 by 24 is wide enough for the 60-wide word mark, so no icon is clipped before a point is
    // read.
    juce::Image image (juce::Image::ARGB, 64, 24, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillPath (getAppIcon (icon));
    // Alpha above 128 counts only pixels more than half covered, so a point on an anti-aliased
    // edge does not pass by accident.
    return image.getPixelAt (juce::roundToInt (point.x), juce::roundToInt (point.y)).getAlpha() > 128;
}

struct Probe
{
    AppIcon icon;
    juce::Point<float> filled, empty;
};
} // namespace

TEST (AppIcons, AreMadeOnceAndHaveTheirShapes)
{
    for (int i = 0; i < numAppIcons; ++i)
    {
        // Casting 0 to numAppIcons - 1 reaches every icon only while the enumeration counts up
        // from zero without gaps.
        const auto icon = (AppIcon) i;
        const auto bounds = getAppIcon (icon).getBounds();

        EXPECT_FALSE (bounds.isEmpty()) << i;
        EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, icon == AppIcon::wordMark ? 60.0f : 24.0f, 24.0f).contains (bounds)) << i;
        // Equal addresses show the path is built once and kept, not rebuilt per call.
        EXPECT_EQ (&getAppIcon (icon), &getAppIcon (icon));
    }

    // Holes stay open and shapes are where they should be.
    const Probe probes[] = {
        { AppIcon::gridView, { 6, 6 }, { 12, 12 } },
        { AppIcon::listView, { 14, 5 }, { 14, 9 } },
        { AppIcon::logoMark, { 3, 15 }, { 15, 15 } },
        { AppIcon::search, { 3, 10 }, { 10, 10 } },
        { AppIcon::settings, { 12, 5.5f }, { 12, 12 } },
        { AppIcon::download, { 12, 6 }, { 4, 6 } },
        { AppIcon::cancel, { 12, 12 }, { 12, 4 } },
        { AppIcon::check, { 10, 16 }, { 12, 8 } },
        { AppIcon::wordMark, { 14, 1 }, { 14, 5 } },
    };

    for (const auto& probe : probes)
    {
        EXPECT_TRUE (covers (probe.icon, probe.filled)) << (int) probe.icon;
        EXPECT_FALSE (covers (probe.icon, probe.empty)) << (int) probe.icon;
    }
}
