/*
 * Tests the millisecond file-date helpers against what stat reports. It covers writing and reading
 * modification times to the millisecond, including times before 1970, without touching the access
 * time. It checks the distance between two dates at the int64 extremes. It also checks that tmpfs
 * dates beyond int64 milliseconds saturate instead of wrapping. statTimes reads the kernel's own
 * seconds and nanoseconds, so each case is checked independently of the reader under test.
 */
#include "platform/FileDates.h"

#include "../../product/PrivateTmpfs.h"
#include "PrivateHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sys/stat.h>

namespace
{
using namespace Sorvan::platform;
using halvane::test::PrivateHome;

struct timespec statTimes (const juce::File& file, bool access)
{
    // A failed stat leaves this zero-initialised, so both fields then read as zero.
    struct stat info = {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return access ? info.st_atim : info.st_mtim;
}

// Dates keep their milliseconds both ways, also before 1970; the access time stays as it was.
TEST (FileDates, ModificationTimesKeepTheirMilliseconds)
{
    PrivateHome home;
    const auto file = home.getRoot().getChildFile ("dated.bin");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto accessBefore = statTimes (file, true);

    struct Case
    {
        juce::int64 ms;
        time_t seconds;
        long nanoseconds;
    };

    // Negative times floor the seconds and keep nanoseconds non-negative: -1500 ms is -2 s plus
    // 500000000 ns, and -1 ms is -1 s plus 999000000 ns.
    const Case cases[] = {
        { 1767225600000, 1767225600, 0 },
        { 1767225600001, 1767225600, 1000000 },
        { 1767225602500, 1767225602, 500000000 },
        { 1767225600999, 1767225600, 999000000 },
        { -1, -1, 999000000 },
        { -1500, -2, 500000000 },
        { -2000, -2, 0 },
    };

    for (auto& c : cases)
    {
        ASSERT_TRUE (setModificationTime (file, c.ms)) << c.ms;

        const auto written = statTimes (file, false);
        EXPECT_EQ (written.tv_sec, c.seconds) << c.ms;
        EXPECT_EQ (written.tv_nsec, c.nanoseconds) << c.ms;
        // Reading back must give exactly the milliseconds written, so the conversion round-trips
        // in both directions.
        EXPECT_EQ (getModificationTime (file), c.ms);
    }

    // Each setModificationTime call in the loop must leave the access time recorded before it
    // unchanged.
    const auto accessAfter = statTimes (file, true);
    EXPECT_EQ (accessAfter.tv_sec, accessBefore.tv_sec);
    EXPECT_EQ (accessAfter.tv_nsec, accessBefore.tv_nsec);

    // A missing file must not be created by setting its date, and reading one yields 0.
    const auto missing = home.getRoot().getChildFile ("missing.bin");
    EXPECT_FALSE (setModificationTime (missing, 1767225600000));
    EXPECT_FALSE (missing.exists());
    EXPECT_EQ (getModificationTime (missing), 0);
    EXPECT_FALSE (setModificationTime (juce::File(), 1767225600000));
}

// Two dates as far apart as the latest and the earliest are more apart than any int64 holds.
TEST (FileDates, MillisecondsApartNeverWrapsRound)
{
    constexpr auto latest = std::numeric_limits<juce::int64>::max();
    constexpr auto earliest = std::numeric_limits<juce::int64>::min();

    struct Case
    {
        juce::int64 a, b, apart;
    };

    // The result is symmetric and caps at latest. From earliest to -1 the true distance is exactly
    // latest, while from earliest to 1767225600000 it would exceed it.
    const Case cases[] = {
        { 1767225603000, 1767225600000, 3000 },
        { 1767225600000, 1767225603000, 3000 },
        { -1500, 1500, 3000 },
        { latest, 1767225600000, latest - 1767225600000 },
        { earliest, 1767225600000, latest },
        { latest, -86400000, latest },
        { latest, earliest, latest },
        { earliest, earliest, 0 },
        { earliest, -1, latest },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (millisecondsApart (c.a, c.b), c.apart) << c.a << " to " << c.b;
        EXPECT_EQ (millisecondsApart (c.b, c.a), c.apart) << c.b << " to " << c.a;
    }
}

// tmpfs keeps 64-bit seconds (and tar or rsync copy such dates onto it): a file dated further
// from 1970 than int64 milliseconds reach reads as the latest or earliest date, in our reader and
// in the framework's directory walk and file-time reads alike, never as a date that wrapped round.
TEST (FileDates, DatesBeyondWhatMillisecondsHoldSaturate)
{
    // An empty File means no tmpfs was available, and the test then ends without checks.
    const auto folder = halvane::test::tmpfsForCurrentTest ("HALVANE_TEST_DATES_TMPFS", "1m");

    if (folder == juce::File())
        return;

    constexpr auto latest = std::numeric_limits<juce::int64>::max();
    constexpr auto earliest = std::numeric_limits<juce::int64>::min();

    struct Case
    {
        const char* name;
        time_t seconds;
        long nanoseconds;
        juce::int64 ours;      // to the millisecond
        juce::int64 framework; // whole seconds
    };

    // int64 max milliseconds is 9223372036854775 s plus 807 ms. So 807 ms reads as latest, 806 ms
    // as latest - 1, and 999 ms or the next second saturate. The framework truncates to whole
    // seconds, giving 9223372036854775000.
    const Case cases[] = {
        { "far.bin", 9223372036854776, 0, latest, latest },
        { "last-second.bin", 9223372036854775, 999000000, latest, 9223372036854775000 },
        { "latest.bin", 9223372036854775, 807000000, latest, 9223372036854775000 },
        { "before.bin", 9223372036854775, 806000000, latest - 1, 9223372036854775000 },
        { "far-back.bin", -9223372036854776, 0, earliest, earliest },
        { "ordinary.bin", 1767225600, 500000000, 1767225600500, 1767225600000 },
    };

    for (auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithText ("x"));
        // Access and modification get the same time, so the access time read below can be compared
        // with the same expected value.
        const struct timespec times[2] = { { c.seconds, c.nanoseconds }, { c.seconds, c.nanoseconds } };
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0) << c.name;
    }

    std::map<juce::String, juce::int64> walked;

    // The walk's times are gathered once, keyed by file name, before the per-file checks.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        walked[entry.getFile().getFileName()] = entry.getModificationTime().toMilliseconds();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);

        EXPECT_EQ (examineFile (file).modificationTime, c.ours);
        EXPECT_EQ (walked[c.name], c.framework);
        EXPECT_EQ (file.getLastModificationTime().toMilliseconds(), c.framework);
        EXPECT_EQ (file.getLastAccessTime().toMilliseconds(), c.framework);
    }
}
} // namespace
