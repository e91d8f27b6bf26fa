/*
 * Tests Sorvan::ModalDialog over a Parent component that carries the toolkit look. They cover
 * trimmed content and labels, star-marked highlights, layout sizes, answers from buttons and
 * Return, extra components and keyboard focus. Each test builds a dialog and shows it with show,
 * which takes a callback, or with showOver, which keeps the callback given to setContent. It then
 * inspects public members such as buttons, dialogButtons, messageLayout and layer, and dismisses
 * or destroys the dialog. The fixture checks after every test that no modal is left open. The GUI
 * suites drive Return through modaltest::ReturnKey, whose sources go to the dialog's keyGate.
 */
#include <LookAndFeel.h>
#include <ModalDialog.h>

#include "ModalTestWindows.h"

#include <MessagePump.h>

#include <ImageTestHelpers.h>
#include <XKeyboard.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

/** Shown over a parent: visible, in its parent's layer and in the stack of open modals. */
bool isShown (const Sorvan::Modal& modal)
{
    // All four conditions must hold together. The const_cast only adapts the pointer type that
    // contains takes; nothing is changed through it.
    return modal.parent != nullptr && modal.isVisible() && modal.layer.getParentComponent() == modal.parent
           && Sorvan::Modal::getOpenModals().contains (const_cast<Sorvan::Modal*> (&modal));
}

// colourMask compares each glyph run's colour against these two values. The pixel test also
// compares against highlighted, with a tolerance of 12.
constexpr juce::uint32 plain = 0xfff5f5f5;
constexpr juce::uint32 highlighted = 0xff1ab188;

/** A parent in the toolkit's look, the size of a small main window. */
class Parent : public juce::Component
{
public:
    Parent()
    {
        // The component points at its own member look, so the destructor must clear it in its
        // body. Member destructors run after that body, so the look is still alive when it is
        // cleared.
        setLookAndFeel (&lookAndFeel);
        // The layout tests compute from this size: 1000 - 2 * (60 + 60) = 760 is the widest
        // message allowed, and after a resize to 700 the limit is 460.
        setBounds (0, 0, 1000, 700);
    }

    ~Parent() override { setLookAndFeel (nullptr); }

    Sorvan::LookAndFeel lookAndFeel;
};

/** Labels the way callers give them: one text with "|" between them. */
juce::StringArray splitLabels (const juce::String& labels)
{
    // An empty quote string means quotes are not special. Tokens keep their spaces, so " Keep |
    // Uninstall " yields " Keep " and " Uninstall ", and the dialog itself must trim them.
    return juce::StringArray::fromTokens (labels, "|", "");
}

/** For every character of the laid-out message that is not white space: 'H' when it is drawn in
    the highlight colour, '.' in the plain colour, '?' otherwise.
*/
juce::String colourMask (const Sorvan::ModalDialog& dialog, const juce::String& shownText)
{
    // The mask gets one mark per non-space character of shownText. For "Remove Vintage Keys now?"
    // that is 6 + 11 + 4 = 21 marks.
    juce::String mask;

    for (int i = 0; i < shownText.length(); ++i)
    {
        if (juce::CharacterFunctions::isWhitespace (shownText[i]))
            continue;

        // '-' remains when no run that has glyphs covers index i. When several runs cover it, the
        // last one scanned decides.
        juce::juce_wchar mark = '-';

        // Index i counts characters of shownText, so the layout's string ranges must count
        // characters of the text with its stars removed.
        for (const auto& line : dialog.messageLayout)
            for (const auto* run : line.runs)
                if (run->stringRange.contains (i) && ! run->glyphs.isEmpty())
                    mark = run->colour == juce::Colour (highlighted) ? 'H' : run->colour == juce::Colour (plain) ? '.'
                                                                                                                 : '?';

        mask += juce::String::charToString (mark);
    }

    return mask;
}

class DialogFixture : public ::testing::Test
{
protected:
    // Each test then measures text widths with freshly loaded typefaces rather than whatever an
    // earlier test left in the cache.
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }

    void TearDown() override
    {
        // A short pump lets deferred work run before the check. Any test that leaves a dialog in
        // the open-modal stack fails here.
        pumpMessagesFor (10);
        EXPECT_TRUE (Sorvan::Modal::getOpenModals().isEmpty());
    }

    Parent parent;
};

using DialogContent = DialogFixture;
using DialogLayout = DialogFixture;
using DialogButtons = DialogFixture;
using DialogExtras = DialogFixture;

//==============================================================================
TEST_F (DialogContent, LabelsAreTrimmedAndTheLastIsTheDefault)
{
    // Trimming removes spaces, the newline and the tab from both ends of the title and message,
    // and trims each label on its own.
    Sorvan::ModalDialog dialog ("  Uninstall?  ", "\nRemove it?\t", splitLabels (" Keep | Uninstall "));
    EXPECT_EQ (dialog.title, "Uninstall?");
    EXPECT_EQ (dialog.message, "Remove it?");
    EXPECT_EQ (dialog.labels, juce::StringArray ("Keep", "Uninstall"));

    dialog.show (parent, {});
    EXPECT_EQ (dialog.getName(), "Uninstall?");
    ASSERT_EQ (dialog.buttons.size(), 2u);
    EXPECT_EQ (dialog.buttons[0]->getButtonText(), "Keep");
    EXPECT_EQ (dialog.buttons[1]->getButtonText(), "Uninstall");
    // Only the button of the last label is marked as the default.
    EXPECT_FALSE ((bool) dialog.buttons[0]->getProperties()["defaultButton"]);
    EXPECT_TRUE ((bool) dialog.buttons[1]->getProperties()["defaultButton"]);
    dialog.dismiss();

    // Shown again with fewer labels, the others leave the dialog; a fifth label has no button.
    dialog.setContent ("Wait", "Working", { "OK" }, {});
    // setContent replaces the title, message, labels and callback. The next show builds the button
    // row again from the new labels.
    dialog.show (parent, {});
    EXPECT_EQ (dialog.buttons.size(), 1u);
    EXPECT_FALSE (dialog.isParentOf (&dialog.dialogButtons[1]));
    dialog.dismiss();

    dialog.setContent ("Many", "", splitLabels ("a|b|c|d|e"), {});
    dialog.show (parent, {});
    // buttons.back() is "d", so surplus labels are dropped from the end of the list.
    EXPECT_EQ (dialog.buttons.size(), 4u);
    EXPECT_EQ (dialog.buttons.back()->getButtonText(), "d");
    dialog.dismiss();
}

