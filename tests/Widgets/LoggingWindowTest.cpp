/*
 * Unit and GUI tests for the logging window. The pure functions are table-driven: bounds choice
 * from a saved position string, row colours and row text. The GUI tests run under the fixture,
 * which gives each test a private home directory holding the window's JSON state file. They open
 * the logger's single window through the host and reach its buttons and list by searching the
 * component tree. Many tests delete the logger instance between cases, because a fresh instance
 * rereads the state file and writes it back on destruction.
 */
#include <GetLogWindow.h>
#include <LoggingWindow.h>
#include <LoggingWindowHost.h>

#include <Logging.h>
#include <LookAndFeel.h>

#include <MessagePump.h>
#include <PrivateHome.h>
#include <ScreenPixels.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;
using Sorvan::Logging;
using Sorvan::LoggingWindow;
using Sorvan::LogLevel;

using Rect = juce::Rectangle<int>;

//==============================================================================
TEST (LoggingWindowBounds, SavedRectangleIsCheckedAgainstTheDisplays)
{
    // Displays used in the cases: belowTaskBar starts at y 30, and rightOfWide sits directly right
    // of wide, so the two form one wide desktop.
    const Rect wide { 0, 0, 1920, 1080 };
    const Rect belowTaskBar { 0, 30, 1024, 700 };
    const Rect rightOfWide { 1920, 0, 1280, 1024 };

    // Each case lists the saved text, the desktop scale, the display user areas and the optional
    // primary area, plus the rectangle chooseBounds should return.
    const struct
    {
        const char* what;
        const char* windowPos;
        float scale;
        juce::Array<Rect> areas;
        std::optional<Rect> primary;
        Rect expected;
    } cases[] = {
        { "saved rectangle inside", "10 20 700 900", 1.0f, { wide }, wide, { 10, 20, 700, 900 } },
        { "full-screen marker dropped", "fs 10 20 700 900", 1.0f, { wide }, wide, { 10, 20, 700, 900 } },
        { "blanks, tabs and line breaks", "  10\t20 \r\n 700   900  ", 1.0f, { wide }, wide, { 10, 20, 700, 900 } },
        { "extra tokens ignored", "10 20 700 900 frame 30 1 1 1", 1.0f, { wide }, wide, { 10, 20, 700, 900 } },
        { "edges may touch", "0 0 1920 1080", 1.0f, { wide }, wide, { 0, 0, 1920, 1080 } },
        { "too narrow gives the default", "10 20 150 900", 1.0f, { wide }, wide, { 100, 100, 600, 800 } },
        { "too low gives the default", "10 20 700 199", 1.0f, { wide }, wide, { 100, 100, 600, 800 } },
        { "exactly 200 is enough", "10 20 200 200", 1.0f, { wide }, wide, { 10, 20, 200, 200 } },
        { "missing text gives the default", "", 1.0f, { wide }, wide, { 100, 100, 600, 800 } },
        { "missing size gives the default", "10 20", 1.0f, { wide }, wide, { 100, 100, 600, 800 } },
        { "garbage gives the default", "left top wide high", 1.0f, { wide }, wide, { 100, 100, 600, 800 } },
        { "inside the second display", "2000 100 700 900", 1.0f, { wide, rightOfWide }, wide, { 2000, 100, 700, 900 } },
        { "across two displays is moved", "1800 100 700 900", 1.0f, { wide, rightOfWide }, wide, { 100, 100, 600, 800 } },
        { "off-screen goes to the primary's origin", "5000 20 700 600", 1.0f, { belowTaskBar }, belowTaskBar, { 100, 130, 600, 800 } },
        { "default too tall goes to the primary's origin", "", 1.0f, { belowTaskBar }, belowTaskBar, { 100, 130, 600, 800 } },
        { "areas are divided by the scale", "10 20 700 900", 2.0f, { wide }, wide, { 100, 100, 600, 800 } },
        { "scaled origin is rounded down", "5000 0 300 300", 2.0f, { Rect { 0, 31, 1920, 1080 } }, Rect { 0, 31, 1920, 1080 }, { 100, 115, 600, 800 } },
        { "fits the scaled area", "10 20 300 400", 2.0f, { wide }, wide, { 10, 20, 300, 400 } },
        { "no primary display keeps the rectangle", "5000 20 700 600", 1.0f, {}, std::nullopt, { 5000, 20, 700, 600 } },
    };

    // SCOPED_TRACE labels any failure with the case's name. In the "scaled origin is rounded down"
    // case, y 31 halved is 15.5, which gives 15, so the default 100 becomes 115. With an unscaled
    // primary at y 30, the default lands at 100, 130.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (LoggingWindow::chooseBounds (c.windowPos, c.scale, c.areas, c.primary), c.expected);
    }
}

