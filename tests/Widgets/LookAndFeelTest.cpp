/*
 * Tests Sorvan::LookAndFeel, which maps weights to embedded Inter faces with a height factor and
 * tighter kerning and resolves placeholder and missing families to Inter. It also checks the
 * colour table, the disabled greying rule, and the drawing of switches, combo boxes, editor
 * outlines, scroll bars, button backgrounds and Modal panels. The drawing checks sample pixels of
 * offscreen images. Each test gets a fresh TestLookAndFeel, the typeface cache is cleared around
 * every test, and TearDown resets the global default because some tests install it. Drawing tests
 * attach the look-and-feel only for the paint and detach it afterwards.
 */
#include <IOSToggle.h>
#include <LookAndFeel.h>
#include <Modal.h>

#include <ImageTestHelpers.h>
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>

namespace
{
using halvane::test::clearImage;
using halvane::test::coloursNear;
using halvane::test::isBlank;

// Exposes the protected fontCache so tests can check which weights were stored.
class TestLookAndFeel : public Sorvan::LookAndFeel
{
public:
    using LookAndFeel::fontCache;
};

class LookAndFeelFixture : public ::testing::Test
{
protected:
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }

    void TearDown() override
    {
        // Some tests install the fixture's look-and-feel as the global default, and this reset
        // keeps later tests from resolving fonts through it.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    TestLookAndFeel lookAndFeel;
};

//==============================================================================
using LookAndFeelFonts = LookAndFeelFixture;

TEST_F (LookAndFeelFonts, EachEmbeddedWeightIsInterWithItsMetrics)
{
    const struct
    {
        int weight;
        const char* style;
    } rows[] = { { 300, "Light" }, { 400, "Regular" }, { 500, "Medium" }, { 600, "Semi Bold" }, { 700, "Bold" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.weight);
        const auto font = lookAndFeel.getFontWithWeight (row.weight, 14.0f);
        EXPECT_EQ (font.getTypefaceName(), "Inter");
        EXPECT_EQ (font.getTypefaceStyle(), row.style);
        // Every embedded weight scales the requested height by 1.10315, so 14 becomes 15.4441, as
        // the line after the loop checks. Horizontal scale stays 1 and kerning is -0.02.
        EXPECT_NEAR (font.getHeight(), 14.0f * 1.10315f, 1.0e-4f);
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.02f);
    }

    EXPECT_NEAR (lookAndFeel.getFontWithWeight (400, 14.0f).getHeight(), 15.4441f, 1.0e-4f);
}

TEST_F (LookAndFeelFonts, HeightAloneMeansMedium)
{
    // Here a bare height means weight 500, unlike the base class, which uses 400.
    const auto byHeight = lookAndFeel.getFontWithHeight (14.0f);
    const auto byWeight = lookAndFeel.getFontWithWeight (500, 14.0f);

    EXPECT_EQ (byHeight.getTypefaceStyle(), "Medium");
    EXPECT_EQ (byHeight, byWeight);

    // The cached font keeps its own height: each request is a copy.
    lookAndFeel.getFontWithHeight (40.0f);
    // The request at 40 must not have changed the cached entry that this request at 14 copies
    // from.
    EXPECT_EQ (lookAndFeel.getFontWithHeight (14.0f), byWeight);
}

TEST_F (LookAndFeelFonts, UnknownWeightGetsADefaultFontUnchangedAndCachesIt)
{
    // Weight 800 has no embedded face, so the result is the plain default sans-serif at exactly 20
    // with no kerning. It is still cached under 800 and resized on later requests.
    const auto font = lookAndFeel.getFontWithWeight (800, 20.0f);

    EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    ASSERT_EQ (lookAndFeel.fontCache.count (800), (size_t) 1);
    EXPECT_FLOAT_EQ (lookAndFeel.getFontWithWeight (800, 9.0f).getHeight(), 9.0f);
}

