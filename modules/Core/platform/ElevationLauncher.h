#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Sorvan::platform
{
/** Starts a program, with administrator rights when asked to. The elevated helper and the
    file-copy mode start their processes only through this, so tests can put a plain start or
    a fake in its place.

    A launcher that asks the user reports the answer through its process's exit code: 126 when
    the user declined, 127 when the process could not be elevated; otherwise the started
    program runs in that same process.
*/
class ElevationLauncher
{
public:
    virtual ~ElevationLauncher() = default;

    /** Starts command[0], an absolute path, with the other entries as its arguments; standard
        input and output as for spawnProcess. Returns the process id, or -1 when nothing could
        be started. */
    virtual pid_t launch (const std::vector<std::string>& command, bool elevate, int stdinFd, bool discardOutput) = 0;

    /** Whether a launch with these rights waits for the user's answer before the program runs. */
    virtual bool prompts (bool elevate) const = 0;
};

/** True when this process already has administrator rights. */
bool isRunningAsRoot();
} // namespace Sorvan::platform
