#include "ShellScriptRunner.h"

#include "ChildProcesses.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace Sorvan::platform
{
int runShellScript (const std::string& script, ElevationLauncher& launcher, bool elevate)
{
    // A socket pair rather than a pipe: send() with MSG_NOSIGNAL lets a shell that ends early
    // fail the write instead of raising SIGPIPE in this process.
    int ends[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;

    const auto pid = launcher.launch ({ "/bin/sh", "-s" }, elevate, ends[1], true);
    ::close (ends[1]);

    if (pid < 0)
    {
        ::close (ends[0]);
        return -1;
    }

    const auto text = "{\n" + script + "\n} </dev/null\n";
    size_t written = 0;

    while (written < text.size())
    {
        const auto sent = ::send (ends[0], text.data() + written, text.size() - written, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            break; // the shell has gone; its exit code tells the rest

        written += (size_t) sent;
    }

    ::close (ends[0]);
    return waitForChildExit (pid, -1).value_or (1);
}
} // namespace Sorvan::platform
