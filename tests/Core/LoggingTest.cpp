/*
 * Tests a process-wide logger that is reached through getInstance, logMessage and deleteInstance.
 * Each line goes into an entry list, into a log file named after the time it was opened, to
 * listeners on the message thread and to an optional window host. The helpers rebuild the expected
 * text independently, from the C library clock and fixed tags, and compare it with file bytes and
 * support information. The fixture deletes the instance before and after each test and then pumps
 * messages, so calls posted by an earlier logger cannot reach a later test. Several tests log from
 * many threads at once, or delete the logger while threads are logging.
 */
#include <Logging.h>
#include <platform/SystemInfo.h>

#include "MessagePump.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <regex>
#include <thread>
#include <vector>

namespace
{
using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;
using Sorvan::Logging;
using Sorvan::LogLevel;

// Separator line of 78 dashes that closes the support header and follows each older run's text.
const juce::String dashes = juce::String::repeatedString ("-", 78);

// Worked out apart from the logger: the C library's local time with "%T".
juce::String timeOfDay (juce::int64 seconds)
{
    // Formats HH:MM:SS in local time; the 16-byte buffer holds the 8 characters and the
    // terminator.
    const auto time = (std::time_t) seconds;
    std::tm local {};
    localtime_r (&time, &local);
    char text[16] {};
    std::strftime (text, sizeof (text), "%T", &local);
    return text;
}

juce::String expectedLine (const Logging::Entry& entry, const juce::String& tag)
{
    // Expected file and support line for an entry, e.g. "14:03:09: INFO - text".
    return timeOfDay (entry.seconds) + ": " + tag + " - " + entry.text;
}

juce::String tagOf (LogLevel level)
{
    const char* const tags[] = { "DLOG", "LOG ", "INFO", "WARN", "ERR " };
    // Levels 0 to 4 map to four-character tags; any other value, such as 7 or -1, maps to three
    // spaces. Level 7 therefore gives "14:03:09:     - unknown level".
    return juce::isPositiveAndBelow ((int) level, 5) ? tags[(int) level] : "   ";
}

/** The text split at every "\r\n"; a final line without one is kept as it is. */
juce::StringArray splitAtCrLf (const juce::String& text)
{
    // Example: "a\r\nb" finds CR LF at 1, adds "a", sets start to 3, finds nothing more, then adds
    // the tail "b". "a\r\n" gives only "a", and an empty text gives no lines.
    juce::StringArray lines;
    int start = 0;

    for (int end = text.indexOf ("\r\n"); end >= 0; end = text.indexOf (start, "\r\n"))
    {
        lines.add (text.substring (start, end));
        // Skips both characters of the CR LF pair.
        start = end + 2;
    }

    // The tail is added only when it is non-empty, so a trailing CR LF adds no blank line.
    if (start < text.length())
        lines.add (text.substring (start));

    return lines;
}

juce::String fileBytes (const juce::File& file)
{
    // Reads the whole file; if the file is missing the block stays empty and the result is an
    // empty string.
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

juce::Array<juce::File> filesIn (const juce::File& folder, bool recursive = false)
{
    // Lists files only and does not follow symlinks; with recursive set it also lists sub-folder
    // files.
    auto files = folder.findChildFiles (juce::File::findFiles, recursive, "*", juce::File::FollowSymlinks::no);
    // Sorting by path puts time-stamp names oldest first.
    files.sort();
    return files;
}

/** The support information after its header (after the first dash line and the blank line). */
juce::String afterHeader (const juce::String& info)
{
    // The header ends at the first separator followed by a blank line.
    const auto end = info.indexOf (dashes + "\r\n\r\n");
    // Skips the 78 dashes plus two CR LF pairs (4 characters). A missing header yields a marker
    // that cannot equal any expected text, so the comparison fails visibly.
    return end < 0 ? juce::String ("<no header end>") : info.substring (end + dashes.length() + 4);
}

bool isWholeLogLine (const juce::String& line)
{
    // Compiled once. Each piece must start with a time and one of the six tags, so a piece that
    // began partway through another line fails.
    static const std::regex pattern ("^[0-9]{2}:[0-9]{2}:[0-9]{2}: (DLOG|LOG |INFO|WARN|ERR |   ) - .*$");
    return std::regex_match (line.toStdString(), pattern);
}

class RecordingListener final : public Logging::Listener
{
public:
    void logEntryAdded (const Logging::Entry& entry) override
    {
        // Counts calls made on any other thread, so a test can require zero.
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++callsOffMessageThread;

        // Records entries in the order they are delivered, to be compared with the logger's own
        // list.
        received.add (entry);
    }

    juce::Array<Logging::Entry> received;
    int callsOffMessageThread = 0;
};

/** A stand-in for the GUI side: counts refreshes and reports fixed displays. */
class FakeWindowHost final : public Logging::WindowHost
{
public:
    // Lives outside the host, so the test can still read it after the logger has destroyed the
    // host.
    struct Record
    {
        int refreshes = 0;
        bool destroyed = false;
        bool instanceWasNullInDestructor = false;
    };

    FakeWindowHost (Record& r, std::vector<Display> d)
        : record (r)
        , displays (std::move (d))
    {
    }

    // Runs when the logger destroys its host.
    ~FakeWindowHost() override
    {
        // The window's teardown may log; that line is dropped, and must neither deadlock nor
        // build a second logger while the first is going.
        Logging::logMessage ("from the window's teardown", LogLevel::warning);
        // Checks that the instance is already cleared while the host is being destroyed.
        record.instanceWasNullInDestructor = Logging::getInstance() == nullptr;
        record.destroyed = true;
    }

    // Each refresh the logger requests increments the shared record.
    void refreshWindow() override { ++record.refreshes; }
    std::vector<Display> getDisplays() override { return displays; }

private:
    Record& record;
    std::vector<Display> displays;
};

class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from a fresh logger; the short pump drains calls posted by any earlier instance.
        Logging::deleteInstance();
        pumpMessagesFor (5);
        logger = Logging::getInstance();
        ASSERT_NE (logger, nullptr);

        // Not created here, so setLogFolder must create it.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("log", "", false);
    }