/** The application reuses one dialog for every question, often at the same size: the new row of
    buttons must be laid out all the same. */
TEST_F (DialogContent, ShownAgainAtTheSameSizeLaysOutTheNewButtons)
{
    // Both paths must give the same layout, whether or not the dialog was hidden between the two
    // calls to setContent.
    for (const auto dismissedBetween : { true, false })
    {
        SCOPED_TRACE (dismissedBetween ? "dismissed between" : "still shown");
        Sorvan::ModalDialog dialog;
        dialog.setContent ("Download", "The download of Vintage Keys stopped before it was complete.", { "OK" }, {});
        dialog.showOver (parent);
        const auto bounds = dialog.getBounds();

        if (dismissedBetween)
            dialog.dismiss();

        dialog.setContent ("Download", "The download of Vintage Keys stopped before it was complete.", splitLabels ("Retry|OK"), {});
        dialog.showOver (parent);
        // The bounds are unchanged, so no resize can trigger the layout; the new button row must
        // be laid out anyway.
        ASSERT_EQ (dialog.getBounds(), bounds);
        ASSERT_EQ (dialog.buttons.size(), 2u);

        // Two buttons: a row 343 wide, centred between the borders, on the bottom border.
        const juce::Rectangle<int> retry (60 + (bounds.getWidth() - 120 - 343) / 2, bounds.getHeight() - 60 - 29, 166, 29);
        // The row is 343 = 166 + 11 + 166, since the second button starts 177 along. For a width
        // of 800, the first button's x is 60 + (800 - 120 - 343) / 2 = 60 + 168 = 228.
        EXPECT_EQ (dialog.buttons[0]->getBounds(), retry);
        EXPECT_EQ (dialog.buttons[1]->getBounds(), retry.translated (177, 0));
        EXPECT_EQ (dialog.buttons[1]->getButtonText(), "OK");
        EXPECT_FALSE ((bool) dialog.buttons[0]->getProperties()["defaultButton"]);
        EXPECT_TRUE ((bool) dialog.buttons[1]->getProperties()["defaultButton"]);
        dialog.dismiss();
    }
}

// Each row gives the message passed in, the text expected on screen and the expected colourMask of
// that text.
TEST_F (DialogContent, TextBetweenStarsIsHighlighted)
{
    const struct
    {
        const char* message;
        const char* shown;
        const char* mask;
    } rows[] = {
        { "Remove *Vintage Keys* now?", "Remove Vintage Keys now?", "......HHHHHHHHHHH...." },
        { "No stars at all", "No stars at all", "............" },
        { "Everything after *one star", "Everything after one star", "...............HHHHHHH" },
        { "Two *stars", "Two stars", "...HHHHH" },
        { "one**two three", "onetwo three", "..........." },
        { "Keep \"*quoted*\" stars", "Keep \"*quoted*\" stars", "..................." },
        { "*All*", "All", "HHH" },
    };

    // The rows show these rules. One unmatched star highlights to the end. An empty pair "**"
    // disappears and highlights nothing. Stars inside double quotes stay literal and plain: 4 + 10
    // + 5 = 19 dots.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.message);
        Sorvan::ModalDialog dialog ("Title", row.message, { "OK" });
        dialog.show (parent, {});
        EXPECT_EQ (colourMask (dialog, row.shown), row.mask);
        dialog.dismiss();
    }
}

// The dialog has no labels, so only the title and message can be painted.
TEST_F (DialogContent, HighlightIsPaintedInItsColour)
{
    // The passage between the stars reaches the screen in the highlight colour, the rest does not.
    const auto countHighlightPixels = [this] (const juce::String& message)
    {
        Sorvan::ModalDialog dialog ("Title", message, {});
        dialog.show (parent, {});
        // The snapshot is taken while the dialog is shown, at scale 1. Dismissing before counting
        // keeps the fixture's open-modal check satisfied.
        const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), true, 1.0f);
        dialog.dismiss();

        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (halvane::test::coloursNear (image.getPixelAt (x, y), juce::Colour (highlighted), 12))
                    ++count;

        return count;
    };

    // More than 50 near pixels shows the highlighted glyphs reach the screen. Zero for the plain
    // text shows that nothing else in the dialog comes within 12 of that colour.
    EXPECT_GT (countHighlightPixels ("Install *Halvane*"), 50);
    EXPECT_EQ (countHighlightPixels ("Install Halvane"), 0);
}

