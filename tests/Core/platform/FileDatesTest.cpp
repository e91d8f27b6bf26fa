#include "platform/FileDates.h"

#include "PrivateHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
using namespace Sorvan::platform;
using halvane::test::PrivateHome;

struct timespec statTimes (const juce::File& file, bool access)
{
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
        EXPECT_EQ (getModificationTime (file), c.ms);
    }

    const auto accessAfter = statTimes (file, true);
    EXPECT_EQ (accessAfter.tv_sec, accessBefore.tv_sec);
    EXPECT_EQ (accessAfter.tv_nsec, accessBefore.tv_nsec);

    const auto missing = home.getRoot().getChildFile ("missing.bin");
    EXPECT_FALSE (setModificationTime (missing, 1767225600000));
    EXPECT_FALSE (missing.exists());
    EXPECT_EQ (getModificationTime (missing), 0);
    EXPECT_FALSE (setModificationTime (juce::File(), 1767225600000));
}
} // namespace