TEST (LoggingWindowRows, ColoursAndTextFollowTheLevel)
{
    // Levels 7 and -1 lie outside the named levels; the table expects them to look like level 1.
    const struct
    {
        int level;
        juce::uint32 marker, text;
    } cases[] = {
        { 0, 0xffebfd5a, 0xff000000 },
        { 1, 0x00000000, 0xffffffff },
        { 2, 0xff43a047, 0xffffffff },
        { 3, 0xffecbf54, 0xff000000 },
        { 4, 0xfffc5454, 0xff000000 },
        { 7, 0x00000000, 0xffffffff },
        { -1, 0x00000000, 0xffffffff },
    };

    // A fully transparent marker counts as "no marker" whatever its RGB bits, hence the alpha
    // check before comparing ARGB.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        const auto colours = LoggingWindow::getRowColours ((LogLevel) c.level);
        EXPECT_EQ (colours.marker.getAlpha() == 0 ? 0u : colours.marker.getARGB(), c.marker);
        EXPECT_EQ (colours.text.getARGB(), c.text);
    }

    // The tag is not shown: time of day, " - ", the text.
    const Logging::Entry entry { juce::Time::currentTimeMillis() / 1000, "Disk full", LogLevel::error };
    // The row is built from the entry's seconds, so the expectation uses the same formatter rather
    // than a literal time.
    EXPECT_EQ (LoggingWindow::getRowText (entry), Logging::formatTimeOfDay (entry.seconds) + " - Disk full");
}

//==============================================================================
juce::String fileBytes (const juce::File& file)
{
    // Loads the raw bytes and decodes them as UTF-8 so line endings and any leading bytes are
    // compared exactly as written.
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

// True when every line feed is preceded by a carriage return. A line feed at index 0 fails, and
// lone carriage returns are allowed. Text without any line feed also passes, so callers check
// separately that a CRLF exists.
bool hasOnlyCrLfLineEnds (const juce::String& text)
{
    for (int i = text.indexOfChar ('\n'); i >= 0; i = text.indexOfChar (i + 1, '\n'))
        if (i == 0 || text[i - 1] != '\r')
            return false;

    return true;
}

// Depth-first, pre-order search below parent (the parent itself is not tested). It returns the
// first child of the given type for which matches holds; a null matches accepts any child of that
// type.
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches = nullptr)
{
    for (auto* child : parent.getChildren())
    {
        // A match on this child wins before its own descendants and later siblings are searched.
        if (auto* typed = dynamic_cast<ComponentType*> (child); typed != nullptr && (matches == nullptr || matches (*typed)))
            return typed;

        if (auto* found = findChild<ComponentType> (*child, matches))
            return found;
    }

    return nullptr;
}

juce::TextButton& buttonOf (LoggingWindow& window, const juce::String& text)
{
    // Buttons are found by their caption, so renaming a caption breaks these lookups.
    auto* button = findChild<juce::TextButton> (window, [&text] (juce::TextButton& b)
                                                { return b.getButtonText() == text; });

    // Throwing instead of returning null turns a missing button into a test failure with a
    // readable message rather than a crash.
    if (button == nullptr)
        throw std::runtime_error ("no button " + text.toStdString());

    return *button;
}

juce::ListBoxModel& modelOf (LoggingWindow& window)
{
    // Uses the first ListBox found, which is the window's only list in these tests.
    auto* list = findChild<juce::ListBox> (window);

    if (list == nullptr || list->getListBoxModel() == nullptr)
        throw std::runtime_error ("no list");

    return *list->getListBoxModel();
}

