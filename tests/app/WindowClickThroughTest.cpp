#include "ApplicationFixture.h"

#include "AppConstants.h"
#include "MainWindow.h"
#include "look/Palette.h"

#include <Product.h>
#include <ScreenPixels.h>
#include <StateDisplay.h>
#include <platform/BrowserLauncher.h>

namespace
{
using halvane::test::ApplicationE2E;
using halvane::test::Program;

/** Where the pieces of the main window sit, in the main component's own coordinates, as the
    main component, the sidebar and the pages lay them out. */
namespace layout
{
// The framework's border round a resizable window that draws its own title bar.
constexpr int windowBorder = 4;
const juce::Point<int> pageOrigin { 168, 28 };

juce::Rectangle<int> familyEntry (int index) { return { 11, 145 + 44 * index, 146, 39 }; }
juce::Rectangle<int> queueEntry (int mainHeight) { return { 11, mainHeight - 129, 146, 67 }; }
juce::Rectangle<int> settingsEntry (int mainHeight) { return { 11, mainHeight - 57, 146, 39 }; }

// Cards are 137 x 197, from x = 56, 35 below what is above them: on a family page the plug-in
// header (232) and the expansion header (101), on the queue page the queue header (40).
const auto firstFamilyCard = juce::Rectangle<int> (56, 232 + 35 + 101 + 35, 137, 197) + pageOrigin;
const auto firstQueueCard = juce::Rectangle<int> (56, 40 + 35, 137, 197) + pageOrigin;

// The settings page's first panel lies 35 below its title (74), itself 35 from the top; at
// x = 700 it is right of the background's light, on the page's plain colour.
const auto settingsPanel = pageOrigin + juce::Point<int> (700, 35 + 74 + 35 + 6);
const auto aboveSettingsPanel = pageOrigin + juce::Point<int> (700, 35 + 74 + 17);

/** Inside a sidebar entry, right of its text and of its update mark. */
juce::Point<int> inEntry (juce::Rectangle<int> entry) { return { entry.getRight() - 8, entry.getY() + 6 }; }

/** On a card's state pill (under its picture), left of the pill's text. */
juce::Point<int> onPill (juce::Rectangle<int> card) { return card.getPosition() + juce::Point<int> (14, 137 - 31 + 11); }
} // namespace layout

/** A pill's colour: the pill text's colour over the selected-entry colour. */
juce::Colour pillColour (const product::StateDisplay& display)
{
    return Palette::buttonSelected.overlaidWith (juce::Colour (display.buttonTextColour).withAlpha (0.3f));
}

/** A pixel the window should show at a place, for a reason named in failures. */
struct Probe
{
    const char* what;
    juce::Point<int> point;
    juce::Colour expected;
};

/** The application's main window on the X display, found and clicked with xdotool and read
    from the screen. */
class MainWindowOnScreen
{
public:
    explicit MainWindowOnScreen (juce::File xdotoolProgram)
        : xdotool (std::move (xdotoolProgram))
    {
    }

    /** Whether the one visible window with the title is there. */
    bool find (const juce::String& title)
    {
        const auto ids = juce::StringArray::fromLines (run ({ "search", "--onlyvisible", "--name", "^" + title + "$" }).trim());
        windowId = ids.size() == 1 ? ids[0] : juce::String();
        return windowId.isNotEmpty() && updateBounds();
    }

    int getMainHeight()
    {
        updateBounds();
        return bounds.getHeight() - 2 * layout::windowBorder - HalvaneApplication::MainWindow::titleBarHeight;
    }

    /** A left click at a point of the main component; the pointer then leaves the window, so
        that no hover or tooltip changes what the next look sees. */
    void click (juce::Point<int> point)
    {
        updateBounds();
        const auto onScreen = bounds.getPosition() + contentOffset() + point;
        run ({ "mousemove", "--sync", juce::String (onScreen.x), juce::String (onScreen.y), "click", "1", "mousemove", "--sync", "0", "0" });
    }

    /** Whether the window shows every probe now; otherwise what it showed goes to the failure
        text. */
    bool shows (std::initializer_list<Probe> probes)
    {
        seen.clear();
        const auto shot = updateBounds() ? halvane::test::captureScreenArea (bounds) : juce::Image();

        if (! shot.isValid())
        {
            seen << "no picture of the window at " << bounds.toString() << "\n";
            return false;
        }

        bool all = true;

        for (const auto& probe : probes)
        {
            const auto at = probe.point + contentOffset();
            const auto colour = shot.getPixelAt (at.x, at.y);

            if (! isNear (colour, probe.expected))
            {
                all = false;
                seen << probe.what << ": " << colour.toDisplayString (false) << " instead of " << probe.expected.toDisplayString (false) << "\n";
            }
        }

        if (! all)
            seen << "(the window at " << bounds.toString() << ")\n";

        return all;
    }

    /** What the last look saw that was not expected. */
    juce::String seen;

private:
    /** The window's place may change while it is shown: it is asked for before every use. */
    bool updateBounds()
    {
        juce::StringPairArray values;

        for (const auto& line : juce::StringArray::fromLines (run ({ "getwindowgeometry", "--shell", windowId })))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

        bounds = { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
        return ! bounds.isEmpty();
    }

    static juce::Point<int> contentOffset() { return { layout::windowBorder, layout::windowBorder + HalvaneApplication::MainWindow::titleBarHeight }; }

    // Translucent fills may be rounded either way.
    static bool isNear (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2 && std::abs (a.getBlue() - b.getBlue()) <= 2;
    }

    juce::String run (const juce::StringArray& arguments) const
    {
        juce::StringArray command { xdotool.getFullPathName() };
        command.addArray (arguments);

        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return {};

        const auto output = process.readAllProcessOutput();
        return process.waitForProcessToFinish (10000) && process.getExitCode() == 0 ? output : juce::String();
    }

    const juce::File xdotool;
    juce::String windowId;
    juce::Rectangle<int> bounds;
};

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
