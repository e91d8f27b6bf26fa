#pragma once

#include "PictureRequest.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Sorvan
{
namespace platform
{
class WorkerProcess;
}

/** Pictures from outside are read in processes of their own, never in the program: the program
    sends a picture's bytes and the pixels it wants, and takes back exactly those pixels or a
    refusal. Each decoder process is shut in (no file, socket or program; a bound on its memory)
    and given up when one picture takes more than a second of its CPU time, when it spends none
    for a few seconds (stopped, or asleep), or after half a minute on the wall clock however it
    works; a process that crashes, is killed or answers out of form costs that picture alone,
    with one warning naming the source, and the next picture starts a new process.

    A few processes are kept and reused. Any thread but the message thread may ask; a request
    blocks its caller up to the bound (and while every process is busy, until one is free).
*/
class PictureDecoder
{
public:
    struct Options
    {
        /** The decoder's program. */
        juce::File program;

        /** Processes run at most at once. */
        int processes = 3;

        /** What one picture may cost before its process is killed: this much of its CPU time,
            this long on the clock without spending any, and this long on the clock in all. On a
            busy machine a process gets little of a core: it is waited for while it works. */
        double cpuSecondsPerPicture = 1.0;
        int stallMsPerPicture = 2000;
        int wallMsPerPicture = 30000;

        /** What a new process may take to load what it needs and shut itself in: this long in CPU
            time, and on the clock without spending any (or in all, when a picture may take
            longer). */
        int startMs = 10000;

        /** The CPU time a process may spend in all once shut in: the kernel kills it there,
            whatever runs inside it. A process is replaced before a picture could take it there. */
        int cpuSecondsPerProcess = 60;
    };

    explicit PictureDecoder (Options);

    /** Ends the processes: each ends when its input closes, and is killed when it does not. */
    ~PictureDecoder();

    /** Asked while a picture is waited for: true abandons it (its process is killed), so that
        stopping a worker never waits for a picture. */
    using StopTest = std::function<bool()>;

    /** The picture drawn as the request asks, or a null image when it is refused, with one
        warning in the log naming source (none when abandoned). An image without transparency
        comes back as RGB. timedOut (when given) says whether a refusal was for the clock alone:
        the picture is not known to be costly, so it is worth reading again when next shown. */
    juce::Image decode (const void* data, size_t size, const PictureRequest& request, const juce::String& source, const StopTest& shouldStop = {}, bool* timedOut = nullptr);

    /** The picture in the file: nothing for a missing file; refused unread when it is larger
        than any picture the program fetches. */
    juce::Image decode (const juce::File& file, const PictureRequest& request, const StopTest& shouldStop = {}, bool* timedOut = nullptr);

    /** The largest picture file read. */
    static constexpr juce::int64 largestFile = 32 * 1024 * 1024;

    /** Processes started so far, for the tests. */
    int getProcessesStarted() const noexcept { return processesStarted; }

private:
    struct Slot;
    struct Exchange;

    /** A slot of the pool for the caller alone; null when the caller was asked to stop. */
    Slot* takeSlot (const StopTest&);
    void giveBack (Slot&);
    juce::Image exchange (Slot&, const void* data, size_t size, const PictureRequest&, const juce::String& source, const StopTest&, juce::String& refusal, bool& timedOut);

    const Options options;
    std::mutex lock;
    std::condition_variable slotFreed;
    std::vector<std::unique_ptr<Slot>> slots; // guarded by lock; a slot taken is used by its taker only
    std::atomic<int> processesStarted { 0 };

    // No leak detector: the process-wide decoder outlives the detectors' own statics.
    JUCE_DECLARE_NON_COPYABLE (PictureDecoder)
};

/** The decoder the program's pictures go through, made on first use with the program that lies
    beside the running one (or the one set below). */
PictureDecoder& getPictureDecoder();

/** The program of the process-wide decoder, set before any picture is read (tests and benchmarks
    that run from another folder). */
void setPictureDecoderProgram (const juce::File& program);

/** The name of the decoder's program. */
inline constexpr const char* pictureDecoderName = "halvane-picture-decoder";
} // namespace Sorvan