juce::StringArray rowNames (LoggingWindow& window)
{
    auto& model = modelOf (window);
    juce::StringArray names;

    // Collects the text the model reports for each row, in display order, for whole-list
    // comparisons.
    for (int i = 0; i < model.getNumRows(); ++i)
        names.add (model.getNameForRow (i));

    return names;
}

/** A fresh home and a fresh logger for every test; the logger goes, with its window, at the end. */
class LoggingWindowGui : public ::testing::Test
{
protected:
    // Deleting any existing logger first means the instance created later reads this test's state
    // file, not one from an earlier test.
    void SetUp() override
    {
        Logging::deleteInstance();
        stateFile = home.getHome().getChildFile (".config/Sorvan/logging_window_halvane_widgets_tests.json");
        // The folder is made up front so tests can write the state file directly; one test removes
        // it again on purpose.
        stateFile.getParentDirectory().createDirectory();
    }

    void TearDown() override { Logging::deleteInstance(); }

    LoggingWindow& openWindow (const LoggingWindow::Options& options = {})
    {
        // Creates the logger and its window on first use. Later calls return the same window, as
        // the close-button test checks.
        return Sorvan::LoggingWindowHost::getWindowOf (*Logging::getInstance(), options);
    }

    static juce::String rowText (const juce::String& text)
    {
        // The first entry with matching text is formatted. When nothing matches, a marker string
        // is returned so a comparison fails visibly instead of matching an empty name.
        for (const auto& entry : Logging::getInstance()->getEntries())
            if (entry.text == text)
                return LoggingWindow::getRowText (entry);

        return "<not logged: " + text + ">";
    }

    halvane::test::PrivateHome home;
    juce::File stateFile;
};

TEST_F (LoggingWindowGui, OpensWhereTheStateFileSaysAndReadsTheLevel)
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    const auto area = primary->userArea;

    // The saved rectangle must fit inside the user area at offset 10, 20, which needs at least 710
    // by 920.
    if (area.getWidth() < 710 || area.getHeight() < 920)
        GTEST_SKIP() << "display too small: " << area.toString();

    const auto x = area.getX() + 10, y = area.getY() + 20;
    // Joins any mix of numbers into the space-separated form the window_pos property uses.
    const auto text = [] (auto... values)
    { return juce::StringArray { juce::String (values)... }.joinIntoString (" "); };

    // Each case is raw state-file text, the bounds expected on opening and the level the logger
    // should read. A level of 0 is what missing or unreadable data yields.
    const struct
    {
        const char* what;
        juce::String state;
        Rect expected;
        int level;
    } cases[] = {
        { "full-screen state opens normally", "{ \"/window_pos\": \"fs " + text (x, y, 700, 900) + "\", \"/log_level\": 3 }", { x, y, 700, 900 }, 3 },
        { "too narrow opens at the default", "{ \"/window_pos\": \"" + text (x, y, 150, 900) + "\" }", { 100, 100, 600, 800 }, 0 },
        { "broken file opens at the default", "{ \"/window_pos\": \"10 20 700", { 100, 100, 600, 800 }, 0 },
        { "not an object", "[ \"10 20 700 900\" ]", { 100, 100, 600, 800 }, 0 },
        { "level as text", "{ \"/log_level\": \"4\" }", { 100, 100, 600, 800 }, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The file is rewritten before each case; the deleteInstance at the loop's end forces the
        // next openWindow to read it again.
        ASSERT_TRUE (stateFile.replaceWithText (c.state));

        auto& window = openWindow();
        EXPECT_EQ (window.getBounds(), c.expected);
        // Opening never shows the window, and a saved full-screen marker does not make it full
        // screen.
        EXPECT_FALSE (window.isVisible());
        EXPECT_FALSE (window.isFullScreen());
        EXPECT_EQ (Logging::getInstance()->windowLevel, c.level);

        Logging::deleteInstance();
    }

    // No state file at all.
    stateFile.deleteFile();
    EXPECT_EQ (openWindow().getBounds(), Rect (100, 100, 600, 800));
    EXPECT_EQ (Logging::getInstance()->windowLevel, 0);
}

