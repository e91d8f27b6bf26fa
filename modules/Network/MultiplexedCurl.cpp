/*
 * Drives a queue of GET transfers through one libcurl multi handle on the thread that calls run().
 * Transfers move from the pending deque to the active vector as startPendingTransfers gives each
 * an easy handle, within maxConcurrentStreams and as mayStartTransfer allows.
 * collectFinishedTransfers turns libcurl's completion messages into finishAttempt calls, which
 * either end a transfer with a last callback or give it a fresh handle and put it back in active
 * as a retry. writeCallback and headerCallback gather the body and header text, enforce
 * maxBodyBytes and the stop flag, and notify the callback after each accepted chunk. runningCount
 * is raised by hand for every added handle, so the loop keeps going until the next perform reports
 * the true count.
 */
#include "MultiplexedCurl.h"

#include "CurlManager.h"
#include "CurlSecurity.h"
#include "ExceptionBoundary.h"
#include "Logging.h"

#include <algorithm>
#include <cstring>

namespace Sorvan
{
namespace
{
constexpr long maximumRedirects = 5;
// Applied only when a connect timeout is set: a transfer slower than 100 bytes per second for 10
// seconds in a row is ended by libcurl as a failed attempt.
constexpr long lowSpeedLimitBytesPerSecond = 100;
constexpr long lowSpeedTimeSeconds = 10;
// The wait of one round is libcurl's own timer when it is below 2000 ms, else 1000 ms; see run().
constexpr int waitWithoutTimerMs = 1000;
constexpr long longestTimerWaitMs = 2000;
constexpr int heldTransfersWaitMs = 20; // a safety net: the caller's wakeUp() normally ends the wait

juce::String withoutQuery (const juce::String& url)
{
    return url.upToFirstOccurrenceOf ("?", false, false);
}
} // namespace

//==============================================================================
MultiplexedCurl::Transfer::Transfer (MultiplexedCurl& ownerToUse, juce::String urlToUse, std::function<void (Transfer&)> callback, juce::String headers)
    : owner (&ownerToUse)
    , url (std::move (urlToUse))
    , requestHeaders (std::move (headers))
    , onUpdate (std::move (callback))
{
}

int MultiplexedCurl::Transfer::getCurrentStatus() const
{
    long status = 0;

    // 0 both before an attempt has a handle and when libcurl cannot tell the code; libcurl itself
    // reports 0 until a response line has arrived.
    if (easyHandle == nullptr || curl_easy_getinfo (easyHandle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return 0;

    return (int) status;
}

//==============================================================================
MultiplexedCurl::MultiplexedCurl (int maxStreams)
    : curlManager (CurlManager::getInstance())
    , maxConcurrentStreams (maxStreams)
{
    const juce::ScopedLock sl (curlManager->getLock());

    const auto* info = curl_version_info (CURLVERSION_NOW);
    // Gives "curl/" followed by libcurl's version text, or just "curl/" when libcurl reports none;
    // callers may replace it before run().
    userAgent = "curl/" + juce::String::fromUTF8 (info != nullptr && info->version != nullptr ? info->version : "");

    multiHandle = curl_multi_init();
    // One number caps both how many transfers startPendingTransfers lets be active and how many
    // streams libcurl opens on one connection.
    noteCurlCode (curl_multi_setopt (multiHandle, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxStreams));
}

MultiplexedCurl::~MultiplexedCurl()
{
    // A run always empties the active list; this only matters if a callback threw out of run().
    for (auto& transfer : active)
        releaseHandle (*transfer);

    // Every easy handle has already been removed above, so the multi handle has none left when it
    // is cleaned up.
    curl_multi_cleanup (multiHandle);
}

void MultiplexedCurl::setMaxConcurrentStreams (int newMaximum)
{
    maxConcurrentStreams = newMaximum;
    // A lowered limit stops only new starts: transfers already active beyond it run on, and none
    // starts until active drops below it.
    noteCurlCode (curl_multi_setopt (multiHandle, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) newMaximum));
}

void MultiplexedCurl::addRequest (const juce::String& url, std::function<void (Transfer&)> onUpdate, const juce::String& requestHeaders, juce::int64 maxBodyBytes)
{
    // Nothing reaches libcurl here; the transfer waits in pending until startPendingTransfers.
    pending.push_back (std::make_unique<Transfer> (*this, url, std::move (onUpdate), requestHeaders));
    pending.back()->maxBodyBytes = maxBodyBytes;
}

void MultiplexedCurl::wakeUp()
{
    if (multiHandle != nullptr)
        curl_multi_wakeup (multiHandle);
}

juce::String MultiplexedCurl::getErrorText()
{
    // strnlen bounds the read by the buffer, and zeroing afterwards makes the next call empty
    // until libcurl writes a new error; the buffer is shared by every transfer of this instance,
    // so it holds the text of whichever failed last.
    const auto text = juce::String::fromUTF8 (errorBuffer, (int) strnlen (errorBuffer, sizeof (errorBuffer)));
    std::fill (std::begin (errorBuffer), std::end (errorBuffer), 0);
    return text;
}

void MultiplexedCurl::noteCurlCode (int code) noexcept
{
    // Only failures are kept, so a later successful call does not hide an earlier error code.
    if (code != 0)
        lastCurlCode = code;
}

//==============================================================================
bool MultiplexedCurl::run()
{
    startPendingTransfers();

    // Lets libcurl multiplex transfers to one server over a shared connection before the first
    // perform.
    noteCurlCode (curl_multi_setopt (multiHandle, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX));
    noteCurlCode (curl_multi_perform (multiHandle, &runningCount));

    // A transfer can fail within this first perform (a refused scheme, say), leaving nothing
    // running: collected only after the loop, its retry would be dropped unheard.
    collectFinishedTransfers();
    startPendingTransfers();

    // Pending transfers held back by the caller keep the run going while nothing else does.
    const auto isHolding = [this]
    { return ! pending.empty() && (int) active.size() < maxConcurrentStreams; };

    while (runningCount != 0 || isHolding())
    {
        // Asked once per round, after the wait; wakeUp() ends that wait so the answer comes
        // quickly.
        if (shouldAbort != nullptr && shouldAbort())
            break;

        long timerMs = -1;
        noteCurlCode (curl_multi_timeout (multiHandle, &timerMs));

        // A timer of -1 (none) or 2500 gives 1000 ms and 300 gives 300 ms; with transfers held
        // back the wait is cut to at most 20 ms, so 300 becomes 20.
        auto waitMs = (timerMs < 0 || timerMs >= longestTimerWaitMs) ? waitWithoutTimerMs : (int) timerMs;

        if (isHolding())
            waitMs = juce::jmin (waitMs, heldTransfersWaitMs);

        // Unlike select, poll has no limit on descriptor numbers, and wakeUp() can end its wait.
        if (const auto polled = curl_multi_poll (multiHandle, nullptr, 0, waitMs, nullptr); polled != CURLM_OK)
        {
            noteCurlCode (polled);
            break;
        }

        noteCurlCode (curl_multi_perform (multiHandle, &runningCount));
        collectFinishedTransfers();
        // Fills the slots freed this round, beside any retries finishAttempt has already put back
        // into active.
        startPendingTransfers();
    }

    // Transfers already done when the loop ends by abort or poll failure still get their final
    // callback; whatever is left in either list is then dropped without one.
    collectFinishedTransfers();

    for (auto& transfer : active)
        releaseHandle (*transfer);

    active.clear();
    pending.clear();
    return true;
}

//==============================================================================
void MultiplexedCurl::setUpTransfer (Transfer& transfer)
{
    auto* handle = curl_easy_init();
    transfer.easyHandle = handle;

    // The transfer keeps a null easyHandle; the failure is only recorded in lastCurlCode.
    if (handle == nullptr)
    {
        noteCurlCode (CURLE_OUT_OF_MEMORY);
        return;
    }

    // Every option result goes through noteCurlCode, so a refused option does not stop the rest of
    // the setup.
    const auto set = [this, handle] (CURLoption option, auto value)
    { noteCurlCode (curl_easy_setopt (handle, option, value)); };

    set (CURLOPT_URL, transfer.url.toRawUTF8());
    set (CURLOPT_USERAGENT, userAgent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, 1L);
    set (CURLOPT_MAXREDIRS, maximumRedirects);
    set (CURLOPT_NOSIGNAL, 1L);

    const auto secured = applySecureTransferOptions (handle);
    noteCurlCode (secured);

    set (CURLOPT_ERRORBUFFER, errorBuffer);

    if (transfer.requestHeaders.isNotEmpty())
    {
        for (const auto& line : juce::StringArray::fromLines (transfer.requestHeaders))
        {
            if (line.isEmpty())
                continue;

            // curl_slist_append returns null on failure, so the list built so far is kept rather
            // than lost.
            if (auto* extended = curl_slist_append (transfer.headerList, line.toRawUTF8()))
                transfer.headerList = extended;
        }

        set (CURLOPT_HTTPHEADER, transfer.headerList);
    }

    if (connectTimeoutMs > 0)
    {
        // Milliseconds rounded up to whole seconds: 10000 gives 10, 1500 gives 2 and 1 gives 1, so
        // a short positive timeout never becomes 0, which libcurl reads as its default.
        set (CURLOPT_CONNECTTIMEOUT, (long) (((juce::int64) connectTimeoutMs + 999) / 1000));
        set (CURLOPT_LOW_SPEED_LIMIT, lowSpeedLimitBytesPerSecond);
        set (CURLOPT_LOW_SPEED_TIME, lowSpeedTimeSeconds);
    }

    // Both callbacks get the Transfer's address; it lives behind a unique_ptr, so moving the
    // pointer between the lists does not move it.
    set (CURLOPT_WRITEDATA, &transfer);
    set (CURLOPT_WRITEFUNCTION, &MultiplexedCurl::writeCallback);
    set (CURLOPT_HEADERDATA, &transfer);
    set (CURLOPT_HEADERFUNCTION, &MultiplexedCurl::headerCallback);
    // An empty string makes libcurl offer every encoding it supports and decode the body before
    // writeCallback sees it.
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_VERBOSE, 0L);
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
    // Waits for a connection that can multiplex instead of opening a new one for this transfer.
    set (CURLOPT_PIPEWAIT, 1L);

    // A declared length over the bound is refused before the body; writeCallback counts the rest.
    if (transfer.maxBodyBytes > 0)
        set (CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) transfer.maxBodyBytes);