    void TearDown() override
    {
        // Deletes the logger before the folder, so the file is closed first.
        Logging::deleteInstance();
        pumpMessagesFor (5);
        folder.deleteRecursively();
    }

    juce::File onlyFileIn (const juce::File& f)
    {
        const auto files = filesIn (f);
        // Expects exactly one file but still returns something on failure: an empty File, whose
        // bytes read as an empty string and fail the comparison that follows.
        EXPECT_EQ (files.size(), 1);
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    Logging* logger = nullptr;
    juce::File folder;
};

TEST_F (LoggingTest, FileLinesHoldTimeTagAndTextEndingInCrLf)
{
    struct Case
    {
        int level;
        const char* text;
    };

    // Levels 7 and -1 lie outside the five tags, and the embedded newline must be written
    // unchanged.
    const Case cases[] = {
        { 0, "debug line" },
        { 1, "standard line" },
        { 2, "info line" },
        { 3, "warning line" },
        { 4, "error line" },
        { 7, "unknown level" },
        { -1, "negative level" },
        { 2, "two\nlines written as they are" },
        { 2, "caf\xc3\xa9 in UTF-8" },
    };

    logger->setLogFolder (folder);

    for (const auto& c : cases)
        Logging::logMessage (juce::String::fromUTF8 (c.text), (LogLevel) c.level);

    const auto entries = logger->getEntries();
    ASSERT_EQ (entries.size(), (int) std::size (cases));

    juce::String expected;

    for (int i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ ((int) entries[i].level, cases[i].level);
        // Each line ends in CR LF, including the last one.
        expected << expectedLine (entries[i], tagOf (entries[i].level)) << "\r\n";
    }

    // Compared byte for byte: UTF-8, no byte-order mark, CR LF only where a line ends.
    EXPECT_EQ (fileBytes (onlyFileIn (folder)), expected);
    // entries[5] is the level 7 case: after the colon come a space, three blank tag characters, a
    // space and the dash.
    EXPECT_EQ (Logging::getLogLine (entries[5]), timeOfDay (entries[5].seconds) + ":     - unknown level");
}

TEST_F (LoggingTest, ControlCharactersOtherThanTabAndLineBreaksAreLeftOut)
{
    logger->setLogFolder (folder);
    // Only tab and newline survive among the control characters; the printable characters around
    // the removed ones are kept.
    Logging::logMessage ("Refused: \"a\034b\036\033[2J\"\tnext\nline", LogLevel::error);

    const auto entry = logger->getEntries().getLast();
    EXPECT_EQ (entry.text, "Refused: \"ab[2J\"\tnext\nline");
    EXPECT_EQ (fileBytes (onlyFileIn (folder)), expectedLine (entry, tagOf (entry.level)) + "\r\n");
}

TEST_F (LoggingTest, EntriesTakeTheWallClockInWholeSeconds)
{
    // Whole seconds, truncated the same way an entry's time is expected to be.
    const auto before = juce::Time::currentTimeMillis() / 1000;
    Logging::logMessage ("now", LogLevel::info);
    const auto after = juce::Time::currentTimeMillis() / 1000;

    const auto entry = logger->getEntries().getLast();
    EXPECT_GE (entry.seconds, before);
    EXPECT_LE (entry.seconds, after);
}

TEST_F (LoggingTest, FrameworkLoggerLogsAtInfoAndIsUnsetWhenTheLoggerGoes)
{
    // Installs the logger as the framework's current logger, so writeToLog reaches it.
    juce::Logger::setCurrentLogger (logger);
    juce::Logger::writeToLog ("through the framework");

    const auto last = logger->getEntries().getLast();
    EXPECT_EQ (last.text, "through the framework");
    EXPECT_EQ (last.level, LogLevel::info);

    Logging::deleteInstance();
    // Deleting the instance must also unset it as the framework's logger.
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
}

TEST_F (LoggingTest, FileIsNamedAfterTheTimeItWasOpened)
{
    const auto before = juce::Time::getCurrentTime();
    logger->setLogFolder (folder);
    const auto after = juce::Time::getCurrentTime();

    const auto file = onlyFileIn (folder);
    EXPECT_EQ (file.getFileExtension(), ".txt");

    const auto stamp = file.getFileNameWithoutExtension().toStdString();
    // Basic ISO 8601 with milliseconds, ending in a UTC offset or Z.
    EXPECT_TRUE (std::regex_match (stamp, std::regex ("^[0-9]{8}T[0-9]{6}\\.[0-9]{3}([+-][0-9]{4}|Z)$"))) << stamp;

    // Parsing the name back must give a time within the setLogFolder call.
    const auto opened = juce::Time::fromISO8601 (stamp);
    EXPECT_GE (opened.toMilliseconds(), before.toMilliseconds());
    EXPECT_LE (opened.toMilliseconds(), after.toMilliseconds());
}

TEST_F (LoggingTest, LinesBeforeTheFolderIsSetGoIntoTheFileOnceItIs)
{
    Logging::logMessage ("early", LogLevel::info);
    Logging::logMessage ("also early", LogLevel::error);
    // The two earlier entries are written when the file opens, ahead of the later line.
    logger->setLogFolder (folder);
    Logging::logMessage ("late", LogLevel::warning);

    const auto entries = logger->getEntries();
    ASSERT_EQ (entries.size(), 3);

    const auto expected = expectedLine (entries[0], "INFO") + "\r\n" + expectedLine (entries[1], "ERR ") + "\r\n"
                          + expectedLine (entries[2], "WARN") + "\r\n";
    EXPECT_EQ (fileBytes (onlyFileIn (folder)), expected);
    // Before any older run exists, the support text after the header equals the file.
    EXPECT_EQ (afterHeader (logger->getSupportInfo()), expected);
}

TEST_F (LoggingTest, SetLogFolderAgainOpensAnotherFileAndAnEmptyFolderCloses)
{
    logger->setLogFolder (folder);
    Logging::logMessage ("first file", LogLevel::info);

    // The file names have millisecond resolution.
    juce::Thread::sleep (5);
    // Same folder again: a new file is opened and no further lines go into the first.
    logger->setLogFolder (folder);
    Logging::logMessage ("second file", LogLevel::info);

    // An empty File closes the current file; the next line is only kept in memory.
    logger->setLogFolder (juce::File());
    Logging::logMessage ("no file", LogLevel::info);

    auto files = filesIn (folder);
    ASSERT_EQ (files.size(), 2);
    EXPECT_TRUE (fileBytes (files[0]).endsWith (" - first file\r\n"));
    EXPECT_TRUE (fileBytes (files[1]).endsWith (" - second file\r\n"));
    // Each file holds one line and no more.
    EXPECT_EQ (splitAtCrLf (fileBytes (files[0])).size() + splitAtCrLf (fileBytes (files[1])).size(), 2);

    // Without a log file the support information has no older runs.
    EXPECT_FALSE (logger->getSupportInfo().contains (" - first file\r\n" + dashes));

    // The next file takes what no file got, and nothing that an earlier one holds.
    juce::Thread::sleep (5);
    // Expects the third file to hold only the line logged without a file, not the lines already in
    // the first two.
    logger->setLogFolder (folder);
    files = filesIn (folder);
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (splitAtCrLf (fileBytes (files[2])).size(), 1);
    EXPECT_TRUE (fileBytes (files[2]).endsWith (" - no file\r\n"));
}

TEST_F (LoggingTest, FolderThatCannotBeMadeStillKeepsEntries)
{
    // A regular file beside the folder, so a folder below it cannot be created.
    const auto plainFile = folder.getSiblingFile (folder.getFileName() + "-file");
    ASSERT_TRUE (plainFile.replaceWithText ("not a folder"));

    logger->setLogFolder (plainFile.getChildFile ("log"));
    Logging::logMessage ("still kept", LogLevel::error);

    EXPECT_EQ (logger->getEntries().getLast().text, "still kept");
    // The entry still reaches the support information even without a file.
    EXPECT_TRUE (logger->getSupportInfo().endsWith (" - still kept\r\n"));
    plainFile.deleteFile();
}

// Creation times here are whole seconds, so files made in one go mostly tie and their names
// decide; the names below are in the order the files are made.
TEST_F (LoggingTest, PruningKeepsTheThreeNewestFilesAndSupportInfoListsTopLevelOnes)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> files; // made in this order, oldest first
        std::vector<const char*> deleted;
        std::vector<const char*> inSupportInfo; // in this order
    };

    const Case cases[] = {
        { "five older files",
          { "20010101T000001.000Z.txt", "20010101T000002.000Z.txt", "20010101T000003.000Z.txt",
            "20010101T000004.000Z.txt", "20010101T000005.000Z.txt" },
          { "20010101T000001.000Z.txt", "20010101T000002.000Z.txt" },
          { "20010101T000003.000Z.txt", "20010101T000004.000Z.txt", "20010101T000005.000Z.txt" } },
        { "three older files",
          { "20010101T000001.000Z.txt", "20010101T000002.000Z.txt", "20010101T000003.000Z.txt" },
          {},
          { "20010101T000001.000Z.txt", "20010101T000002.000Z.txt", "20010101T000003.000Z.txt" } },
        { "a file in a sub-folder counts but is not listed",
          { "20010101T000001.000Z.txt", "sub/20010101T000002.000Z.txt", "20010101T000003.000Z.txt",
            "20010101T000004.000Z.txt" },
          { "20010101T000001.000Z.txt" },
          { "20010101T000003.000Z.txt", "20010101T000004.000Z.txt" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Logging::deleteInstance();
        logger = Logging::getInstance();
        folder.deleteRecursively();

        for (const auto* path : c.files)
        {
            const auto file = folder.getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (juce::String ("run of ") + path + "\r\n"));
        }

        logger->setLogFolder (folder);

        for (const auto* path : c.deleted)
            EXPECT_FALSE (folder.getChildFile (path).exists()) << path;

        // After pruning, the kept files plus the one new file remain. For five files: 5 - 2 + 1 =
        // 4.
        EXPECT_EQ (filesIn (folder, true).size(), (int) (c.files.size() - c.deleted.size() + 1));

        juce::String older;

        for (const auto* path : c.inSupportInfo)
            older << "run of " << path << "\r\n" << dashes << "\r\n\r\n";

        // The sub-folder case keeps three files, one of them in the sub-folder, yet lists only the
        // two top-level ones.
        EXPECT_EQ (afterHeader (logger->getSupportInfo()), older);
    }
}

