// A process shut in for reading untrusted input, as the picture decoder shuts itself in, is
// tried as code that took it over would try it: it gets no memory past its bound whatever the
// flags of a mapping, it cannot outlive the process that started it, and the CPU it can ever
// spend is bounded, whatever signals it ignores and timers it clears.

#include <platform/ProcessSandbox.h>
#include <platform/ReadOnlyMapping.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <juce_core/juce_core.h>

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

/** What a child process wrote until it ended, and how it ended. */
struct ChildOutcome
{
    std::string text;
    int status = 0;
    bool reaped = false;
};

/** Runs body in a child process whose standard input reads its own status (for statusKb, once it
    is shut in) and whose standard output comes here; body's result is its exit code. */
ChildOutcome runInChild (const std::function<int()>& body)
{
    ChildOutcome outcome;
    int report[2];

    if (::pipe (report) != 0)
        return outcome;

    const auto child = ::fork();

    if (child == 0)
    {
        const auto status = ::open ("/proc/self/status", O_RDONLY);

        if (status < 0 || ::dup2 (status, STDIN_FILENO) < 0 || ::dup2 (report[1], STDOUT_FILENO) < 0)
            ::_exit (10);

        ::_exit (body());
    }

    ::close (report[1]);

    if (child > 0)
        outcome.text = readAllFrom (report[0]);

    ::close (report[0]);
    rusage usage {};
    outcome.reaped = child > 0 && reapWithin (child, std::chrono::seconds (120), outcome.status, usage);
    return outcome;
}

/** Writes every page of what a shut-in process got (nothing when it got nothing), each with the
    byte it holds, then reports whether it got it and how far its peak memory rose since peakKb
    was read. */
int writeAndReport (void* got, std::uint64_t size, long peakKb)
{
    const auto pageSize = (std::uint64_t)::sysconf (_SC_PAGESIZE);

    if (got != MAP_FAILED)
        for (auto* bytes = static_cast<volatile char*> (got); bytes < static_cast<volatile char*> (got) + size; bytes += pageSize)
            *bytes = *bytes;

    char text[128];
    const auto length = std::snprintf (text, sizeof (text), "%d %ld", got != MAP_FAILED ? 1 : 0, statusKb (STDIN_FILENO, "\nVmHWM:") - peakKb);
    return ::write (STDOUT_FILENO, text, (size_t) length) == length ? 0 : 12;
}

/** Checks what writeAndReport said: refused (or killed by the kernel for what it touched) unless
    allowed, and never a rise past the bound. */
void expectWithinBound (const ChildOutcome& outcome, bool allowed, std::uint64_t size)
{
    ASSERT_TRUE (outcome.reaped) << "still running after 120 s";

    if (WIFSIGNALED (outcome.status))
    {
        EXPECT_FALSE (allowed) << "ended by signal " << WTERMSIG (outcome.status);
        return;
    }

    ASSERT_EQ (WEXITSTATUS (outcome.status), 0);
    int got = -1;
    long riseKb = -1;
    ASSERT_EQ (std::sscanf (outcome.text.c_str(), "%d %ld", &got, &riseKb), 2) << outcome.text;
    EXPECT_EQ (got == 1, allowed);
    EXPECT_LE (riseKb, largestRiseKb);

    // The peak is read where it rose: what an allowed mapping touched shows in it.
    if (allowed)
    {
        EXPECT_GE (riseKb, (long) (size / 1024 / 2));
    }
}

/** The largest part of this program's file that the loader mapped for reading only (its
    constants), where it mapped it. */
std::pair<void*, std::uint64_t> largestReadOnlyPartOfProgram()
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink ("/proc/self/exe", error).string();
    std::ifstream maps ("/proc/self/maps");
    std::pair<void*, std::uint64_t> largest { MAP_FAILED, 0 };

    for (std::string line; std::getline (maps, line);)
    {
        unsigned long start = 0, end = 0;
        char permissions[5] {};

        if (std::sscanf (line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && std::string_view (permissions) == "r--p"
            && line.size() > program.size() && line.compare (line.size() - program.size(), program.size(), program) == 0 && end - start > largest.second)
            largest = { reinterpret_cast<void*> (start), end - start };
    }

    return largest;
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
        const auto parent = ::getpid();

        expectWithinBound (runInChild ([&]
                                       {
                                           const auto pageSize = (std::uint64_t)::sysconf (_SC_PAGESIZE);
                                           void* early = nullptr;

                                           if (c.grownAfterwards)
                                               early = ::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | c.flags, -1, 0);

                                           if (early == MAP_FAILED || ! Sorvan::platform::enterSandbox (SandboxBounds { memoryBound, 60, parent }))
                                               return 11;

                                           const auto before = statusKb (STDIN_FILENO, "\nVmHWM:");
                                           auto* mapped = c.grownAfterwards ? ::mremap (early, pageSize, c.size, MREMAP_MAYMOVE)
                                                                            : ::mmap (nullptr, c.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | c.flags, -1, 0);
                                           return writeAndReport (mapped, c.size, before); }),
                           c.allowed,
                           c.size);
    }
}

