/*
 * Tests how Sorvan::LookAndFeel draws and places popup menus, tooltips, bubbles and table headers.
 * Each fixture owns a look and feel and paints through its public drawing methods into an image
 * from clearImage. The tests then sample single pixels against the look's own colours. Where the
 * result depends on whether the desktop can show semi-transparent windows, the test branches on
 * juce::Desktop::canUseSemiTransparentWindows and checks each case.
 */
#include <LookAndFeel.h>

#include <ImageTestHelpers.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using halvane::test::clearImage;
using halvane::test::coloursNear;
using halvane::test::isBlank;

class MenuDrawing : public ::testing::Test
{
protected:
    // Paints one item into its own cleared image with no shortcut text, no icon and no text
    // colour. Anything that is not transparent therefore came from drawPopupMenuItem.
    juce::Image paintItem (int w, int h, bool separator, bool active, bool highlighted, bool ticked, bool subMenu, const juce::String& text = "Open")
    {
        auto image = clearImage (w, h);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuItem (g, { 0, 0, w, h }, separator, active, highlighted, ticked, subMenu, text, {}, nullptr, nullptr);
        return image;
    }

    juce::Colour background() const { return lookAndFeel.findColour (juce::PopupMenu::backgroundColourId); }
    juce::Colour highlightedBackground() const { return lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId); }
    juce::Colour highlightedText() const { return lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId); }

    Sorvan::LookAndFeel lookAndFeel;
};

TEST_F (MenuDrawing, HighlightIsARoundedBarBehindActiveItemsOnly)
{
    // The bar leaves transparent pixels at each end: on a 200-pixel item, x 3 and x 196 stay
    // clear.
    const auto highlighted = paintItem (200, 24, false, true, true, false, false);
    EXPECT_TRUE (coloursNear (highlighted.getPixelAt (185, 12), highlightedBackground()));
    EXPECT_EQ (highlighted.getPixelAt (3, 12).getAlpha(), 0);
    EXPECT_EQ (highlighted.getPixelAt (196, 12).getAlpha(), 0);

    // Neither an inactive highlighted item nor an active unhighlighted one gets the bar.
    EXPECT_EQ (paintItem (200, 24, false, false, true, false, false).getPixelAt (185, 12).getAlpha(), 0);
    EXPECT_EQ (paintItem (200, 24, false, true, false, false, false).getPixelAt (185, 12).getAlpha(), 0);
}

TEST_F (MenuDrawing, SeparatorIsAThinLineInsetByTwiceTheItemHeight)
{
    // On an 11-pixel item the inset is 22 on each side. x 23 is on the line, x 20 and x 180 are
    // beyond its ends, and only the middle row 5 is drawn.
    const auto image = paintItem (200, 11, true, true, false, false, false);
    // The line colour is the background moved a tenth of the way towards the highlighted text
    // colour.
    EXPECT_TRUE (coloursNear (image.getPixelAt (100, 5), background().interpolatedWith (highlightedText(), 0.1f)));
    EXPECT_TRUE (coloursNear (image.getPixelAt (23, 5), background().interpolatedWith (highlightedText(), 0.1f)));
    EXPECT_EQ (image.getPixelAt (20, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (180, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 2).getAlpha(), 0);
}

TEST_F (MenuDrawing, TickedItemWithSubMenuShowsADot)
{
    // Icon column 18.5 px from x 7.5; the dot is 0.45 of it, centred at (16.7, 12).
    const auto dotted = paintItem (200, 24, false, true, false, true, true, {});
    EXPECT_TRUE (coloursNear (dotted.getPixelAt (16, 12), highlightedText()));

    // With no tick, no sub-menu and no text, nothing at all is drawn.
    const auto plain = paintItem (200, 24, false, true, false, false, false, {});
    EXPECT_TRUE (isBlank (plain));
}

TEST_F (MenuDrawing, BackgroundIsRoundedAndOpaqueWithoutACompositor)
{
    auto image = clearImage (100, 60);
    {
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuBackground (g, 100, 60);
    }

    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 30), background()));

    // Corners are cut away only when the desktop can show them transparent. Otherwise the whole
    // rectangle is filled with the background colour.
    if (juce::Desktop::canUseSemiTransparentWindows())
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0x80);
    else
        EXPECT_TRUE (coloursNear (image.getPixelAt (0, 0), background()));
}

