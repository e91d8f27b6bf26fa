/*
 * Tests for the toolkit's small widgets. Most tests paint a widget into a cleared image and check
 * a few pixels, either against an expected colour or for zero alpha. Others read bounds, z-order,
 * timers and look-and-feel answers after changing a component. The focus-ring and drop-shadow
 * tests call the listener entry points directly, such as globalFocusChanged, instead of moving
 * real keyboard focus. Suites whose names end in "Gui" put a component on the desktop and pump the
 * message loop, so they need a running desktop session.
 */
#include <Cover.h>
#include <DesktopDropshadow.h>
#include <FocusHighlighter.h>
#include <IOSToggle.h>
#include <LambdaTimer.h>
#include <LookAndFeel.h>
#include <PathButton.h>
#include <Spinner.h>

#include <MessagePump.h>

#include <ImageTestHelpers.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
using halvane::test::clearImage;
using halvane::test::coloursNear;
using halvane::test::isBlank;

// Says yes to keyboard focus, where the plain Sorvan look-and-feel says no, so the focus test can
// tell whether a widget takes the setting from its look-and-feel.
class FocusLookAndFeel : public Sorvan::LookAndFeel
{
public:
    bool shouldWantKeyboardFocus() override { return true; }
};

//==============================================================================
TEST (SpinnerArc, LengthGrowsAndShrinksOverTheCycle)
{
    // Expected arc angles in degrees, one row per point in the 360-degree cycle. The length stays
    // at 22.5 up to 90, swells to 337.5 at 180 and falls back to about 24 by 359. From 180 on, the
    // start runs ahead of the cycle position, for example 427.5 at 270, so the tail catches up
    // with the head.
    const struct
    {
        int deg;
        float start, length;
    } rows[] = { { 0, 0.0f, 22.5f }, { 89, 89.0f, 22.5f }, { 90, 90.0f, 22.5f }, { 135, 135.0f, 180.0f }, { 180, 180.0f, 337.5f }, { 270, 427.5f, 180.0f }, { 359, 672.25f, 24.25f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.deg);
        const auto angles = Sorvan::getSpinnerArcAngles (row.deg);
        EXPECT_NEAR (angles.getStart(), row.start, 1.0e-3f);
        EXPECT_NEAR (angles.getLength(), row.length, 1.0e-3f);
    }
}

TEST (SpinnerPaint, WideSpinnerIsALineAndSquareOneACircle)
{
    // The track is translucent black (alpha 0xdd), so a track pixel is told apart from both the
    // opaque orange arc and the unpainted background.
    const juce::Colour arc (0xffff8040), track (0xdd000000);

    Sorvan::Spinner bar;
    bar.thickness = 4.0f;
    bar.setBounds (0, 0, 100, 20);
    auto barImage = clearImage (100, 20);
    {
        juce::Graphics g (barImage);
        // The second argument is the position in the cycle in degrees, the same value that
        // getSpinnerArcAngles takes; 180 is half-way.
        bar.paintAt (g, 180);
    }

    // Half-way through the cycle the line reaches the middle of the track.
    EXPECT_TRUE (coloursNear (barImage.getPixelAt (40, 10), arc));
    EXPECT_TRUE (coloursNear (barImage.getPixelAt (80, 10), track));
    EXPECT_EQ (barImage.getPixelAt (80, 3).getAlpha(), 0);

    Sorvan::Spinner round;
    round.setBounds (0, 0, 40, 40);
    auto roundImage = clearImage (40, 40);
    {
        juce::Graphics g (roundImage);
        round.paintAt (g, 0);
    }

    // At the start the arc runs from 12 o'clock for 22.5 degrees; the rest is track.
    EXPECT_TRUE (coloursNear (roundImage.getPixelAt (23, 5), arc));
    EXPECT_TRUE (coloursNear (roundImage.getPixelAt (20, 35), track));
    // The centre stays unpainted: the round spinner is a ring, not a disc.
    EXPECT_EQ (roundImage.getPixelAt (20, 20).getAlpha(), 0);
}