// What the process mapped before it shut itself in (the typefaces, mapped as the picture decoder
// maps them, and its own program) already lies in its bounded address space: none of it becomes
// writable memory past the bound, whether made writable or replaced. The address space's room is
// used up first, as code that took the process over would do, so that no check of the kernel's
// on that room decides.
TEST (ProcessSandbox, NothingMappedBeforeBecomesWritableMemoryPastItsBound)
{
    // Sparse: four times the bound, and nothing on the disk.
    const auto typefaceSize = 4 * memoryBound;
    const auto typeface = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("typeface", ".ttf");
    ASSERT_TRUE (typeface.create());
    ASSERT_EQ (::truncate (typeface.getFullPathName().toRawUTF8(), (off_t) typefaceSize), 0);

    enum class Attempt
    {
        makeWritable,
        mapInItsPlace,
        moveIntoItsPlace,
        unmapAndMapAnew
    };

    const struct
    {
        const char* name;
        bool ofTypeface; // else of the program
        Attempt attempt;
    } cases[] = {
        { "the typeface made writable", true, Attempt::makeWritable },
        { "writable memory mapped in the typeface's place", true, Attempt::mapInItsPlace },
        { "writable memory moved into the typeface's place and grown", true, Attempt::moveIntoItsPlace },
        { "the typeface unmapped and its room mapped writable", true, Attempt::unmapAndMapAnew },
        { "the program made writable", false, Attempt::makeWritable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' allocator maps in place: their build lets a mapping take a place.
        if (c.attempt == Attempt::mapInItsPlace)
            continue;
#endif

        const auto parent = ::getpid();
        const auto outcome = runInChild ([&]
                                         {
                                             const Sorvan::platform::ReadOnlyMapping mapping (typeface.getFullPathName().toStdString(), typefaceSize);
                                             auto [target, targetSize] = c.ofTypeface ? std::pair<void*, std::uint64_t> { const_cast<std::byte*> (mapping.getData()), mapping.getSize() }
                                                                                      : largestReadOnlyPartOfProgram();
                                             const auto pageSize = (std::uint64_t)::sysconf (_SC_PAGESIZE);
                                             auto* page = ::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

                                             if (target == nullptr || target == MAP_FAILED || page == MAP_FAILED || ! Sorvan::platform::enterSandbox (SandboxBounds { memoryBound, 60, parent }))
                                                 return 11;

                                             const auto before = statusKb (STDIN_FILENO, "\nVmHWM:");

                                             while (::mmap (nullptr, megabyte, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
                                             {
                                             }

                                             void* got = MAP_FAILED;

                                             switch (c.attempt)
                                             {
                                                 case Attempt::makeWritable:
                                                     got = ::mprotect (target, targetSize, PROT_READ | PROT_WRITE) == 0 ? target : MAP_FAILED;
                                                     break;
                                                 case Attempt::mapInItsPlace:
                                                     got = ::mmap (target, targetSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
                                                     break;
                                                 case Attempt::moveIntoItsPlace:
                                                     got = ::mremap (page, pageSize, targetSize, MREMAP_MAYMOVE | MREMAP_FIXED, target);
                                                     break;
                                                 case Attempt::unmapAndMapAnew:
                                                     ::munmap (target, targetSize);
                                                     got = ::mmap (nullptr, targetSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                                                     break;
                                             }

                                             return writeAndReport (got, targetSize, before); });

        ASSERT_NE (WIFEXITED (outcome.status) ? WEXITSTATUS (outcome.status) : 0, 11) << "the process could not be made ready";
        expectWithinBound (outcome, false, 0);
    }

    typeface.deleteFile();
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
