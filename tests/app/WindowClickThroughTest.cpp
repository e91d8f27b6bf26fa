#include "ApplicationFixture.h"
#include "MainWindowOnScreen.h"

#include "AppConstants.h"
#include "look/Palette.h"
#include "pages/GUI_IconLoader.h"
#include "pages/GUI_ProductCard.h"

#include <PictureDecoder.h>
#include <Product.h>
#include <StateDisplay.h>
#include <platform/BrowserLauncher.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using halvane::test::ApplicationE2E;
using halvane::test::MainWindowOnScreen;
using halvane::test::Probe;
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

    /** Waits for the main window, and for the first family's page, Brennet's, chosen in it. */
    void waitForBrennetsPage (MainWindowOnScreen& window)
    {
        ASSERT_TRUE (waitFor ([&]
                              { return window.find (getMainWindowTitle()); },
                              10000))
            << "no main window";

        // The families come with the catalogue, in the order of their names; the first is shown.
        ASSERT_TRUE (waitFor ([&]
                              { return window.shows ({ { "Brennet chosen", layout::inEntry (brennet), chosen } }); },
                              10000))
            << window.seen << readLog();
    }

    const juce::File xdotool = Sorvan::platform::findProgramOnPath ("xdotool");
    const juce::Colour chosen = Palette::buttonSelected;
    const juce::Rectangle<int> brennet = layout::familyEntry (0), mirava = layout::familyEntry (1);
};

/** The picture decoders of a process group: processes of it whose name begins as theirs. */
std::vector<pid_t> pictureDecodersInGroup (pid_t group)
{
    std::vector<pid_t> found;
    const auto name = juce::String (Sorvan::pictureDecoderName).substring (0, 15);

    for (const auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
    {
        // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields after it are
        // read from its last parenthesis.
        const auto stat = process.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 2 && fields[2].getIntValue() == group && stat.fromFirstOccurrenceOf ("(", false, false).startsWith (name))
            found.push_back ((pid_t) process.getFileName().getIntValue());
    }

    return found;
}

/** Whether every picture decoder of the group waits for its next picture. */
bool decodersIdle (pid_t group)
{
    for (const auto decoder : pictureDecodersInGroup (group))
    {
        const auto stat = juce::File ("/proc/" + juce::String (decoder) + "/stat").loadFileAsString();

        if (! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("S"))
            return false;
    }

    return true;
}

/** Stops every picture decoder of a process group, and those it starts meanwhile, from the first
    one seen and for the given time, as a machine that runs none of them for a while would; then
    lets them all go on. */
class StalledPictureDecoders
{
public:
    StalledPictureDecoders (pid_t group, std::chrono::milliseconds stall)
        : worker ([this, group, stall]
                  { run (group, stall); })
    {
    }

    ~StalledPictureDecoders()
    {
        quit = true;
        worker.join();
    }

