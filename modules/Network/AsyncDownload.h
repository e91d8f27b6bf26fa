#pragma once

#include "ReplyReader.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace Sorvan
{
class CurlInputStream;

/** Fetches one URL on a thread of its own and hands the result to the message thread.

    The thread starts in the constructor. When the fetch has ended, the callback runs on the
    message thread with this object, the data and the ok flag; it may destroy this object.
    Destroying the object (on the message thread) ends a request in progress at once by waking
    its stream, waits for the thread, and cancels a completion not yet delivered: the callback
    never runs once the object is gone.
*/
class AsyncDownload final : public juce::Thread,
                            public juce::AsyncUpdater
{
public:
    /** ok is true only when the whole body arrived (see downloadWhole); otherwise the data is
        empty. */
    using Callback = std::function<void (AsyncDownload* download, juce::MemoryBlock data, bool ok)>;

    /** timeoutMs is the request's connect time-out, as for CurlInputStream (0: its default); the
        reply kind bounds the body. */
    AsyncDownload (const juce::URL& url, Callback callback, int timeoutMs, ReplyKind reply = {});
    ~AsyncDownload() override;

    /** Why the fetch failed, for the log; empty after a success or before the end. Read it
        from the callback. */
    juce::String getFailureText() const { return failure; }

    /** The fetch behind this object, on the calling thread. */
    bool downloadData (juce::MemoryBlock& destination, bool usePost);

    /** Receives the request's stream once it exists (so that another thread can wake it through
        getImpl().cleanup()), and null again before the stream goes. */
    using StreamWatcher = std::function<void (CurlInputStream* stream)>;

    /** Appends the whole body of the URL to destination and answers true, or answers false with
        the reason in failureText. A local-file URL is read from its file. Any other URL must
        answer with status 200 and end cleanly with every byte of its body: an error page, a
        body cut short or a refused address is a failure, never data, and so is a body longer
        than the reply kind's bound (logged with its name). Blocks the calling thread; a stream
        torn down through the watcher ends it at once with false. */
    static bool downloadWhole (const juce::URL& url,
                               bool usePost,
                               int timeoutMs,
                               juce::MemoryBlock& destination,
                               juce::String& failureText,
                               const StreamWatcher& watcher = {},
                               const ReplyKind& reply = {});

    void run() override;
    void handleAsyncUpdate() override;

private:
    /** Ends the request in progress, from any thread. */
    void cancelRequest();

    const juce::URL url;
    const Callback callback;
    const int timeoutMs;
    const ReplyKind reply;

    // Written by the download thread before it triggers the completion, read on the message
    // thread afterwards.
    bool ok = false;
    juce::MemoryBlock data;
    juce::String failure;

    juce::CriticalSection streamLock;
    CurlInputStream* activeStream = nullptr; // owned by the download thread, under streamLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncDownload)
};
} // namespace Sorvan