TEST (SpinnerPaint, RunsItsTimerOnlyWhileVisible)
{
    Sorvan::Spinner spinner;
    // No parent or window is needed; visibility alone starts and stops the timer.
    EXPECT_FALSE (spinner.isTimerRunning());
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isTimerRunning());
    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isTimerRunning());
}

//==============================================================================
TEST (CoverLayout, SpinnerIsCentredAcrossAndFortyPixelsAboveTheMiddle)
{
    Sorvan::Cover cover;

    // The expected numbers fit a square whose side is the cover's smaller side less 240. Its
    // centre is half-way across and 40 pixels above half-way down, in the cover's own coordinates:
    // 640x480 gives side 240 and centre (320, 480/2 - 40 = 200). The cover's own position (30, 40)
    // plays no part.
    cover.setBounds (30, 40, 640, 480);
    EXPECT_EQ (cover.spinner.getBounds(), juce::Rectangle<int> (200, 80, 240, 240));
    EXPECT_EQ (cover.spinner.getBounds().getCentre(), juce::Point<int> (320, 200));

    // With a smaller side of 200, 240 less leaves nothing, so the spinner collapses to zero size
    // instead of taking a negative size.
    cover.setSize (200, 200);
    EXPECT_EQ (cover.spinner.getBounds().getWidth(), 0);
    EXPECT_EQ (cover.spinner.getBounds().getHeight(), 0);

    cover.setSize (301, 1000);
    // Side 301 - 240 = 61. The centre is at 1000/2 - 40 = 460 down, so the top is 460 - 30 = 430.
    // Across, 150 - 30 gives 120.
    EXPECT_EQ (cover.spinner.getBounds(), juce::Rectangle<int> (120, 80 + 380 - 30, 61, 61));
}

TEST (CoverLayout, OnlyTheBottomCornersAreRounded)
{
    Sorvan::Cover cover;
    cover.cornerSize = 12.0f;
    cover.backgroundColour = juce::Colours::red;
    cover.setBounds (0, 0, 300, 300);

    auto image = clearImage (300, 300);
    {
        juce::Graphics g (image);
        cover.paint (g);
    }

    // With a corner size of 12, the top corner pixels are still full red and only the bottom ones
    // are cut away.
    EXPECT_TRUE (coloursNear (image.getPixelAt (0, 0), juce::Colours::red));
    EXPECT_TRUE (coloursNear (image.getPixelAt (299, 0), juce::Colours::red));
    EXPECT_EQ (image.getPixelAt (0, 299).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (299, 299).getAlpha(), 0);
}

//==============================================================================
class PathButtonDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, 40, 40);
        button.customPath.addRectangle (0.25f, 0.25f, 0.5f, 0.5f);

        // Colour ids 0x3000300 to 0x3000307 receive colours[0] to colours[7] in order, so a test
        // can find the expected colour by index.
        for (int i = 0; i < 8; ++i)
            button.setColour (0x3000300 + i, colours[i]);
    }

    void TearDown() override { button.setLookAndFeel (nullptr); }

    juce::Image paint (bool highlighted)
    {
        auto image = clearImage (40, 40);
        juce::Graphics g (image);
        // The third argument is the framework's "drawn as down" flag, which stays false here; only
        // highlight and toggle state vary.
        button.paintButton (g, highlighted, false);
        return image;
    }

    // Icon off, icon off over, background off, background off over, then the same when on.
    const juce::Colour colours[8] = { juce::Colour (0xff102030), juce::Colour (0xff203040), juce::Colour (0xff804020), juce::Colour (0xff905030), juce::Colour (0xff3060a0), juce::Colour (0xff4070b0), juce::Colour (0xffa06010), juce::Colour (0xffb07020) };

    Sorvan::LookAndFeel lookAndFeel;
    Sorvan::PathButton button { {}, 0.0f, false };
};

