/*
 * Starts child programs with posix_spawn from an absolute path and an argument vector, and reaps
 * them with waitpid. spawnProcess wires standard input and can silence the output. pollChildExit
 * is the non-blocking probe that the timed waits and endChild build on. endChild escalates from
 * SIGTERM to SIGKILL, waiting up to a second after each, and hands any child still unreaped to a
 * detached waiter. Exit codes follow the shell convention: the exit status, or 128 plus the signal
 * number.
 */
#include "ChildProcesses.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace Sorvan::platform
{
namespace
{
// A child killed by SIGKILL (9) yields 137. Any other status, such as a stopped child, yields 1.
int exitCodeFromStatus (int status)
{
    if (WIFEXITED (status))
        return WEXITSTATUS (status);

    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);

    return 1;
}

// Pairs each init with its destroy, so every return from spawnProcess frees the action list and
// the attributes.
class SpawnSettings
{
public:
    SpawnSettings()
    {
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawnattr_init (&attributes);
    }

    ~SpawnSettings()
    {
        ::posix_spawnattr_destroy (&attributes);
        ::posix_spawn_file_actions_destroy (&actions);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
} // namespace

pid_t spawnProcess (const std::vector<std::string>& command, int stdinFd, bool discardOutput)
{
    // Empty or relative program names are refused before anything is set up, so posix_spawn never
    // searches PATH.
    if (command.empty() || command.front().empty() || command.front().front() != '/')
        return -1;

    SpawnSettings settings;

    if (stdinFd >= 0)
        ::posix_spawn_file_actions_adddup2 (&settings.actions, stdinFd, STDIN_FILENO);
    else
        ::posix_spawn_file_actions_addopen (&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // Order matters: stdout is opened on /dev/null first and then duplicated onto stderr, so both
    // end up there.
    if (discardOutput)
    {
        ::posix_spawn_file_actions_addopen (&settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2 (&settings.actions, STDOUT_FILENO, STDERR_FILENO);
    }

    // The caller may block signals on its threads or ignore SIGPIPE; a child must not inherit that.
    sigset_t noSignals, defaults;
    sigemptyset (&noSignals);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask (&settings.attributes, &noSignals);
    ::posix_spawnattr_setsigdefault (&settings.attributes, &defaults);
    ::posix_spawnattr_setflags (&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // These pointers point into command's strings, so command must stay alive until posix_spawn
    // returns.
    std::vector<char*> arguments;

    for (auto& argument : command)
        arguments.push_back (const_cast<char*> (argument.c_str()));

    arguments.push_back (nullptr);

    pid_t pid = -1;

    if (::posix_spawn (&pid, arguments.front(), &settings.actions, &settings.attributes, arguments.data(), environ) != 0)
        return -1;

    return pid;
}

std::optional<int> pollChildExit (pid_t pid)
{
    int status = 0;

    for (;;)
    {
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result == 0)
            return std::nullopt;

        if (result == pid)
            return exitCodeFromStatus (status);

        // waitpid returned -1. EINTR retries; any other error, such as ECHILD, reports 1.
        if (errno != EINTR)
            return 1; // not our child (any more): treat it as ended
    }
}

std::optional<int> waitForChildExit (pid_t pid, int timeoutMs)
{
    if (timeoutMs < 0)
    {
        int status = 0;

        for (;;)
        {
            if (::waitpid (pid, &status, 0) == pid)
                return exitCodeFromStatus (status);

            if (errno != EINTR)
                return 1;
        }
    }

    // With a timeout of 0 the child is checked once; otherwise it is polled every 10 ms until the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (auto code = pollChildExit (pid))
            return code;

        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

void endChild (pid_t pid)
{
    // The pid check keeps kill away from 0 and -1, which would signal process groups. An
    // already-ended child is reaped by the poll.
    if (pid <= 0 || pollChildExit (pid))
        return;

    if (::kill (pid, SIGTERM) == 0 && waitForChildExit (pid, 1000))
        return;

    if (::kill (pid, SIGKILL) == 0 && waitForChildExit (pid, 1000))
        return;

    // Reached when a signal could not be sent or the child outlived both waits.
    reapChildLater (pid);
}

void reapChildLater (pid_t pid)
{
    // The thread blocks in waitpid without limit; it is detached, so the caller never joins it.
    if (pid > 0)
        std::thread ([pid]
                     { waitForChildExit (pid, -1); })
            .detach();
}
} // namespace Sorvan::platform
