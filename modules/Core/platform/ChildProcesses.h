#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/*  Child processes started with an argument vector (never through a shell command line) and
    reaped by their starter. Each child is waited for only by the code that started it.
*/
namespace Sorvan::platform
{
/** Starts command[0], an absolute path, with the rest of command as its arguments and this
    process's environment. Standard input comes from stdinFd, or from /dev/null when it is -1;
    standard output and error are inherited, or go to /dev/null with discardOutput. The child
    starts with no blocked signals and the default SIGPIPE action. Returns the child's id, or
    -1 when it could not be started (its program missing or not executable included). */
pid_t spawnProcess (const std::vector<std::string>& command, int stdinFd, bool discardOutput);

/** The exit code of a child that has ended, 128 + the signal number for one that was killed;
    empty while it still runs. A child that has ended is reaped, so ask once. */
std::optional<int> pollChildExit (pid_t pid);

/** Waits up to timeoutMs (-1: without limit) for the child to end; its exit code as in
    pollChildExit, empty when it still runs after the wait. */
std::optional<int> waitForChildExit (pid_t pid, int timeoutMs);

/** Ends a child: SIGTERM, up to a second to go, then SIGKILL, and reaps it. A child that can
    no longer be signalled (it has gained rights this process lacks) is left to a background
    waiter, which reaps it whenever it ends. */
void endChild (pid_t pid);

/** Reaps the child whenever it ends, without holding up the caller. */
void reapChildLater (pid_t pid);
} // namespace Sorvan::platform
