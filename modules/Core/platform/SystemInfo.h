#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** The operating system's version numbers: the first three numbers of the kernel release. */
struct OsVersion
{
    int major = 0, minor = 0, build = 0;
};

/** Reads the version from a kernel release text ("6.1.0-18-amd64" gives 6, 1, 0); a text that
    does not start with a number gives 0.0.0. */
OsVersion parseKernelRelease (const juce::String& release);

/** The running kernel's version (uname); 0.0.0 when it cannot be read. */
OsVersion getOsVersion();

/** The machine name the kernel reports (uname), such as "x86_64" or "aarch64". */
juce::String getMachineName();

/** Whether a machine name is that of a 64-bit ARM processor ("aarch64", "arm64"). */
bool isArm64MachineName (const juce::String& machine);

/** Whether this machine has a 64-bit ARM processor. */
bool isArm64Machine();

/** Whether the process runs with administrator rights: its effective user is root. */
bool isRunningAsAdministrator();

/** Milliseconds since the machine started, on a clock that does not jump with the wall clock. */
juce::uint64 getMillisecondsSinceBoot();
} // namespace Sorvan::platform