TEST_F (LoggingWindowGui, ListsEntriesFromTheStateFilesLevelOn)
{
    const struct
    {
        int level;
        juce::StringArray listed;
    } cases[] = {
        { 0, { "debug", "standard", "info", "warning", "error", "odd" } },
        { 3, { "warning", "error", "odd" } },
        { 5, { "odd" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        ASSERT_TRUE (stateFile.replaceWithText ("{ \"/log_level\": " + juce::String (c.level) + " }"));

        // Entries are logged before the window opens, so the list is built from the logger's
        // existing entries filtered by the level read from the file. Level 5 keeps only the entry
        // at level 7.
        const std::pair<const char*, int> logged[] = { { "debug", 0 }, { "standard", 1 }, { "info", 2 }, { "warning", 3 }, { "error", 4 }, { "odd", 7 } };

        for (const auto& [text, level] : logged)
            Logging::logMessage (text, (LogLevel) level);

        auto& window = openWindow();
        juce::StringArray expected;

        for (const auto& text : c.listed)
            expected.add (rowText (text));

        EXPECT_EQ (rowNames (window), expected);
        // Row indexes past the end and below zero give an empty name instead of failing.
        EXPECT_EQ (modelOf (window).getNameForRow (c.listed.size()), "");
        EXPECT_EQ (modelOf (window).getNameForRow (-1), "");

        Logging::deleteInstance();
    }
}

TEST_F (LoggingWindowGui, NewEntriesArriveWithTheLoggersUpdate)
{
    auto& window = openWindow();
    // A fresh logger starts with no entries, so the list is empty.
    EXPECT_EQ (modelOf (window).getNumRows(), 0);

    // From another thread too: the logger refreshes the window on the message thread.
    std::thread worker ([]
                        { Logging::logMessage ("from a worker", LogLevel::warning); });
    // The worker is joined before the second message, so "from a worker" is logged first and rows
    // appear in that order.
    worker.join();
    Logging::logMessage ("from here", LogLevel::info);

    // Rows arrive asynchronously, so the test pumps messages until both are listed instead of
    // checking at once.
    ASSERT_TRUE (pumpMessagesUntil ([&window]
                                    { return modelOf (window).getNumRows() == 2; }));
    EXPECT_EQ (rowNames (window), juce::StringArray (rowText ("from a worker"), rowText ("from here")));
}

TEST_F (LoggingWindowGui, ClearHidesOlderEntriesButKeepsTheClicksSecond)
{
    Logging::logMessage ("before", LogLevel::info);
    auto& window = openWindow();

    const auto nowSeconds = []
    { return juce::Time::currentTimeMillis() / 1000; };
    // Stays empty until an attempt logs and clears within one wall-clock second.
    juce::String sameSecond;

    // The line and the click must fall into one second: start just after a second begins, and
    // try again in the rare case that a second boundary still fell between them.
    for (int attempt = 0; attempt < 3 && sameSecond.isEmpty(); ++attempt)
    {
        // Busy-waits in 2 ms steps until a new second starts, leaving almost the whole second for
        // the log and the click.
        for (const auto start = nowSeconds(); nowSeconds() == start;)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        const auto second = nowSeconds();
        const auto text = "same second " + juce::String (attempt);
        Logging::logMessage (text, LogLevel::info);
        // Clear hides entries from before the second of the click; a line logged in that same
        // second stays listed.
        buttonOf (window, "Clear").onClick();

        if (nowSeconds() == second)
            sameSecond = text;
    }

    // Three attempts make a boundary falling between the log and the click in every one
    // practically impossible.
    ASSERT_TRUE (sameSecond.isNotEmpty());
    EXPECT_EQ (rowNames (window), juce::StringArray (rowText (sameSecond)));

    // Later refreshes keep the older lines hidden.
    Logging::logMessage ("after", LogLevel::error);
    ASSERT_TRUE (pumpMessagesUntil ([&window]
                                    { return modelOf (window).getNumRows() == 2; }));
    // An explicit refresh checks that re-reading the entries still applies the clear point.
    window.refresh();
    EXPECT_EQ (rowNames (window), juce::StringArray (rowText (sameSecond), rowText ("after")));

    // The logger keeps them all: "before", every attempt and "after".
    EXPECT_EQ (Logging::getInstance()->getEntries().getFirst().text, "before");
}

TEST_F (LoggingWindowGui, WindowNeverShownLeavesTheStateFileByteIdentical)
{
    // Bare line feeds and odd spacing: any rewrite would change the bytes.
    const juce::String original = "{\"/log_level\":1,   \"other\": [1, 2],\n\"/window_pos\": \"10 20 150 900\"}";
    // Written with no unicode conversion, no header bytes and a null line-end argument, so the
    // bare line feeds stay as given and the exact bytes can be compared later.
    ASSERT_TRUE (stateFile.replaceWithText (original, false, false, nullptr));
    const auto modified = stateFile.getLastModificationTime();

    auto& window = openWindow();
    // Moving a window that was never shown must not cause the state to be saved.
    window.setBounds (300, 200, 500, 400);
    Logging::deleteInstance();

    EXPECT_EQ (fileBytes (stateFile), original);
    // Both the bytes and the modification time are compared, so even a rewrite with identical
    // content would fail.
    EXPECT_EQ (stateFile.getLastModificationTime(), modified);
}

TEST_F (LoggingWindowGui, ShownWindowSavesItsPositionAndKeepsTheOtherProperties)
{
    ASSERT_TRUE (stateFile.replaceWithText ("{\"/log_level\": 1, \"other\": [1, \"two\"], \"/window_pos\": \"1 2 3 4\"}"));

    {
        auto& window = openWindow();
        // Shown first, then moved; the pump lets the platform deliver the move before the window
        // closes.
        window.setVisible (true);
        window.setBounds (120, 130, 500, 400);
        pumpMessagesFor (100);
        window.closeButtonPressed();
        EXPECT_FALSE (window.isVisible());
        // Same address both times: closing only hides the window, so the host keeps it.
        EXPECT_EQ (&openWindow(), &window); // closing only hides it
    }

    // The bounds are read back from the window rather than the values passed to setBounds, since
    // the platform may shift the position; only the size is checked literally.
    const auto expectedBounds = openWindow().getBounds();
    // Destroying the logger is what writes the state file here.
    Logging::deleteInstance();

    const auto text = fileBytes (stateFile);
    EXPECT_TRUE (hasOnlyCrLfLineEnds (text)) << text;
    EXPECT_TRUE (text.contains ("\r\n")) << text;

    const auto state = juce::JSON::parse (text);
    ASSERT_TRUE (state.isObject()) << text;
    EXPECT_EQ ((int) state["/log_level"], 1);
    // The unrelated property must survive the rewrite; one-line JSON output gives the array in its
    // compact form.
    EXPECT_EQ (juce::JSON::toString (state["other"], true), "[1, \"two\"]");

    // Only the first four tokens are read, since the saved value may carry more tokens after the
    // rectangle.
    auto tokens = juce::StringArray::fromTokens (state["/window_pos"].toString(), false);
    ASSERT_GE (tokens.size(), 4) << text;
    EXPECT_EQ (Rect (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue()), expectedBounds);
    EXPECT_EQ (expectedBounds.getWidth(), 500);
    EXPECT_EQ (expectedBounds.getHeight(), 400);

    // The next window opens there.
    EXPECT_EQ (openWindow().getBounds(), expectedBounds);
}

TEST_F (LoggingWindowGui, ShownWindowMakesAMissingStateFile)
{
    // Not even its folder exists yet.
    stateFile.getParentDirectory().deleteRecursively();

    auto& window = openWindow();
    window.setVisible (true);
    window.setBounds (150, 160, 400, 300);
    pumpMessagesFor (50);
    Logging::deleteInstance();

    // The folder and the file are both created. The new object holds only the window position,
    // because no level was ever saved.
    const auto state = juce::JSON::parse (stateFile);
    ASSERT_TRUE (state.isObject());
    EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 1);
    // startsWith allows extra tokens after the rectangle in the saved value.
    EXPECT_TRUE (state["/window_pos"].toString().startsWith ("150 160 400 300"));
}

TEST_F (LoggingWindowGui, SaveToDesktopWritesTheSupportInformationWithCrLf)
{
    const auto homeFolder = home.getHome();
    const auto desktop = homeFolder.getChildFile ("Desktop");

    // The cases run in order on one shared home and each builds on the previous case's changes.
    // The fourth replaces the Desktop folder with a plain file so it cannot be made. The fifth
    // removes that file and names a different desktop folder in the user-dirs file.
    const struct
    {
        const char* what;
        std::function<void()> prepare;
        const char* windowName;
        juce::File expected;
    } cases[] = {
        { "desktop missing: it is made", [] {}, "Sorvan Halvane logging window", desktop.getChildFile ("Sorvan Halvane Support Info.txt") },
        { "old file replaced", [&]
          { desktop.getChildFile ("Sorvan Halvane Support Info.txt").replaceWithText (juce::String::repeatedString ("old ", 100000)); },
          "Sorvan Halvane logging window",
          desktop.getChildFile ("Sorvan Halvane Support Info.txt") },
        { "name without the words", [] {}, "Halvane log", desktop.getChildFile ("Halvane log.txt") },
        { "desktop cannot be made: home", [&]
          { desktop.deleteRecursively(); desktop.replaceWithText ("a file"); },
          "Sorvan Halvane logging window",
          homeFolder.getChildFile ("Sorvan Halvane Support Info.txt") },
        { "desktop named in user-dirs.dirs", [&]
          {
        // Removes the plain file left by the previous case so the folder named in user-dirs.dirs
        // is used instead.
        desktop.deleteFile();
        homeFolder.getChildFile ("Schreibtisch").createDirectory();
        homeFolder.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
         },
          "Sorvan Halvane logging window",
          homeFolder.getChildFile ("Schreibtisch/Sorvan Halvane Support Info.txt") },
    };

    auto& window = openWindow();
    // The creator text heads the support file and the messages feed its log section; both are set
    // once for all cases.
    Logging::getInstance()->creator = "Sorvan Halvane 3.1.6";
    // Embedded breaks test line-end handling: a bare line feed, a CRLF and a lone carriage return.
    Logging::logMessage ("two\nlines", LogLevel::info);
    Logging::logMessage ("three\r\nmore\rlines", LogLevel::warning);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.prepare();
        window.setName (c.windowName);
        // onClick is called directly, so the save runs synchronously and the file can be checked
        // right away.
        buttonOf (window, "Save to Desktop").onClick();

        ASSERT_TRUE (c.expected.existsAsFile());
        const auto text = fileBytes (c.expected);
        // The header fields are padded so values start in one column.
        EXPECT_TRUE (text.startsWith ("Creator:   Sorvan Halvane 3.1.6\r\nLocation:  ")) << text.substring (0, 80);
        EXPECT_TRUE (hasOnlyCrLfLineEnds (text));
        // A bare line feed inside a message becomes CRLF; an existing CRLF is not doubled, and the
        // lone carriage return is kept.
        EXPECT_TRUE (text.contains (" - two\r\nlines\r\n"));
        EXPECT_TRUE (text.contains (" - three\r\nmore\rlines\r\n"));
        // The old 400000-byte file must be replaced, not appended to.
        EXPECT_FALSE (text.contains ("old old"));
        EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));
        // Each case deletes its output so the next case checks only the file it writes.
        c.expected.deleteFile();
    }
}

