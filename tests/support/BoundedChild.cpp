#include "BoundedChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvane::test
{
namespace
{
/** The child's resident memory in kB from /proc, read with plain system calls: nothing that
    another thread of the parent could have held locked at the fork. */
long residentKb()
{
    const auto fd = ::open ("/proc/self/status", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return 0;

    char text[8192];
    ssize_t size = 0, got = 0;

    while (size < (ssize_t) sizeof (text) - 1 && (got = ::read (fd, text + size, sizeof (text) - 1 - (size_t) size)) > 0)
        size += got;

    ::close (fd);
    text[size] = '\0';

    const auto* line = std::strstr (text, "\nVmRSS:");
    return line != nullptr ? std::strtol (line + 7, nullptr, 10) : 0;
}

[[noreturn]] void runChild (const std::function<int()>& body, int reportFd)
{
    const auto start = residentKb();
    [[maybe_unused]] const auto written = ::write (reportFd, &start, sizeof (start));
    ::close (reportFd);

    int result = 254;

    try
    {
        result = body();
    }
    catch (...)
    {
    }

    std::fflush (nullptr);
    ::_exit (result);
}

void describe (int status, BoundedChildResult& result)
{
    if (WIFEXITED (status))
    {
        result.exitCode = WEXITSTATUS (status);
        result.signal = 0;
    }
    else if (WIFSIGNALED (status))
    {
        result.exitCode = -1;
        result.signal = WTERMSIG (status);
    }
}
} // namespace

BoundedChildResult runInBoundedChild (const std::function<int()>& body, double timeLimitSeconds)
{
    BoundedChildResult result;
    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return result;

    // Whatever the parent buffered would otherwise be written twice.
    std::fflush (nullptr);

    const auto started = std::chrono::steady_clock::now();
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::close (report[0]);
        runChild (body, report[1]);
    }

    ::close (report[1]);

    if (pid < 0)
    {
        ::close (report[0]);
        return result;
    }

    const auto deadline = started + std::chrono::duration<double> (timeLimitSeconds);
    int status = 0;
    rusage usage {};

    for (;;)
    {
        const auto ended = ::wait4 (pid, &status, WNOHANG, &usage);

        if (ended == pid)
        {
            result.finishedInTime = true;
            break;
        }

        // Reaped elsewhere (SIGCHLD ignored): how it ended is lost, so it counts as not finished.
        if (ended < 0 && errno != EINTR)
        {
            ::kill (pid, SIGKILL);
            ::close (report[0]);
            return result;
        }

        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill (pid, SIGKILL);

            while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
            {
            }

            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    describe (status, result);

    if (! result.finishedInTime)
        result.exitCode = -1;

    result.peakKb = usage.ru_maxrss;

    long start = 0;

    if (::read (report[0], &start, sizeof (start)) == (ssize_t) sizeof (start))
        result.startKb = start;

    ::close (report[0]);
    return result;
}
} // namespace halvane::test
