#pragma once

#include "ReplyReader.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Sorvan
{
class CurlManager;

/** Runs single HTTPS requests in the background, each on a thread of its own, at most
    getMaxConcurrentDownloads() at once; further requests wait in order of arrival. Results,
    progress and the end of a busy period reach the message thread.

    Everything except the settings' reads by the request threads happens on the message thread:
    queueing, cancelling, destruction, completions and listener calls.
*/
class DownloadManager
{
public:
    /** The outcome of one request, handed to its completion callback. */
    struct DownloadResult
    {
        juce::URL url {};
        int requestId = 0; // counts from 1 per manager; 0 for blockingDownload
        int attemptCount = 0;
        juce::MemoryBlock body {}; // the last attempt that connected

        /** Status 200, a transfer that libcurl ended without error, a body that is not empty and,
            when its length was announced, all of it. */
        bool succeeded = false;

        int statusCode = 0; // 0 when no attempt reached a server
        juce::StringPairArray headers { true };

        /** The transport error of the first failed attempt that had one: libcurl's message and
            the curl code in brackets. Empty for a failure by HTTP status. */
        juce::String errorText {};

        /** The body passed the bound of its reply kind (declared or arriving) and was refused. */
        bool tooLarge = false;
    };

    /** Hears every request's progress (requests given a progress callback) and the end of the
        last request. Message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void allDownloadsFinished() = 0;
        virtual void downloadProgress (const juce::URL& url, juce::int64 current, juce::int64 total, juce::int64 delta) = 0;
    };

    using CompletionCallback = std::function<void (DownloadResult)>;

    /** current, total (2^63 - 1 when unknown) and the bytes since the last report. */
    using ProgressCallback = std::function<void (juce::int64 current, juce::int64 total, juce::int64 delta)>;

    class Download;

    /** The connect time-out of every request, and how long cancelling waits for a request thread
        before it logs that the thread is late (it then waits on: a thread is never killed). */
    DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs);

    /** Cancels every request, waiting for their threads. */
    ~DownloadManager();

    /** Queues a request (a POST exactly when postData is not empty; the URL text is sent as it
        is) and returns its id. The completion callback gets the result on the message thread. A
        body longer than the reply kind's bound fails the request, logged with the kind's name. */
    int startAsyncDownload (juce::String url,
                            juce::String postData,
                            CompletionCallback completionCallback,
                            ProgressCallback progressCallback,
                            juce::String extraHeaders,
                            ReplyKind reply = {});

    /** Runs one request on the calling thread and returns its result; nothing is posted. */
    DownloadResult blockingDownload (juce::URL url, juce::String extraHeaders);

    /** Drops every request: running ones are closed and their threads waited for. Cancelled
        requests get no completion, and progress already posted is not delivered. */
    void cancelAllDownloads();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Raising the limit starts waiting requests at once. */
    void setMaxConcurrentDownloads (int newLimit);
    int getMaxConcurrentDownloads() const noexcept { return maxConcurrentDownloads; }

    //==============================================================================
    // Settings; the request threads read them.
    std::atomic<int> connectTimeoutMs;
    std::atomic<int> shutdownTimeoutMs;
    std::atomic<int> retryLimit { 0 }; // further attempts after a failed one; -1: none at all
    std::atomic<int> progressIntervalMs { 1000 };
    std::atomic<int> blockSize { 128000 }; // bytes asked for per read, at most 128000
    std::atomic<int> threadPriority { (int) juce::Thread::Priority::low };
    std::atomic<double> retryDelaySeconds { 0.0 };

private:
    friend class Download;

    void startQueuedDownloads();
    void completeDownload (Download& download);
    void downloadFinished (Download& download);

    std::shared_ptr<CurlManager> curlManager;
    juce::ListenerList<Listener> listeners;
    int nextId = 0;
    int runningCount = 0;
    int maxConcurrentDownloads = 100;
    juce::OwnedArray<Download> downloads; // not yet completed, in order of arrival

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadManager)
};
} // namespace Sorvan