TEST_F (LoggingTest, PruningBreaksCreationTimeTiesByName)
{
    // Made in this order, so that name order runs opposite to making order.
    const char* names[] = { "e.txt", "d.txt", "c.txt", "b.txt", "a.txt" }; // made newest name first

    bool tied = false;

    // Up to five tries for all five files to land in one creation second.
    for (int attempt = 0; attempt < 5 && ! tied; ++attempt)
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        for (const auto* name : names)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText (name));

        const auto first = folder.getChildFile (names[0]).getCreationTime();
        tied = std::all_of (std::begin (names), std::end (names),
                            [&] (const char* name) { return folder.getChildFile (name).getCreationTime() == first; });
    }

    ASSERT_TRUE (tied) << "the files never shared one creation second";

    logger->setLogFolder (folder);

    // With all times tied, the two earliest names go and three files stay.
    EXPECT_FALSE (folder.getChildFile ("a.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("b.txt").exists());
    EXPECT_TRUE (folder.getChildFile ("c.txt").exists());
    EXPECT_TRUE (folder.getChildFile ("d.txt").exists());
    EXPECT_TRUE (folder.getChildFile ("e.txt").exists());
}

TEST_F (LoggingTest, PruningOrdersByCreationTimeBeforeName)
{
    ASSERT_TRUE (folder.createDirectory());
    // Made first, yet its name sorts after the others.
    const auto oldest = folder.getChildFile ("z-made-first.txt");
    ASSERT_TRUE (oldest.replaceWithText ("old"));

    // Creation times are whole seconds: wait for the next one. File times come from a coarser
    // clock that may lag the wall clock by a few milliseconds, hence the margin.
    const auto made = oldest.getCreationTime();

    // Waits 1100 ms past the file's creation time, so the next files fall in a later second.
    while (juce::Time::currentTimeMillis() < made.toMilliseconds() + 1100)
        juce::Thread::sleep (20);

    for (const auto* name : { "a.txt", "b.txt", "c.txt" })
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText (name));
        ASSERT_GT (folder.getChildFile (name).getCreationTime(), made);
    }

    logger->setLogFolder (folder);

    // The oldest by creation time is removed although its name is last; three files plus the new
    // one remain.
    EXPECT_FALSE (oldest.exists());
    EXPECT_EQ (filesIn (folder).size(), 4);
}

