/*
 * Tests the base modal: how it lays out a bottom row of buttons, how showOver and dismiss keep a
 * process-wide stack of open modals and a full-size layer child in the parent, what that layer
 * draws, and where keyboard focus goes as modals come and go. The layer draws a blurred, tinted
 * picture of the parent, with a shadow under the panel. showOver takes the picture, puts the layer
 * above the parent's children and takes the focus, and dismiss undoes each of these. ModalFixture
 * checks in TearDown that the stack is empty, so every test must dismiss or delete each modal it
 * shows.
 */
#include <LookAndFeel.h>
#include <Modal.h>
#include <ModalDialog.h>
#include <ModalLogin.h>

#include "ModalTestWindows.h"

#include <MessagePump.h>

#include <ImageTestHelpers.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using halvane::test::coloursNear;
using halvane::test::pumpMessagesUntil;
using modaltest::Backdrop;
using modaltest::FocusWindow;

/** Shown over a parent: visible, in its parent's layer and in the stack of open modals. */
bool isShown (const Sorvan::Modal& modal)
{
    // The const_cast only matches the stack's element type Modal*; all four conditions hold after
    // showOver and none after dismiss.
    return modal.parent != nullptr && modal.isVisible() && modal.layer.getParentComponent() == modal.parent
           && Sorvan::Modal::getOpenModals().contains (const_cast<Sorvan::Modal*> (&modal));
}

/** A modal with a bottom row of plain buttons, like the toolkit's panels make. */
class RowModal : public Sorvan::Modal
{
public:
    // Each button starts 29 high and 0 wide, and the base layout places it. Raw pointers go into
    // the base's buttons list while rowButtons owns the buttons; the unique_ptrs keep each
    // button's address fixed as the vector grows.
    explicit RowModal (int buttonCount = 0)
    {
        for (int i = 0; i < buttonCount; ++i)
        {
            auto& button = *rowButtons.emplace_back (std::make_unique<juce::TextButton>());
            button.setSize (0, 29);
            addAndMakeVisible (button);
            buttons.push_back (&button);
        }
    }

    std::vector<std::unique_ptr<juce::TextButton>> rowButtons;
};

/** The tint that showOver lays over the picture. */
juce::Colour tinted (juce::Colour colour)
{
    // (48, 48, 56) at half alpha is the default backdrop colour checked in
    // ShowStacksAndDismissUnstacks; applying it twice gives a spot seen through two layers.
    return colour.overlaidWith (juce::Colour (48, 48, 56).withAlpha (0.5f));
}

juce::Image renderLayer (Sorvan::Modal& modal)
{
    // Renders the layer with its children, the panel included, at scale 1; the layer sits at the
    // parent's origin, so pixel coordinates equal parent coordinates.
    return modal.layer.createComponentSnapshot (modal.layer.getLocalBounds(), true, 1.0f);
}

class ModalFixture : public ::testing::Test
{
protected:
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }

    void TearDown() override
    {
        // No test may leave a modal in the process-wide stack.
        EXPECT_TRUE (Sorvan::Modal::getOpenModals().isEmpty());
    }
};

using ModalLayout = ModalFixture;
using ModalLifecycle = ModalFixture;

/** A 200 by 100 modal shown over a plain 600 by 400 parent. */
class ModalBackdrop : public ModalFixture
{
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        parent.setBounds (0, 0, 600, 400);
        modal.setSize (200, 100);
        // A 200 by 100 panel in a 600 by 400 parent is centred at (200, 150).
        modal.showOver (parent);
    }

    void TearDown() override
    {
        modal.dismiss();
        ModalFixture::TearDown();
    }

    Backdrop parent;
    RowModal modal;
};

