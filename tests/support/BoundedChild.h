#pragma once

#include <functional>

namespace halvane::test
{
/** What AddressSanitizer adds to a child's peak memory, in kB: freed blocks wait in its
    quarantine (256 MB by default) before they are used again, and its shadow takes an eighth
    more. Bounds on a child's memory allow it in the sanitizer build only. */
inline constexpr long sanitizerSlackKb =
#if defined(__SANITIZE_ADDRESS__)
    320 * 1024;
#else
    0;
#endif

/** How much longer a child's work takes in the sanitizer build, where every access is checked
    and a helper process it starts takes seconds to come up: time limits that bound a child's
    own work are multiplied by it there. */
inline constexpr double sanitizerTimeFactor =
#if defined(__SANITIZE_ADDRESS__)
    2.5;
#else
    1.0;
#endif

/** How a child process run by runInBoundedChild ended. */
struct BoundedChildResult
{
    /** The child ended by itself before the time limit; false when it was killed at the limit. */
    bool finishedInTime = false;

    /** Its exit code; -1 when a signal ended it (a crash, or the kill at the limit). */
    int exitCode = -1;

    /** The signal that ended it; 0 when it exited. */
    int signal = 0;

    /** Its own peak resident memory in kB (VmHWM), read inside it when the callable returned;
        for a child that died of a signal or was killed, as last read from outside. The children
        it started and reaped do not count, as they would in wait4's ru_maxrss. */
    long peakKb = 0;

    /** Its resident memory in kB when the callable began: the pages it shares with the parent
        since the fork count from the start. 0 when it was killed before that. */
    long startKb = 0;

    /** The processor seconds (user and system) the child spent itself, read as the peak is:
        the work it did, whatever else runs on the machine. Its children's do not count. */
    double cpuSeconds = 0.0;

    /** Wall-clock seconds from the fork until it ended or was killed. */
    double seconds = 0.0;

    /** The memory the callable took above what the child held when it began, in kB. */
    long peakRiseKb() const noexcept { return peakKb - startKb; }
};

/** Runs body in a child process forked from this one and waits for it at most timeLimitSeconds,
    killing it when it takes longer. The child exits with body's result (254 when body throws)
    without running exit handlers, so neither the parent's leak checks nor its test framework
    run there: body reports through its result, never through assertions.

    The peak is read from the kernel, not from a limit on the address space, so it holds under
    AddressSanitizer too, whose shadow memory no such limit allows. Where work is what a test
    means, it bounds cpuSeconds and leaves the time limit to end a hang: the wall clock of a
    busy machine says little about the work done. Only the calling thread goes
    on in the child: body must not wait for another thread of the parent. A lock another thread
    held at the fork stays held in the child, and the sanitizer's allocator is such a lock: a
    child that stands still for 10 s (no processor time of its own, no process of its own) is
    killed and run once more, and a real hang is killed at the limit on that second run.
*/
BoundedChildResult runInBoundedChild (const std::function<int()>& body, double timeLimitSeconds);
} // namespace halvane::test
