/*
 * Tests two static helpers of the main window. choosePlacement turns a saved placement string and
 * the displays' user areas into the window's bounds. migrateUserContent copies files out of
 * account folders into the folder that holds them. The placement cases run through one table, each
 * under SCOPED_TRACE so a failure names its case. The migration fixture builds files with chosen
 * modification times in a fresh temporary folder, then reads the log's entries to see which copies
 * were made, skipped or failed.
 */
#include "MainWindow.h"

#include <Logging.h>

#include <gtest/gtest.h>

using MainWindow = HalvaneApplication::MainWindow;

namespace
{
// One row of the table: the saved string, user areas and primary area given to choosePlacement,
// and the bounds and flags it must return.
struct PlacementCase
{
    const char* name;
    juce::String saved;
    juce::Array<juce::Rectangle<int>> userAreas;
    // Empty when there is no display at all, as in the last row.
    std::optional<juce::Rectangle<int>> primary;
    juce::Rectangle<int> expectedBounds;
    // True only when the saved bounds are used; every fallback row expects false.
    bool restoreSaved;
    bool fullScreen;
};

const juce::Rectangle<int> primaryArea (0, 0, 1920, 1040);
const juce::Rectangle<int> secondArea (1920, 0, 1280, 1024);
// The fallback is 1113 x 936 centred on the primary area's centre (960, 520), which puts its top
// left at (404, 52) since 1113 / 2 rounds down to 556.
const juce::Rectangle<int> centredOnPrimary = juce::Rectangle<int> (1113, 936).withCentre (primaryArea.getCentre());
} // namespace

TEST (MainWindowPlacement, SavedPlaceOnlyWhenItLiesWhollyOnADisplay)
{
    // A saved place is kept only when it lies wholly in one user area. "1000 50 1113 900" ends at
    // x = 2113, past the primary's 1920. "1500 10 1113 900" crosses the boundary at 1920 between
    // the two areas. Both of these fall back, as do strings that are empty, too short, not all
    // numbers, or with an empty size.
    const PlacementCase cases[] = {
        { "inside the primary display", "100 50 1200 900", { primaryArea }, primaryArea, { 100, 50, 1200, 900 }, true, false },
        { "with the framework's frame part", "100 50 1200 900 frame 0 0 0 0", { primaryArea }, primaryArea, { 100, 50, 1200, 900 }, true, false },
        { "on the second display", "2000 10 1150 1000", { primaryArea, secondArea }, primaryArea, { 2000, 10, 1150, 1000 }, true, false },
        { "full screen", "fs 0 0 1920 1040", { primaryArea }, primaryArea, { 0, 0, 1920, 1040 }, true, true },
        { "second display gone", "2000 10 1150 1000", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "partly off the display", "1000 50 1113 900", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "across two displays", "1500 10 1113 900", { primaryArea, secondArea }, primaryArea, centredOnPrimary, false, false },
        { "nothing saved", "", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "unparsable", "left top wide high", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "too few numbers", "100 50 1200", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "empty size", "100 50 0 900", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "numbers with junk", "100 50 1200x 900", { primaryArea }, primaryArea, centredOnPrimary, false, false },
        { "small user area keeps the minimum height", "", { juce::Rectangle<int> (0, 0, 1280, 500) }, juce::Rectangle<int> (0, 0, 1280, 500), juce::Rectangle<int> (1113, 600).withCentre ({ 640, 250 }), false, false },
        { "no display at all", "100 50 1200 900", {}, std::nullopt, { 0, 0, 1113, 972 }, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The last argument, 1113, is the width every fallback row expects.
        const auto placement = MainWindow::choosePlacement (c.saved, c.userAreas, c.primary, 1113);
        EXPECT_EQ (placement.bounds, c.expectedBounds);
        EXPECT_EQ (placement.restoreSaved, c.restoreSaved);
        EXPECT_EQ (placement.fullScreen, c.fullScreen);
    }
}

namespace
{
class MigrationTest : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    // Creates the parent folders and writes the text before setting the modification time; the
    // time must come last, since writing the file would change it.
    juce::File write (const juce::String& path, const juce::String& text, juce::Time modified)
    {
        const auto file = folder.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        file.setLastModificationTime (modified);
        return file;
    }

    // Searches every log entry for this exact text at the given level.
    static bool logged (const juce::String& text, Sorvan::LogLevel level)
    {
        for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
            if (entry.text == text && entry.level == level)
                return true;

        return false;
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("appdata", {});
    // The account folder's name has 32 characters; the rows below use names one shorter and one
    // longer, which must not count as account folders.
    const juce::String account = "0123456789abcdef0123456789abcdef";
    const juce::Time earlier = juce::Time (2024, 0, 1, 0, 0);
    const juce::Time later = juce::Time (2025, 0, 1, 0, 0);
};
} // namespace

TEST_F (MigrationTest, CopiesNewerFilesOfAccountFoldersOnly)
{
    const auto fresh = write (account + "/presets/a.txt", "fresh", later);
    const auto stale = write (account + "/b.txt", "stale", earlier);
    // This destination is newer than the account's b.txt, so it must stay. c.txt below is the
    // opposite case, where the older destination gets replaced.
    write ("b.txt", "kept", later);
    const auto replaced = write (account + "/c.txt", "newer", later);
    write ("c.txt", "older", earlier);
    // Names of 31 and 33 characters: their files must not be copied up.
    write ("0123456789abcdef0123456789abcde/short.txt", "x", later);
    write ("0123456789abcdef0123456789abcdef0/long.txt", "x", later);
    // A file where the copy needs a folder.
    write ("blocked", "a file", later);
    // Copying needs a folder "blocked" where a file of that name already stands, so this copy
    // fails and must be logged as an error.
    const auto blocked = write (account + "/blocked/d.txt", "d", later);

    // Copies land at the same relative path inside the given folder, so presets/a.txt ends up at
    // folder/presets/a.txt.
    MainWindow::migrateUserContent (folder);

    EXPECT_EQ (folder.getChildFile ("presets/a.txt").loadFileAsString(), "fresh");
    EXPECT_TRUE (logged ("Copy " + fresh.getFullPathName() + " to " + folder.getChildFile ("presets/a.txt").getFullPathName(), Sorvan::LogLevel::info));

    EXPECT_EQ (folder.getChildFile ("b.txt").loadFileAsString(), "kept");
    EXPECT_TRUE (logged ("No need to copy " + stale.getFullPathName() + " to " + folder.getChildFile ("b.txt").getFullPathName(), Sorvan::LogLevel::info));

    EXPECT_EQ (folder.getChildFile ("c.txt").loadFileAsString(), "newer");
    EXPECT_TRUE (logged ("Copy " + replaced.getFullPathName() + " to " + folder.getChildFile ("c.txt").getFullPathName(), Sorvan::LogLevel::info));

    EXPECT_FALSE (folder.getChildFile ("short.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("long.txt").exists());

    EXPECT_TRUE (logged ("Copy failed " + blocked.getFullPathName() + " to " + folder.getChildFile ("blocked/d.txt").getFullPathName(), Sorvan::LogLevel::error));

    // The account folder stays.
    EXPECT_TRUE (fresh.existsAsFile());
}