    // A handle whose safety options libcurl refused must not reach the network. Without an
    // address it fails at once and takes the ordinary way of a failed attempt.
    if (secured != CURLE_OK)
        set (CURLOPT_URL, static_cast<const char*> (nullptr));
}

void MultiplexedCurl::startPendingTransfers()
{
    // Stops at the stream limit or when mayStartTransfer answers false; held transfers are tried
    // again next round.
    while (! pending.empty() && (int) active.size() < maxConcurrentStreams)
    {
        if (mayStartTransfer != nullptr && ! mayStartTransfer())
            return;

        auto transfer = std::move (pending.front());
        pending.pop_front();

        setUpTransfer (*transfer);
        noteCurlCode (curl_multi_add_handle (multiHandle, transfer->easyHandle));
        active.push_back (std::move (transfer));

        // Counted until the next perform reports the true number, so that the run goes on.
        ++runningCount;
    }
}

void MultiplexedCurl::collectFinishedTransfers()
{
    int messagesLeft = 0;

    while (auto* message = curl_multi_info_read (multiHandle, &messagesLeft))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        // The message dies with the next call on the multi handle: keep what it says.
        auto* handle = message->easy_handle;
        const auto result = message->data.result;

        const auto found = std::find_if (active.rbegin(), active.rend(), [handle] (const auto& transfer)
                                         { return transfer->easyHandle == handle; });

        if (found == active.rend())
            continue;

        auto transfer = std::move (*found);
        // std::next(found).base() is the forward iterator to the very element the reverse iterator
        // found points at.
        active.erase (std::next (found).base());
        finishAttempt (std::move (transfer), result);
    }

    if (onSpeed == nullptr)
        return;

    // The reported speed is the sum of libcurl's average download rates of the transfers still
    // active.
    double bytesPerSecond = 0.0;

    for (const auto& transfer : active)
    {
        curl_off_t speed = 0;

        if (const auto rc = curl_easy_getinfo (transfer->easyHandle, CURLINFO_SPEED_DOWNLOAD_T, &speed); rc == CURLE_OK)
            bytesPerSecond += (double) speed;
        else
            noteCurlCode (rc);
    }

    onSpeed (bytesPerSecond);
}