TEST_F (LoggingTest, SupportInfoBeforeSetLogFolderHasHeaderAndEntriesOnly)
{
    ASSERT_TRUE (folder.createDirectory());
    // An older run exists, but no folder has been set, so it must not be listed.
    ASSERT_TRUE (folder.getChildFile ("20010101T000001.000Z.txt").replaceWithText ("older run"));

    Logging::logMessage ("one", LogLevel::info);
    Logging::logMessage ("two", LogLevel::error);
    const auto entries = logger->getEntries();

    EXPECT_EQ (afterHeader (logger->getSupportInfo()),
               expectedLine (entries[0], "INFO") + "\r\n" + expectedLine (entries[1], "ERR ") + "\r\n");
}

TEST_F (LoggingTest, SupportHeaderHasItsLinesInOrder)
{
    struct Case
    {
        const char* name;
        juce::String creator;
        bool withHost;
        bool withExtra;
    };

    const Case cases[] = {
        { "creator, two displays, extra text", "Sorvan Halvane 3.1.6", true, true },
        { "empty creator, no GUI side", {}, false, false },
    };

    // Declared before the loop, because the host made in the first case keeps a reference to it
    // until that logger is deleted.
    FakeWindowHost::Record record; // outlives every logger made below

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Logging::deleteInstance();
        logger = Logging::getInstance();
        // An empty creator drops the Creator line altogether.
        logger->creator = c.creator;

        if (c.withHost)
            logger->setWindowHost (std::make_unique<FakeWindowHost> (
                record, std::vector<Logging::WindowHost::Display> { { 1920, 1080, 1.5 }, { 1280, 1024, 1.0 } }));

        if (c.withExtra)
            logger->extraSupportInfo = [] { return juce::String ("Extra:     yes\r\n"); };

        Logging::logMessage ("an entry", LogLevel::info);

        // Each expected line: its exact text, or a label that the line starts with.
        std::vector<std::pair<juce::String, bool>> expected; // text, exact

        if (c.creator.isNotEmpty())
            expected.push_back ({ "Creator:   " + c.creator, true });

        expected.push_back ({ "Location:  " + juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFullPathName(), true });
        // Lines whose values vary per run or machine are checked by label only.
        expected.push_back ({ "Timestamp: ", false });
        expected.push_back ({ "", true });
        expected.push_back ({ "Computer:  ", false });
        expected.push_back ({ "OS:        ", false });
        expected.push_back ({ "Device:    ", false });
        expected.push_back ({ juce::String ("Admin:     ") + (Sorvan::platform::isRunningAsAdministrator() ? "Yes" : "No"), true });
        expected.push_back ({ "", true });
        expected.push_back ({ "CPU:       ", false });
        expected.push_back ({ "Cores:     ", false });
        expected.push_back ({ "Memory:    ", false });

        if (c.withHost)
        {
            // Sizes are scaled by the display scale: 1920 × 1.5 = 2880, 1080 × 1.5 = 1620, and 1.5
            // is shown as 150%.
            expected.push_back ({ "Display:   2880 x 1620 @ 150%", true });
            expected.push_back ({ "Display:   1280 x 1024 @ 100%", true });
        }

        if (c.withExtra)
            expected.push_back ({ "Extra:     yes", true });

        // The header closes with the separator and a blank line, followed by the entries.
        expected.push_back ({ dashes, true });
        expected.push_back ({ "", true });
        expected.push_back ({ expectedLine (logger->getEntries().getLast(), "INFO"), true });

        const auto info = logger->getSupportInfo();
        EXPECT_TRUE (info.endsWith ("\r\n"));

        const auto lines = splitAtCrLf (info);
        ASSERT_EQ (lines.size(), (int) expected.size()) << info;

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto& [text, exact] = expected[(size_t) i];

            if (exact)
                EXPECT_EQ (lines[i], text);
            else
                EXPECT_TRUE (lines[i].startsWith (text)) << lines[i];
        }
    }
}

