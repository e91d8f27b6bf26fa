#include "BoundedChild.h"

#include <algorithm>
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
/** The text of a /proc file, read with plain system calls: in the child, nothing that another
    thread of the parent could have held locked at the fork. Empty when it cannot be read. */
template <size_t size>
const char* readProcFile (const char* path, char (&text)[size])
{
    text[0] = '\0';
    const auto fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return text;

    ssize_t length = 0, got = 0;

    while (length < (ssize_t) size - 1 && (got = ::read (fd, text + length, size - 1 - (size_t) length)) > 0)
        length += got;

    ::close (fd);
    text[length] = '\0';
    return text;
}

/** A field of a /proc status file in kB ("VmRSS", "VmHWM"); 0 when it has none (a process
    whose memory is already gone). */
long statusKb (const char* statusPath, const char* field)
{
    char text[8192];
    char name[32];
    std::snprintf (name, sizeof (name), "\n%s:", field);
    const auto* line = std::strstr (readProcFile (statusPath, text), name);
    return line != nullptr ? std::strtol (line + std::strlen (name), nullptr, 10) : 0;
}

/** What the child reports of itself when its callable has returned. */
struct OwnFigures
{
    long peakKb = 0;
    double cpuSeconds = 0.0;
};

OwnFigures figuresOfThisProcess()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return { statusKb ("/proc/self/status", "VmHWM"), seconds (usage.ru_utime) + seconds (usage.ru_stime) };
}

/** The same, read from outside while the child runs: what stands for a child that dies of a
    signal or is killed. Processor time from its stat line, whose name field may hold anything. */
OwnFigures figuresOfChild (pid_t pid)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/status", (int) pid);
    OwnFigures figures { statusKb (path, "VmHWM"), 0.0 };

    char text[2048];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
    const auto* fields = std::strrchr (readProcFile (path, text), ')');
    unsigned long long user = 0, system = 0;

    // After the name: state, then ten numbers before utime and stime.
    if (fields != nullptr && std::sscanf (fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) == 2)
        figures.cpuSeconds = (double) (user + system) / (double) ::sysconf (_SC_CLK_TCK);

    return figures;
}

[[noreturn]] void runChild (const std::function<int()>& body, int reportFd)
{
    const auto start = statusKb ("/proc/self/status", "VmRSS");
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
    OwnFigures seen;

    // The peak is a high-water mark and the time only grows: the latest reading from outside is
    // the best there is for a child that cannot report.
    const auto look = [pid, &seen]
    {
        const auto now = figuresOfChild (pid);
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

        if (std::chrono::steady_clock::now() >= deadline)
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

    OwnFigures reported;

    if (::read (report[0], &reported, sizeof (reported)) == (ssize_t) sizeof (reported))
        seen = reported;

    // Whatever was seen from outside, the child held its start.
    result.peakKb = std::max (seen.peakKb, result.startKb);
    result.cpuSeconds = seen.cpuSeconds;
    ::close (report[0]);
    return result;
}
} // namespace halvane::test