    bool isOver() const noexcept { return over; }

private:
    void run (pid_t group, std::chrono::milliseconds stall)
    {
        std::optional<std::chrono::steady_clock::time_point> end;

        while (! quit && (! end.has_value() || std::chrono::steady_clock::now() < *end))
        {
            for (const auto decoder : pictureDecodersInGroup (group))
            {
                ::kill (decoder, SIGSTOP);

                if (! end.has_value())
                    end = std::chrono::steady_clock::now() + stall;
            }

            // A decoder takes far longer than this to be ready for its first picture.
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        for (const auto decoder : pictureDecodersInGroup (group))
            ::kill (decoder, SIGCONT);

        over = true;
    }

    std::atomic<bool> quit { false }, over { false };
    std::thread worker;
};

/** A picture of one colour, as PNG bytes. */
juce::MemoryBlock pictureOf (juce::Colour colour, int width, int height)
{
    juce::Image picture (juce::Image::RGB, width, height, false);
    picture.clear (picture.getBounds(), colour);
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat().writeImageToStream (picture, bytes);
    return bytes.getMemoryBlock();
}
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
    ASSERT_NO_FATAL_FAILURE (waitForBrennetsPage (window));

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

// The picture decoders stand still for twelve seconds while the account signs in, as on a machine
// too busy to run them: the pictures they were given up for are read again when next shown. After
// a page switch, away and back, every picture of the page, its header's screenshot and the avatar
// are drawn, and those of the other page too.
TEST_F (ClickThroughE2E, PicturesRefusedWhileTheDecodersStoodStillAreDrawnWhenShownAgain)
{
    // Brennet, shown first, has a screenshot and two expansions with pictures; Mirava one of each.
    const auto picture = [] (const char* key, const char* name)
    { return juce::String ("{ \"key\": \"") + key + "\", \"name\": \"" + name + "\", \"stamp\": 1767225600 }"; };
    const auto product = [&] (int id, const char* name, const char* key, const char* pictureName, const char* requirements)
    {
        return "{ \"id\": " + juce::String (id) + ", \"name\": \"" + name + "\", \"version\": \"1.0.0\", \"lastModification\": \"2026-08-20 12:00:00\", "
               + requirements + "\"pictures\": [ " + picture (key, pictureName) + " ], \"files\": [ { \"name\": \"$" + juce::String (name).toLowerCase().upToFirstOccurrenceOf ("_", false, false)
               + "$/" + name + ".mvs\", \"size\": 1024, \"seed\": " + juce::String (id) + " } ] }";
    };
    ASSERT_TRUE (server().setCatalogue (R"({"families": [
        { "key": "BRENNET", "name": "Brennet", "categories": {
            "main": [ )" + product (2001, "Brennet", "HALVANE_SCREENSHOT", "stall-brennet.png", "")
                                        + R"( ],
            "exp": [ )" + product (2002, "Brennet_Ash", "LOGO", "stall-ash.png", "\"requirements\": [2001], \"parents\": [2001], ")
                                        + ", " + product (2003, "Brennet_Birch", "LOGO", "stall-birch.png", "\"requirements\": [2001], \"parents\": [2001], ") + R"( ] } },
        { "key": "MIRAVA", "name": "Mirava", "categories": {
            "main": [ )" + product (1001, "Mirava", "HALVANE_SCREENSHOT", "stall-mirava.png", "")
                                        + R"( ],
            "exp": [ )" + product (1002, "Mirava_Dusk", "LOGO", "stall-dusk.png", "\"requirements\": [1001], \"parents\": [1001], ")
                                        + R"( ] } } ]})"));

    const juce::Colour screenshotColour (200, 60, 60), cardColour (60, 200, 90);

    for (const auto& [path, colour, width] : { std::tuple { "/images/2001_stall-brennet_1767225600.png", screenshotColour, 64 },
                                               std::tuple { "/images/2002_stall-ash_1767225600.png", cardColour, 32 },
                                               std::tuple { "/images/2003_stall-birch_1767225600.png", cardColour, 32 },
                                               std::tuple { "/images/1001_stall-mirava_1767225600.png", screenshotColour, 64 },
                                               std::tuple { "/images/1002_stall-dusk_1767225600.png", cardColour, 32 } })
        ASSERT_TRUE (server().putStatic (path, pictureOf (colour, width, 32)));

    // A card shows the grey copy of a product that is not on disk.
    GUI_IconLoader::IconSet cardSet;
    juce::Image card (juce::Image::RGB, 125, 125, false);
    card.clear (card.getBounds(), cardColour);
    ASSERT_TRUE (GUI_IconLoader::makeIconSet (card, cardSet, nullptr));
    const auto greyCard = cardSet.grey.getPixelAt (62, 62);

    Program app ({ "--username", "ada@example.com" }, root.getChildFile ("app.err"));
    ASSERT_GT (app.pid, 0);
    // Longer than the 10 s a starting decoder is given on the clock: a stall of exactly that
    // would race it, and those started at the sign-in are to be given up for the clock alone.
    std::optional<StalledPictureDecoders> stalled (std::in_place, app.pid, std::chrono::seconds (12));

    MainWindowOnScreen window (xdotool);
    ASSERT_NO_FATAL_FAILURE (waitForBrennetsPage (window));

    // While the decoders stand still the avatar shows only its ring: what lies under its picture.
    const auto avatarPoint = layout::avatarPicture (window.getMainWidth());
    const auto underAvatar = window.colourAt (avatarPoint);
    ASSERT_TRUE (underAvatar.has_value());
    ASSERT_FALSE (stalled->isOver()) << "the sign-in took longer than the stall";

    // The program's avatar: a pixel of green at half opacity.
    const auto avatarColour = underAvatar->overlaidWith (juce::Colour (0, 255, 0).withAlpha ((juce::uint8) 127));

    ASSERT_TRUE (waitFor ([&]
                          { return stalled->isOver(); },
                          30000));
    stalled.reset();

    // Given up for the clock: a picture of each kind on Brennet's page, and the avatar.
    const auto givenUpForTheClock = [this] (const char* name)
    {
        for (const auto& line : juce::StringArray::fromLines (readLog()))
            if (line.contains ("Picture not shown") && line.contains ("progress") && line.contains (name))
                return true;

        return false;
    };
    EXPECT_TRUE (waitFor ([&]
                          { return givenUpForTheClock ("avatar.png") && givenUpForTheClock ("stall-brennet.png") && (givenUpForTheClock ("stall-ash.png") || givenUpForTheClock ("stall-birch.png")); },
                          30000))
        << readLog();

    // Nothing is under way any more (twice in a row: the pictures of a page are read one after
    // another), so every refusal is in before the page is switched.
    ASSERT_TRUE (waitFor ([&]
                          { return decodersIdle (app.pid) && (std::this_thread::sleep_for (std::chrono::milliseconds (200)), decodersIdle (app.pid)); },
                          30000));

    const std::initializer_list<Probe> everyPicture = {
        { "Brennet's screenshot", layout::pluginHeaderScreenshot, screenshotColour },
        { "Ash's picture", layout::onPicture (layout::firstFamilyCard), greyCard },
        { "Birch's picture", layout::onPicture (layout::firstFamilyCard + juce::Point<int> (GUI_ProductCard::cardWidth + 35, 0)), greyCard },
        { "the avatar", avatarPoint, avatarColour, 4 },
    };

    // One page switch away, and back.
    window.click (mirava.getCentre());
    ASSERT_TRUE (waitFor ([&]
                          { return window.shows ({ { "Mirava chosen", layout::inEntry (mirava), chosen },
                                                   { "Mirava's screenshot", layout::pluginHeaderScreenshot, screenshotColour },
                                                   { "Dusk's picture", layout::onPicture (layout::firstFamilyCard), greyCard },
                                                   { "the avatar", avatarPoint, avatarColour, 4 } }); },
                          20000))
        << window.seen << readLog();

    window.click (brennet.getCentre());
    EXPECT_TRUE (waitFor ([&]
                          { return window.shows (everyPicture); },
                          20000))
        << window.seen << readLog();

    app.signal (SIGTERM);
    EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0));
}
