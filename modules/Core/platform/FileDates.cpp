/*
 * Reads and sets modification times to the millisecond through stat, utimensat and futimens,
 * following links. examineFile and getModificationTime share one stat, whose time toMilliseconds
 * converts and clamps on overflow. ModificationTimes turns milliseconds back into whole seconds
 * and a non-negative nanosecond part for both setters.
 */
#include "FileDates.h"

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace Sorvan::platform
{
namespace
{
// tmpfs and btrfs keep 64-bit seconds: a date beyond what milliseconds can hold reads as the
// latest (or earliest) date instead of overflowing.
juce::int64 toMilliseconds (const struct timespec& time)
{
    juce::int64 milliseconds = 0;

    // Example: tv_sec -2 with tv_nsec 500000000 (1.5 s before 1970) gives -2000 + 500 = -1500 ms.
    if (__builtin_mul_overflow ((juce::int64) time.tv_sec, (juce::int64) 1000, &milliseconds)
        || __builtin_add_overflow (milliseconds, (juce::int64) time.tv_nsec / 1000000, &milliseconds))
        return time.tv_sec < 0 ? std::numeric_limits<juce::int64>::min() : std::numeric_limits<juce::int64>::max();

    return milliseconds;
}
} // namespace

juce::int64 getModificationTime (const juce::File& file)
{
    return examineFile (file).modificationTime;
}

FileFacts examineFile (const juce::File& file)
{
    return file == juce::File() ? FileFacts() : examineFileAt (file.getFullPathName().toRawUTF8());
}

FileFacts examineFileAt (const char* fullPath)
{
    struct stat info = {};
    FileFacts facts;

    // A null or empty path gives the same all-false facts as a failed stat.
    if (fullPath == nullptr || *fullPath == 0 || ::stat (fullPath, &info) != 0)
        return facts;

    facts.exists = true;
    // Anything but a folder counts as a file here, devices and sockets included.
    facts.isFile = ! S_ISDIR (info.st_mode);
    facts.size = (juce::int64) info.st_size;
    facts.modificationTime = toMilliseconds (info.st_mtim);
    return facts;
}

juce::int64 millisecondsApart (juce::int64 a, juce::int64 b) noexcept
{
    // __int128 holds the difference of any two int64 values, even the largest minus the smallest,
    // before it is clamped.
    const auto distance = a > b ? (__int128) a - b : (__int128) b - a;
    return distance > std::numeric_limits<juce::int64>::max() ? std::numeric_limits<juce::int64>::max() : (juce::int64) distance;
}

namespace
{
// Access time left alone; rounded down, also before 1970: the nanoseconds stay within 0 and 999999999.
struct ModificationTimes
{
    explicit ModificationTimes (juce::int64 millisecondsSince1970)
    {
        // Example: -1500 ms gives seconds -1 and remainder -500, moved below to seconds -2 and 500
        // ms, so -2 s + 0.5 s = -1.5 s.
        auto seconds = millisecondsSince1970 / 1000;
        auto milliseconds = millisecondsSince1970 % 1000;

        if (milliseconds < 0)
        {
            --seconds;
            milliseconds += 1000;
        }

        // The first entry is the access time, which UTIME_OMIT leaves untouched; the second is the
        // modification time.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = (time_t) seconds;
        times[1].tv_nsec = (long) milliseconds * 1000000;
    }

    struct timespec times[2] {};
};
} // namespace

bool setModificationTime (const juce::File& file, juce::int64 millisecondsSince1970)
{
    if (file == juce::File())
        return false;

    // Flags 0 makes utimensat follow a link at the path's end.
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), ModificationTimes (millisecondsSince1970).times, 0) == 0;
}

bool setModificationTime (int fileDescriptor, juce::int64 millisecondsSince1970)
{
    return ::futimens (fileDescriptor, ModificationTimes (millisecondsSince1970).times) == 0;
}
} // namespace Sorvan::platform