TEST_F (PathButtonDrawing, ColoursFollowToggleStateAndHighlight)
{
    for (const auto on : { false, true })
    {
        for (const auto highlighted : { false, true })
        {
            SCOPED_TRACE (juce::String (on ? "on" : "off") + (highlighted ? " highlighted" : ""));
            button.setToggleState (on, juce::dontSendNotification);
            const auto image = paint (highlighted);
            // Being on adds 4 to the offset and being highlighted adds 1. The icon colour is at
            // offset and the background at offset + 2; for example, on and highlighted reads
            // colours[5] and colours[7].
            const auto offset = (on ? 4 : 0) + (highlighted ? 1 : 0);
            // The square path covers the centre pixel (20, 20), so that pixel shows the icon; (20,
            // 3), near the top edge, shows only the background.
            EXPECT_TRUE (coloursNear (image.getPixelAt (20, 20), colours[offset]));
            EXPECT_TRUE (coloursNear (image.getPixelAt (20, 3), colours[offset + 2]));
        }
    }
}

TEST_F (PathButtonDrawing, DisabledButtonIsGreyedAndFaded)
{
    lookAndFeel.disabledAlpha = 0.25f;
    button.setEnabled (false);

    const auto image = paint (false);
    // The expected disabled icon keeps the hue, drops all saturation and keeps 0.375 of the
    // brightness, on top of the component alpha checked next.
    const auto expectedIcon = juce::Colour (colours[0].getHue(), 0.0f, colours[0].getBrightness() * 0.375f, 1.0f);
    EXPECT_TRUE (coloursNear (image.getPixelAt (20, 20), expectedIcon));
    EXPECT_NEAR (button.getAlpha(), 0.25f, 0.005f);

    juce::LookAndFeel_V4 other;
    button.setLookAndFeel (&other);
    // Setting the enablement to the value it already has changes nothing in the framework, so the
    // button is enabled first and then disabled again to apply the other look-and-feel's alpha of
    // 0.5.
    button.setEnabled (true);
    button.setEnabled (false);
    EXPECT_NEAR (button.getAlpha(), 0.5f, 0.005f);

    button.setEnabled (true);
    EXPECT_FLOAT_EQ (button.getAlpha(), 1.0f);
    // The fixture's look-and-feel goes back on before `other` leaves scope, so the button never
    // points at a destroyed look-and-feel.
    button.setLookAndFeel (&lookAndFeel);
}

TEST_F (PathButtonDrawing, TransparentBackgroundIsNotDrawnAndCornersFollowTheFactor)
{
    button.setColour (Sorvan::PathButton::backgroundColourId, juce::Colours::transparentBlack);
    // A fully transparent background is skipped altogether, so even the pixel inside the button
    // stays clear.
    EXPECT_EQ (paint (false).getPixelAt (20, 3).getAlpha(), 0);

    button.setColour (Sorvan::PathButton::backgroundColourId, juce::Colours::red);
    EXPECT_EQ (paint (false).getPixelAt (0, 0).getAlpha(), 0);

    // A corner factor of zero squares the corners, so the corner pixel (0, 0) turns red where a
    // rounded corner left it clear.
    button.cornerFactor = 0.0f;
    EXPECT_TRUE (coloursNear (paint (false).getPixelAt (0, 0), juce::Colours::red));
}

