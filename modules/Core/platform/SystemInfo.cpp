/*
 * Answers questions about the running system: the kernel release as a version, the machine name,
 * whether it is 64-bit ARM, whether the effective user is root, and time since boot.
 */
#include "SystemInfo.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace Sorvan::platform
{
// Reads up to three dot-separated numbers and stops at any other character: 6.8.0-45-generic gives
// 6, 8, 0. Missing parts stay 0.
OsVersion parseKernelRelease (const juce::String& release)
{
    OsVersion version;
    int* parts[] = { &version.major, &version.minor, &version.build };
    auto text = release.getCharPointer();

    for (auto* part : parts)
    {
        if (! text.isDigit())
            break;

        juce::int64 value = 0;

        while (text.isDigit())
        {
            // A long run of digits saturates at INT_MAX instead of overflowing.
            value = juce::jmin ((juce::int64) std::numeric_limits<int>::max(), value * 10 + (*text - '0'));
            ++text;
        }

        *part = (int) value;

        if (*text != '.')
            break;

        ++text;
    }

    return version;
}

OsVersion getOsVersion()
{
    struct utsname names {};
    return ::uname (&names) == 0 ? parseKernelRelease (names.release) : OsVersion {};
}

juce::String getMachineName()
{
    struct utsname names {};
    return ::uname (&names) == 0 ? juce::String (names.machine) : juce::String();
}

bool isArm64MachineName (const juce::String& machine)
{
    return machine == "aarch64" || machine == "arm64";
}

bool isArm64Machine()
{
    return isArm64MachineName (getMachineName());
}

bool isRunningAsAdministrator()
{
    return ::geteuid() == 0;
}

juce::uint64 getMillisecondsSinceBoot()
{
    // CLOCK_BOOTTIME counts suspended time too, like the tick count it stands in for.
    struct timespec now {};

    // Gives 0 when the clock cannot be read.
    if (::clock_gettime (CLOCK_BOOTTIME, &now) != 0)
        return 0;

    return (juce::uint64) now.tv_sec * 1000u + (juce::uint64) now.tv_nsec / 1000000u;
}
} // namespace Sorvan::platform
