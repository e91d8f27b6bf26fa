// The child-process harness that the picture tests measure time and memory with.

#include "BoundedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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
    asm volatile ("" : : "r"(block.get()) : "memory");
    return block[size / 2] == 1 ? 0 : 1;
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
    } cases[] = {
        { "its result is the exit code", []
          { return 7; },
          true,
          7,
          0,
          0,
          20 * 1024 },
        { "a throw is 254", []() -> int
          { throw 1; },
          true,
          254,
          0,
          0,
          20 * 1024 },
        { "a signal is named", []() -> int
          { std::raise (SIGTERM); return 0; },
          true,
          -1,
          SIGTERM,
          0,
          20 * 1024 },
        { "200 MB touched count", []
          { return touchMegabytes (200); },
          true,
          0,
          0,
          200 * 1024,
          240 * 1024 },
        { "a hang is killed at the limit", []
          {
        std::this_thread::sleep_for (std::chrono::seconds (30));
        return 0;
         },
          false,
          -1,
          SIGKILL,
          0,
          20 * 1024 },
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
        EXPECT_GE (result.startKb, 64 * 1024) << "the pages shared since the fork";
        EXPECT_GE (result.seconds, c.finishedInTime ? 0.0 : limit);
        EXPECT_LT (result.seconds, limit + 1.0);
    }

    EXPECT_EQ (parentMemory[12345], 1);
}
} // namespace halvane::test