//==============================================================================
TEST_F (DialogLayout, SizeFollowsTitleMessageExtrasAndButtons)
{
    // The title is wider than the message, so the width follows the title.
    Sorvan::ModalDialog dialog ("A title much wider than its message", "Short", { "OK" });
    dialog.show (parent, {});

    // The title is measured in the look's popup-menu font at height 35, the same way the test
    // expects the dialog to measure it.
    const auto titleFont = parent.lookAndFeel.getPopupMenuFont().withHeight (35.0f);
    const auto titleWidth = (int) std::ceil (juce::GlyphArrangement::getStringWidth (titleFont, dialog.title));
    const auto messageHeight = (int) std::ceil (dialog.messageLayout.getHeight());

    // The width is the title width + 50 + 120, where 120 is twice the 60 side border seen in the
    // button test.
    EXPECT_EQ (dialog.getWidth(), titleWidth + 50 + 120);
    // Worked example: with a message 20 high the height is 160 + 20 + 29 + 60 + 60 = 329, and 29
    // is the button row's height.
    EXPECT_EQ (dialog.getHeight(), 160 + messageHeight + 29 + 60 + 60);
    // The dialog sits centred in its layer.
    EXPECT_EQ (dialog.getBounds().getCentre(), dialog.layer.getLocalBounds().getCentre());
    dialog.dismiss();

    // No labels: no row of buttons and no room for one.
    dialog.setContent ("A title much wider than its message", "Short", {}, {});
    dialog.show (parent, {});
    EXPECT_TRUE (dialog.buttons.empty());
    // Without labels the 29 of the button row drops out, so the same example gives 309.
    EXPECT_EQ (dialog.getHeight(), 160 + messageHeight + 60 + 60);
    dialog.dismiss();
}

TEST_F (DialogLayout, LongMessageWrapsToTheParentAndRewrapsWhenItResizes)
{
    juce::String words;

    for (int i = 0; i < 60; ++i)
        words << "word" << i << " ";

    Sorvan::ModalDialog dialog ("T", words, { "OK" });
    dialog.show (parent, {});

    // 1000 wide: the message may take 1000 - 2 * (60 + 60) pixels.
    EXPECT_LE (dialog.messageLayout.getWidth(), 760.0f);
    // A width over 600 shows the wrapping uses most of the 760 allowed rather than some narrower
    // limit.
    EXPECT_GT (dialog.messageLayout.getWidth(), 600.0f);
    EXPECT_GT (dialog.messageLayout.getNumLines(), 1);
    // The dialog's width is the rounded-up wrapped width plus the two 60 borders.
    EXPECT_EQ (dialog.getWidth(), (int) std::ceil (dialog.messageLayout.getWidth()) + 120);
    const auto linesBefore = dialog.messageLayout.getNumLines();

    // Resizing the parent alone lays the dialog out again. The limit becomes 700 - 240 = 460, so
    // there are more lines, and the dialog is centred on (350, 350).
    parent.setSize (700, 700);
    EXPECT_LE (dialog.messageLayout.getWidth(), 460.0f);
    EXPECT_GT (dialog.messageLayout.getNumLines(), linesBefore);
    EXPECT_EQ (dialog.getBounds().getCentre(), juce::Point<int> (350, 350));
    dialog.dismiss();
}

// In one row the message is empty, in the other it is present, to check whether the message takes
// any room above the extras.
TEST_F (DialogLayout, ExtrasStackUnderTheMessageCentredBetweenTheBorders)
{
    const struct
    {
        const char* message;
        bool messageAbove;
    } rows[] = { { "", false }, { "There is a message", true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.message);
        Sorvan::ModalDialog dialog ("Licence", row.message, { "Decline", "Accept" });
        // addSpacer returns the component it adds. Resizing it to 500 x 200 makes it the widest
        // content, so the dialog becomes 500 + 120 = 620 wide.
        auto* viewer = dialog.addSpacer (200);
        viewer->setSize (500, 200);
        auto* combo = dialog.addComboBox ("location", { "First", "Second" }, 300, 30);
        dialog.show (parent, {});

        // A present message takes its rounded-up height + 40 above the extras; an empty one takes
        // nothing.
        const auto messageSpace = row.messageAbove ? (int) std::ceil (dialog.messageLayout.getHeight()) + 40 : 0;
        // Worked numbers: the viewer's x is 60 + (620 - 120 - 500) / 2 = 60. The combo's x is 60 +
        // (500 - 300) / 2 = 160, and it starts directly under the viewer at + 200, with no gap.
        EXPECT_EQ (viewer->getBounds(), juce::Rectangle<int> (60 + (dialog.getWidth() - 120 - 500) / 2, 160 + messageSpace, 500, 200));
        EXPECT_EQ (combo->getBounds(), juce::Rectangle<int> (60 + (dialog.getWidth() - 120 - 300) / 2, 160 + messageSpace + 200, 300, 30));
        EXPECT_EQ (dialog.getWidth(), 500 + 120);
        dialog.dismiss();
    }
}

//==============================================================================
/** Records what a dialog's buttons report. */
struct Presses
{
    // The returned function captures this, so a Presses object must outlive every use of it. Each
    // test declares it before the dialog, so it is destroyed after the dialog.
    std::function<void (int)> recorder()
    {
        return [this] (int index)
        { indices.push_back (index); };
    }

    std::vector<int> indices;
};

