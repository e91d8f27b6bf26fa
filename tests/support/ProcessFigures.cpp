#include "ProcessFigures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace halvane::test
{
namespace
{
/** The text of a /proc file, read with plain system calls; empty when it cannot be read. */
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

/** The processor seconds in a process's stat line, whose name field may hold anything: its own,
    and with withReaped those of the children it has reaped too. */
double statSeconds (pid_t pid, bool withReaped)
{
    char path[64], text[2048];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
    const auto* fields = std::strrchr (readProcFile (path, text), ')');
    unsigned long long user = 0, system = 0;
    long long childrenUser = 0, childrenSystem = 0;

    // After the name: the state, then ten numbers before utime, stime, cutime and cstime.
    if (fields == nullptr || std::sscanf (fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &user, &system, &childrenUser, &childrenSystem) != 4)
        return 0.0;

    const auto ticks = (double) ::sysconf (_SC_CLK_TCK);
    return (double) (user + system) / ticks + (withReaped ? (double) (childrenUser + childrenSystem) / ticks : 0.0);
}

/** The processes whose parent is pid: each of its threads lists the ones it started. */
std::vector<pid_t> childrenOf (pid_t pid)
{
    std::vector<pid_t> children;
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/task", (int) pid);
    auto* tasks = ::opendir (path);

    if (tasks == nullptr)
        return children;

    while (const auto* task = ::readdir (tasks))
    {
        if (task->d_name[0] == '.')
            continue;

        char listPath[320], text[4096];
        std::snprintf (listPath, sizeof (listPath), "/proc/%d/task/%s/children", (int) pid, task->d_name);

        for (const auto* child = readProcFile (listPath, text); *child != '\0';)
        {
            char* end = nullptr;
            const auto number = std::strtol (child, &end, 10);

            if (end == child)
                break;

            children.push_back ((pid_t) number);
            child = end;
        }
    }

    ::closedir (tasks);
    return children;
}
} // namespace

ProcessFigures figuresOfThisProcess()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return { statusKb ("/proc/self/status", "VmHWM"), seconds (usage.ru_utime) + seconds (usage.ru_stime) };
}

long residentKbOfThisProcess()
{
    return statusKb ("/proc/self/status", "VmRSS");
}

ProcessFigures figuresOfProcess (pid_t pid)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/status", (int) pid);
    return { statusKb (path, "VmHWM"), statSeconds (pid, false) };
}

double processorSecondsOfTree (pid_t pid)
{
    auto seconds = statSeconds (pid, true);

    for (const auto child : childrenOf (pid))
        seconds += processorSecondsOfTree (child);

    return seconds;
}

double processorSecondsOfChildren()
{
    double seconds = 0.0;

    for (const auto child : childrenOf (::getpid()))
        seconds += processorSecondsOfTree (child);

    return seconds;
}

double processorSecondsOfThisThread()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1.0e9;
}
} // namespace halvane::test
