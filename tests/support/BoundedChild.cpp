#include "BoundedChild.h"

#include "ProcessFigures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvane::test
{
namespace
{
[[noreturn]] void runChild (const std::function<int()>& body, int reportFd)
{
    const auto start = residentKbOfThisProcess();
    [[maybe_unused]] auto written = ::write (reportFd, &start, sizeof (start));

    int result = 254;

    try
    {
        result = body();
    }
    catch (...)
    {
    }

    std::fflush (nullptr);
    const auto figures = figuresOfThisProcess();
    written = ::write (reportFd, &figures, sizeof (figures));
    ::_exit (result);
}

/** Whether the process has a child that was not reaped: a helper it waits for. */
bool hasChildren (pid_t pid)
{
    std::error_code error;

    for (const auto& task : std::filesystem::directory_iterator (std::filesystem::path ("/proc") / std::to_string (pid) / "task", error))
    {
        std::ifstream children (task.path() / "children");
        std::string first;

        if (children >> first)
            return true;
    }

    return false;
}

// How long a child may stand still (no processor time of its own, no helper of its own at work)
// before it is taken for one that inherited a lock from the fork.
constexpr double standStillSeconds = 10.0;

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

/** One run of runInBoundedChild. Where asked, a child that stands still is killed then, and
    stoodStill says so. */
BoundedChildResult runOnce (const std::function<int()>& body, double timeLimitSeconds, bool killWhenStill, bool& stoodStill)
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
    ProcessFigures seen;
    auto lastWork = started;

    // The peak is a high-water mark and the time only grows: the latest reading from outside is
    // the best there is for a child that cannot report.
    const auto look = [pid, &seen, &lastWork]
    {
        const auto now = figuresOfProcess (pid);

        if (now.cpuSeconds > seen.cpuSeconds || hasChildren (pid))
            lastWork = std::chrono::steady_clock::now();

        seen.peakKb = std::max (seen.peakKb, now.peakKb);
        seen.cpuSeconds = std::max (seen.cpuSeconds, now.cpuSeconds);
    };

    for (int turn = 0;; ++turn)
    {
        if (turn % 25 == 0)
            look();

        const auto ended = ::waitpid (pid, &status, WNOHANG);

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

        // Only the forking thread goes on in the child: a lock another thread of the parent held
        // at the fork (the sanitizer's allocator takes none across it) is never released there.
        const auto now = std::chrono::steady_clock::now();
        stoodStill = killWhenStill && now - lastWork >= std::chrono::duration<double> (standStillSeconds);

        if (stoodStill || now >= deadline)
        {
            look();
            ::kill (pid, SIGKILL);

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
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

    // What the child wrote is in the pipe by now; a process it started and left behind may hold
    // the pipe open, so nothing waits for more.
    ::fcntl (report[0], F_SETFL, O_NONBLOCK);
    long start = 0;

    if (::read (report[0], &start, sizeof (start)) == (ssize_t) sizeof (start))
        result.startKb = start;

    ProcessFigures reported;

    if (::read (report[0], &reported, sizeof (reported)) == (ssize_t) sizeof (reported))
        seen = reported;

    // Whatever was seen from outside, the child held its start.
    result.peakKb = std::max (seen.peakKb, result.startKb);
    result.cpuSeconds = seen.cpuSeconds;
    ::close (report[0]);
    return result;
}
} // namespace

BoundedChildResult runInBoundedChild (const std::function<int()>& body, double timeLimitSeconds)
{
    // A child that stood still is run once more: a real hang stands still again and is killed
    // at the limit.
    bool stoodStill = false;
    const auto result = runOnce (body, timeLimitSeconds, true, stoodStill);

    if (! stoodStill)
        return result;

    std::fprintf (stderr, "runInBoundedChild: the child stood still for %.0f s, run again\n", standStillSeconds);
    return runOnce (body, timeLimitSeconds, false, stoodStill);
}
} // namespace halvane::test