TEST_F (LoggingWindowGui, SupportInformationNamesTheDisplays)
{
    openWindow();

    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    ASSERT_FALSE (displays.isEmpty());
    const auto& first = displays.getReference (0);
    // Physical size is the logical total area times the scale, rounded; for example 1920 by 1080
    // at scale 1.25 gives "2400 x 1350 @ 125%".
    const auto line = "Display:   " + juce::String (juce::roundToInt (first.totalArea.getWidth() * first.scale)) + " x "
                      + juce::String (juce::roundToInt (first.totalArea.getHeight() * first.scale)) + " @ "
                      + juce::String (juce::roundToInt (first.scale * 100.0)) + "%\r\n";

    EXPECT_TRUE (Logging::getInstance()->getSupportInfo().contains (line));
}

TEST_F (LoggingWindowGui, ButtonsSitInTheTopStripAndTheListFillsTheRest)
{
    auto& window = openWindow();
    window.setSize (600, 800);
    auto* content = window.getContentComponent();
    ASSERT_NE (content, nullptr);
    ASSERT_EQ (content->getWidth(), 600);

    // Clear sits 7 pixels in from the top-left corner; Save to Desktop ends at 600 - 123 + 116 =
    // 593, 7 pixels from the right edge.
    EXPECT_EQ (buttonOf (window, "Clear").getBounds(), Rect (7, 7, 56, 26));
    EXPECT_EQ (buttonOf (window, "Save to Desktop").getBounds(), Rect (600 - 123, 7, 116, 26));

    auto* list = findChild<juce::ListBox> (window);
    ASSERT_NE (list, nullptr);
    // The list starts below the 40-pixel strip, which is 7 + 26 + 7, and takes all remaining width
    // and height.
    EXPECT_EQ (list->getBounds(), Rect (0, 40, 600, content->getHeight() - 40));
    EXPECT_EQ (list->getRowHeight(), 22);
    EXPECT_EQ (list->getOutlineThickness(), 4);
    EXPECT_TRUE (list->isOpaque());

    for (const auto* text : { "Clear", "Save to Desktop" })
    {
        auto& button = buttonOf (window, text);
        EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffacbdd5));
        EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId), juce::Colour (0xffacbdd5));
    }
}

