/*
 * Tests how the download button paints its progress. Each check renders the button over black into
 * an image and compares the background colour near the bottom edge at a left and a right column. A
 * table of progress values expects a brighter green bar on the left only for values strictly
 * between 0 and 1. A second test disables the parent and expects a darker button that still shows
 * its bar.
 */
#include "pages/GUI_DownloadButton.h"

#include <gtest/gtest.h>

namespace
{
/** The button painted over black: the colour at (x, 3), in the background near its bottom edge. */
juce::Colour backgroundAt (GUI_DownloadButton& button, int x)
{
    // An RGB image has no alpha, so filling it black first gives every pixel the same base under
    // the painted button.
    juce::Image image (juce::Image::RGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    button.paintEntireComponent (g, false);
    return image.getPixelAt (x, button.getHeight() - 3);
}
} // namespace

TEST (DownloadButton, ProgressFillsItsShareOfTheWidthOnlyWhileADownloadRuns)
{
    const struct
    {
        double progress;
        bool bar;
    } cases[] = { { 0.0, false }, { 0.25, true }, { 0.9, true }, { 1.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        GUI_DownloadButton button ("Install");
        button.setSize (153, 38);
        button.progress = c.progress;

        // Column 10 lies on the bar at every tested progress, and column 145 lies past it even at
        // 0.9, where the bar ends near 137.7 of 153.
        const auto done = backgroundAt (button, 10);
        const auto rest = backgroundAt (button, 145);

        if (c.bar)
        {
            EXPECT_GT (done.getGreen(), rest.getGreen() + 20) << done.toString() << " " << rest.toString();
            EXPECT_GT (rest.getGreen(), rest.getRed() + 10); // the track is green too
        }
        else
        {
            EXPECT_EQ (done, rest);
            // Without a bar the background is neutral, with green and red within 20 of each other.
            EXPECT_LT (std::abs ((int) rest.getGreen() - (int) rest.getRed()), 20);
        }
    }

    // The bar ends at a quarter of the width.
    GUI_DownloadButton button ("Install");
    button.setSize (153, 38);
    button.progress = 0.25;
    // 153 × 0.25 is 38.25, so column 36 is still on the bar and column 40 is past its edge.
    EXPECT_EQ (backgroundAt (button, 36), backgroundAt (button, 10));
    EXPECT_EQ (backgroundAt (button, 40), backgroundAt (button, 140));
}

TEST (DownloadButton, DisabledButtonIsDarkerAndStillShowsItsProgress)
{
    juce::Component parent;
    GUI_DownloadButton button ("Install");
    parent.addAndMakeVisible (button);
    button.setSize (153, 38);
    button.progress = 0.5;
    const auto enabledColour = backgroundAt (button, 10);

    parent.setEnabled (false); // a disabled parent counts as well
    const auto disabledColour = backgroundAt (button, 10);

    EXPECT_LT (disabledColour.getBrightness(), enabledColour.getBrightness());
    // At progress 0.5 the bar ends near 76.5, so a greener column 10 than column 140 shows the bar
    // is still drawn while disabled.
    EXPECT_GT (disabledColour.getGreen(), backgroundAt (button, 140).getGreen());
}