TEST_F (LoggingTest, WindowHostIsRefreshedOncePerBurstAndGoesWithTheLogger)
{
    FakeWindowHost::Record record;
    // A host with no displays; only its refresh count and teardown matter here.
    logger->setWindowHost (std::make_unique<FakeWindowHost> (record, std::vector<Logging::WindowHost::Display> {}));

    for (int i = 0; i < 50; ++i)
        Logging::logMessage ("burst " + juce::String (i), LogLevel::info);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return record.refreshes > 0; }));
    // Keeps pumping after the first refresh, so that any later extra refresh would be counted.
    pumpMessagesFor (50);
    // Fifty lines logged in one go cause a single refresh.
    EXPECT_EQ (record.refreshes, 1);

    Logging::deleteInstance();
    EXPECT_TRUE (record.destroyed);
    // The teardown log in the host's destructor ran after the instance was cleared.
    EXPECT_TRUE (record.instanceWasNullInDestructor);

    // The line logged during the teardown was dropped, not carried into the next logger.
    auto* fresh = Logging::getInstance();
    ASSERT_NE (fresh, nullptr);
    // The line logged during teardown neither built a lasting logger nor carried over.
    EXPECT_TRUE (fresh->getEntries().isEmpty());
    EXPECT_EQ (fresh->getWindowHost(), nullptr);
}

