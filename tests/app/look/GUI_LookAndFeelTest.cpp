/*
 * Checks the application's look-and-feel: fonts scaled up by one shared factor, its colour table
 * and Palette constants, keyboard focus on toolkit widgets, and the painting of the switch,
 * progress bar, window buttons, title bar, frame, modal panel and modal buttons. Painting tests
 * draw into a cleared image and compare probed pixels with expected colours, within a tolerance.
 * Every fixture clears the typeface cache before and after each test, so fonts loaded by one test
 * do not carry into the next.
 */
#include "look/GUI_LookAndFeel.h"
#include "look/OS_DocumentWindowButton.h"
#include "look/Palette.h"

#include <IOSToggle.h>
#include <Modal.h>
#include <PathButton.h>

#include <ImageTestHelpers.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
using halvane::test::clearImage;
using halvane::test::coloursNear;
using halvane::test::isBlank;

// The accent expected in the switch's on-knob, the progress fill and a modal's default button.
const juce::Colour green (0xff01e789);

class ApplicationLookAndFeel : public ::testing::Test
{
protected:
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }
    void TearDown() override { juce::Typeface::clearTypefaceCache(); }

    GUI_LookAndFeel lookAndFeel;
};

//==============================================================================
TEST_F (ApplicationLookAndFeel, FontsAreLargerAgainByTheSameFactor)
{
    // The same factor shows in each size: 20 gives 24.3388 and 14 gives 17.0372, both about
    // 1.21694 times the size asked for.
    const auto bold = lookAndFeel.getFontWithWeight (700, 20.0f);
    EXPECT_EQ (bold.getTypefaceName(), "Inter");
    EXPECT_EQ (bold.getTypefaceStyle(), "Bold");
    EXPECT_NEAR (bold.getHeight(), 24.3388f, 1.0e-3f);

    const auto medium = lookAndFeel.getFontWithHeight (14.0f);
    EXPECT_EQ (medium.getTypefaceStyle(), "Medium");
    EXPECT_NEAR (medium.getHeight(), 17.0372f, 1.0e-3f);

    // Text buttons use one size whatever their height; a height set afterwards is kept.
    juce::TextButton button;
    // Asked for with a 60-high or a 12-high button, the font is 13 times the same factor, about
    // 15.82.
    EXPECT_NEAR (lookAndFeel.getTextButtonFont (button, 60).getHeight(), 13.0f * 1.21694f, 1.0e-3f);
    EXPECT_EQ (lookAndFeel.getTextButtonFont (button, 60), lookAndFeel.getTextButtonFont (button, 12));
    // The factor is applied when the font is made, not to a height set on it later.
    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().withHeight (35.0f).getHeight(), 35.0f);
}

TEST_F (ApplicationLookAndFeel, ColoursAndPalette)
{
    const struct
    {
        int id;
        juce::uint32 argb;
    } rows[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff252f3a },
        { juce::TextButton::buttonColourId, 0xff27313c },
        { juce::Label::textColourId, 0xff94aac2 },
        { Sorvan::PathButton::iconOnOverColourId, 0xff303030 },
        { Sorvan::PathButton::backgroundOnOverColourId, 0xffaaaaaa },
        { juce::ToggleButton::tickColourId, 0xff4284ff },
        { juce::ScrollBar::trackColourId, 0xffb2c2d3 },
        { juce::ScrollBar::backgroundColourId, 0x66000000 },
        { juce::PopupMenu::backgroundColourId, 0xff191f26 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff313a45 },
        // Kept from the maker's look-and-feel.
        { juce::TextEditor::backgroundColourId, 0xff29333f },
        { Sorvan::IOSToggle::trackOffColourId, 0xcc000000 },
    };

    for (const auto& row : rows)
    {
        // The id in hex names the failing row.
        SCOPED_TRACE (juce::String::toHexString (row.id).toStdString());
        EXPECT_EQ (lookAndFeel.findColour (row.id).getARGB(), row.argb);
    }

    // Palette::text and Palette::content equal the label text and popup background colours in the
    // table above.
    EXPECT_EQ (Palette::text.getARGB(), 0xff94aac2u);
    EXPECT_EQ (Palette::sidebar.getARGB(), 0xff13161bu);
    EXPECT_EQ (Palette::content.getARGB(), 0xff191f26u);
    EXPECT_EQ (Palette::badge.getARGB(), 0xfffaa020u);
}