TEST_F (LookAndFeelFonts, PlaceholderFontsResolveToInter)
{
    // A font with no family name resolves to Inter Regular, its boldened form to Inter Bold, and a
    // font named by the default style name also resolves to Inter.
    const auto regular = lookAndFeel.getTypefaceForFont (juce::Font (juce::FontOptions()));
    const auto bold = lookAndFeel.getTypefaceForFont (juce::Font (juce::FontOptions()).boldened());
    const auto byStyleName = lookAndFeel.getTypefaceForFont (juce::Font (juce::FontOptions (juce::Font::getDefaultStyle(), 12.0f, juce::Font::plain)));

    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    ASSERT_NE (byStyleName, nullptr);
    EXPECT_EQ (regular->getName(), "Inter");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getStyle(), "Bold");
    EXPECT_EQ (byStyleName->getName(), "Inter");

    // A named system face is left to the framework.
    const auto named = lookAndFeel.getTypefaceForFont (juce::Font (juce::FontOptions ("DejaVu Sans", 12.0f, juce::Font::plain)));
    ASSERT_NE (named, nullptr);
    EXPECT_NE (named->getName(), "Inter");

    // An unlisted weight such as 650 gets the same typeface as 400.
    EXPECT_EQ (lookAndFeel.getTypefaceForWeight (650), lookAndFeel.getTypefaceForWeight (400));
}

// The framework measures whatever typeface it is given without checking (an SVG's <text> does so
// as it is read): a family the machine lacks comes back as Inter, never as nothing.
TEST_F (LookAndFeelFonts, FamilyTheMachineLacksIsDrawnInInter)
{
    // The families may or may not be installed, so inside the loop the only check is that the
    // result is non-null and has the right style when it is Inter. The made-up name is checked
    // after the loop.
    for (const auto* family : { "sans-serif", "Helvetica", "No Such Family 7d1f", "serif" })
    {
        SCOPED_TRACE (family);

        for (const auto bold : { false, true })
        {
            const juce::Font font (juce::FontOptions (family, 12.0f, bold ? juce::Font::bold : juce::Font::plain));
            const auto typeface = lookAndFeel.getTypefaceForFont (font);
            ASSERT_NE (typeface, nullptr);

            // Found on this machine under that name, or Inter in the font's weight.
            if (typeface->getName() == "Inter")
            {
                EXPECT_EQ (typeface->getStyle(), bold ? "Bold" : "Regular");
            }
        }
    }

    const auto unknown = lookAndFeel.getTypefaceForFont (juce::Font (juce::FontOptions ("No Such Family 7d1f", 12.0f, juce::Font::plain)));
    ASSERT_NE (unknown, nullptr);
    EXPECT_EQ (unknown->getName(), "Inter");
}

TEST_F (LookAndFeelFonts, AsTheDefaultEveryPlainFontIsInter)
{
    // As the default, this look-and-feel answers every Font's typeface lookup, and the cache is
    // cleared so faces resolved before it was installed are dropped.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    const auto typeface = juce::Font (juce::FontOptions (13.0f)).getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter");
    // A minimum horizontal scale of 1 means text is never squeezed narrower to fit.
    EXPECT_FLOAT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
}

//==============================================================================
using LookAndFeelColours = LookAndFeelFixture;

// Each id must be explicitly specified and hold exactly this ARGB. Some ids appear as raw numbers,
// and the zero values are fully transparent entries that still count as specified.
TEST_F (LookAndFeelColours, TableHoldsTheComputedValues)
{
    const struct
    {
        int id;
        juce::uint32 argb;
    } rows[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff212a30 },
        { juce::ComboBox::outlineColourId, 0xff000000 },
        { juce::ComboBox::textColourId, 0xfff5f5f5 },
        { juce::TextButton::buttonColourId, 0x80f5f5f5 },
        { juce::TextButton::buttonOnColourId, 0xbff5f5f5 },
        { juce::TextButton::textColourOffId, 0xff212a30 },
        { juce::TextEditor::backgroundColourId, 0xff29333f },
        { juce::TextEditor::outlineColourId, 0x1a94aac2 },
        { juce::TextEditor::focusedOutlineColourId, 0x8094aac2 },
        { 0x2130000, 0xff6495ed },
        { 0x2130001, 0x00000000 },
        { 0x2130002, 0x00000000 },
        { juce::ScrollBar::thumbColourId, 0xff333333 },
        { juce::ScrollBar::trackColourId, 0xff7f7f7f },
        { juce::TooltipWindow::outlineColourId, 0x1a000000 },
        { juce::PopupMenu::textColourId, 0xfff0f8ff },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4a5359 },
        { 0x3000300, 0x80f5f5f5 },
        { 0x3000305, 0xfff5f5f5 },
        { 0x3000307, 0x00000000 },
        { 0x2000300, 0xcc000000 },
        { juce::CodeEditorComponent::lineNumberTextId, 0xff6495ed },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String::toHexString (row.id).toStdString());
        EXPECT_TRUE (lookAndFeel.isColourSpecified (row.id));
        EXPECT_EQ (lookAndFeel.findColour (row.id).getARGB(), row.argb);
    }
}