TEST_F (DialogButtons, ReturnPressesTheDefaultButtonAtOnceAndOnce)
{
    Presses presses;
    Sorvan::ModalDialog dialog ("Uninstall", "Sure?", splitLabels (" Keep | Uninstall "));
    // show takes the recorder for one answer, after which the dialog detaches.
    dialog.show (parent, presses.recorder());

    const struct
    {
        juce::KeyPress key;
        bool used;
    } keys[] = {
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0), false },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), 0), false },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys (juce::ModifierKeys::altModifier), 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey), false },
        { juce::KeyPress ('a'), false },
    };

    // Return with Shift, Ctrl or Alt, Escape and a letter are all refused: only plain Return is
    // used.
    for (const auto& key : keys)
        EXPECT_EQ (dialog.keyPressed (key.key), key.used) << key.key.getTextDescription();

    // Pumping shows that none of the refused keys left a deferred answer either.
    pumpMessagesFor (20);
    EXPECT_TRUE (presses.indices.empty());

    // Answered before anything already queued can run (such as a dialog that would take this
    // one's place); a second Return finds it answered.
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // The answer is recorded inside keyPressed itself, with index 1 for the default, last label.
    EXPECT_EQ (presses.indices, std::vector<int> { 1 });
    // The second Return is still consumed (true), but it adds no answer.
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    pumpMessagesFor (50);

    EXPECT_EQ (presses.indices, std::vector<int> { 1 });
    // After answering through show, the dialog has no parent, is hidden and has dropped its
    // callback.
    EXPECT_EQ (dialog.parent, nullptr);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (dialog.callback == nullptr);
}

TEST_F (DialogButtons, ReturnPressesOnlyAnEnabledButtonOfAShownDialog)
{
    // Without show the callback stays, so every press that gets through is recorded.
    Presses presses;
    Sorvan::ModalDialog dialog;
    dialog.setContent ("Move", "Where to?", splitLabels ("Cancel|Move"), presses.recorder());
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);

    // Not on screen: there is no question to answer.
    dialog.keyPressed (returnKey);

    // showOver keeps the recorder given to setContent, so answers keep arriving without a new
    // show.
    dialog.showOver (parent);
    // With the default button disabled, Return is still consumed by the dialog and by the button,
    // yet nothing is recorded, as the check on presses further on shows.
    dialog.dialogButtons[1].setEnabled (false);
    EXPECT_TRUE (dialog.keyPressed (returnKey));
    EXPECT_TRUE (dialog.dialogButtons[1].keyPressed (returnKey));

    // A button with the focus answers Return itself, at once.
    EXPECT_TRUE (dialog.dialogButtons[0].keyPressed (returnKey));
    // Only button 0 has answered so far, so the disabled default added nothing.
    EXPECT_EQ (presses.indices, std::vector<int> { 0 });

    dialog.dialogButtons[1].setEnabled (true);
    // Once the button is enabled again, the dialog's Return answers 1 at once, without pumping.
    EXPECT_TRUE (dialog.keyPressed (returnKey));
    EXPECT_EQ (presses.indices, (std::vector<int> { 0, 1 }));

    dialog.dismiss();
    // After dismiss, Return answers nothing, even once the message loop has turned.
    dialog.keyPressed (returnKey);
    pumpMessagesFor (20);
    EXPECT_EQ (presses.indices, (std::vector<int> { 0, 1 }));
}

TEST_F (DialogButtons, WithoutLabelsReturnDoesNothing)
{
    Sorvan::ModalDialog dialog ("Please wait", "Working", {});
    dialog.show (parent, [] (int)
                 { ADD_FAILURE() << "a wait box has no button"; });
    // A dialog without labels refuses Return, stays shown, and its callback never runs.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    pumpMessagesFor (20);
    EXPECT_TRUE (isShown (dialog));
    dialog.dismiss();
}

/** Counts calls of the hook that subclasses get before the callback. */
class HookedDialog : public Sorvan::ModalDialog
{
public:
    using ModalDialog::ModalDialog;

    // Records each index this hook receives, so the test can compare the hook's calls with the
    // callback's.
    void buttonPressed (int index) override { hooked.push_back (index); }

    std::vector<int> hooked;
};

TEST_F (DialogButtons, ClickCallsTheHookThenTheCallbackAndStaysWithoutShow)
{
    Presses presses;
    HookedDialog dialog;

    // Before any layout the buttons report their position, without the hook.
    dialog.setContent ("Title", "Text", { "A", "B" }, presses.recorder());
    // triggerClick posts a message, so the answer arrives only once messages are pumped. Before
    // layout, the press reaches the callback with 0 but not the hook.
    dialog.dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return presses.indices.size() == 1; }));
    EXPECT_TRUE (dialog.hooked.empty());

    // Shown with showOver, the callback stays and the dialog too.
    dialog.showOver (parent);
    // Two clicks on a shown dialog each go to the hook and then to the kept callback, and the
    // dialog stays on screen.
    dialog.buttons[1]->triggerClick();
    dialog.buttons[1]->triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return presses.indices.size() == 3; }));
    EXPECT_EQ (presses.indices, (std::vector<int> { 0, 1, 1 }));
    EXPECT_EQ (dialog.hooked, (std::vector<int> { 1, 1 }));
    EXPECT_TRUE (isShown (dialog));
    dialog.dismiss();
}