TEST_F (ApplicationLookAndFeel, ToolkitWidgetsTakeTheKeyboardFocus)
{
    // The button does not take focus on its own; setting this look-and-feel turns that on.
    Sorvan::PathButton button ({}, 0.1f, true);
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    button.setLookAndFeel (&lookAndFeel);
    EXPECT_TRUE (button.getWantsKeyboardFocus());
    button.setLookAndFeel (nullptr);
}

//==============================================================================
class ApplicationSwitch : public ApplicationLookAndFeel
{
protected:
    // The switch is 34 x 17 at the right of a 100 x 30 button: track from x 66, y 6.5.
    juce::Image paint (juce::ToggleButton& button)
    {
        // Checked pixels rely on the 100 by 30 bounds: the 34-wide switch then begins at x 66.
        button.setBounds (0, 0, 100, 30);
        auto image = clearImage (100, 30);
        juce::Graphics g (image);
        lookAndFeel.drawToggleButton (g, button, false, false);
        return image;
    }
};

TEST_F (ApplicationSwitch, KnobAtBothEnds)
{
    juce::ToggleButton button;
    // The off knob sits 60% of the way from the sidebar colour to the text colour.
    const auto offKnob = Palette::sidebar.interpolatedWith (Palette::text, 0.6f);

    const auto off = paint (button);
    // Off: the knob is near the track's left end (x 74), dark track at x 93, and nothing is drawn
    // left of the track at x 60.
    EXPECT_TRUE (coloursNear (off.getPixelAt (74, 15), offKnob));
    EXPECT_TRUE (coloursNear (off.getPixelAt (93, 15), juce::Colour (0xff0a0d10)));
    EXPECT_EQ (off.getPixelAt (60, 15).getAlpha(), 0);

    button.setToggleState (true, juce::dontSendNotification);
    const auto on = paint (button);
    // On: the knob moves to the right end (x 91) and the track is dark at x 72.
    EXPECT_TRUE (coloursNear (on.getPixelAt (91, 15), green));
    EXPECT_TRUE (coloursNear (on.getPixelAt (72, 15), juce::Colour (0xff0a0d10)));

    // Disabled, the knob keeps its hue and saturation and only darkens.
    button.setEnabled (false);
    // The toggle is still on, so x 91 is the knob; disabled, it keeps full saturation at 0.375 of
    // the green's brightness.
    const auto knob = paint (button).getPixelAt (91, 15);
    EXPECT_GT (knob.getSaturation(), 0.9f);
    EXPECT_NEAR (knob.getBrightness(), green.getBrightness() * 0.375f, 0.01f);
}

//==============================================================================
TEST_F (ApplicationLookAndFeel, ProgressBarOverAndUnderRange)
{
    // The bar needs a double to watch, but the value handed to drawProgressBar is the one painted.
    double progress = 0.0;
    juce::ProgressBar bar (progress);

    auto paintAt = [&] (double value)
    {
        // Twice the bar's width, so that a fill beyond its end shows.
        auto image = clearImage (200, 20);
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, 100, 20, value, {});
        return image;
    };

    // At 0.5 of a 100-wide bar the fill ends near x 50: green at 25, sidebar track at 75.
    const auto half = paintAt (0.5);
    EXPECT_TRUE (coloursNear (half.getPixelAt (25, 10), green));
    EXPECT_TRUE (coloursNear (half.getPixelAt (75, 10), Palette::sidebar));

    // The fill is not held to the bar: 1.5 of 100 reaches about x 150, so x 140 is green and x 160
    // untouched.
    const auto over = paintAt (1.5);
    EXPECT_TRUE (coloursNear (over.getPixelAt (95, 10), green));
    EXPECT_TRUE (coloursNear (over.getPixelAt (140, 10), green));
    EXPECT_EQ (over.getPixelAt (160, 10).getAlpha(), 0);

    // A negative value draws no fill at all, only the track.
    const auto under = paintAt (-1.0);
    EXPECT_TRUE (coloursNear (under.getPixelAt (5, 10), Palette::sidebar));
    EXPECT_TRUE (coloursNear (under.getPixelAt (50, 10), Palette::sidebar));
}