void MultiplexedCurl::finishAttempt (std::unique_ptr<Transfer> transfer, CURLcode result)
{
    auto& t = *transfer;
    long status = 0;

    // status stays 0 when libcurl cannot tell it; the give-up check below then never applies, so
    // such a failure is retried.
    if (const auto rc = curl_easy_getinfo (t.easyHandle, CURLINFO_RESPONSE_CODE, &status); rc != CURLE_OK)
    {
        noteCurlCode (rc);
        status = 0;
    }

    t.statusCode = (int) status;
    curl_slist_free_all (t.headerList);
    t.headerList = nullptr;

    // A transfer stopped by its callback has not received what the server sent, even when the
    // refusal came too late for libcurl to notice.
    if (result == CURLE_OK && t.stopRequested)
        result = CURLE_WRITE_ERROR;

    // libcurl reports this when the declared length passes CURLOPT_MAXFILESIZE_LARGE; marking the
    // transfer stopped rules out a retry, as for a body cut off by writeCallback.
    if (result == CURLE_FILESIZE_EXCEEDED)
    {
        t.tooLarge = true;
        t.stopRequested = true;
    }

    // Only the whole body counts: libcurl counts the bytes as they came off the wire, which is
    // what the announced length measures, also for an encoded body.
    if (result == CURLE_OK && t.statusCode == 200)
    {
        curl_off_t announced = -1, arrived = 0;

        // Announced 5000 with 4000 arrived turns success into CURLE_PARTIAL_FILE and a retry; an
        // unknown length, reported as -1, skips the check.
        if (curl_easy_getinfo (t.easyHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
            && curl_easy_getinfo (t.easyHandle, CURLINFO_SIZE_DOWNLOAD_T, &arrived) == CURLE_OK
            && announced >= 0 && arrived != announced)
            result = CURLE_PARTIAL_FILE;
    }

    if (result == CURLE_OK && t.statusCode == 200)
    {
        t.succeeded = true;
        t.errorText.clear();
        finishTransfer (std::move (transfer));
        return;
    }

    t.succeeded = false;

    if (t.tooLarge)
    {
        noteCurlCode (result);
        t.errorText = "the reply is larger than " + juce::String (t.maxBodyBytes) + " bytes";
        Logging::logMessage ("Download failed: " + t.errorText + " " + withoutQuery (t.url), LogLevel::error);
    }
    else if (result != CURLE_OK)
    {
        noteCurlCode (result);
        t.errorText = juce::String::fromUTF8 (curl_easy_strerror (result));
        Logging::logMessage ("Download failed: (" + juce::String (t.bytesReceived) + ") " + t.errorText + " " + withoutQuery (t.url),
                             LogLevel::error);
    }
    else
    {
        Logging::logMessage ("Download failed: HTTP " + juce::String (t.statusCode) + " " + withoutQuery (t.url), LogLevel::error);
        t.errorText = "HTTP Error " + juce::String (t.statusCode);
    }

    // shouldGiveUp is asked only for a status of 300 or more and never for a stopped transfer; a
    // transport error is retried until maxAttempts.
    const auto giveUp = ! t.stopRequested && shouldGiveUp != nullptr && t.statusCode >= 300 && shouldGiveUp (t.statusCode);
    ++t.attemptCount;

    // attemptCount counts failures: with maxAttempts 10 the tenth failure ends the transfer, so at
    // most 10 attempts run.
    if (t.stopRequested || giveUp || t.attemptCount >= maxAttempts)
    {
        finishTransfer (std::move (transfer));
        return;
    }

    // Counted by hand as in startPendingTransfers, so the loop cannot end before the next perform
    // sees the new handle.
    ++runningCount;
    t.body.clear();
    t.bytesReceived = 0;

    releaseHandle (t);
    setUpTransfer (t);
    noteCurlCode (curl_multi_add_handle (multiHandle, t.easyHandle));
    // The callback sees the emptied body and bytesReceived of the new attempt before it starts.
    notify (t);
    active.push_back (std::move (transfer));
}

void MultiplexedCurl::finishTransfer (std::unique_ptr<Transfer> transfer)
{
    // The unique_ptr ends with this function, so the Transfer is destroyed right after this last
    // callback.
    transfer->finished = true;
    releaseHandle (*transfer);
    notify (*transfer);
}

void MultiplexedCurl::notify (Transfer& transfer)
{
    if (transfer.onUpdate == nullptr)
        return;

    // A throwing callback stops its transfer: inside writeCallback that refuses the chunk and
    // fails the attempt without a retry.
    if (! runCatching ("a transfer's callback", [&transfer]
                       { transfer.onUpdate (transfer); }))
        transfer.stop();
}

void MultiplexedCurl::releaseHandle (Transfer& transfer)
{
    if (transfer.easyHandle != nullptr)
    {
        // Removed from the multi handle before cleanup, so libcurl no longer refers to it.
        noteCurlCode (curl_multi_remove_handle (multiHandle, transfer.easyHandle));
        curl_easy_cleanup (transfer.easyHandle);
        transfer.easyHandle = nullptr;
    }

    curl_slist_free_all (transfer.headerList);
    transfer.headerList = nullptr;
}

//==============================================================================
size_t MultiplexedCurl::writeCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    const auto length = size * count;

    if (transfer.stopRequested)
        return 0;

    // With a bound of 1000 and 900 bytes received, a chunk of 200 gives 1100 and fails the
    // transfer as too large.
    if (transfer.maxBodyBytes > 0 && transfer.bytesReceived + (juce::int64) length > transfer.maxBodyBytes)
    {
        transfer.tooLarge = true;
        transfer.stop();
        return 0;
    }

    // No exception may unwind through libcurl: one here fails this transfer alone.
    if (! runCatching ("a transfer's receive callback", [&]
                       {
            transfer.body.insert (transfer.body.end(), data, data + length);
            transfer.bytesReceived += (juce::int64) length; }))
    {
        transfer.stop();
        return 0;
    }

    notify (transfer);

    // A stop asked for by this very call refuses this chunk too: the attempt fails at once.
    return transfer.stopRequested ? 0 : length;
}

size_t MultiplexedCurl::headerCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    const auto length = size * count;

    // Header lines of every response, redirects and retries included, are appended; returning 0
    // after an exception makes libcurl fail the attempt.
    if (! runCatching ("a transfer's header callback", [&]
                       { transfer.responseHeaderText += juce::String::fromUTF8 (data, (int) length); }))
        return 0;

    return length;
}
} // namespace Sorvan
