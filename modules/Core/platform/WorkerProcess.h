#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <vector>

namespace Sorvan::platform
{
/** A helper program this process starts and talks to over one socket, which is the helper's
    standard input and output; its standard error goes to /dev/null. The helper is started by
    running its program (posix_spawn), never by a fork that goes on running this process's code,
    so it is safe in a process with many threads; it is started from a thread that lasts as long
    as this process, so a helper that asks the kernel to end it with its parent ends with this
    process, not with the thread that asked for it.

    Every exchange is bounded: by the CPU time the helper spends while the exchange runs, by a
    time on the wall clock, and optionally by how long the helper may go without spending any CPU
    time (a helper that works slowly on a busy machine is waited for; one that stopped is not). Writing to a helper that has gone fails the write instead of raising
    SIGPIPE here. Used by one thread at a time; the destructor closes the socket (the helper ends
    when its input ends), waits briefly and kills what is left, so no zombie stays behind.
*/
class WorkerProcess
{
public:
    /** What an exchange may cost before the helper is given up. */
    struct Bounds
    {
        std::chrono::steady_clock::time_point deadline;

        /** The helper's CPU time, in seconds, at which it is given up. */
        double cpuSecondsLimit = 0.0;

        /** Asked while waiting: true gives the exchange up (the caller is being stopped). */
        std::function<bool()> shouldStop;

        /** How long a wait lasts while neither a byte moves nor the helper's CPU time rises;
            zero for no such bound. */
        std::chrono::milliseconds stallLimit { 0 };
    };

    enum class Outcome
    {
        done,
        ended,    // the helper closed its end or died
        overTime, // the wall-clock deadline passed
        stalled,  // the helper spent no CPU time for the stall limit (stopped, or asleep)
        overCpu,  // the helper spent more CPU time than allowed
        stopped,  // the caller asked to stop
        failed    // the socket failed in another way
    };

    /** Starts program (an absolute path) with the arguments and, of this process's environment,
        only the variables named in keptVariables; null when it cannot be started. */
    static std::unique_ptr<WorkerProcess> start (const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& keptVariables);

    ~WorkerProcess();

    pid_t getPid() const noexcept { return pid; }

    /** The CPU time the helper has used so far, user and system, in seconds; a negative number
        once it can no longer be read (the helper has been reaped). */
    double getCpuSeconds() const;

    /** Sends all size bytes within the bounds. */
    Outcome send (const void* data, size_t size, const Bounds& bounds);

    /** Receives exactly size bytes within the bounds. */
    Outcome receive (void* data, size_t size, const Bounds& bounds);

    /** Between exchanges: true while the helper runs and has sent nothing unasked; false once it
        ended (killed from outside while it had nothing to do) or wrote what no request asked. */
    bool isQuiet() const;

    /** Gives a helper whose end of the socket closed up to the time to end, so that its exit
        code can be read; then kills it as kill() does. */
    void endAfterClose (int milliseconds);

    /** Kills the helper at once and reaps it; nothing is sent or received afterwards. */
    void kill();

    /** In a process forked from the one that started the helper: lets go of this copy of the
        socket and leaves the helper to its starter, which alone can reap it. */
    void forgetInForkedProcess();

    /** Whether this process started the helper (and not a process it was forked from). */
    bool isOwnedByThisProcess() const noexcept;

    /** The exit code of the helper once it ended by itself (128 + the signal when a signal ended
        it); -1 while it runs or when it was killed from here. */
    int getExitCode() const noexcept { return exitCode; }

private:
    WorkerProcess (pid_t, int socket);

    Outcome waitFor (short events, const Bounds& bounds);
    bool spinUntilReadable() const;

    pid_t pid = -1;
    pid_t starter = -1;
    clockid_t cpuClock = -1;
    int socket = -1;
    int exitCode = -1;

    // No leak detector: the process-wide picture decoder holds these until after the detectors' statics.
    JUCE_DECLARE_NON_COPYABLE (WorkerProcess)
};
} // namespace Sorvan::platform