TEST_F (LookAndFeelColours, DisabledRuleKeepsHueAndAlphaAndDropsSaturation)
{
    // For 0x80fc8152, the greyed colour keeps alpha 0x80, has zero saturation and has 0.375 of the
    // original brightness, within 0.005.
    const juce::Colour colour (0x80fc8152);
    const auto greyed = Sorvan::greyedForDisabled (colour);

    EXPECT_EQ (greyed.getAlpha(), colour.getAlpha());
    EXPECT_FLOAT_EQ (greyed.getSaturation(), 0.0f);
    EXPECT_NEAR (greyed.getBrightness(), colour.getBrightness() * 0.375f, 0.005f);

    juce::Component component;
    // The colour is returned unchanged while the component is enabled and greyed once it is
    // disabled.
    EXPECT_EQ (Sorvan::dimmedWhenDisabled (colour, component), colour);
    component.setEnabled (false);
    EXPECT_EQ (Sorvan::dimmedWhenDisabled (colour, component), greyed);
}

//==============================================================================
class SwitchDrawing : public LookAndFeelFixture
{
protected:
    // A 50 px high switch is 83 px wide; the knob is 44 px across and moves 33 px.
    juce::Image paint (juce::ToggleButton& button)
    {
        button.setBounds (0, 0, 83, 50);
        button.setLookAndFeel (&lookAndFeel);
        auto image = clearImage (83, 50);
        juce::Graphics g (image);
        lookAndFeel.drawToggleButton (g, button, false, false);
        // Detached right after drawing, so the button never outlives its link to the fixture's
        // look-and-feel.
        button.setLookAndFeel (nullptr);
        return image;
    }

    // Colours far enough apart that track, knob and tick can be told apart by sampling.
    const juce::Colour trackOff { 0xcc000000 };
    const juce::Colour tick { 0xff4284ff };
};

TEST_F (SwitchDrawing, KnobSitsAtEitherEnd)
{
    juce::ToggleButton button;
    button.setColour (juce::ToggleButton::tickColourId, tick);
    button.setColour (Sorvan::IOSToggle::trackOffColourId, trackOff);

    auto off = paint (button);
    // Off, the knob covers x 5 to 45 with track showing at 1 and 49. On, it has moved 33 px and
    // covers 38 to 78, with the tick colour at 20 and 34.
    EXPECT_TRUE (coloursNear (off.getPixelAt (70, 25), trackOff));
    EXPECT_TRUE (coloursNear (off.getPixelAt (1, 25), trackOff));
    EXPECT_TRUE (coloursNear (off.getPixelAt (5, 25), juce::Colours::lightgrey));
    EXPECT_TRUE (coloursNear (off.getPixelAt (45, 25), juce::Colours::lightgrey));
    EXPECT_TRUE (coloursNear (off.getPixelAt (49, 25), trackOff));

    button.setToggleState (true, juce::dontSendNotification);
    auto on = paint (button);
    EXPECT_TRUE (coloursNear (on.getPixelAt (20, 25), tick));
    EXPECT_TRUE (coloursNear (on.getPixelAt (34, 25), tick));
    EXPECT_TRUE (coloursNear (on.getPixelAt (38, 25), juce::Colours::white));
    EXPECT_TRUE (coloursNear (on.getPixelAt (78, 25), juce::Colours::white));
}

TEST_F (SwitchDrawing, AnimatedToggleIsDrawnAtItsPosition)
{
    Sorvan::IOSToggle toggle;
    toggle.setColour (juce::ToggleButton::tickColourId, tick);
    toggle.setColour (Sorvan::IOSToggle::trackOffColourId, trackOff);
    toggle.setToggleState (true, juce::dontSendNotification);
    // The drawing follows position rather than the toggle state. Half of the 33 px travel puts the
    // knob 16.5 px right of its off place.
    toggle.position = 0.5f;

    auto image = paint (toggle);

    // Knob from 19.5 to 63.5; the track a quarter of the way to the tick colour.
    const auto knob = juce::Colours::lightgrey.interpolatedWith (juce::Colours::white, 0.5f);
    EXPECT_TRUE (coloursNear (image.getPixelAt (5, 25), trackOff.interpolatedWith (tick, 0.25f)));
    EXPECT_TRUE (coloursNear (image.getPixelAt (22, 25), knob));
    EXPECT_TRUE (coloursNear (image.getPixelAt (61, 25), knob));
}