TEST_F (DialogButtons, DialogHeldOnlyByItsCallbackOutlivesTheClick)
{
    // The callback passed to show captures this shared_ptr by value. After the reset, that copy
    // becomes the dialog's only owner.
    auto dialog = std::make_shared<Sorvan::ModalDialog> ("Delete", "Delete it?", splitLabels ("No|Yes"));
    std::weak_ptr<Sorvan::ModalDialog> watch = dialog;
    // The reference is taken while the test still owns the dialog. It stays valid only as long as
    // the callback keeps the dialog alive.
    auto& button = dialog->dialogButtons[1];

    // Button listeners hear of the click after the click handler, unless the button is gone by then.
    struct AfterClick : juce::Button::Listener
    {
        // Records whether the dialog still exists when button listeners hear of the click.
        void buttonClicked (juce::Button*) override
        {
            aliveAfterClick = ! watch.expired();
            ++calls;
        }
        std::weak_ptr<Sorvan::ModalDialog> watch;
        bool aliveAfterClick = false;
        int calls = 0;
    } afterClick;
    afterClick.watch = watch;
    button.addListener (&afterClick);

    std::vector<int> answers;
    dialog->show (parent, [dialog, &answers] (int index)
                  { answers.push_back (index); });
    dialog.reset();

    button.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return ! answers.empty(); }));
    // The listener ran once and saw the dialog alive, so the callback's owning copy is not
    // released inside the click.
    EXPECT_EQ (afterClick.calls, 1);
    EXPECT_TRUE (afterClick.aliveAfterClick);

    // The last owner goes on a later turn of the message loop.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return watch.expired(); }));
    // The dialog is freed on a later turn of the loop, and exactly one answer was recorded.
    EXPECT_EQ (answers, std::vector<int> { 1 });
}

TEST_F (DialogButtons, CallbackThatShowsTheDialogAgainKeepsItsNewCallback)
{
    auto dialog = std::make_shared<Sorvan::ModalDialog> ("Step 1", "First question", splitLabels ("Back|Next"));
    std::weak_ptr<Sorvan::ModalDialog> watch = dialog;
    std::vector<juce::String> answers;

    // This first callback answers, then reuses the same dialog for a second question, with a
    // second callback that also holds the dialog.
    dialog->show (parent, [dialog, &answers, this] (int first)
                  {
        answers.push_back ("first " + juce::String (first));
        dialog->setContent ("Step 2", "Second question", splitLabels ("Cancel|Finish"), {});
        dialog->show (parent, [dialog, &answers] (int second) { answers.push_back ("second " + juce::String (second)); }); });
    // After the reset, only the callbacks keep the dialog alive.
    dialog.reset();

    // watch.lock() makes a temporary owner just for this call. Return answers the default, Next,
    // with index 1.
    watch.lock()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return answers.size() == 1; }));
    // The extra pumping makes sure that no clean-up after the first answer removes the new
    // callback or hides the dialog.
    pumpMessagesFor (20);

    auto shown = watch.lock();
    ASSERT_NE (shown, nullptr);
    EXPECT_TRUE (isShown (*shown));
    EXPECT_EQ (shown->getName(), "Step 2");
    EXPECT_TRUE (shown->callback != nullptr);

    // Button 0 (Cancel) answers the second question, giving "second 0".
    shown->buttons[0]->triggerClick();
    // The test lets go of its owner, so freeing the dialog after this answer depends only on the
    // second callback being dropped.
    shown.reset();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return answers.size() == 2; }));
    EXPECT_EQ (answers, (std::vector<juce::String> { "first 1", "second 0" }));
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return watch.expired(); }));
}

//==============================================================================
/** Sets a flag when it is deleted. */
struct Tracked : juce::Component
{
    // It holds a reference, so the flag must outlive the component. Every flag here is declared
    // before the dialog that may delete it.
    explicit Tracked (bool& deletedFlag)
        : deleted (deletedFlag)
    {
        setSize (100, 20);
    }

    ~Tracked() override { deleted = true; }

    bool& deleted;
};

TEST_F (DialogExtras, OwnedExtrasAreDeletedAndKeptOnesAreNot)
{
    bool ownedGone = false, keptGone = false, removedGone = false;
    Tracked kept (keptGone);

    {
        Sorvan::ModalDialog dialog ("T", "M", { "OK" });
        // With false the dialog takes ownership and deletes the component. With true, as for kept,
        // the caller keeps it.
        dialog.addComponent (std::make_unique<Tracked> (ownedGone).release(), false);
        dialog.addComponent (&kept, true);
        auto* removed = std::make_unique<Tracked> (removedGone).release();
        dialog.addComponent (removed, false);

        // Removing an owned component deletes it at once.
        dialog.removeComponent (removed);
        EXPECT_TRUE (removedGone);

        auto* combo = dialog.addComboBox ("where", { "Here", "There" }, 200, 24);
        EXPECT_EQ (dialog.getComboBox ("where"), combo);
        EXPECT_EQ (dialog.getComboBox ("elsewhere"), nullptr);
        // The first item is selected, and ids count from 1 in item order, so item index 1 has id
        // 2.
        EXPECT_EQ (combo->getSelectedId(), 1);
        EXPECT_EQ (combo->getItemId (1), 2);

        // clearComponents deletes owned extras, leaves kept ones alive and forgets the combo by
        // name.
        dialog.clearComponents();
        EXPECT_TRUE (ownedGone);
        EXPECT_FALSE (keptGone);
        EXPECT_EQ (dialog.getComboBox ("where"), nullptr);

        // A kept component stays a child until the next layout.
        EXPECT_TRUE (dialog.isParentOf (&kept));
        dialog.show (parent, {});
        // The next layout detaches the kept component.
        EXPECT_FALSE (dialog.isParentOf (&kept));
        dialog.dismiss();
    }

    // The kept component outlives the dialog's destructor, since the dialog never deleted it.
    EXPECT_FALSE (keptGone);
}

