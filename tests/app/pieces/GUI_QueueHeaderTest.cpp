/*
 * Tests the queue header, the queue button and the settings button against a QueueFixture's
 * product manager and a ProgressFormatter, which the views read after each formatter.update().
 * Views are checked by their bounds, their visibility and sampled pixels of their painting. The
 * cancel button is driven through click(), which waits for the asynchronous click. Cancel dialogs
 * need a whole MainComponent, so QueueHeaderInMain builds one, waits for its first modal and puts
 * two products straight into its manager's download queue. The last test puts the views on the
 * desktop and records what each repaints after the queue shrinks.
 */
#include "pieces/GUI_QueueHeader.h"
#include "MainComponent.h"
#include "SettingsKeys.h"
#include "look/Palette.h"
#include "pieces/GUI_QueueButton.h"
#include "pieces/GUI_SettingsButton.h"
#include "pieces/ProgressFormatter.h"

#include "PieceTestSupport.h"
#include "QueueFixture.h"

#include <ImageTestHelpers.h>
#include <MessagePump.h>
#include <Modal.h>
#include <ModalDialog.h>

#include <gtest/gtest.h>

using halvane::test::blankIn;
using halvane::test::coloursNear;
using halvane::test::paintOf;
using halvane::test::pumpMessagesUntil;
using halvane::test::QueueFixture;

namespace
{
class QueueViews : public halvane::test::WithAppLookAndFeel
{
protected:
    // The shift-click test leaves shift set in the global modifier state. Clearing it here keeps
    // later tests' clicks plain.
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        WithAppLookAndFeel::TearDown();
    }
};

/** Waits for the asynchronous click. */
void click (juce::Button& button)
{
    int clicks = 0;
    const auto previous = button.onClick;
    // The wrapper counts and then forwards to the original handler. Restoring the original at the
    // end matters because the wrapper refers to the local count.
    button.onClick = [&]
    {
        ++clicks;
        previous();
    };
    // triggerClick delivers the click later, so the loop is pumped until the wrapper has run.
    button.triggerClick();
    pumpMessagesUntil ([&]
                       { return clicks > 0; });
    button.onClick = previous;
}
} // namespace

