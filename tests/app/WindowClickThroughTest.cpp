#include "ApplicationFixture.h"
#include "MainWindowOnScreen.h"

#include "AppConstants.h"
#include "look/Palette.h"

#include <Product.h>
#include <StateDisplay.h>
#include <platform/BrowserLauncher.h>

namespace
{
using halvane::test::ApplicationE2E;
using halvane::test::MainWindowOnScreen;
using halvane::test::Program;
namespace layout = halvane::test::layout;

/** A pill's colour: the pill text's colour over the selected-entry colour. */
juce::Colour pillColour (const product::StateDisplay& display)
{
    return Palette::buttonSelected.overlaidWith (juce::Colour (display.buttonTextColour).withAlpha (0.3f));
}

/** The signed-in window, driven with the mouse like a customer would. */
class ClickThroughE2E : public ApplicationE2E
{
protected:
    void SetUp() override
    {
        if (xdotool == juce::File())
            GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";

        ApplicationE2E::SetUp();
    }

    const juce::File xdotool = Sorvan::platform::findProgramOnPath ("xdotool");
};
} // namespace

// Each wait has a time limit of its own; together they stay within a minute.
TEST_F (ClickThroughE2E, ACardOfAFamilyPageInstallsThroughTheQueueAndTheSettingsPageShows)
{
    // Dusk's content comes late, so that Dusk is still in the queue when the queue page shows
    // (and well inside the downloader's 10 s time-out, which would retry it).
    ASSERT_TRUE (server().script ("/products/content/1002/0", R"([{"passThrough":true,"delayMs":7000}])"));

    Program app ({ "--username", "ada@example.com" }, root.getChildFile ("app.err"));
    ASSERT_GT (app.pid, 0);

    MainWindowOnScreen window (xdotool);
    ASSERT_TRUE (waitFor ([&]
                          { return window.find (getMainWindowTitle()); },
                          10000))
        << "no main window";

    const auto chosen = Palette::buttonSelected;
    const auto brennet = layout::familyEntry (0), mirava = layout::familyEntry (1);

    // The families come with the catalogue, in the order of their names; the first is shown.
    ASSERT_TRUE (waitFor ([&]
                          { return window.shows ({ { "Brennet chosen", layout::inEntry (brennet), chosen } }); },
                          10000))
        << window.seen << readLog();

    // Mirava's page: its first card is Dusk, and its pill offers the download only once Dusk
    // was checked (a click before that does nothing).
    window.click (mirava.getCentre());
    const auto downloadPill = pillColour (product::getStateDisplay (product::Instance::notInstalled));
    ASSERT_TRUE (waitFor ([&]
                          { return window.shows ({ { "Mirava chosen", layout::inEntry (mirava), chosen },
                                                   { "Dusk's pill", layout::onPill (layout::firstFamilyCard), downloadPill } }); },
                          10000))
        << window.seen << readLog();

    window.click (layout::firstFamilyCard.getCentre());
    ASSERT_TRUE (waitFor ([&]
                          { return server().requests ("/products/content/1002/0").size() > 0; },
                          5000))
        << "the card's click started no download of Dusk\n"
        << readLog();

    // The queue page shows the card of a product that is still queued or downloading (both
    // offer to stop it): Dusk's content is still held back by the server. The entry's place is
    // asked for now, as the window may have changed its size since it was first seen.
    const auto queue = layout::queueEntry (window.getMainHeight());
    window.click (queue.getCentre());
    const auto stopPill = pillColour (product::getActionDisplay (product::Instance::downloading));
    ASSERT_TRUE (waitFor ([&]
                          { return window.shows ({ { "queue chosen", layout::inEntry (queue), chosen },
                                                   { "first queued card's pill", layout::onPill (layout::firstQueueCard), stopPill } }); },
                          5000))
        << window.seen << readLog();

    ASSERT_TRUE (waitFor ([&]
                          { return readLog().contains (juce::CharPointer_UTF8 ("INFO - Mirava\xc2\xa0"
                                                                               "Dusk: Download completed successfully")); },
                          15000))
        << readLog();

    const auto dusk = listedFiles ({ 1002 });
    ASSERT_FALSE (dusk.empty());

    for (const auto& [path, listed] : dusk)
        expectListedContent (juce::File (path), listed);

    // The settings page: its first panel darkens the plain page, and above it there is none.
    const auto settings = layout::settingsEntry (window.getMainHeight());
    window.click (settings.getCentre());
    ASSERT_TRUE (waitFor ([&]
                          { return window.shows ({ { "settings chosen", layout::inEntry (settings), chosen },
                                                   { "above the first panel", layout::aboveSettingsPanel, Palette::content },
                                                   { "first panel", layout::settingsPanel, Palette::content.overlaidWith (Palette::settingsPanel) } }); },
                          5000))
        << window.seen << readLog();

    app.signal (SIGTERM);
    EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0));
}