TEST_F (DialogExtras, OnLayoutRunsFirstSoExtrasCanFollowTheParent)
{
    Sorvan::ModalDialog dialog ("T", "", { "OK" });
    auto* viewer = dialog.addSpacer (100);
    // onLayout sizes the viewer to half the parent's width before the dialog measures its extras.
    dialog.onLayout = [&]
    { viewer->setSize (parent.getWidth() / 2, 100); };

    dialog.show (parent, {});
    // With a parent 1000 wide the viewer is 500, so the dialog is 500 + 120 = 620 wide.
    EXPECT_EQ (dialog.getWidth(), 500 + 120);

    parent.setSize (800, 700);
    // Resizing to 800 runs onLayout again: 400 + 120 = 520.
    EXPECT_EQ (dialog.getWidth(), 400 + 120);
    dialog.dismiss();
}
//==============================================================================
using DialogFocusGui = DialogFixture;

TEST_F (DialogFocusGui, ReturnFromTheKeyboardAnswersAndGivesTheFocusBack)
{
    modaltest::FocusWindow desktop;
    // The window's field starts with the focus, so the test can tell whether the focus comes back
    // to it.
    ASSERT_TRUE (desktop.field->hasKeyboardFocus (false));

    Presses presses;
    modaltest::ReturnKey returnKey;
    Sorvan::ModalDialog dialog ("Uninstall", "Sure?", splitLabels ("Keep|Uninstall"));
    // The keys the gate reads come from returnKey, so its presses and waits are what the gate
    // sees.
    dialog.keyGate.setSources (returnKey.sources());
    dialog.show (desktop.window, presses.recorder());
    ASSERT_TRUE (dialog.hasKeyboardFocus (false));

    // The wait covers the gate's settle time, so this press counts as fresh.
    returnKey.wait (Sorvan::ModalKeyGate::settleMs);
    returnKey.press (desktop.window);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return ! presses.indices.empty(); }));
    EXPECT_EQ (presses.indices, std::vector<int> { 1 });
    EXPECT_TRUE (desktop.field->hasKeyboardFocus (false));
    // Return answered the dialog and never reached the window's own key handling.
    EXPECT_TRUE (desktop.window.keys.isEmpty());
}

// Another program's window has the focus when the question comes: the dialog leaves it there,
// and takes it once its own window has it, though the window gives it to the field it had.
TEST_F (DialogFocusGui, ShownWhileAnotherWindowHasTheFocusItTakesItOnceItsWindowHasIt)
{
    modaltest::FocusWindow desktop;
    halvane::test::PlaceholderWindow elsewhere;
    auto& peer = *desktop.window.getPeer();
    ASSERT_TRUE (elsewhere.takeFocus());
    // The peer is told of the focus loss, as the framework would be.
    peer.handleFocusLoss();

    Presses presses;
    modaltest::ReturnKey returnKey;
    Sorvan::ModalDialog dialog ("Setup", "Reset the library?", splitLabels ("Quit|Reset"));
    dialog.keyGate.setSources (returnKey.sources());
    dialog.show (desktop.window, presses.recorder());
    pumpMessagesFor (50);
    // Pumping for 50 ms must not pull the focus back from the other window.
    EXPECT_TRUE (elsewhere.hasFocus()) << "the dialog took the focus from another program's window";
    EXPECT_FALSE (dialog.hasKeyboardFocus (true));

    // The framework gives the focus to the field that had it; the dialog takes it over.
    peer.grabFocus();
    peer.handleFocusGain();
    // The framework first restores the field's focus; the dialog must then take it from the field.
    ASSERT_TRUE (desktop.field->hasKeyboardFocus (false));
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return dialog.hasKeyboardFocus (true); }));

    returnKey.wait (Sorvan::ModalKeyGate::settleMs);
    returnKey.press (desktop.window);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return ! presses.indices.empty(); }));
    EXPECT_EQ (presses.indices, std::vector<int> { 1 });
    EXPECT_TRUE (desktop.window.keys.isEmpty());
    EXPECT_TRUE (desktop.field->hasKeyboardFocus (false));
}

