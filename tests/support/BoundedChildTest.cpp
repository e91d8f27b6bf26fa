// The child-process harness that the picture tests measure time and memory with.

#include "BoundedChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace halvane::test
{
namespace
{
/** Touches every page, so that the memory is resident and counted. */
int touchMegabytes (int megabytes)
{
    const auto size = (size_t) megabytes << 20;
    const std::unique_ptr<char[]> block (new char[size]);
    std::memset (block.get(), 1, size);

    // The block is written and never read: without this the optimiser drops it, memset and all.
    asm volatile(""
                 :
                 : "r"(block.get())
                 : "memory");
    return block[size / 2] == 1 ? 0 : 1;
}

double processorSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

/** Spins until this process has spent that much processor time. */
int spinFor (double seconds)
{
    const auto until = processorSeconds() + seconds;
    std::atomic<unsigned long> turns { 0 };

    while (processorSeconds() < until)
        ++turns;

    return 0;
}

/** Starts a process that touches 200 MB and spins for half a second, and reaps it: its peak and
    its time are its own, not the child's that waited for it. */
int reapAGreedyChild()
{
    const auto child = ::fork();

    if (child == 0)
        ::_exit (touchMegabytes (200) + spinFor (0.5));

    int status = 0;
    return child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : 1;
}
} // namespace

TEST (BoundedChild, ReportsHowTheChildEndedItsTimeAndItsPeakMemory)
{
    const struct
    {
        const char* name;
        std::function<int()> body;
        bool finishedInTime;
        int exitCode, signal;
        long minimumRiseKb, maximumRiseKb;
        double minimumCpu, maximumCpu;
    } cases[] = {
        { "its result is the exit code", []
          { return 7; },
          true,
          7,
          0,
          0,
          20 * 1024,
          0.0,
          0.3 },
        { "a throw is 254", []() -> int
          { throw 1; },
          true,
          254,
          0,
          0,
          20 * 1024,
          0.0,
          0.3 },
        { "a signal is named", []() -> int
          { std::raise (SIGTERM); return 0; },
          true,
          -1,
          SIGTERM,
          0,
          20 * 1024,
          0.0,
          0.3 },
        { "200 MB touched count", []
          { return touchMegabytes (200); },
          true,
          0,
          0,
          200 * 1024,
          240 * 1024,
          0.0,
          5.0 },
        { "its processor time counts", []
          { return spinFor (0.5); },
          true,
          0,
          0,
          0,
          20 * 1024,
          0.5,
          1.0 },
        // wait4's figures would count the reaped child's.
        { "a child it reaped counts for nothing", reapAGreedyChild, true, 0, 0, 0, 20 * 1024, 0.0, 0.3 },
        { "a hang is killed at the limit", []
          {
        std::this_thread::sleep_for (std::chrono::seconds (30));
        return 0;
         },
          false,
          -1,
          SIGKILL,
          0,
          20 * 1024,
          0.0,
          0.3 },
    };

    // The parent's own resident memory is the child's from the fork on: not part of the rise.
    std::vector<char> parentMemory ((size_t) 64 << 20, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Long enough for a loaded machine to fault in the pages; the hang is what reaches it.
        const auto limit = c.finishedInTime ? 20.0 : 1.0;
        const auto result = runInBoundedChild (c.body, limit);

        EXPECT_EQ (result.finishedInTime, c.finishedInTime);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (result.signal, c.signal);
        EXPECT_GE (result.peakRiseKb(), c.minimumRiseKb);
        EXPECT_LE (result.peakRiseKb(), c.maximumRiseKb);
        EXPECT_GE (result.cpuSeconds, c.minimumCpu);
        EXPECT_LE (result.cpuSeconds, c.maximumCpu);
        EXPECT_GE (result.startKb, 64 * 1024) << "the pages shared since the fork";
        EXPECT_GE (result.seconds, c.finishedInTime ? 0.0 : limit);
        EXPECT_LT (result.seconds, limit + 1.0);
    }

    EXPECT_EQ (parentMemory[12345], 1);
}

// Only the forking thread goes on in the child: a lock that another thread of the parent held at
// the fork is held there for ever (the sanitizer's allocator is such a lock). The child that
// stands still waiting for it is run once more, after the other thread has let it go.
TEST (BoundedChild, AChildThatInheritedAHeldLockIsRunAgain)
{
    std::mutex lock;
    std::atomic<bool> held { false };
    std::thread holder ([&]
                        {
        const std::scoped_lock hold (lock);
        held = true;
        std::this_thread::sleep_for (std::chrono::seconds (2)); });

    while (! held)
        std::this_thread::yield();

    const auto result = runInBoundedChild ([&lock]
                                           {
                                               const std::scoped_lock wait (lock);
                                               return 0; },
                                           60.0);
    holder.join();

    EXPECT_TRUE (result.finishedInTime);
    EXPECT_EQ (result.exitCode, 0);
}
} // namespace halvane::test