TEST_F (SwitchDrawing, DisabledSwitchIsGrey)
{
    juce::ToggleButton button;
    button.setColour (juce::ToggleButton::tickColourId, tick);
    button.setToggleState (true, juce::dontSendNotification);
    // No track-off colour is set here, and the on track is drawn in the greyed tick colour.
    button.setEnabled (false);

    auto image = paint (button);
    EXPECT_TRUE (coloursNear (image.getPixelAt (20, 25), Sorvan::greyedForDisabled (tick)));
}

//==============================================================================
using LookAndFeelStyling = LookAndFeelFixture;

TEST_F (LookAndFeelStyling, ComboBoxWithoutArrowGivesItsLabelTheWholeWidth)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setBounds (0, 0, 200, 24);
    juce::Label label;

    lookAndFeel.positionComboBoxText (box, label);
    const auto ascent = lookAndFeel.getComboBoxFont (box).getAscent();
    // With an arrow, the label leaves round(1.66 × ascent) px on the right. For example, an ascent
    // of 10 keeps 17 px and the label is 183 wide.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, 0, 200 - juce::roundToInt (1.66f * ascent), 24));

    // The arrow is drawn in the room kept for it, and only there.
    auto brightPixelsRightOfLabel = [&]
    {
        auto image = clearImage (200, 24);
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, 200, 24, false, 0, 0, 0, 0, box);

        int count = 0;

        // Scans only the kept strip, skipping 2 px at the top, the bottom and the right edge.
        for (int y = 2; y < 22; ++y)
            for (int x = 200 - juce::roundToInt (1.66f * ascent); x < 198; ++x)
                count += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;

        return count;
    };

    EXPECT_GT (brightPixelsRightOfLabel(), 5);

    // Setting drawArrow to false gives the label the whole box and leaves the strip without any
    // bright pixels.
    box.getProperties().set ("drawArrow", false);
    lookAndFeel.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), box.getLocalBounds());
    EXPECT_EQ (brightPixelsRightOfLabel(), 0);

    box.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelStyling, TextEditorOutlineFollowsBorderWidth)
{
    juce::TextEditor editor;
    editor.setBounds (0, 0, 100, 30);

    auto paintOutline = [&]
    {
        auto image = clearImage (100, 30);
        juce::Graphics g (image);
        lookAndFeel.drawTextEditorOutline (g, 100, 30, editor);
        return image;
    };

    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::red);
    EXPECT_FALSE (isBlank (paintOutline()));

    // A border width of 0 draws nothing. A width of 4 puts red at y 1 and leaves y 6 empty, and a
    // disabled editor draws no outline at any width.
    editor.getProperties().set ("borderWidth", 0.0f);
    EXPECT_TRUE (isBlank (paintOutline()));

    editor.getProperties().set ("borderWidth", 4.0f);
    const auto thick = paintOutline();
    EXPECT_TRUE (coloursNear (thick.getPixelAt (50, 1), juce::Colours::red));
    EXPECT_EQ (thick.getPixelAt (50, 6).getAlpha(), 0);

    editor.setEnabled (false);
    EXPECT_TRUE (isBlank (paintOutline()));
}

TEST_F (LookAndFeelStyling, ScrollBarWithNothingToScrollDrawsNoThumb)
{
    juce::ScrollBar bar (true);
    bar.setLookAndFeel (&lookAndFeel);
    bar.setBounds (0, 0, 12, 100);

    auto paintBar = [&] (int start, int size, bool over)
    {
        auto image = clearImage (12, 100);
        juce::Graphics g (image);
        lookAndFeel.drawScrollbar (g, bar, 0, 0, 12, 100, true, start, size, over, false);
        return image;
    };

    // A thumb of size 100 starting at 0 covers the whole range, so nothing is drawn at all.
    EXPECT_TRUE (isBlank (paintBar (0, 100, false)));

    // A real thumb sits inset by 4 px, by 2 px with the mouse over it.
    const auto thumb = paintBar (20, 40, false);
    // x 6 falls inside the inset thumb and x 2 falls outside it.
    EXPECT_TRUE (coloursNear (thumb.getPixelAt (6, 40), juce::Colour (0xff333333)));
    EXPECT_EQ (thumb.getPixelAt (2, 40).getAlpha(), 0);

    const auto hovered = paintBar (20, 40, true);
    // On hover, the thumb colour is mixed halfway toward the track colour.
    EXPECT_TRUE (coloursNear (hovered.getPixelAt (6, 40), juce::Colour (0xff333333).interpolatedWith (juce::Colour (0xff7f7f7f), 0.5f)));
    EXPECT_TRUE (coloursNear (hovered.getPixelAt (6, 5), juce::Colours::black));
    bar.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelStyling, ButtonBackgroundUsesTheRadiusPropertyAndHalvesAlphaWhenDisabled)
{
    juce::TextButton button;
    button.setBounds (0, 0, 60, 30);
    const juce::Colour colour (0xff808080);

    auto paintButton = [&]
    {
        auto image = clearImage (60, 30);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, colour, false, false);
        return image;
    };

    EXPECT_TRUE (coloursNear (paintButton().getPixelAt (30, 15), colour));
    // The default radius still covers the corner pixel, and a radius of 12 leaves it empty.
    // Disabling halves the alpha from 0xff to 0x80.
    EXPECT_GT (paintButton().getPixelAt (0, 0).getAlpha(), 0);

    button.getProperties().set ("radius", 12.0f);
    EXPECT_EQ (paintButton().getPixelAt (0, 0).getAlpha(), 0);

    button.setEnabled (false);
    EXPECT_EQ (paintButton().getPixelAt (30, 15).getAlpha(), 0x80);
}