// The framework tells of a focus change only later, and may not hear of the window's focus going
// and coming back at all: a key that reaches the window before the dialog has the focus answers
// the dialog all the same, and nothing below it acts.
TEST_F (DialogFocusGui, AKeyThatComesBeforeTheFocusMovesGoesToTheDialog)
{
    struct Case
    {
        const char* name;
        bool frameworkHears;
    };

    const Case cases[] = {
        { "the focus went and came back before the framework heard", false },
        { "the window gave the focus back to the button below", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        modaltest::FocusWindow desktop;
        juce::TextButton below ("Below");
        below.setBounds (10, 50, 100, 30);
        desktop.window.addAndMakeVisible (below);
        int clicks = 0;
        below.onClick = [&clicks]
        { ++clicks; };
        below.grabKeyboardFocus();
        ASSERT_TRUE (below.hasKeyboardFocus (false));

        halvane::test::PlaceholderWindow elsewhere;
        ASSERT_TRUE (elsewhere.takeFocus());
        auto& peer = *desktop.window.getPeer();

        // Only in the second case does the peer hear of the loss. In the first, the framework
        // never learns that the focus went.
        if (c.frameworkHears)
            peer.handleFocusLoss();

        Presses presses;
        modaltest::ReturnKey returnKey;
        Sorvan::ModalDialog dialog ("Setup", "Reset the library?", splitLabels ("Quit|Reset"));
        dialog.keyGate.setSources (returnKey.sources());
        dialog.show (desktop.window, presses.recorder());

        // The window has the focus again; Return comes before the message loop turns.
        peer.grabFocus();

        // Only in the case where the framework hears does the focus first return to the button
        // below the dialog.
        if (c.frameworkHears)
        {
            peer.handleFocusGain();
            ASSERT_TRUE (below.hasKeyboardFocus (false));
        }

        returnKey.wait (Sorvan::ModalKeyGate::settleMs);
        returnKey.press (desktop.window);
        pumpMessagesFor (50);
        // In both cases Return answers the dialog's default. The button below is never clicked,
        // and the window gets no key.
        EXPECT_EQ (presses.indices, std::vector<int> { 1 });
        EXPECT_EQ (clicks, 0);
        EXPECT_TRUE (desktop.window.keys.isEmpty());
        desktop.window.removeChildComponent (&below);
    }
}

TEST_F (DialogFocusGui, FirstExtraThatWantsFocusKeepsItThroughAResize)
{
    modaltest::FocusWindow desktop;
    juce::TextEditor location;
    location.setSize (300, 30);

    Sorvan::ModalDialog dialog ("Move", "Where to?", splitLabels ("Cancel|Move"));
    // The spacer comes first, yet the text editor is the first extra that takes the focus.
    dialog.addSpacer (10);
    dialog.addComponent (&location, true);
    dialog.show (desktop.window, {});
    ASSERT_TRUE (location.hasKeyboardFocus (false));

    // The dialog lays itself out again, taking its children out and back in.
    desktop.window.setSize (700, 500);
    // Relaying out after a window resize leaves the focus with the editor. The dialog is centred
    // on (350, 250) in the 700 x 500 window.
    EXPECT_TRUE (location.hasKeyboardFocus (false));
    EXPECT_EQ (dialog.getBounds().getCentre(), juce::Point<int> (350, 250));

    dialog.dismiss();
    // Dismissing gives the focus back to the field that had it before the dialog.
    EXPECT_TRUE (desktop.field->hasKeyboardFocus (false));
    // The editor is kept by the caller, so the test takes it out of the dialog itself.
    dialog.removeComponent (&location);
}

//==============================================================================
using DialogKeysGui = DialogFixture;

TEST_F (DialogKeysGui, ReturnAnswersOnlyWhenPressedAfreshAfterTheDialogHasBeenOnScreenAMoment)
{
    // Keys, in order: "w<ms>" time passes, "p" Return goes down (a repeat while it is held),
    // "r" it goes up, "s" the dialog is shown again with a new question, "o" the window loses
    // the focus, "i" it gains it again, "u" Return goes up where no release reaches the window,
    // "t" the message loop turns for a while, "l" the window reads a release of Return only once
    // it is down again (a press follows), "x" another key goes up. A key held from before went
    // down where the window read it go down unless the case says it went down elsewhere.
    struct Case
    {
        const char* name;
        // True when Return is already down as the dialog appears.
        bool heldBeforeShown;
        const char* keys;
        // How many answers the script must produce; each must be index 1, the default.
        int answers;
        // When true, the held key went down where the window never read it, so downInEvents is
        // false.
        bool pressedElsewhere = false;
    };

    // Worked trace of "w100 r w400 p": the key held from before is released 100 ms in and pressed
    // 400 ms later, about 500 ms after the dialog appeared, so one answer. In "w100 p w500 p w40
    // p", the first press comes too soon and is only repeated, so none.
    const Case cases[] = {
        { "held from before, repeating past the moment", true, "p w100 p w500 p w40 p", 0 },
        { "held from before, released, pressed afresh after the moment", true, "w100 r w400 p", 1 },
        { "pressed afresh too soon, repeating past the moment", false, "w100 p w500 p w40 p", 0 },
        { "pressed too soon, released, pressed afresh after the moment", false, "w100 p r w400 p", 1 },
        { "pressed afresh after the moment and held", false, "w500 p w500 p w40 p", 1 },
        { "two fresh presses", false, "w500 p r p r", 2 },
        { "the next question shown while the key is held", false, "w500 p s w600 p w40 p", 1 },
        { "the next question shown, released, pressed afresh after the moment", false, "w500 p s r w500 p", 2 },
        { "the next question pressed afresh too soon", false, "w500 p r s w100 p r", 1 },
        { "held from before, let go while the window had no focus, pressed afresh", true, "w500 o u i p", 1 },
        { "pressed afresh, let go while the window had no focus, pressed afresh", false, "w500 p o u i p", 2 },
        { "held from before, on while the window had no focus and after", true, "w500 o i p w40 p", 0 },
        { "held from before, let go without a release, pressed afresh", true, "w500 u t p", 1 },
        { "held from before and on, the loop turning", true, "w500 t p w40 p", 0 },
        { "held from before, let go and pressed again at once", true, "w500 l p w40 p", 1 },
        { "pressed afresh, let go and pressed again at once", false, "w500 p l p", 2 },
        { "held from before, pressed elsewhere, another key let go", true, "w500 x p w40 p", 0, true },
    };

    // One window serves every case; each case builds and dismisses its own dialog.
    modaltest::FocusWindow desktop;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Presses presses;
        modaltest::ReturnKey returnKey;
        returnKey.down = c.heldBeforeShown;
        // A held key is recorded as having gone down where the window read it, unless the case
        // says it went down elsewhere.
        returnKey.downInEvents = c.heldBeforeShown && ! c.pressedElsewhere;

        // Shown without show, the callback stays: every press that gets through answers.
        Sorvan::ModalDialog dialog;
        // The sources are set before the dialog is shown, so the gate reads this case's key state
        // from the first moment.
        dialog.keyGate.setSources (returnKey.sources());
        dialog.setContent ("Setup", "Reset the library?", splitLabels ("Quit|Reset"), presses.recorder());
        dialog.showOver (desktop.window);
        ASSERT_TRUE (dialog.hasKeyboardFocus (false));

        // The script is split on white space into single steps.
        for (const auto& step : juce::StringArray::fromTokens (c.keys, false))
        {
            // Each step maps to one letter of the legend above; anything else is "w" followed by a
            // number of milliseconds.
            if (step == "p")
                returnKey.press (desktop.window);
            else if (step == "r")
                returnKey.release (desktop.window);
            else if (step == "s")
                dialog.showOver (desktop.window);
            else if (step == "o")
                desktop.window.getPeer()->handleFocusLoss();
            else if (step == "i")
                desktop.window.getPeer()->handleFocusGain();
            else if (step == "u")
                returnKey.down = false;
            else if (step == "t")
                pumpMessagesFor (3 * Sorvan::ModalKeyGate::heldKeyPollMs);
            else if (step == "l")
                returnKey.readRelease (desktop.window);
            else if (step == "x")
                desktop.window.getPeer()->handleKeyUpOrDown (false);
            else
                returnKey.wait (step.substring (1).getDoubleValue());
        }

        pumpMessagesFor (20);
        // Both checks together require exactly the expected number of answers, all of them index
        // 1.
        EXPECT_EQ ((int) presses.indices.size(), c.answers);
        EXPECT_EQ (std::count (presses.indices.begin(), presses.indices.end(), 1), c.answers);
        EXPECT_TRUE (desktop.window.keys.isEmpty()) << "Return stays with the dialog";
        dialog.dismiss();
    }
}

