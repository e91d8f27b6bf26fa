#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace Sorvan
{
class CurlManager;

/** Runs many GET transfers at once over one libcurl multi handle, multiplexed over HTTP/2 so
    that the transfers to one server share a connection.

    Queue transfers with addRequest(), then call run(), which blocks the calling thread until
    every transfer has finished or shouldAbort says stop. Every callback runs on that thread.
    Failed attempts (transport errors and any status but 200) are retried at once, up to
    maxAttempts failed attempts, unless shouldGiveUp ends a transfer early by its status.

    Apart from wakeUp(), nothing here may be touched from another thread while run() is busy.
*/
class MultiplexedCurl
{
public:
    /** One transfer. It belongs to the client and is destroyed right after its final callback:
        callers copy what they need inside the callback. */
    struct Transfer
    {
        Transfer (MultiplexedCurl& ownerToUse, juce::String urlToUse, std::function<void (Transfer&)> callback, juce::String headers);

        /** Ends this transfer from inside its own callback: the data still arriving is refused,
            the current attempt fails and the transfer is finished as failed, without a retry.
            The other transfers of the run go on. */
        void stop() noexcept { stopRequested = true; }
        bool isStopped() const noexcept { return stopRequested; }

        /** The status of the attempt under way, known once its headers are in (from the first
            body byte on); 0 before. statusCode tells that of the last completed attempt. */
        int getCurrentStatus() const;

        MultiplexedCurl* owner = nullptr;

        /** The address exactly as the server gave it; sent as it is. */
        juce::String url;

        /** The bytes received by the current attempt and not taken yet. A callback may move or
            clear them (to stream a large file to disk): nothing here reads them back. */
        std::vector<char> body;

        bool succeeded = true;
        bool finished = false;
        juce::int64 bytesReceived = 0; // body bytes of the current attempt, taken or not
        int statusCode = 0;            // of the last completed attempt; 0 without a response
        int attemptCount = 0;          // failed attempts so far
        juce::String errorText;        // of the last failed attempt
        juce::String requestHeaders;
        juce::String responseHeaderText; // every header line of every attempt, never cleared

        /** The bound on the body of an attempt (0: none), and whether it was passed: the
            transfer then failed without a retry. */
        juce::int64 maxBodyBytes = 0;
        bool tooLarge = false;

        CURL* easyHandle = nullptr;
        curl_slist* headerList = nullptr;

        std::function<void (Transfer&)> onUpdate;

    private:
        friend class MultiplexedCurl;
        bool stopRequested = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Transfer)
    };

    /** maxStreams: the most transfers active at once, also the stream limit per connection. */
    explicit MultiplexedCurl (int maxStreams);
    ~MultiplexedCurl();

    void setMaxConcurrentStreams (int newMaximum);

    /** Queues a GET of url (sent as it is, query and all) with extra request header lines. A
        body longer than maxBodyBytes (above 0), declared or arriving, fails the transfer without
        a retry. Nothing is sent before run(). */
    void addRequest (const juce::String& url, std::function<void (Transfer&)> onUpdate, const juce::String& requestHeaders, juce::int64 maxBodyBytes = 0);

    /** Runs the queued transfers to their end, or until shouldAbort answers true. Transfers that
        have not finished then are dropped without a final callback. Always true: each
        transfer's outcome is told to its own callback. */
    bool run();

    /** Makes a waiting run() look at shouldAbort at once. The one call that is safe from another
        thread during a run; harmless at any other time. */
    void wakeUp();

    /** The text of the transfer that failed last; the buffer is cleared by reading it. */
    juce::String getErrorText();

    //==============================================================================
    // Set by callers before run().
    juce::String userAgent;
    int connectTimeoutMs = 10000;
    int maxAttempts = 10;

    std::function<bool()> shouldAbort;                   // asked once per round of run()
    std::function<void (double bytesPerSecond)> onSpeed; // after every collection round
    std::function<bool (int statusCode)> shouldGiveUp;   // after a failed attempt with status >= 300

    /** Asked before a pending transfer starts: false holds the pending ones back (the caller's
        back-pressure) and the run waits, briefly or until wakeUp(), before it asks again. */
    std::function<bool()> mayStartTransfer;

    int getMaxConcurrentStreams() const noexcept { return maxConcurrentStreams; }

private:
    void setUpTransfer (Transfer& transfer);
    void startPendingTransfers();
    void collectFinishedTransfers();
    void finishAttempt (std::unique_ptr<Transfer> transfer, CURLcode result);
    void finishTransfer (std::unique_ptr<Transfer> transfer);
    void releaseHandle (Transfer& transfer);

    /** Calls the transfer's callback; one that throws stops its transfer, and nothing else. */
    static void notify (Transfer& transfer);
    void noteCurlCode (int code) noexcept;

    static size_t writeCallback (char* data, size_t size, size_t count, void* userData);
    static size_t headerCallback (char* data, size_t size, size_t count, void* userData);

    std::shared_ptr<CurlManager> curlManager;
    char errorBuffer[CURL_ERROR_SIZE] {};
    int lastCurlCode = 0;
    CURLM* multiHandle = nullptr;
    int runningCount = 0;
    int maxConcurrentStreams = 0;
    std::deque<std::unique_ptr<Transfer>> pending; // taken from the front, many thousands at a time
    std::vector<std::unique_ptr<Transfer>> active; // at most maxConcurrentStreams

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiplexedCurl)
};
} // namespace Sorvan