//==============================================================================
class WindowButtons : public ApplicationLookAndFeel
{
protected:
    // A black window with no title-bar buttons of its own, kept off the desktop.
    juce::DocumentWindow window { "Sorvan Halvane", juce::Colours::black, 0, false };
    juce::TextButton minimise, maximise, close;
};

TEST_F (WindowButtons, PlacedFromTheRightOrFromTheLeft)
{
    const auto border = window.getBorderThickness();
    // Buttons are 44 by 30 whatever title-bar height is passed, placed from the title bar's top
    // less the window's top border.
    const auto y = 8 - border.getTop();
    // From the right, the close button's left edge is 44 in from the title bar's right end pushed
    // out by the right border: 10 + 300 + border - 44.
    const auto right = 10 + 300 + border.getRight() - 44;

    lookAndFeel.positionDocumentWindowButtons (window, 10, 8, 300, 26, &minimise, &maximise, &close, false);
    EXPECT_EQ (close.getBounds(), juce::Rectangle<int> (right, y, 44, 30));
    EXPECT_EQ (maximise.getBounds(), juce::Rectangle<int> (right - 44, y, 44, 30));
    EXPECT_EQ (minimise.getBounds(), juce::Rectangle<int> (right - 88, y, 44, 30));

    const auto left = 10 - border.getLeft();
    // From the left the order becomes close, minimise, maximise, starting at the left border.
    lookAndFeel.positionDocumentWindowButtons (window, 10, 8, 300, 26, &minimise, &maximise, &close, true);
    EXPECT_EQ (close.getBounds(), juce::Rectangle<int> (left, y, 44, 30));
    EXPECT_EQ (minimise.getBounds(), juce::Rectangle<int> (left + 44, y, 44, 30));
    EXPECT_EQ (maximise.getBounds(), juce::Rectangle<int> (left + 88, y, 44, 30));

    // An absent button takes no place.
    lookAndFeel.positionDocumentWindowButtons (window, 10, 8, 300, 26, &minimise, nullptr, &close, false);
    // Without a maximise button, minimise moves up into its slot beside close.
    EXPECT_EQ (minimise.getBounds(), juce::Rectangle<int> (right - 44, y, 44, 30));
}

TEST_F (WindowButtons, ThreeKindsAreMadeAndTheMaximisedShapeDiffers)
{
    const struct
    {
        int type;
        const char* name;
    } rows[] = { { juce::DocumentWindow::minimiseButton, "minimise" },
                 { juce::DocumentWindow::maximiseButton, "maximise" },
                 { juce::DocumentWindow::closeButton, "close" } };

    for (const auto& row : rows)
    {
        std::unique_ptr<juce::Button> button (lookAndFeel.createDocumentWindowButton (row.type));
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getName(), row.name);
    }

    // A type other than the three window buttons yields no button.
    EXPECT_EQ (lookAndFeel.createDocumentWindowButton (8), nullptr);

    std::unique_ptr<juce::Button> maximiseButton (lookAndFeel.createDocumentWindowButton (juce::DocumentWindow::maximiseButton));
    auto* shaped = dynamic_cast<OS_DocumentWindowButton*> (maximiseButton.get());
    ASSERT_NE (shaped, nullptr);
    // The maximised shape is over 0.2 px wider than the normal one, so the two states can be told
    // apart.
    EXPECT_GT (shaped->toggledShape.getBounds().getWidth(), shaped->normalShape.getBounds().getWidth() + 0.2f);

    std::unique_ptr<juce::Button> closeButton (lookAndFeel.createDocumentWindowButton (juce::DocumentWindow::closeButton));
    closeButton->setBounds (0, 0, 44, 30);
    auto image = clearImage (44, 30);
    {
        juce::Graphics g (image);
        // Drawn highlighted, the close button fills red, with its white cross through the centre
        // (22, 15) of the 44 by 30 button.
        static_cast<OS_DocumentWindowButton*> (closeButton.get())->paintButton (g, true, false);
    }
    EXPECT_TRUE (coloursNear (image.getPixelAt (2, 2), juce::Colours::red));
    EXPECT_TRUE (coloursNear (image.getPixelAt (22, 15), juce::Colours::white));
}