TEST_F (MenuDrawing, MenuWindowGetsAShadowOnlyWithACompositor)
{
    juce::Component parent;
    juce::Component menuWindow;
    menuWindow.setOpaque (true);
    menuWindow.setBounds (10, 10, 100, 100);
    parent.addAndMakeVisible (menuWindow);

    // With a compositor the window is made non-opaque and one extra child is added to its parent.
    // Without one, both stay as they were.
    lookAndFeel.preparePopupMenuWindow (menuWindow);

    if (juce::Desktop::canUseSemiTransparentWindows())
    {
        EXPECT_FALSE (menuWindow.isOpaque());
        EXPECT_EQ (parent.getNumChildComponents(), 2);
    }
    else
    {
        EXPECT_TRUE (menuWindow.isOpaque());
        EXPECT_EQ (parent.getNumChildComponents(), 1);
    }

    parent.removeChildComponent (&menuWindow);
}

//==============================================================================
class TooltipLayout : public ::testing::Test
{
protected:
    Sorvan::LookAndFeel lookAndFeel;
    // f is the default font height, the unit that the expected sizes and offsets are given in.
    const float f = juce::Font (juce::FontOptions()).getHeight();
};

TEST_F (TooltipLayout, OpensAwayFromTheNearerEdgesInEachQuadrant)
{
    const juce::String text = "A tooltip\nwith two lines";
    const auto layout = lookAndFeel.layoutTooltipText (text);
    // The tooltip is the text layout plus 3.5 f wide and plus 2.5 f tall.
    const auto w = (int) (layout.getWidth() + 3.5f * f);
    const auto h = (int) (2.5f * f + layout.getHeight());
    const juce::Rectangle<int> screen (0, 0, 1000, 800);

    // Near the left edge the tooltip starts f to the right of the mouse; near the right edge it
    // ends at the mouse x. Near the top it starts a third of f below the mouse; near the bottom
    // its lower edge is a third of f above the mouse.
    const struct
    {
        juce::Point<int> mouse;
        int x, y;
    } rows[] = {
        { { 100, 100 }, (int) (100.0f + f), 100 + (int) (f / 3.0f) },
        { { 900, 100 }, 900 - w, 100 + (int) (f / 3.0f) },
        { { 100, 700 }, (int) (100.0f + f), 700 - (int) (f / 3.0f + (float) h) },
        { { 900, 700 }, 900 - w, 700 - (int) (f / 3.0f + (float) h) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.mouse.toString());
        EXPECT_EQ (lookAndFeel.getTooltipBounds (text, row.mouse, screen), juce::Rectangle<int> (row.x, row.y, w, h));
    }
}

TEST_F (TooltipLayout, StaysInsideASmallParentArea)
{
    // The text is wider than the 120 by 30 parent, so from either corner the tooltip is clamped to
    // exactly the parent's bounds.
    const juce::String text = "A rather long tooltip text that is wider than its parent";
    const juce::Rectangle<int> parent (50, 40, 120, 30);

    for (const auto& mouse : { juce::Point<int> (55, 45), juce::Point<int> (165, 65) })
    {
        const auto bounds = lookAndFeel.getTooltipBounds (text, mouse, parent);
        EXPECT_EQ (bounds, parent);
    }
}

TEST_F (TooltipLayout, HashMarksDimALineAndDisappear)
{
    const auto plain = lookAndFeel.layoutTooltipText ("ab");
    const auto withHash = lookAndFeel.layoutTooltipText ("a#b");
    // A '#' inside a line takes no width.
    EXPECT_FLOAT_EQ (withHash.getWidth(), plain.getWidth());

    const auto dimmed = lookAndFeel.layoutTooltipText ("#ab\nab");
    ASSERT_EQ (dimmed.getNumLines(), 2);
    ASSERT_GT (dimmed.getLine (0).runs.size(), 0);
    ASSERT_GT (dimmed.getLine (1).runs.size(), 0);

    const auto text = lookAndFeel.findColour (juce::TooltipWindow::textColourId);
    const auto back = lookAndFeel.findColour (juce::TooltipWindow::backgroundColourId);
    // A line starting with '#' is drawn halfway between the text and background colours, and the
    // next line is unaffected. The widest line is still as wide as "ab".
    EXPECT_EQ (dimmed.getLine (0).runs[0]->colour, text.interpolatedWith (back, 0.5f));
    EXPECT_EQ (dimmed.getLine (1).runs[0]->colour, text);
    EXPECT_FLOAT_EQ (dimmed.getWidth(), plain.getWidth());
}

TEST_F (TooltipLayout, BodyIsFilledInsideItsShadow)
{
    auto image = clearImage (200, 50);
    {
        juce::Graphics g (image);
        lookAndFeel.drawTooltip (g, "Tip", 200, 50);
    }

    // x 12 lies inside the filled body, while the corner pixel holds at most a faint shadow.
    EXPECT_TRUE (coloursNear (image.getPixelAt (12, 25), lookAndFeel.findColour (juce::TooltipWindow::backgroundColourId)));
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0x40);
}