//==============================================================================
TEST_F (ModalLayout, ButtonRowIsCentredOnTheBottomOfItsArea)
{
    // With inset -1 the row's bottom sits 60 above the panel's bottom (480 - 60 - 29 = 391); with
    // inset 36 it sits 36 above (480 - 36 - 29 = 415). One 166-wide button is centred at (1000 -
    // 166) / 2 = 417. Four buttons span 151 to 848, so the three gaps are (697 - 4 * 166) / 3 =
    // 11. At height 240 the button shrinks to 20 high and still ends 60 above the bottom: 160 + 20
    // = 180.
    const struct
    {
        const char* name;
        int count, width, height, inset;
        juce::Rectangle<int> first, last;
    } rows[] = {
        { "one button", 1, 1000, 480, -1, { 417, 391, 166, 29 }, { 417, 391, 166, 29 } },
        { "four buttons", 4, 1000, 480, -1, { 151, 391, 166, 29 }, { 682, 391, 166, 29 } },
        { "inset instead of border", 2, 1013, 480, 36, { 335, 415, 166, 29 }, { 512, 415, 166, 29 } },
        { "area lower than a button", 1, 1000, 240, -1, { 417, 160, 166, 20 }, { 417, 160, 166, 20 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        RowModal modal (row.count);
        modal.buttonRowInset = row.inset;
        modal.setSize (row.width, row.height);

        EXPECT_EQ (modal.buttons.front()->getBounds(), row.first);
        EXPECT_EQ (modal.buttons.back()->getBounds(), row.last);

        // Only the last button carries the defaultButton property.
        for (size_t i = 0; i < modal.buttons.size(); ++i)
            EXPECT_EQ ((bool) modal.buttons[i]->getProperties()["defaultButton"], i + 1 == modal.buttons.size());
    }
}

TEST_F (ModalLayout, NarrowPanelClipsTheRowAndTheButtonsShareIt)
{
    RowModal modal (4);
    modal.setSize (400, 480);

    // The area is 280 wide: the row fills it and the buttons split what the gaps leave.
    EXPECT_EQ (modal.buttons.front()->getX(), 60);
    EXPECT_EQ (modal.buttons.back()->getRight(), 340);

    for (size_t i = 0; i < modal.buttons.size(); ++i)
    {
        SCOPED_TRACE (i);
        // 4 * 62 + 3 * 11 = 281 against the 280 available, hence the 1 pixel allowance on each
        // width and gap.
        EXPECT_NEAR (modal.buttons[i]->getWidth(), 62, 1);

        if (i > 0)
        {
            EXPECT_NEAR (modal.buttons[i]->getX() - modal.buttons[i - 1]->getRight(), 11, 1);
        }
    }
}

//==============================================================================
TEST_F (ModalLifecycle, ShowStacksAndDismissUnstacks)
{
    Backdrop parent;
    parent.setBounds (0, 0, 1201, 801);
    juce::Component sibling;
    parent.addAndMakeVisible (sibling);

    RowModal first (1);
    first.setSize (1000, 480);
    first.setBackdrop (juce::Colours::red, 3);
    first.showOver (parent);

    // Values set before showOver do not survive it.
    EXPECT_EQ (first.layer.backdropColour, juce::Colour (48, 48, 56).withAlpha (0.5f));
    EXPECT_EQ (first.layer.blurRadius, 20);
    EXPECT_EQ (first.parent, &parent);
    EXPECT_EQ (first.layer.getParentComponent(), &parent);
    EXPECT_EQ (parent.getIndexOfChildComponent (&first.layer), parent.getNumChildComponents() - 1);
    EXPECT_EQ (first.layer.getBounds(), parent.getLocalBounds());
    // Centred with halves rounded down: (1201 - 1000) / 2 = 100 and (801 - 480) / 2 = 160.
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (100, 160, 1000, 480));
    EXPECT_TRUE (first.isVisible());
    // The picture covers the whole parent.
    EXPECT_EQ (first.layer.snapshot.getBounds(), parent.getLocalBounds());

    RowModal second;
    second.setSize (300, 200);
    second.showOver (parent);
    EXPECT_EQ (Sorvan::Modal::getOpenModals(), (juce::Array<Sorvan::Modal*> { &first, &second }));
    EXPECT_EQ (parent.getIndexOfChildComponent (&second.layer), parent.getNumChildComponents() - 1);

    // Showing a shown modal again brings its layer up but keeps its place in the stack.
    first.showOver (parent);
    EXPECT_EQ (Sorvan::Modal::getOpenModals(), (juce::Array<Sorvan::Modal*> { &first, &second }));
    EXPECT_EQ (parent.getIndexOfChildComponent (&first.layer), parent.getNumChildComponents() - 1);
    // The sibling plus two layers, since showing again adds no second layer.
    EXPECT_EQ (parent.getNumChildComponents(), 3);

    second.dismiss();
    EXPECT_EQ (Sorvan::Modal::getOpenModals(), (juce::Array<Sorvan::Modal*> { &first }));
    EXPECT_EQ (second.layer.getParentComponent(), nullptr);
    EXPECT_EQ (second.parent, nullptr);
    // Dismissing frees the picture and takes the layer out of the parent.
    EXPECT_TRUE (second.layer.snapshot.isNull());
    EXPECT_FALSE (second.isVisible());

    // Dismissing twice is harmless, and a dismissed modal can be shown again.
    second.dismiss();
    second.showOver (parent);
    // A re-shown modal goes to the end of the stack.
    EXPECT_EQ (Sorvan::Modal::getOpenModals(), (juce::Array<Sorvan::Modal*> { &first, &second }));

    second.dismiss();
    first.dismiss();
    // Only the sibling is left.
    EXPECT_EQ (parent.getNumChildComponents(), 1);
}

// A page the parent builds or brings up while modals are shown goes under them: what shows is
// the topmost layer, and the stack keeps its order.
TEST_F (ModalLifecycle, WhatTheParentAddsOrBringsUpLaterStaysUnderTheLayers)
{
    using BringUp = std::function<void (juce::Component & parent, juce::Component & page)>;

    // Each case puts page above the layers in a different way: appended, inserted at the top
    // index, or inserted at the bottom and then raised with toFront.
    const struct
    {
        const char* what;
        BringUp bringUp;
    } cases[] = {
        { "added", [] (juce::Component& parent, juce::Component& page)
          { parent.addAndMakeVisible (page); } },
        { "added at the top place", [] (juce::Component& parent, juce::Component& page)
          { parent.addAndMakeVisible (page, parent.getNumChildComponents()); } },
        { "added at the bottom, then brought to the front", [] (juce::Component& parent, juce::Component& page)
          {
        parent.addAndMakeVisible (page, 0);
        page.toFront (false);
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Backdrop parent;
        parent.setBounds (0, 0, 600, 400);

        RowModal first, second;
        first.setSize (200, 100);
        second.setSize (100, 50);
        first.showOver (parent);
        second.showOver (parent);

        Backdrop page (juce::Colours::green);
        page.setBounds (parent.getLocalBounds());
        c.bringUp (parent, page);

        // However it came up, page ends below both layers, and the layers keep their order.
        EXPECT_EQ (parent.getChildren(), (juce::Array<juce::Component*> { &page, &first.layer, &second.layer }));

        // Far from the panels and their shadows: the second layer's picture, not the page.
        const auto shown = parent.createComponentSnapshot (parent.getLocalBounds(), true, 1.0f);
        // The page was added after the pictures were taken, so (3, 3) still shows the parent's
        // colour, tinted once by each layer, and not the green page.
        EXPECT_TRUE (coloursNear (shown.getPixelAt (3, 3), second.layer.snapshot.getPixelAt (3, 3)));
        EXPECT_TRUE (coloursNear (shown.getPixelAt (3, 3), tinted (tinted (parent.colour)), 4));

        second.dismiss();
        first.dismiss();
    }
}

TEST_F (ModalLifecycle, ModalDeletedWhileShownLeavesTheParentClean)
{
    Backdrop parent;
    parent.setBounds (0, 0, 600, 400);

    auto modal = std::make_unique<RowModal>();
    modal->setSize (200, 100);
    modal->showOver (parent);
    // Destroying a shown modal must, like dismiss, remove it from the stack and take its layer out
    // of the parent.
    modal.reset();

    EXPECT_TRUE (Sorvan::Modal::getOpenModals().isEmpty());
    EXPECT_EQ (parent.getNumChildComponents(), 0);

    // No listener may be left behind on the parent.
    parent.setSize (500, 300);
}

TEST_F (ModalLifecycle, ZeroSizedParentGivesNoPictureButStillShows)
{
    Backdrop parent;
    RowModal modal;
    modal.setSize (200, 100);
    // The parent was never sized, so there is nothing to picture; the snapshot stays null, yet the
    // modal is still shown.
    modal.showOver (parent);

    EXPECT_TRUE (modal.layer.snapshot.isNull());
    EXPECT_TRUE (modal.isVisible());
    modal.dismiss();
}

//==============================================================================
TEST_F (ModalBackdrop, PictureIsTheParentBlurredAndTinted)
{
    const auto& snapshot = modal.layer.snapshot;
    ASSERT_EQ (snapshot.getBounds(), parent.getLocalBounds());
    // The parent is one colour, so blurring leaves it unchanged, and both the middle and the
    // corner match the parent tinted once; the panel is not part of the picture.
    EXPECT_TRUE (coloursNear (snapshot.getPixelAt (300, 200), tinted (parent.colour)));
    EXPECT_TRUE (coloursNear (snapshot.getPixelAt (3, 3), tinted (parent.colour)));

    // The layer draws the picture where the panel and its shadow leave it visible.
    EXPECT_TRUE (coloursNear (renderLayer (modal).getPixelAt (3, 3), tinted (parent.colour)));
}

TEST_F (ModalLifecycle, SecondModalSeesTheFirstBlurred)
{
    // The real look-and-feel, so the first panel paints its body colour into the second modal's
    // picture.
    Sorvan::LookAndFeel lookAndFeel;
    Backdrop parent (juce::Colours::white);
    parent.setLookAndFeel (&lookAndFeel);
    parent.setBounds (0, 0, 1200, 800);

    RowModal first;
    first.setSize (1000, 480);
    first.showOver (parent);

    RowModal second;
    second.setSize (200, 100);
    second.showOver (parent);

    // The middle of the first panel is its dark body; around it, the tinted white of its layer.
    const auto centre = second.layer.snapshot.getPixelAt (600, 400);
    const auto corner = second.layer.snapshot.getPixelAt (5, 5);
    // The centre lies under the first panel and is tinted only by the second layer; the corner
    // lies outside both panels and is tinted by both layers.
    EXPECT_TRUE (coloursNear (centre, tinted (first.panelColour), 4));
    EXPECT_TRUE (coloursNear (corner, tinted (tinted (juce::Colours::white)), 4));

    second.dismiss();
    EXPECT_EQ (Sorvan::Modal::getOpenModals(), (juce::Array<Sorvan::Modal*> { &first }));
    // Dismissing the top modal leaves the one below it shown.
    EXPECT_TRUE (isShown (first));
    first.dismiss();
    parent.setLookAndFeel (nullptr);
}

TEST_F (ModalBackdrop, ResizingTheParentRetakesThePictureAndMovingDoesNot)
{
    const auto before = modal.layer.snapshot.getPixelData();
    // Moving the parent leaves the picture untouched.
    parent.setTopLeftPosition (50, 60);
    EXPECT_EQ (modal.layer.snapshot.getPixelData(), before);

    // Resizing retakes the picture at the new size, grows the layer to match and re-centres the
    // panel: (800 - 200) / 2 = 300 and (500 - 100) / 2 = 200.
    parent.setSize (800, 500);
    EXPECT_NE (modal.layer.snapshot.getPixelData(), before);
    EXPECT_EQ (modal.layer.snapshot.getBounds(), juce::Rectangle<int> (0, 0, 800, 500));
    EXPECT_EQ (modal.layer.getBounds(), juce::Rectangle<int> (0, 0, 800, 500));
    EXPECT_EQ (modal.getBounds(), juce::Rectangle<int> (300, 200, 200, 100));
}

TEST_F (ModalBackdrop, OpaqueTintFillsTheLayerWithoutAPicture)
{
    const auto before = modal.layer.snapshot.getPixelData();
    // An opaque colour hides the picture, so the layer shows plain red.
    modal.setBackdrop (juce::Colours::red, 5);
    EXPECT_TRUE (coloursNear (renderLayer (modal).getPixelAt (3, 3), juce::Colours::red));

    // A new picture is not taken for an opaque tint, even when the parent changes size.
    parent.setSize (640, 420);
    EXPECT_EQ (modal.layer.snapshot.getPixelData(), before);
    // (630, 410) lies outside the old 600 by 400 area, so red there shows that the layer itself
    // grew.
    EXPECT_TRUE (coloursNear (renderLayer (modal).getPixelAt (630, 410), juce::Colours::red));
}

TEST_F (ModalBackdrop, ShadowIsThePanelMovedDownAndBlurred)
{
    // A white backdrop, against which the grey of the shadow stands out.
    modal.setBackdrop (juce::Colours::white, 20);

    // The panel sits at (200, 150, 200, 100) and paints nothing under this look-and-feel.
    const auto image = renderLayer (modal);
    // These points are 6 pixels below the panel's bottom at 250 and 6 above its top at 150. The
    // shadow is shifted down, so the pixel below is darker, while the blur still darkens the one
    // above a little.
    const auto below = image.getPixelAt (300, 256).getBrightness();
    const auto above = image.getPixelAt (300, 144).getBrightness();
    const auto inside = image.getPixelAt (300, 200).getBrightness();

    EXPECT_LT (inside, 0.5f);
    EXPECT_LT (below, above);
    EXPECT_LT (above, 1.0f);
    EXPECT_TRUE (coloursNear (image.getPixelAt (2, 2), juce::Colours::white));

    // Changing shadowColour and repainting turns the shadow blue, so the colour is read when
    // painting.
    modal.layer.shadowColour = juce::Colours::blue;
    modal.layer.repaint();
    const auto blue = renderLayer (modal).getPixelAt (300, 256);
    EXPECT_GT (blue.getBlue(), blue.getRed() + 40);
}

//==============================================================================
/** A 300 by 200 modal shown over a desktop window whose text field had the focus. */
class ModalFocusGui : public ModalFixture
{
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        // The caret sits at 3 inside "typed", so finding it at 3 later shows the field got its own
        // state back.
        desktop.field->setText ("typed");
        desktop.field->setCaretPosition (3);
        modal.setSize (300, 200);
        // showOver takes the focus from the field.
        modal.showOver (desktop.window);
    }

    void TearDown() override
    {
        modal.dismiss();
        ModalFixture::TearDown();
    }

    FocusWindow desktop;
    RowModal modal;
};

TEST_F (ModalFocusGui, FocusReturnsToTheFieldWhenTheFirstModalGoes)
{
    EXPECT_TRUE (modal.hasKeyboardFocus (false));

    RowModal second;
    second.setSize (200, 100);
    second.showOver (desktop.window);
    EXPECT_TRUE (second.hasKeyboardFocus (false));

    // Dismissing the top modal gives the focus to the modal below, not to the field.
    second.dismiss();
    EXPECT_FALSE (desktop.field->hasKeyboardFocus (true));
    EXPECT_TRUE (modal.hasKeyboardFocus (false));

    // Only when the last modal goes does the field get the focus back, with its caret where it
    // was.
    modal.dismiss();
    EXPECT_TRUE (desktop.field->hasKeyboardFocus (false));
    EXPECT_EQ (desktop.field->getCaretPosition(), 3);
}

TEST_F (ModalFocusGui, ModalGoingOverABusyOneLeavesTheFocusWithNobody)
{
    // Disabled, as a busy modal is.
    modal.setEnabled (false);
    RowModal second;
    second.setSize (200, 100);
    second.showOver (desktop.window);
    ASSERT_TRUE (second.hasKeyboardFocus (false));

    second.dismiss();
    // No component has the focus after the dismiss: neither the disabled modal nor the field
    // beneath it.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    desktop.press (juce::KeyPress ('x', {}, 'x'));
    // A typed letter does not reach the field.
    EXPECT_EQ (desktop.field->getText(), "typed");
}

TEST_F (ModalFocusGui, FocusStaysWhereItIsWhenTheParentResizes)
{
    ASSERT_TRUE (modal.hasKeyboardFocus (false));

    desktop.window.setSize (700, 500);
    EXPECT_TRUE (modal.hasKeyboardFocus (false));
    // The panel is re-centred: (700 - 300) / 2 = 200 and (500 - 200) / 2 = 150.
    EXPECT_EQ (modal.getBounds(), juce::Rectangle<int> (200, 150, 300, 200));
}

TEST_F (ModalFocusGui, DeletedFocusOwnerGetsNothingBack)
{
    // The field that held the focus is deleted while the modal is shown.
    desktop.field.reset();
    modal.dismiss();
    // dismiss has nothing to return the focus to, and focusReturn is left null.
    EXPECT_EQ (modal.focusReturn.get(), nullptr);
}

TEST_F (ModalFocusGui, BaseModalSwallowsEveryKey)
{
    ASSERT_TRUE (modal.hasKeyboardFocus (false));

    // Escape, Return, a letter and Tab all stop at the modal: the window records none of them, and
    // the field's text is unchanged.
    for (const auto& key : { juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::tabKey) })
        desktop.press (key);

    EXPECT_TRUE (desktop.window.keys.isEmpty());
    EXPECT_EQ (desktop.field->getText(), "typed");
    modal.dismiss();

    // Without the modal the same key reaches the window.
    ASSERT_TRUE (desktop.field->hasKeyboardFocus (false));
    // keys records each key that reaches the window.
    desktop.press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (desktop.window.keys.size(), 1);
}

//==============================================================================
/** The sign-in form and a dialog over a window whose text field had the focus; the window passes
    unused keys on, so Tab moves the focus as it does in the application. From the modal's first
    focus, Tab visits every stop once and comes back, Shift+Tab the same stops in reverse, and no
    key typed at any stop reaches the field.
*/
using ModalKeyboardGui = ModalFixture;

TEST_F (ModalKeyboardGui, TabAndShiftTabGoRoundInsideTheModal)
{
    Sorvan::LookAndFeel lookAndFeel;
    FocusWindow desktop;
    desktop.window.setLookAndFeel (&lookAndFeel);
    desktop.window.consumesKeys = false;

    Sorvan::ModalLogin form (700);
    Sorvan::ModalDialog dialog ("Uninstall", "Remove it?", { "Keep", "Uninstall" });
    const struct
    {
        const char* name;
        Sorvan::Modal& modal;
        // Each row lists the Tab stops in order, starting with the one that gets the focus when
        // the modal is shown. The form starts at the address field and ends at itself; the dialog
        // starts at itself and then visits its buttons.
        std::vector<juce::Component*> stops;
    } rows[] = {
        { "sign-in form", form, { &form.emailField.editor, &form.passwordField.editor, &form.submitButton, &form } },
        { "dialog", dialog, { &dialog, &dialog.dialogButtons[0], &dialog.dialogButtons[1] } },
    };

    // Presses Tab or Shift+Tab count times and records where the focus lands each time; the 'x'
    // after each press checks that typing at a stop does not escape to the field.
    const auto walk = [&desktop] (bool forwards, size_t count)
    {
        std::vector<juce::Component*> visited;

        for (size_t i = 0; i < count; ++i)
        {
            desktop.press (juce::KeyPress (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0));
            desktop.press (juce::KeyPress ('x', {}, 'x'));
            visited.push_back (juce::Component::getCurrentlyFocusedComponent());
        }

        return visited;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The window's activation can arrive late, so focusing the field is retried until it holds
        // before the modal is shown.
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        {
            desktop.field->grabKeyboardFocus();
            return desktop.field->hasKeyboardFocus (false); }));
        row.modal.showOver (desktop.window);
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), row.stops.front());

        auto forwards = row.stops;
        // Rotated by one, because from the first stop Tab visits the second stop onward and ends
        // back at the first; walking twice shows the cycle repeats.
        std::rotate (forwards.begin(), forwards.begin() + 1, forwards.end());
        EXPECT_EQ (walk (true, forwards.size()), forwards);
        EXPECT_EQ (walk (true, forwards.size()), forwards);

        // Shift+Tab from the first stop goes to the last stop first and ends back at the first.
        const std::vector<juce::Component*> backwards (row.stops.rbegin(), row.stops.rend());
        EXPECT_EQ (walk (false, backwards.size()), backwards);
        // None of the typed letters reached the field.
        EXPECT_EQ (desktop.field->getText(), "");

        row.modal.dismiss();
        // Dismissing returns the focus to the field.
        EXPECT_TRUE (desktop.field->hasKeyboardFocus (false));
    }
}
} // namespace
