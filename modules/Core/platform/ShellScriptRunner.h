#pragma once

#include "ElevationLauncher.h"

#include <string>

namespace Sorvan::platform
{
/** Runs a POSIX sh script and returns its exit code (128 + the signal for a killed shell),
    or -1 when the shell could not be started.

    The script never touches the file system: it goes to sh on standard input, wrapped in one
    brace group whose own input is /dev/null. sh parses a whole compound command before running
    any of it, so the script is read completely first, and nothing it runs (an installer, say)
    can read the rest of it or wait on it. The shell's output is discarded, so a script that
    prints much cannot stall on a full channel. */
int runShellScript (const std::string& script, ElevationLauncher& launcher, bool elevate);
} // namespace Sorvan::platform