TEST_F (DialogKeysGui, WhateverHasTheFocusInsideTheDialogAHeldReturnDoesNothing)
{
    modaltest::FocusWindow desktop;
    juce::ToggleButton accept ("I accept");
    accept.setSize (200, 25);
    juce::ToggleButton later ("Added while shown");
    later.setSize (200, 25);

    struct Case
    {
        const char* name;
        // Chooses what gets the focus. The last case adds its toggle to the dialog while it is
        // shown, inside this function.
        std::function<juce::Component&(Sorvan::ModalDialog&)> focus;
        std::vector<int> answers;
        bool acceptTicked, laterTicked;
    };

    const Case cases[] = {
        { "the dialog", [] (Sorvan::ModalDialog& dialog) -> juce::Component&
          { return dialog; },
          { 1 },
          false,
          false },
        { "its first button", [] (Sorvan::ModalDialog& dialog) -> juce::Component&
          { return dialog.dialogButtons[0]; },
          { 0 },
          false,
          false },
        { "a toggle among its extras", [&] (Sorvan::ModalDialog&) -> juce::Component&
          { return accept; },
          {},
          true,
          false },
        { "a toggle added while it is shown", [&] (Sorvan::ModalDialog& dialog) -> juce::Component&
          {
        dialog.addComponent (&later, true);
        return later; },
          {},
          false,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        accept.setToggleState (false, juce::dontSendNotification);
        later.setToggleState (false, juce::dontSendNotification);

        Presses presses;
        modaltest::ReturnKey returnKey;
        // Return is already held when the dialog appears, so every press in the loop below is a
        // repeat.
        returnKey.down = true;

        Sorvan::ModalDialog dialog;
        dialog.keyGate.setSources (returnKey.sources());
        dialog.setContent ("EULA", "", splitLabels ("Decline|Proceed"), presses.recorder());
        dialog.addComponent (&accept, true);
        dialog.showOver (desktop.window);

        auto& focused = c.focus (dialog);
        focused.grabKeyboardFocus();
        ASSERT_TRUE (focused.hasKeyboardFocus (false));

        // Twenty repeats 40 ms apart, about 800 ms in all, must act on nothing, whatever has the
        // focus.
        for (int repeat = 0; repeat < 20; ++repeat)
        {
            returnKey.press (desktop.window);
            returnKey.wait (40);
        }

        pumpMessagesFor (20);
        EXPECT_TRUE (presses.indices.empty());
        EXPECT_FALSE (accept.getToggleState());
        EXPECT_FALSE (later.getToggleState());

        // Pressed afresh, it acts once, however long it is then held.
        returnKey.release (desktop.window);
        // After the fresh press and a 600 ms hold with another repeat, exactly one action is
        // expected. The dialog answers 1, its first button answers 0, and a focused toggle is
        // ticked once instead of answering.
        returnKey.press (desktop.window);
        returnKey.wait (600);
        returnKey.press (desktop.window);
        pumpMessagesFor (20);
        EXPECT_EQ (presses.indices, c.answers);
        EXPECT_EQ (accept.getToggleState(), c.acceptTicked);
        EXPECT_EQ (later.getToggleState(), c.laterTicked);

        dialog.dismiss();
        // Both toggles are kept by the caller, so they are taken out before the next case adds
        // them again.
        dialog.removeComponent (&accept);
        dialog.removeComponent (&later);
    }

    // A component the caller keeps outlives a dialog that went while shown, and takes keys
    // without it.
    {
        // This dialog is destroyed while still shown, with accept among its kept extras.
        Sorvan::ModalDialog dialog ("EULA", "", splitLabels ("Decline|Proceed"));
        dialog.addComponent (&accept, true);
        dialog.showOver (desktop.window);
    }

    modaltest::ReturnKey returnKey;
    desktop.window.addAndMakeVisible (accept);
    accept.grabKeyboardFocus();
    // A fresh ReturnKey and a direct press tick the toggle, so no gate from the dialog remains on
    // it.
    returnKey.press (desktop.window);
    pumpMessagesFor (20);
    EXPECT_TRUE (accept.getToggleState());
    desktop.window.removeChildComponent (&accept);
}
} // namespace