TEST_F (LoggingTest, ListenersHearEveryEntryOnTheMessageThread)
{
    RecordingListener listener;
    logger->listeners.add (&listener);

    std::vector<std::thread> threads;

    // Three threads of twenty lines each, 60 in all.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([t]
        {
            for (int i = 0; i < 20; ++i)
                Logging::logMessage ("thread " + juce::String (t) + " line " + juce::String (i), LogLevel::info);
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_TRUE (pumpMessagesUntil ([&] { return listener.received.size() >= 60; }));

    const auto entries = logger->getEntries();
    // Every entry was delivered, in the same order as the logger's list.
    ASSERT_EQ (listener.received.size(), entries.size());
    EXPECT_EQ (listener.callsOffMessageThread, 0);

    for (int i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (listener.received[i].text, entries[i].text);
        EXPECT_EQ (listener.received[i].seconds, entries[i].seconds);
        EXPECT_EQ (listener.received[i].level, entries[i].level);
    }

    logger->listeners.remove (&listener);
}

TEST_F (LoggingTest, PostedListenerCallsDoNotReachADeletedLogger)
{
    RecordingListener listener;
    logger->listeners.add (&listener);

    for (int i = 0; i < 5; ++i)
        Logging::logMessage ("posted " + juce::String (i), LogLevel::info);

    // The logger goes while its five listener calls are still queued.
    Logging::deleteInstance();
    pumpMessagesFor (50);

    // The listener is never removed, so it stays empty only if the queued calls are dropped.
    EXPECT_TRUE (listener.received.isEmpty());
}

TEST_F (LoggingTest, ConcurrentLinesAreWholeAndInTheOrderOfTheEntries)
{
    constexpr int numThreads = 8;
    constexpr int linesPerThread = 60;
    logger->setLogFolder (folder);

    // Long lines, so that unguarded writes would be cut into each other.
    const auto padding = juce::String::repeatedString ("x", 300);
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([t, padding]
        {
            for (int i = 0; i < linesPerThread; ++i)
                Logging::logMessage ("t" + juce::String (t) + " n" + juce::String (i) + " " + padding,
                                     (LogLevel) (2 + (i % 3)));
        });

    for (auto& thread : threads)
        thread.join();

    const auto entries = logger->getEntries();
    ASSERT_EQ (entries.size(), numThreads * linesPerThread);

    const auto text = fileBytes (onlyFileIn (folder));
    EXPECT_TRUE (text.endsWith ("\r\n"));
    const auto lines = splitAtCrLf (text);
    ASSERT_EQ (lines.size(), entries.size());

    std::vector<int> next (numThreads, 0);

    for (int i = 0; i < lines.size(); ++i)
    {
        // The file order must match the entry order line for line.
        ASSERT_EQ (lines[i], expectedLine (entries[i], tagOf (entries[i].level))) << "line " << i;

        // Each thread's lines keep the order in which that thread logged them.
        const auto t = entries[i].text.fromFirstOccurrenceOf ("t", false, false).getIntValue();
        const auto n = entries[i].text.fromFirstOccurrenceOf (" n", false, false).getIntValue();
        ASSERT_TRUE (juce::isPositiveAndBelow (t, numThreads));
        // Each thread's numbers must come up as 0, 1, 2 and so on.
        EXPECT_EQ (n, next[(size_t) t]++);
    }
}

TEST_F (LoggingTest, LoggingAfterDeleteInstanceBuildsALoggerWithoutFile)
{
    logger->setLogFolder (folder);
    Logging::logMessage ("before", LogLevel::info);
    const auto before = logger->getEntries().getLast();

    Logging::deleteInstance();
    // Logging with no instance builds a new logger that has no folder.
    Logging::logMessage ("after", LogLevel::info);

    // The old file keeps only the line from before the delete.
    EXPECT_EQ (fileBytes (onlyFileIn (folder)), expectedLine (before, "INFO") + "\r\n");

    auto* fresh = Logging::getInstance();
    ASSERT_NE (fresh, nullptr);
    const auto entries = fresh->getEntries();
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].text, "after");

    // No log file, so no older runs either.
    EXPECT_EQ (afterHeader (fresh->getSupportInfo()), expectedLine (entries[0], "INFO") + "\r\n");
}