TEST_F (LoggingWindowGui, RowsPaintTheirLevelMarkerBehindTheText)
{
    // The font is passed through the options so the test can measure the row text with the same
    // font the model paints with.
    const juce::Font font (juce::FontOptions (17.6f));
    LoggingWindow::Options options;
    options.font = font;
    Logging::logMessage ("plain", LogLevel::standard);
    Logging::logMessage ("fine", LogLevel::info);
    Logging::logMessage ("broken", LogLevel::error);

    auto& model = modelOf (openWindow (options));
    ASSERT_EQ (model.getNumRows(), 3);

    const juce::Colour paper (0xff0000ff);
    const int width = 400, height = 22;

    const struct
    {
        int row;
        juce::uint32 marker;
    } cases[] = { { 0, 0 }, { 1, 0xff43a047 }, { 2, 0xfffc5454 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        // Each row is painted on a fresh image filled with an opaque colour that the marker
        // colours in the table do not use, so any uncovered pixel shows as paper.
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            g.fillAll (paper);
            model.paintListBoxItem (c.row, g, width, height, false);
        }

        // The marker is expected to end by the text width plus 8 pixels; the pixel 3 pixels beyond
        // that must still be paper.
        const auto markerEnd = juce::roundToInt (juce::GlyphArrangement::getStringWidth (font, model.getNameForRow (c.row)) + 8.0f);
        ASSERT_LT (markerEnd + 3, width);

        // Left of the text, inside the marker's height; the row's top line stays uncovered.
        EXPECT_EQ (image.getPixelAt (2, height / 2).getARGB(), c.marker == 0 ? paper.getARGB() : c.marker);
        // The top pixel row must stay paper, so the marker does not reach the row's upper edge.
        EXPECT_EQ (image.getPixelAt (width / 4, 0).getARGB(), paper.getARGB());
        EXPECT_EQ (image.getPixelAt (markerEnd + 3, height / 2).getARGB(), paper.getARGB());
    }

    // Past the end nothing is drawn.
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        // Row 3 is past the end and the second call has zero size; the image was cleared to
        // transparent and never filled, so any drawing would leave alpha above 0.
        model.paintListBoxItem (3, g, width, height, false);
        model.paintListBoxItem (1, g, 0, 0, false);
    }
    EXPECT_EQ (image.getPixelAt (2, height / 2).getAlpha(), 0);
}