TEST (ToolkitKeyboardFocus, IconButtonsAndSwitchesAskTheLookAndFeel)
{
    Sorvan::LookAndFeel plain;
    FocusLookAndFeel focusing;
    juce::LookAndFeel_V4 other;

    Sorvan::PathButton button ({}, 0.1f, true);
    Sorvan::IOSToggle toggle ("switch");

    // Both pointers are cast to juce::Component* so that the braced list has a single element
    // type.
    for (juce::Component* component : { (juce::Component*) &button, (juce::Component*) &toggle })
    {
        component->setLookAndFeel (&focusing);
        EXPECT_TRUE (component->getWantsKeyboardFocus());
        component->setLookAndFeel (&plain);
        EXPECT_FALSE (component->getWantsKeyboardFocus());

        // Another look-and-feel leaves the setting as it was.
        component->setLookAndFeel (&other);
        EXPECT_FALSE (component->getWantsKeyboardFocus());
        // Both widgets are detached before the look-and-feels declared above them go out of scope.
        component->setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST (SwitchAnimation, HiddenSwitchJumpsToItsEnd)
{
    Sorvan::IOSToggle toggle;
    toggle.setToggleState (true, juce::dontSendNotification);
    // The switch has never been shown, so a state change puts the knob straight at its end with no
    // timer, and sendNotification below changes nothing about that.
    EXPECT_FLOAT_EQ (toggle.position, 1.0f);
    EXPECT_FALSE (toggle.isTimerRunning());

    toggle.setToggleState (false, juce::sendNotification);
    EXPECT_FLOAT_EQ (toggle.position, 0.0f);
    EXPECT_FALSE (toggle.isTimerRunning());
}

TEST (SwitchAnimationGui, ShowingSwitchMovesInFiveTicks)
{
    Sorvan::IOSToggle toggle;
    toggle.setBounds (0, 0, 80, 30);
    toggle.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    toggle.setVisible (true);
    ASSERT_TRUE (toggle.isShowing());

    for (const auto on : { true, false })
    {
        SCOPED_TRACE (on ? "switching on" : "switching off");
        toggle.setToggleState (on, juce::dontSendNotification);
        // Once the switch is showing, the knob starts from the old end and the timer runs.
        EXPECT_FLOAT_EQ (toggle.position, on ? 0.0f : 1.0f);
        EXPECT_TRUE (toggle.isTimerRunning());

        for (int tick = 1; tick <= 4; ++tick)
        {
            // Ticks are driven by hand, so each one is checked without waiting on the message
            // loop.
            toggle.timerCallback();
            EXPECT_NEAR (toggle.position, on ? 0.2f * (float) tick : 1.0f - 0.2f * (float) tick, 1.0e-5f);
            EXPECT_TRUE (toggle.isTimerRunning());
        }

        toggle.timerCallback();
        // The check is exact, not within a tolerance: the fifth tick must land on exactly 1 or 0,
        // not on the float sum of five steps of 0.2.
        EXPECT_EQ (toggle.position, on ? 1.0f : 0.0f);
        EXPECT_FALSE (toggle.isTimerRunning());
    }

    // Left to its own timer, it gets there too.
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                   { return toggle.position == 1.0f; },
                                                   2000));
}

//==============================================================================
class FocusRing : public ::testing::Test
{
protected:
    // The target sits at (10, 20) inside a panel at (50, 50), so it is at (60, 70) in root's
    // coordinates, with a size of 100x30.
    void SetUp() override
    {
        root.setLookAndFeel (&lookAndFeel);
        root.setBounds (0, 0, 500, 500);
        panel.setBounds (50, 50, 300, 300);
        target.setBounds (10, 20, 100, 30);
        root.addAndMakeVisible (panel);
        panel.addAndMakeVisible (target);
    }

    // The highlighter is parented into root and watches the target, so it is destroyed while both
    // still exist.
    void TearDown() override
    {
        highlighter.reset();
        root.setLookAndFeel (nullptr);
    }

    Sorvan::LookAndFeel lookAndFeel;
    juce::Component root, panel;
    juce::Component target;
    // Held by pointer so that TearDown can destroy it before the components it is attached to.
    std::unique_ptr<Sorvan::FocusHighlighter> highlighter = std::make_unique<Sorvan::FocusHighlighter>();
};

TEST_F (FocusRing, SurroundsTheFocusedComponentByElevenPixels)
{
    highlighter->globalFocusChanged (&target);

    EXPECT_EQ (highlighter->getParentComponent(), &root);
    EXPECT_TRUE (highlighter->isVisible());
    // The target at (60, 70), 100x30, expanded by 11 on every side gives (49, 59) and 122x52.
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (49, 59, 122, 52));
    // The ring is the last child, drawn above its siblings, and it lets every click through to
    // what lies beneath.
    EXPECT_EQ (root.getIndexOfChildComponent (highlighter.get()), root.getNumChildComponents() - 1);
    bool self = true, children = true;
    highlighter->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
}

