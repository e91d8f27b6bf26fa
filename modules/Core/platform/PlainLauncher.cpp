/*
 * Launches the command as given through spawnProcess, ignoring the elevate flag.
 */
#include "PlainLauncher.h"

#include "ChildProcesses.h"

namespace Sorvan::platform
{
pid_t PlainLauncher::launch (const std::vector<std::string>& command, bool, int stdinFd, bool discardOutput)
{
    return spawnProcess (command, stdinFd, discardOutput);
}
} // namespace Sorvan::platform