TEST_F (QueueViews, HeaderShowsTheLineBarAndButtonOnlyWhileDownloadsAreQueued)
{
    const struct
    {
        const char* name;
        int downloads, verifications;
    } cases[] = {
        { "empty queue", 0, 0 },
        { "only verifications", 0, 2 },
        { "a download", 1, 0 },
        { "a download and a verification", 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case builds its own fixture, formatter and header, so queues from earlier cases
        // cannot leak in.
        QueueFixture f;
        ProgressFormatter formatter (*f.manager);
        GUI_QueueHeader header (*f.manager, formatter);
        EXPECT_EQ (header.getBounds(), juce::Rectangle<int> (0, 0, 10, 40));
        EXPECT_TRUE (header.title.isVisible());
        EXPECT_EQ (header.title.getText(), "Queue");
        EXPECT_EQ (header.getTitle(), "queue");

        // Ids from 10 are downloads. Ids from 20 are queued with the extra argument 1, which the
        // case names call verifications. The two ranges keep them apart.
        for (int i = 0; i < c.downloads; ++i)
            f.queue (10 + i, { 1'000, 1'000 });

        for (int i = 0; i < c.verifications; ++i)
            f.queue (20 + i, { 1'000 }, 1);

        // Bytes arrive for the first entry so that the progress has something to follow: product
        // 10 when a download exists, otherwise product 20.
        if (c.downloads + c.verifications > 0)
            f.receive (c.downloads > 0 ? 10 : 20, 0, 1'000);

        formatter.update();

        // Only downloads make the bar and cancel button visible. Verifications alone leave the
        // header as it is for an empty queue.
        const auto shown = c.downloads > 0;
        EXPECT_EQ (header.progressBar.isVisible(), shown);
        EXPECT_EQ (header.cancelButton.isVisible(), shown);
        EXPECT_EQ (header.progressBar.value, formatter.progress);

        header.setSize (1000, 40);
        // At width 1000, the bar spans x 130 to 910 and the 13-pixel cancel button ends at x 906.
        EXPECT_EQ (header.progressBar.getBounds(), juce::Rectangle<int> (130, 28, 780, 4));
        EXPECT_EQ (header.cancelButton.getBounds(), juce::Rectangle<int> (893, 11, 13, 13));
        // The strip above the bar holds painted content exactly when downloads are shown.
        EXPECT_EQ (blankIn (paintOf (header), { 132, 0, 776, 26 }), ! shown);
    }

    // The bar follows the formatter's progress.
    QueueFixture f;
    ProgressFormatter formatter (*f.manager);
    GUI_QueueHeader header (*f.manager, formatter);
    // Four parts of 1'000 with the first one received make 1'000 of 4'000, the 0.25 expected.
    f.queue (1, { 1'000, 1'000, 1'000, 1'000 });
    f.receive (1, 0, 1'000);
    formatter.update();
    EXPECT_EQ (header.progressBar.value, 0.25);
}

TEST_F (QueueViews, ShiftClickOnTheHeadersCancelPausesAndResumesWithoutAsking)
{
    QueueFixture f;
    ProgressFormatter formatter (*f.manager);
    GUI_QueueHeader header (*f.manager, formatter);
    f.queue (1, { 1'000 });
    formatter.update();

    // With shift held, the cancel button toggles pause without a dialog, and the queue keeps its
    // entry across both clicks.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::shiftModifier;
    click (header.cancelButton);
    EXPECT_TRUE (f.manager->isPaused());
    click (header.cancelButton);
    EXPECT_FALSE (f.manager->isPaused());
    EXPECT_EQ (f.manager->getQueueSize(), 1);
}

namespace
{
/** A main component whose servers cannot be reached, settled at its sign-in form, with a queue
    header of its own manager inside it. */
class QueueHeaderInMain : public QueueViews
{
protected:
    void SetUp() override
    {
        QueueViews::SetUp();
        // MainComponent reads these settings when it is built, so the folder and the EULA entry
        // are written first.
        folder.createDirectory();
        settings.emplace (folder.getChildFile ("settings.json"));
        setJsonPointer (settings->data, SettingsKeys::eulaVersion, MainComponent::getEulaFingerprint());

        MainComponent::Setup setup;
        // Both server URLs point at a local port that the class comment calls unreachable, and
        // crash handlers are not installed.
        setup.serverUrl = "https://127.0.0.1:9";
        setup.accountUrl = "https://127.0.0.1:9";
        setup.arguments = {};
        setup.environmentPassword = {};
        setup.quit = [] (int) {};
        setup.installCrashHandlers = false;
        main = std::make_unique<MainComponent> (*settings, setup);
        // Setup waits until the main component has opened a modal, the sign-in form by the class
        // comment, with a longer limit than the other waits.
        ASSERT_TRUE (pumpMessagesUntil ([]
                                        { return ! Sorvan::Modal::getOpenModals().isEmpty(); },
                                        10000));

        formatter = std::make_unique<ProgressFormatter> (manager());
        // The header and formatter use the main component's own manager, so a cancel reaches the
        // dialogs MainComponent shows.
        header = std::make_unique<GUI_QueueHeader> (manager(), *formatter);
        main->addAndMakeVisible (*header);

        for (const int id : { 1, 2 })
        {
            product::Info info;
            info.PRODUCT_ID = id;
            info.FAMILY = "MIRAVA";
            ProductManagerTestAccess::addProduct (manager(), info);

            // Entries go straight into the download queue under its lock, with 0 as their second
            // field, without going through the manager's own queueing calls.
            const juce::ScopedLock sl (ProductManagerTestAccess::queueLock (manager()));
            ProductManagerTestAccess::downloadQueue (manager()).add ({ &manager().getProduct (id), 0 });
        }
    }

    void TearDown() override
    {
        // The header and formatter are released before main because both hold the manager that
        // main owns.
        header.reset();
        formatter.reset();
        main.reset();
        settings.reset();
        folder.deleteRecursively();
        QueueViews::TearDown();
    }

    ProductManager& manager() { return main->getProductManager(); }

    /** The shared dialog when it shows the title. */
    Sorvan::ModalDialog* waitForDialog (const juce::String& title)
    {
        Sorvan::ModalDialog* found = nullptr;
        pumpMessagesUntil ([&]
                           {
            // A match needs the title and also needs main to report a shown dialog. On timeout,
            // nullptr comes back, which callers assert against.
            for (auto* modal : Sorvan::Modal::getOpenModals())
                if (auto* dialog = dynamic_cast<Sorvan::ModalDialog*> (modal); dialog != nullptr && dialog->title == title && main->getShownDialog() != 0)
                    found = dialog;

            return found != nullptr; });
        return found;
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("header", {});
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_QueueHeader> header;
};
} // namespace

TEST_F (QueueHeaderInMain, CancelAsksWhilePausedAndStopsEveryDownloadOnlyOnStop)
{
    // The first click pauses the downloads while the confirmation is open.
    click (header->cancelButton);
    EXPECT_TRUE (manager().isPaused());

    auto* dialog = waitForDialog ("Cancel");
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->message, "Stop all downloads?");
    EXPECT_EQ (dialog->labels, juce::StringArray ({ "Continue", "Stop" }));

    // Button 0, Continue, resumes with both entries still queued. Button 1, Stop, empties the
    // queue and leaves the manager unpaused.
    dialog->dialogButtons[0].triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return ! manager().isPaused(); }));
    EXPECT_EQ (manager().getQueueSize(), 2);

    click (header->cancelButton);
    dialog = waitForDialog ("Cancel");
    ASSERT_NE (dialog, nullptr);
    dialog->dialogButtons[1].triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager().getQueueSize() == 0; }));
    EXPECT_FALSE (manager().isPaused());
}

TEST_F (QueueHeaderInMain, CancelWithoutConfirmationStopsEveryDownloadAtOnce)
{
    // With confirmation off, one click clears the queue and no dialog is shown.
    setJsonPointer (settings->data, SettingsKeys::confirmDestructive, false);

    click (header->cancelButton);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager().getQueueSize() == 0; }));
    EXPECT_FALSE (manager().isPaused());
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (QueueViews, QueueButtonShowsProgressAndTheCountBadge)
{
    QueueFixture f;
    ProgressFormatter formatter (*f.manager);
    GUI_QueueButton button (formatter, "Queued...");
    button.setSize (146, 67);
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_EQ (button.progressBar.getBounds(), juce::Rectangle<int> (12, 40, 125, 2));

    // The badge of one digit is a 16 x 16 circle centred on (126, 20).
    auto image = paintOf (button);
    // A 16 x 16 badge centred on (126, 20) spans x 118 to 134. So x 119 lies inside it, while
    // (126, 2), x 134 and x 114 are background.
    EXPECT_TRUE (coloursNear (image.getPixelAt (119, 20), Palette::buttonIcon));
    EXPECT_TRUE (coloursNear (image.getPixelAt (126, 2), Palette::buttonBackground));
    EXPECT_TRUE (coloursNear (image.getPixelAt (134, 20), Palette::buttonBackground));
    EXPECT_TRUE (coloursNear (image.getPixelAt (114, 20), Palette::buttonBackground));

    // Twelve products of two 1'000 parts make 24'000 in all, so 1'000 received gives the 1/24
    // expected. The count of 12 needs two digits.
    for (int i = 0; i < 12; ++i)
        f.queue (i + 1, { 1'000, 1'000 });

    f.receive (1, 0, 1'000);
    formatter.update();
    EXPECT_EQ (button.progressBar.value, 1.0 / 24.0);

    // Two digits make a pill that reaches further left.
    image = paintOf (button);
    // The wider pill now covers x 114, which was background for one digit.
    EXPECT_TRUE (coloursNear (image.getPixelAt (114, 20), Palette::buttonIcon));
    EXPECT_FALSE (blankIn (image, { 110, 43, 26, 20 })) << "the per cent at the right";

    // Chosen, the background is the selection colour.
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (coloursNear (paintOf (button).getPixelAt (70, 2), Palette::buttonSelected));
}

TEST_F (QueueViews, SettingsButtonHasABackgroundOnlyWhenChosenOrUnderTheMouse)
{
    GUI_SettingsButton button ("Settings");
    button.setSize (146, 39);

    // paintButton is called directly to choose the mouse-over and down flags. Idle leaves (100, 2)
    // transparent while the cog and text still paint.
    juce::Image image (juce::Image::ARGB, 146, 39, true);
    {
        juce::Graphics g (image);
        button.paintButton (g, false, false);
    }
    EXPECT_EQ (image.getPixelAt (100, 2).getAlpha(), 0);
    EXPECT_FALSE (blankIn (image, { 10, 9, 20, 20 })) << "the cog";
    EXPECT_FALSE (blankIn (image, { 40, 9, 80, 20 })) << "the text";

    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        // Under the mouse, the background is the selection colour at half alpha. Toggled on, it is
        // at full alpha.
        button.paintButton (g, true, false);
    }
    EXPECT_TRUE (coloursNear (image.getPixelAt (100, 2), Palette::buttonSelected.withMultipliedAlpha (0.5f)));

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (coloursNear (paintOf (button).getPixelAt (100, 2), Palette::buttonSelected));
}

