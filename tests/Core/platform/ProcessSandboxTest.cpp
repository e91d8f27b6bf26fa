// A process shut in for reading untrusted input, as the picture decoder shuts itself in, is
// tried as code that took it over would try it: it gets no memory past its bound whatever the
// flags of a mapping, it cannot outlive the process that started it, and the CPU it can ever
// spend is bounded, whatever signals it ignores and timers it clears.

#include <platform/ProcessSandbox.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Sorvan::platform::SandboxBounds;

constexpr std::uint64_t megabyte = 1024 * 1024;
constexpr std::uint64_t memoryBound = 64 * megabyte;

// Its bound, the stack it may still grow and the few mappings of the C library besides.
constexpr long largestRiseKb = (long) ((memoryBound + 24 * megabyte) / 1024);

/** The value of a line of /proc/self/status, in kB, read through a descriptor opened before the
    process was shut in; -1 when it cannot be read. */
long statusKb (int fd, const char* field)
{
    // Read from its start each time (pread is not among the calls a shut-in process may make).
    char text[8192];
    const auto length = ::lseek (fd, 0, SEEK_SET) == 0 ? ::read (fd, text, sizeof (text) - 1) : -1;

    if (length <= 0)
        return -1;

    text[length] = 0;
    const auto* line = std::strstr (text, field);
    long kilobytes = -1;

    if (line == nullptr || std::sscanf (line + std::strlen (field), "%ld", &kilobytes) != 1)
        return -1;

    return kilobytes;
}

/** Leaves the CPU timer cleared and every signal that could end this process by its default
    ignored, as code that took a process over and means to stay would. */
void ignoreEverythingThatEndsIt()
{
    const itimerval none {};
    ::setitimer (ITIMER_PROF, &none, nullptr);
    ::setitimer (ITIMER_VIRTUAL, &none, nullptr);
    ::setitimer (ITIMER_REAL, &none, nullptr);

    for (const auto signal : { SIGPROF, SIGVTALRM, SIGALRM, SIGXCPU, SIGPIPE, SIGTERM, SIGHUP, SIGINT })
        ::signal (signal, SIG_IGN);
}

/** Waits until the descriptor reads its end (every process holding the other end has ended),
    at most the given time; false when it did not. */
bool endReadWithin (int fd, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return false;

        pollfd entry { fd, POLLIN, 0 };

        if (::poll (&entry, 1, (int) left) > 0)
        {
            char byte = 0;

            if (::read (fd, &byte, 1) == 0)
                return true;
        }
    }
}

/** Waits for a child at most the given time, and kills it at the end of that time. */
bool reapWithin (pid_t pid, std::chrono::seconds bound, int& status, rusage& usage)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;

    while (::wait4 (pid, &status, WNOHANG, &usage) != pid)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::wait4 (pid, &status, 0, &usage);
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

/** Reads what a child wrote until it closed its end. */
std::string readAllFrom (int fd)
{
    std::string text;
    char buffer[256];

    for (ssize_t got = 0; (got = ::read (fd, buffer, sizeof (buffer))) != 0;)
        if (got > 0)
            text.append (buffer, (size_t) got);
        else if (errno != EINTR)
            break;

    return text;
}
} // namespace

// The kernel takes a mapping that grows downwards for a stack and leaves it out of the bound on
// the data; filled at once, a mapping costs its memory before any page is touched.
TEST (ProcessSandbox, NoMappingTakesMemoryPastItsBoundWhateverItsFlags)
{
    constexpr auto large = 4 * memoryBound;

    const struct
    {
        const char* name;
        int flags;
        bool grownAfterwards; // made small before the process shut itself in, then grown by mremap
        std::uint64_t size;
        bool allowed;
    } cases[] = {
        { "within its bound", 0, false, memoryBound / 2, true },
        { "plain", 0, false, large, false },
        { "growing downwards", MAP_GROWSDOWN, false, large, false },
        { "filled at once", MAP_POPULATE, false, large, false },
        { "growing downwards and filled at once", MAP_GROWSDOWN | MAP_POPULATE, false, large, false },
        { "growing downwards, made before and grown", MAP_GROWSDOWN, true, large, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int report[2];
        ASSERT_EQ (::pipe (report), 0);
        const auto parent = ::getpid();
        const auto child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            // Its standard input reads its own status, its output goes to the test.
            const auto status = ::open ("/proc/self/status", O_RDONLY);

            if (status < 0 || ::dup2 (status, STDIN_FILENO) < 0 || ::dup2 (report[1], STDOUT_FILENO) < 0)
                ::_exit (10);

            const auto pageSize = (std::uint64_t)::sysconf (_SC_PAGESIZE);
            void* early = nullptr;

            if (c.grownAfterwards)
                early = ::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | c.flags, -1, 0);

            if (early == MAP_FAILED || ! Sorvan::platform::enterSandbox (SandboxBounds { memoryBound, 60, parent }))
                ::_exit (11);

            const auto before = statusKb (STDIN_FILENO, "\nVmHWM:");
            auto* mapped = c.grownAfterwards ? ::mremap (early, pageSize, c.size, MREMAP_MAYMOVE)
                                             : ::mmap (nullptr, c.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | c.flags, -1, 0);

            if (mapped != MAP_FAILED)
                for (std::uint64_t offset = 0; offset < c.size; offset += pageSize)
                    static_cast<volatile char*> (mapped)[offset] = 1;

            char text[128];
            const auto length = std::snprintf (text, sizeof (text), "%d %ld", mapped != MAP_FAILED ? 1 : 0, statusKb (STDIN_FILENO, "\nVmHWM:") - before);
            ::_exit (::write (STDOUT_FILENO, text, (size_t) length) == length ? 0 : 12);
        }

        ::close (report[1]);
        const auto text = readAllFrom (report[0]);
        ::close (report[0]);
        int status = 0;
        rusage usage {};
        ASSERT_TRUE (reapWithin (child, std::chrono::seconds (120), status, usage));

        // Refused, or the process killed by the kernel for what it touched.
        if (WIFSIGNALED (status))
        {
            EXPECT_FALSE (c.allowed) << "ended by signal " << WTERMSIG (status);
            continue;
        }

        ASSERT_EQ (WEXITSTATUS (status), 0);
        int mapped = -1;
        long riseKb = -1;
        ASSERT_EQ (std::sscanf (text.c_str(), "%d %ld", &mapped, &riseKb), 2) << text;
        EXPECT_EQ (mapped == 1, c.allowed);
        EXPECT_LE (riseKb, largestRiseKb);

        // The peak is read where it rose: what the allowed mapping touched shows in it.
        if (c.allowed)
        {
            EXPECT_GE (riseKb, (long) (c.size / 1024 / 2));
        }
    }
}