//==============================================================================
class BubbleDrawing : public ::testing::Test
{
protected:
    struct Bubble : public juce::BubbleComponent
    {
        // A fixed 10 by 10 content keeps the bubble's own sizing simple.
        void getContentSize (int& w, int& h) override { w = h = 10; }
        void paintContent (juce::Graphics&, int, int) override {}
    };

    // The bubble uses the fixture's look during the test and is handed back to the default before
    // teardown.
    void SetUp() override { bubble.setLookAndFeel (&lookAndFeel); }
    void TearDown() override { bubble.setLookAndFeel (nullptr); }

    juce::Image paint (juce::Point<float> tip)
    {
        auto image = clearImage (200, 120);
        juce::Graphics g (image);
        // The body runs from 20 to 120 across and 40 to 80 down, so the middle of its top edge is
        // at x 70.
        lookAndFeel.drawBubble (g, bubble, tip, { 20.0f, 40.0f, 100.0f, 40.0f });
        return image;
    }

    Sorvan::LookAndFeel lookAndFeel;
    Bubble bubble;
};

TEST_F (BubbleDrawing, PointerSitsMidEdgeTowardsTheTip)
{
    const auto fill = lookAndFeel.findColour (juce::BubbleComponent::backgroundColourId);

    // Tip above, off to the left: the pointer is still in the middle of the top edge.
    const auto above = paint ({ 30.0f, 10.0f });
    // y 33 lies between the tip and the top of the body, so fill there can only be the pointer.
    EXPECT_TRUE (coloursNear (above.getPixelAt (70, 33), fill));
    EXPECT_EQ (above.getPixelAt (30, 33).getAlpha(), 0);
    EXPECT_EQ (above.getPixelAt (70, 90).getAlpha(), 0);

    const auto below = paint ({ 100.0f, 110.0f });
    // With the tip below, the pointer hangs from the bottom edge at x 70 and the top edge has
    // none.
    EXPECT_TRUE (coloursNear (below.getPixelAt (70, 86), fill));
    EXPECT_EQ (below.getPixelAt (70, 33).getAlpha(), 0);

    // Level with the body: the framework's bubble, pointing sideways.
    const auto beside = paint ({ 160.0f, 60.0f });
    // The pointer reaches right towards the tip at x 160, and there is none on the top edge.
    EXPECT_GT (beside.getPixelAt (130, 60).getAlpha(), 0);
    EXPECT_EQ (beside.getPixelAt (70, 33).getAlpha(), 0);
}

//==============================================================================
class TableHeaderDrawing : public ::testing::Test
{
protected:
    juce::Image paint (int width, int height, bool over, bool down, int flags)
    {
        auto image = clearImage (width, height);
        juce::Graphics g (image);
        // Draws column id 1, titled "Name", at the given size with the given mouse state and sort
        // flags.
        lookAndFeel.drawTableHeaderColumn (g, header, "Name", 1, width, height, over, down, flags);
        return image;
    }

    Sorvan::LookAndFeel lookAndFeel;
    juce::TableHeaderComponent header;
};

TEST_F (TableHeaderDrawing, SortArrowAndHighlight)
{
    header.setColour (juce::TableHeaderComponent::highlightColourId, juce::Colours::red);

    const auto sorted = paint (100, 20, false, false, juce::TableHeaderComponent::sortedForwards);
    // The sort arrow sits near the right end with alpha 0x99 and leaves the last few pixels clear.
    EXPECT_EQ (sorted.getPixelAt (91, 10).getAlpha(), 0x99);
    EXPECT_EQ (sorted.getPixelAt (97, 10).getAlpha(), 0);

    const auto pressed = paint (100, 20, true, true, 0);
    // A pressed column shows the header's highlight colour near its top-right corner. Hovering
    // alone shows the same colour at 0.625 of its alpha.
    EXPECT_TRUE (coloursNear (pressed.getPixelAt (97, 2), juce::Colours::red));

    const auto hovered = paint (100, 20, true, false, 0);
    EXPECT_TRUE (coloursNear (hovered.getPixelAt (97, 2), juce::Colours::red.withMultipliedAlpha (0.625f)));
}

TEST_F (TableHeaderDrawing, NarrowColumnHasNoTextOrArrow)
{
    // At 8 pixels wide, neither the title nor the sort arrow is drawn.
    EXPECT_TRUE (isBlank (paint (8, 20, false, false, juce::TableHeaderComponent::sortedBackwards)));
}
} // namespace