TEST_F (LoggingWindowGui, StaysOffScreenUntilShownAndIsAskedAboutWithoutBeingMade)
{
    using halvane::test::isWindowOnScreen;

    // Asking makes no window.
    EXPECT_FALSE (Sorvan::isLogWindowShown());
    // findWindowOf only looks the window up, unlike getWindowOf, so a new logger reports no
    // window.
    EXPECT_EQ (Sorvan::LoggingWindowHost::findWindowOf (*Logging::getInstance()), nullptr);

    juce::Component component;
    auto& window = Sorvan::getLogWindow (component);
    EXPECT_EQ (Sorvan::LoggingWindowHost::findWindowOf (*Logging::getInstance()), &window);
    auto* handle = window.getWindowHandle();
    ASSERT_NE (handle, nullptr);

    // Made hidden, it stays off the screen as well.
    pumpMessagesFor (200);
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (Sorvan::isLogWindowShown());
    EXPECT_FALSE (isWindowOnScreen (handle));

    window.setVisible (true);
    EXPECT_TRUE (Sorvan::isLogWindowShown());
    // Mapping happens asynchronously, so the test waits for it instead of checking once.
    EXPECT_TRUE (pumpMessagesUntil ([handle]
                                    { return isWindowOnScreen (handle); }));

    // The close button only hides it, off the screen too.
    window.closeButtonPressed();
    EXPECT_FALSE (Sorvan::isLogWindowShown());
    // The close button hides the window: the shown flag drops at once and the native window leaves
    // the screen after pumping.
    EXPECT_TRUE (pumpMessagesUntil ([handle]
                                    { return ! isWindowOnScreen (handle); }));
}