//==============================================================================
class ModalDrawing : public LookAndFeelFixture
{
protected:
    void SetUp() override
    {
        LookAndFeelFixture::SetUp();
        // The button is placed inside the modal, because drawModalButton draws nothing for a
        // button that is not in a Modal.
        modal.setLookAndFeel (&lookAndFeel);
        modal.setBounds (0, 0, 400, 300);
        button.setBounds (20, 240, 166, 40);
        modal.addAndMakeVisible (button);
    }

    void TearDown() override
    {
        // Detached before the fixture's look-and-feel is destroyed.
        modal.setLookAndFeel (nullptr);
        LookAndFeelFixture::TearDown();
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

TEST_F (ModalDrawing, PanelHasBodyHeaderAndCorners)
{
    auto image = clearImage (400, 300);
    {
        juce::Graphics g (image);
        lookAndFeel.drawModal (g, modal, modal.getCornerRadius());
    }

    // Header colour at y 50, panel colour in the body, and a mostly transparent bottom-left corner
    // cut by the radius.
    EXPECT_TRUE (coloursNear (image.getPixelAt (8, 50), modal.headerColour));
    EXPECT_TRUE (coloursNear (image.getPixelAt (200, 200), modal.panelColour));
    EXPECT_LT (image.getPixelAt (0, 299).getAlpha(), 0x80);
}

TEST_F (ModalDrawing, DefaultButtonTakesTheAccentOnlyWhileEnabled)
{
    // A plain button is the panel colour brightened by 0.2. An enabled default button takes
    // 0xfffc8152 whatever the panel colour is, and a disabled one falls back to the panel
    // brightened by 0.1.
    EXPECT_TRUE (coloursNear (paintButton (button).getPixelAt (6, 20), modal.panelColour.brighter (0.2f)));

    button.getProperties().set ("defaultButton", true);
    modal.panelColour = juce::Colours::darkgreen;
    EXPECT_TRUE (coloursNear (paintButton (button).getPixelAt (6, 20), juce::Colour (0xfffc8152)));

    button.setEnabled (false);
    EXPECT_TRUE (coloursNear (paintButton (button).getPixelAt (6, 20), juce::Colours::darkgreen.brighter (0.1f)));
}

TEST_F (ModalDrawing, ButtonOutsideAModalDrawsNothing)
{
    juce::TextButton loose { "OK" };
    loose.setBounds (0, 0, 166, 40);
    EXPECT_TRUE (isBlank (paintButton (loose)));
}

TEST_F (ModalDrawing, ModalPaintsThroughItsLookAndFeelOnly)
{
    auto drawn = clearImage (400, 300);
    {
        juce::Graphics g (drawn);
        modal.paint (g);
    }
    EXPECT_FALSE (isBlank (drawn));

    juce::LookAndFeel_V4 other;
    // Under another look-and-feel, paint draws nothing, so all of the modal's drawing comes from
    // drawModal here.
    modal.setLookAndFeel (&other);
    auto plain = clearImage (400, 300);
    {
        juce::Graphics g (plain);
        modal.paint (g);
    }
    EXPECT_TRUE (isBlank (plain));
    // Restored so TearDown detaches the same look-and-feel it attached.
    modal.setLookAndFeel (&lookAndFeel);
}
} // namespace
