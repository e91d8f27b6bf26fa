#include "PkexecLauncher.h"

#include "ChildProcesses.h"

namespace Sorvan::platform
{
pid_t PkexecLauncher::launch (const std::vector<std::string>& command, bool elevate, int stdinFd, bool discardOutput)
{
    if (! elevate || isRunningAsRoot())
        return spawnProcess (command, stdinFd, discardOutput);

    // A fixed path: a pkexec found through PATH could be anyone's.
    std::vector<std::string> elevated { "/usr/bin/pkexec" };
    elevated.insert (elevated.end(), command.begin(), command.end());
    return spawnProcess (elevated, stdinFd, discardOutput);
}
} // namespace Sorvan::platform