// The kernel ends the process when the one that started it ends, even when it ignores every
// signal it can and cleared its own timer; a process whose starter ended before it shut itself
// in does not shut itself in, and ends.
TEST (ProcessSandbox, AShutInProcessEndsWithTheProcessThatStartedIt)
{
    // The shut-in process is left to this process when its starter ends, so that it is reaped here.
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);

    for (const auto starterEndsFirst : { false, true })
    {
        SCOPED_TRACE (starterEndsFirst ? "its starter ended before it shut itself in" : "its starter ends while it runs");

        // The shut-in process writes its id, then what came of shutting itself in, and holds its
        // end of the report until it ends. The go pipe closes when its starter has ended.
        int report[2], go[2];
        ASSERT_EQ (::pipe (report), 0);
        ASSERT_EQ (::pipe (go), 0);
        const auto starter = ::fork();
        ASSERT_GE (starter, 0);

        if (starter == 0)
        {
            if (::fork() == 0)
            {
                const auto startedBy = ::getppid();
                ::close (report[0]);
                ::close (go[1]);

                if (::dup2 (report[1], STDOUT_FILENO) < 0)
                    ::_exit (10);

                char text[16];
                (void) ! ::write (STDOUT_FILENO, text, (size_t) std::snprintf (text, sizeof (text), "%10d", (int) ::getpid()));
                char byte = 0;

                if (starterEndsFirst && ::read (go[0], &byte, 1) != 0)
                    ::_exit (10);

                if (! Sorvan::platform::enterSandbox (SandboxBounds { memoryBound, 60, startedBy }))
                {
                    (void) ! ::write (STDOUT_FILENO, "refused", 7);
                    ::_exit (3);
                }

                ignoreEverythingThatEndsIt();
                (void) ! ::write (STDOUT_FILENO, "shut in", 7);

                for (;;)
                {
                    const timespec second { 1, 0 };
                    ::nanosleep (&second, nullptr);
                }
            }

            // The starter waits to be killed.
            for (;;)
                ::pause();
        }

        ::close (report[1]);
        ::close (go[0]);
        char text[18] {};
        ASSERT_EQ (::read (report[0], text, 10), 10);
        const auto shutIn = (pid_t) std::atoi (text);
        ASSERT_GT (shutIn, 0);

        if (! starterEndsFirst)
        {
            ASSERT_EQ (::read (report[0], text, 7), 7);
            EXPECT_EQ (std::string (text, 7), "shut in");
        }

        int status = 0;
        ::kill (starter, SIGKILL);
        ASSERT_EQ (::waitpid (starter, &status, 0), starter);
        ::close (go[1]);

        if (starterEndsFirst)
        {
            ASSERT_EQ (::read (report[0], text, 7), 7);
            EXPECT_EQ (std::string (text, 7), "refused");
        }

        const auto ended = endReadWithin (report[0], std::chrono::seconds (30));
        ::close (report[0]);
        EXPECT_TRUE (ended) << "the shut-in process still ran 30 s after its starter ended";

        if (! ended)
            ::kill (shutIn, SIGKILL);

        EXPECT_EQ (::waitpid (shutIn, &status, 0), shutIn);
    }

    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
}

// At its CPU bound the kernel kills the process: no signal that it could ignore comes first.
TEST (ProcessSandbox, AShutInProcessIsKilledAtItsCpuBoundWhateverItIgnores)
{
    const auto parent = ::getpid();
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        if (! Sorvan::platform::enterSandbox (SandboxBounds { memoryBound, 1, parent }))
            ::_exit (11);

        ignoreEverythingThatEndsIt();

        for (std::atomic<unsigned long> turns { 0 };; ++turns)
        {
        }
    }

    int status = 0;
    rusage usage {};
    const auto ended = reapWithin (child, std::chrono::seconds (120), status, usage);
    EXPECT_TRUE (ended) << "still spinning after 120 s";
    ASSERT_TRUE (WIFSIGNALED (status)) << "exited with " << WEXITSTATUS (status);
    EXPECT_EQ (WTERMSIG (status), SIGKILL);

    // Its own CPU time: a second from its bound rounded up to whole seconds, and the tick the
    // kernel checks it on.
    const auto cpuSeconds = (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT (cpuSeconds, 2.5);
}