TEST_F (LoggingWindowGui, GetLogWindowMakesOneWindowWithTheMakersLook)
{
    juce::Component first, second;
    // The component's transform scale carries into the window's desktop scale, multiplied by the
    // global factor.
    first.setTransform (juce::AffineTransform::scale (1.5f));

    auto& window = Sorvan::getLogWindow (first);
    EXPECT_FLOAT_EQ (window.getDesktopScaleFactor(), 1.5f * juce::Desktop::getInstance().getGlobalScaleFactor());
    EXPECT_NE (dynamic_cast<Sorvan::LookAndFeel*> (&window.getLookAndFeel()), nullptr);
    EXPECT_EQ (findChild<juce::ListBox> (window)->getRowHeight(), 22);
    EXPECT_FALSE (window.isVisible());

    // Later calls return the same window, whatever their component.
    EXPECT_EQ (&Sorvan::getLogWindow (second), &window);
    // A later call with an unscaled component keeps the first caller's scale, since no new window
    // is made.
    EXPECT_FLOAT_EQ (window.getDesktopScaleFactor(), 1.5f * juce::Desktop::getInstance().getGlobalScaleFactor());

    // A new logger gets a window of its own.
    Logging::deleteInstance();
    auto& fresh = Sorvan::getLogWindow (second);
    // The fresh window is made for the unscaled component, so only the global factor applies.
    EXPECT_FLOAT_EQ (fresh.getDesktopScaleFactor(), juce::Desktop::getInstance().getGlobalScaleFactor());

    // The application's name for it holds for windows made later too; the support file follows.
    Sorvan::setLogWindowName ("Sorvan Halvane logging window");
    EXPECT_EQ (Sorvan::getLogWindow (second).getName(), "Sorvan Halvane logging window");
    Logging::deleteInstance();
    // The name set once applies to the window of a logger created afterwards as well.
    EXPECT_EQ (Sorvan::getLogWindow (second).getName(), "Sorvan Halvane logging window");
    EXPECT_EQ (Sorvan::LoggingWindow::getSupportInfoFile ("Sorvan Halvane logging window").getFileName(), "Sorvan Halvane Support Info.txt");
    // The name is reset so later tests start with the default window name.
    Sorvan::setLogWindowName ({});
}
} // namespace
