#pragma once

#include <vector>

#include "CurlInputStream.h"

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace Sorvan
{
class CurlManager;

/** The state of one request of a CurlInputStream: its own easy handle driven through its own
    multi handle, the received bytes not yet read, and the response.

    Threads: one thread drives the transfer (connect, read, skip; libcurl's callbacks run inside
    it). Any other thread may call cleanup(), which only closes the request and wakes the driving
    thread from curl_multi_poll; that thread frees the handles at its next step, or the
    destructor does. Every step notices the closed request under the lock and stops.
*/
class CurlInputStream::Impl
{
public:
    Impl (const juce::URL& url, bool usePost);
    ~Impl();

    //==============================================================================
    // Set up before connecting.
    void appendExtraHeaders (const juce::String& headers);
    void setConnectTimeout (int timeoutMs) noexcept { connectTimeoutMs = timeoutMs; }
    int getConnectTimeout() const noexcept { return connectTimeoutMs; }
    /** A limit on the whole request, connecting and body included; 0 for none. */
    void setTotalTimeout (int timeoutMs) noexcept { totalTimeoutMs = timeoutMs; }
    void setVerb (const juce::String& newVerb) { verb = newVerb; }
    void setMaximumRedirects (int redirects) noexcept { maximumRedirects = redirects; }

    /** Bounds the body: a longer one, whether its length is declared or it keeps arriving, ends
        the transfer in an error; 0 for no bound. */
    void setMaximumBodyBytes (juce::int64 maxBytes) noexcept { maxBodyBytes = maxBytes; }

    /** Asked by the driving thread before every step, at least every 100 ms while it waits:
        true ends the request there, as one cancelled (CURLE_ABORTED_BY_CALLBACK). For a caller
        that must stop on its own flag while the server sends slowly. */
    void setAbortTest (std::function<bool()> shouldAbort) { abortTest = std::move (shouldAbort); }

    //==============================================================================
    // The driving thread.
    bool connect (std::function<bool (int bytesSent, int totalBytes)> progress);
    int read (char* destination, int bytesWanted);
    bool skipTo (juce::int64 newPosition);
    bool isExhausted();

    juce::int64 getContentLength() const noexcept { return contentLength; }
    juce::int64 getPosition() const noexcept { return position; }

    /** HTTP status of the final response, -1 before one arrived. */
    int getStatusCode() const noexcept { return statusCode; }

    /** The raw header lines of the final response (after redirects). */
    juce::String getResponseHeaderText() const { return responseHeaderText; }

    /** libcurl's message followed by " [code]" when a curl call failed. The message is given out
        once: a second call returns only the code part. */
    juce::String getErrorText();

    /** The last non-zero curl code seen (options, queries, multi calls, the transfer). */
    int getLastCurlCode() const noexcept { return lastCurlCode; }

    /** Non-zero once a multi call or the transfer failed. */
    int getTransferError() const noexcept { return transferError; }

    /** True when the transfer ended because the body passed the bound of setMaximumBodyBytes. */
    bool isBodyTooLarge() const noexcept;

    /** True while the request still has its handles (it was neither torn down nor refused). */
    bool hasHandles();

    /** True once libcurl reported the end of the transfer with CURLE_OK: every byte of the body
        it was promised has arrived. A reset, a stall or a connection cut short never counts. */
    bool hasCompletedTransfer();

    //==============================================================================
    /** Closes the request. On the driving thread (or before any) the handles are freed at
        once; from another thread a wait in progress is woken and the handles go at the driving
        thread's next step or with the stream. Any thread; any number of times. */
    void cleanup();

private:
    static size_t receiveCallback (char* data, size_t size, size_t count, void* context);
    size_t receive (char* data, size_t total);
    static size_t uploadCallback (char* data, size_t size, size_t count, void* context);
    static int seekCallback (void* context, curl_off_t offset, int origin);
    static size_t headerCallback (char* data, size_t size, size_t count, void* context);

    CURLcode setOptions();
    bool setHeaderList();
    void pump();
    bool hasEnded();
    bool isClosed() const noexcept { return easyHandle == nullptr || closeRequested; }
    bool closeIfRequested(); // the driving thread, under the lock
    void freeHandles();
    void noteCurlCode (int code) noexcept;

    // Keeps libcurl initialised for as long as these handles may exist.
    std::shared_ptr<CurlManager> curlManager;

    juce::URL url;
    CURLM* multiHandle = nullptr;
    CURL* easyHandle = nullptr;
    curl_slist* headerList = nullptr;
    int transferError = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int lastCurlCode = 0;
    int connectTimeoutMs = 0;
    int totalTimeoutMs = 0;
    int maximumRedirects = 5;
    juce::int64 maxBodyBytes = 0;
    juce::uint64 bodyBytesArrived = 0; // as libcurl hands them over, decoded
    bool bodyTooLarge = false;
    const bool usePost;
    juce::String verb;
    juce::int64 contentLength = -1;
    juce::int64 position = 0;
    // What arrived and was not read yet: the bytes from receiveOffset on. Reading moves the
    // offset instead of the bytes; the buffer is emptied once read through.
    std::vector<char> receiveBuffer;
    size_t receiveOffset = 0;
    size_t getBufferedBytes() const noexcept { return receiveBuffer.size() - receiveOffset; }
    void consumeBuffered (size_t count) noexcept;
    juce::MemoryBlock requestBody;
    juce::String responseHeaderText;
    juce::String requestHeaders;
    int statusCode = -1;
    bool finished = false;
    juce::uint64 bytesToSkip = 0;
    const juce::MemoryBlock* uploadSource = nullptr;
    juce::uint64 uploadPosition = 0;
    std::function<bool (int, int)> uploadProgress;
    std::function<bool()> abortTest;
    bool connectStarted = false;

    // Guards the handles, closeRequested, waiting and finished against cleanup() from another
    // thread.
    juce::CriticalSection lock;
    bool closeRequested = false;
    bool waiting = false;                           // the driving thread is inside curl_multi_poll
    juce::Thread::ThreadID drivingThread = nullptr; // the last thread that connected or pumped

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Impl)
};
} // namespace Sorvan