TEST_F (LoggingTest, ShutdownCleanUpAndDeleteInstanceDeleteOnlyOnce)
{
    Logging::logMessage ("kept by the first logger", LogLevel::info);

    // What the framework's clean-up does at shutdown: delete the object itself, not through
    // deleteInstance.
    std::unique_ptr<Logging> (logger).reset();
    // Must notice the instance is already gone and not delete it a second time.
    Logging::deleteInstance();

    auto* fresh = Logging::getInstance();
    ASSERT_NE (fresh, nullptr);
    EXPECT_TRUE (fresh->getEntries().isEmpty());
}

TEST_F (LoggingTest, DeleteInstanceWhileThreadsLogNeverCrashes)
{
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        // A separate folder each round, so each round's file can be found on its own.
        const auto roundFolder = folder.getChildFile (juce::String (round));
        Logging::getInstance()->setLogFolder (roundFolder);

        RecordingListener listener;
        // Added only to the first logger of the round; it lives until the round ends.
        Logging::getInstance()->listeners.add (&listener);

        std::atomic<bool> stop { false };
        std::atomic<int> logged { 0 };
        std::vector<std::thread> threads;

        for (int t = 0; t < 4; ++t)
            threads.emplace_back ([&, t]
            {
                for (int i = 0; ! stop; ++i)
                {
                    Logging::logMessage ("t" + juce::String (t) + " n" + juce::String (i), LogLevel::info);
                    ++logged;
                }
            });

        // Lets the threads write at least 50 lines before the delete.
        while (logged < 50)
            std::this_thread::yield();

        Logging::deleteInstance();

        const auto afterDelete = logged.load();

        // Two hundred more lines, logged into whatever logger the threads build after the delete.
        while (logged < afterDelete + 200)
            std::this_thread::yield();

        // The fresh logger the threads built meanwhile can go too.
        Logging::deleteInstance();
        stop = true;

        for (auto& thread : threads)
            thread.join();

        // Drains listener calls posted by either logger before the listener leaves scope.
        pumpMessagesFor (10);

        // Only the first logger had a file; it holds whole lines only.
        const auto text = fileBytes (onlyFileIn (roundFolder));
        EXPECT_TRUE (text.endsWith ("\r\n"));

        // Every piece between CR LF pairs must be one complete log line.
        for (const auto& line : splitAtCrLf (text))
            ASSERT_TRUE (isWholeLogLine (line)) << line;
    }
}
} // namespace