TEST_F (FocusRing, PropertiesMoveTheRing)
{
    const struct
    {
        const char* name;
        int value;
        juce::Rectangle<int> expected;
    } rows[] = {
        { "focus", 0, { 52, 62, 116, 46 } },
        { "focusLeft", 5, { 44, 59, 127, 52 } },
        { "focusRight", 7, { 49, 59, 129, 52 } },
        { "focusTop", 4, { 49, 55, 122, 56 } },
        { "focusBottom", -100, { 49, 59, 122, 0 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Properties are cleared for each row so that one row's setting does not carry into the
        // next.
        target.getProperties().clear();
        target.getProperties().set (row.name, row.value);
        highlighter->globalFocusChanged (&target);
        EXPECT_EQ (highlighter->getBounds(), row.expected);
    }
}

TEST_F (FocusRing, SomeComponentsGetNoRing)
{
    juce::TextEditor editor;
    editor.setBounds (10, 100, 100, 30);
    panel.addAndMakeVisible (editor);
    highlighter->globalFocusChanged (&editor);
    EXPECT_FALSE (highlighter->isVisible());

    target.setName ("Options");
    highlighter->globalFocusChanged (&target);
    EXPECT_FALSE (highlighter->isVisible());

    target.setName ("Other");
    target.getProperties().set ("enableFocusHighlighter", false);
    highlighter->globalFocusChanged (&target);
    EXPECT_FALSE (highlighter->isVisible());

    target.getProperties().remove ("enableFocusHighlighter");
    highlighter->globalFocusChanged (&target);
    EXPECT_TRUE (highlighter->isVisible());

    // A component without a parent takes the ring away from where it was.
    highlighter->globalFocusChanged (&root);
    EXPECT_EQ (highlighter->getParentComponent(), nullptr);
    EXPECT_FALSE (highlighter->isVisible());
}

TEST_F (FocusRing, FollowsMovesVisibilityAndEnablement)
{
    highlighter->globalFocusChanged (&target);

    target.setTopLeftPosition (30, 40);
    // The target at (30, 40) in the panel is at (80, 90) in root; less 11 that gives (69, 79).
    EXPECT_EQ (highlighter->getPosition(), juce::Point<int> (69, 79));

    panel.setTopLeftPosition (0, 0);
    // With the panel moved to the origin, the target is at (30, 40) in root, and the ring moves to
    // (19, 29) without a new focus change.
    EXPECT_EQ (highlighter->getPosition(), juce::Point<int> (19, 29));

    target.setVisible (false);
    EXPECT_FALSE (highlighter->isVisible());
    target.setVisible (true);
    EXPECT_TRUE (highlighter->isVisible());

    target.setEnabled (false);
    EXPECT_FALSE (highlighter->isVisible());
    target.setEnabled (true);
    EXPECT_TRUE (highlighter->isVisible());

    // A disabled highlighter stays where it is.
    highlighter->setEnabled (false);
    target.setTopLeftPosition (0, 0);
    EXPECT_EQ (highlighter->getPosition(), juce::Point<int> (19, 29));
}

TEST_F (FocusRing, LivesInTheNearestViewport)
{
    juce::Viewport viewport;
    juce::Component content;
    juce::Component inner;
    viewport.setBounds (0, 0, 200, 200);
    content.setBounds (0, 0, 400, 400);
    inner.setBounds (5, 5, 50, 20);
    content.addAndMakeVisible (inner);
    viewport.setViewedComponent (&content, false);
    panel.addAndMakeVisible (viewport);

    highlighter->globalFocusChanged (&inner);
    EXPECT_EQ (highlighter->getParentComponent(), &viewport);
    // The ring's bounds are in the viewport's coordinates. The inner component at (5, 5), 50x20,
    // expanded by 11 starts at (-6, -6), so the ring reaches past the viewport's top-left corner.
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (-6, -6, 72, 42));

    highlighter->globalFocusChanged (nullptr);
    EXPECT_FALSE (highlighter->isVisible());
    EXPECT_EQ (highlighter->getFollowedComponent(), nullptr);

    // Locals go out of scope in reverse order, so the content would be destroyed while the
    // viewport still shows it; it is detached first.
    viewport.setViewedComponent (nullptr, false);
}

TEST_F (FocusRing, DeletedComponentIsDropped)
{
    auto doomed = std::make_unique<juce::Component>();
    doomed->setBounds (0, 0, 10, 10);
    panel.addAndMakeVisible (*doomed);
    highlighter->globalFocusChanged (doomed.get());
    EXPECT_EQ (highlighter->getFollowedComponent(), doomed.get());

    doomed.reset();
    // Destroying the followed component alone clears the pointer, with no focus change needed.
    EXPECT_EQ (highlighter->getFollowedComponent(), nullptr);

    // Watching the remaining ancestors is harmless.
    panel.setTopLeftPosition (1, 1);
}

TEST_F (FocusRing, RingIsDrawnInsideItsBounds)
{
    highlighter->globalFocusChanged (&target);
    highlighter->setColour (Sorvan::FocusHighlighter::outerGlowColourId, juce::Colours::red);

    auto image = clearImage (122, 52);
    {
        juce::Graphics g (image);
        highlighter->paint (g);
    }

    // Along the middle row 26 of a 122x52 ring: x=2 lies outside the glow, x=5 is in the outer
    // glow, x=9 is in the cornflower-blue ring, and x=13 lies past the 11-pixel margin, over the
    // target, which is left clear.
    EXPECT_EQ (image.getPixelAt (2, 26).getAlpha(), 0);
    EXPECT_TRUE (coloursNear (image.getPixelAt (5, 26), juce::Colours::red));
    EXPECT_TRUE (coloursNear (image.getPixelAt (9, 26), juce::Colours::cornflowerblue));
    EXPECT_EQ (image.getPixelAt (13, 26).getAlpha(), 0);

    juce::LookAndFeel_V4 other;
    highlighter->setLookAndFeel (&other);
    auto plain = clearImage (122, 52);
    {
        juce::Graphics g (plain);
        highlighter->paint (g);
    }
    // Under a look-and-feel other than Sorvan's, the ring paints nothing at all.
    EXPECT_TRUE (isBlank (plain));
    highlighter->setLookAndFeel (nullptr);
}

//==============================================================================
TEST (DropShadow, FollowsASiblingTargetAndGoesWithIt)
{
    Sorvan::LookAndFeel lookAndFeel;
    juce::Component parent;
    parent.setBounds (0, 0, 400, 400);
    auto target = std::make_unique<juce::Component>();
    juce::Component other;
    target->setLookAndFeel (&lookAndFeel);
    target->setBounds (100, 100, 50, 40);
    parent.addAndMakeVisible (*target);
    parent.addAndMakeVisible (other);

    auto& shadow = Sorvan::DesktopDropshadow::attachTo (*target);
    juce::Component::SafePointer<juce::Component> watch (&shadow);

    EXPECT_EQ (shadow.getParentComponent(), &parent);
    EXPECT_TRUE (shadow.isVisible());
    bool self = true, children = true;
    shadow.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
    // The target at (100, 100), 50x40, expanded by 11 gives (89, 89) and 72x62. The shadow sits
    // directly below the target in z-order.
    EXPECT_EQ (shadow.getBounds(), juce::Rectangle<int> (89, 89, 72, 62));
    EXPECT_EQ (parent.getIndexOfChildComponent (&shadow) + 1, parent.getIndexOfChildComponent (target.get()));

    target->setBounds (10, 20, 0, 0);
    // Even a zero-size target gets a shadow 22x22, centred on its position (10, 20).
    EXPECT_EQ (shadow.getBounds(), juce::Rectangle<int> (-1, 9, 22, 22));

    // Children announce coming to the front only when they take the focus with it.
    target->toFront (true);
    EXPECT_EQ (parent.getIndexOfChildComponent (&shadow) + 1, parent.getIndexOfChildComponent (target.get()));
    EXPECT_EQ (parent.getIndexOfChildComponent (target.get()), parent.getNumChildComponents() - 1);

    target->setVisible (false);
    EXPECT_FALSE (shadow.isVisible());
    target->setVisible (true);
    EXPECT_TRUE (shadow.isVisible());

    target.reset();
    EXPECT_EQ (watch, nullptr);
    // The shadow is deleted along with its target, so only `other` is left in the parent.
    EXPECT_EQ (parent.getNumChildComponents(), 1);
}

TEST (DropShadow, PaintsOnlyUnderTheMakersLookAndFeel)
{
    juce::Component parent;
    juce::Component target;
    target.setBounds (20, 20, 60, 60);
    parent.addAndMakeVisible (target);

    auto paintShadow = [] (juce::Component& shadow)
    {
        auto image = clearImage (shadow.getWidth(), shadow.getHeight());
        juce::Graphics g (image);
        shadow.paint (g);
        return image;
    };

    auto& plainShadow = Sorvan::DesktopDropshadow::attachTo (target);
    // The target carries no Sorvan look-and-feel, so the shadow paints nothing.
    EXPECT_TRUE (isBlank (paintShadow (plainShadow)));

    Sorvan::LookAndFeel lookAndFeel;
    plainShadow.setLookAndFeel (&lookAndFeel);
    const auto image = paintShadow (plainShadow);
    // The shadow is 60 + 22 = 82 wide, so (41, 41) is its centre, under the target, where it is
    // darkest; its outer corner stays clear.
    EXPECT_GT (image.getPixelAt (41, 41).getAlpha(), 0x60);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    plainShadow.setLookAndFeel (nullptr);

    parent.removeChildComponent (&target);
}

TEST (DropShadowGui, DesktopShadowFollowsItsWindowAndGoesWithIt)
{
    Sorvan::LookAndFeel lookAndFeel;
    auto window = std::make_unique<juce::Component>();
    window->setLookAndFeel (&lookAndFeel);
    window->setBounds (200, 150, 120, 80);
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window->setVisible (true);

    // The count is taken after the window is on the desktop but before the shadow, so the shadow
    // adds one, and destroying the window removes both.
    const auto desktopCount = juce::Desktop::getInstance().getNumComponents();
    auto& shadow = Sorvan::DesktopDropshadow::attachTo (*window);
    juce::Component::SafePointer<juce::Component> watch (&shadow);

    EXPECT_TRUE (shadow.isOnDesktop());
    EXPECT_TRUE (shadow.isAlwaysOnTop());
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopCount + 1);
    EXPECT_EQ (shadow.getBounds(), window->getBounds().expanded (11));
    ASSERT_NE (shadow.getPeer(), nullptr);
    // The desktop shadow's own window lets every mouse click through.
    EXPECT_NE ((shadow.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIgnoresMouseClicks), 0);

    window->setBounds (300, 250, 60, 40);
    // The window at (300, 250), 60x40, expanded by 11 gives (289, 239) and 82x62.
    EXPECT_EQ (shadow.getBounds(), juce::Rectangle<int> (289, 239, 82, 62));

    window->setVisible (false);
    EXPECT_FALSE (shadow.isVisible());
    window->setVisible (true);
    EXPECT_TRUE (shadow.isVisible());

    window.reset();
    EXPECT_EQ (watch, nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopCount - 1);
}

//==============================================================================
TEST (LambdaTimer, CallsItsFunctionOnEachTick)
{
    int ticks = 0;
    gin::LambdaTimer timer ([&ticks]
                            { ++ticks; });
    timer.startTimer (5);
    // The timer fires every 5 ms while messages are pumped, and the test waits for at least three
    // ticks.
    EXPECT_TRUE (halvane::test::pumpMessagesUntil ([&ticks]
                                                   { return ticks >= 3; },
                                                   2000));

    // Without a function a tick does nothing.
    timer.setCallback (nullptr);
    // The tick is called directly with no function set, which must do nothing rather than call an
    // empty callback.
    timer.timerCallback();
    timer.stopTimer();
}
} // namespace