namespace
{
/** Shows the views in a window of their own. */
class QueueViewsGui : public QueueViews
{
};
} // namespace

TEST_F (QueueViewsGui, SubscribersRepaintTheirTextsWhenTheQueueChanges)
{
    // What each repainted since the last reset: the union of the areas it was asked to paint.
    struct Header : public GUI_QueueHeader
    {
        using GUI_QueueHeader::GUI_QueueHeader;

        void paint (juce::Graphics& g) override
        {
            // Each paint widens the record by its clip, so painted covers every area redrawn since
            // the last reset.
            painted = painted.getUnion (g.getClipBounds());
            GUI_QueueHeader::paint (g);
        }

        juce::Rectangle<int> painted;
    };

    struct Button : public GUI_QueueButton
    {
        using GUI_QueueButton::GUI_QueueButton;

        void paintButton (juce::Graphics& g, bool mouseOver, bool down) override
        {
            painted = painted.getUnion (g.getClipBounds());
            GUI_QueueButton::paintButton (g, mouseOver, down);
        }

        juce::Rectangle<int> painted;
    };

    QueueFixture f;
    ProgressFormatter formatter (*f.manager);

    for (const int id : { 1, 2, 3 })
        f.queue (id, { 1'000, 1'000 });

    formatter.update();

    juce::Component window;
    Header header (*f.manager, formatter);
    Button button (formatter, "Queued...");
    header.setBounds (0, 0, 600, 40);
    button.setBounds (0, 50, 146, 67);
    window.addAndMakeVisible (header);
    window.addAndMakeVisible (button);
    window.setSize (600, 120);
    // The window goes on the desktop so that repaints arrive through real paint calls.
    window.addToDesktop (0);
    window.setVisible (true);

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return ! header.painted.isEmpty() && ! button.painted.isEmpty(); }));
    // Extra pumping lets paints from the first showing finish before the record is cleared, so
    // only repaints caused by the change count.
    halvane::test::pumpMessagesFor (100);
    header.painted = button.painted = {};

    // Only the count changes: the badge and the progress line must be painted again, not only
    // the bars.
    f.dequeue (3);
    formatter.update();
    // The wait ends as soon as both areas are covered. If it runs out, the checks below print what
    // was painted.
    pumpMessagesUntil ([&]
                       { return header.painted.contains (juce::Rectangle<int> (132, 0, 376, 26)) && button.painted.contains (juce::Rectangle<int> (110, 12, 28, 16)); },
                       3000);

    EXPECT_TRUE (header.painted.contains (juce::Rectangle<int> (132, 0, 376, 26))) << header.painted.toString();
    EXPECT_TRUE (button.painted.contains (juce::Rectangle<int> (110, 12, 28, 16))) << button.painted.toString();

    window.removeFromDesktop();
}