TEST_F (WindowButtons, TitleBarAndFrameContinueTheLayout)
{
    auto title = clearImage (400, 26);
    {
        juce::Graphics g (title);
        lookAndFeel.drawDocumentWindowTitleBar (window, g, 400, 26, 0, 400, nullptr, false);
    }
    // The main window's title bar uses the window background colour from the table.
    EXPECT_TRUE (coloursNear (title.getPixelAt (2, 2), juce::Colour (0xff252f3a)));

    juce::DocumentWindow other ("Log", juce::Colours::red, 0, false);
    other.setLookAndFeel (&lookAndFeel);
    auto otherTitle = clearImage (400, 26);
    {
        juce::Graphics g (otherTitle);
        lookAndFeel.drawDocumentWindowTitleBar (other, g, 400, 26, 0, 400, nullptr, false);
    }
    // A window with another name and background does not get that title colour.
    EXPECT_FALSE (coloursNear (otherTitle.getPixelAt (2, 2), juce::Colour (0xff252f3a)));
    other.setLookAndFeel (nullptr);

    auto frame = clearImage (400, 300);
    {
        juce::Graphics g (frame);
        // With a 4-pixel border the top edge takes the title colour, the left the sidebar, right
        // and bottom the content colour, and the inside is left clear.
        lookAndFeel.drawResizableFrame (g, 400, 300, juce::BorderSize<int> (4));
    }
    EXPECT_TRUE (coloursNear (frame.getPixelAt (200, 1), juce::Colour (0xff252f3a)));
    EXPECT_TRUE (coloursNear (frame.getPixelAt (1, 100), Palette::sidebar));
    EXPECT_TRUE (coloursNear (frame.getPixelAt (398, 100), Palette::content));
    EXPECT_TRUE (coloursNear (frame.getPixelAt (200, 298), Palette::content));
    EXPECT_EQ (frame.getPixelAt (200, 150).getAlpha(), 0);
}

//==============================================================================
class ApplicationModal : public ApplicationLookAndFeel
{
protected:
    void SetUp() override
    {
        ApplicationLookAndFeel::SetUp();
        // The button is placed inside the modal so that the modal-button drawing treats it as one
        // of the modal's.
        modal.setLookAndFeel (&lookAndFeel);
        modal.setBounds (0, 0, 400, 300);
        button.setBounds (20, 240, 166, 40);
        modal.addAndMakeVisible (button);
    }

    void TearDown() override
    {
        // Detached here, before the modal and its button are destroyed.
        modal.setLookAndFeel (nullptr);
        ApplicationLookAndFeel::TearDown();
    }

    juce::Image paintButton (juce::Button& target)
    {
        auto image = clearImage (166, 40);
        juce::Graphics g (image);
        lookAndFeel.drawModalButton (g, target, false, false, {});
        return image;
    }

    Sorvan::Modal modal;
    juce::TextButton button { "OK" };
};

TEST_F (ApplicationModal, PanelIsAGradientFromTheTopLeftCorner)
{
    auto image = clearImage (400, 300);
    {
        juce::Graphics g (image);
        lookAndFeel.drawModal (g, modal, modal.getCornerRadius());
    }

    // Beyond the gradient's radius (about 468.8 px) the panel is the content colour.
    EXPECT_TRUE (coloursNear (image.getPixelAt (390, 290), Palette::content));
    // A point about 200 px from the top-left corner lies that fraction along the gradient from
    // gradientLight to content; a tolerance of 4 absorbs rounding.
    EXPECT_TRUE (coloursNear (image.getPixelAt (10, 200), Palette::gradientLight.interpolatedWith (Palette::content, 200.5f / 468.81f), 4));
}

TEST_F (ApplicationModal, ButtonColoursByRoleAndState)
{
    // A plain button gets a translucent black fill.
    EXPECT_TRUE (coloursNear (paintButton (button).getPixelAt (6, 20), juce::Colours::black.withAlpha (0.2f)));

    // The "defaultButton" property switches the fill to the accent green, greyed when the button
    // is disabled.
    button.getProperties().set ("defaultButton", true);
    EXPECT_TRUE (coloursNear (paintButton (button).getPixelAt (6, 20), green));

    button.setEnabled (false);
    EXPECT_TRUE (coloursNear (paintButton (button).getPixelAt (6, 20), Sorvan::greyedForDisabled (green)));

    juce::TextButton loose { "OK" };
    loose.setBounds (0, 0, 166, 40);
    // A button that is not inside a modal gets nothing drawn.
    EXPECT_TRUE (isBlank (paintButton (loose)));
}
} // namespace
