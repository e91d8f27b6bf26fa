#include "DownloadManagerDownload.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "CurlRequests.h"
#include "ExceptionBoundary.h"
#include "Logging.h"

#include <algorithm>
#include <limits>

namespace Sorvan
{
namespace
{
constexpr int largestRead = 128000;
constexpr auto unknownTotal = std::numeric_limits<juce::int64>::max();
} // namespace

DownloadManager::Download::Download (DownloadManager& ownerToUse, const juce::URL& url, const juce::String& headers, bool isAsync)
    : juce::Thread ("DownloadManager::Download")
    , result { .url = url }
    , owner (ownerToUse)
    , extraHeaders (headers)
    , async (isAsync)
{
    // The weak reference's shared state is made lazily and without a lock: make it here, on the
    // message thread, before the request thread and posted calls take references.
    if (async)
        masterReference.getSharedPointer (this);
}

DownloadManager::Download::~Download()
{
    stopAndWait();
    masterReference.clear();
}

void DownloadManager::Download::requestStop()
{
    signalThreadShouldExit();
    notify(); // ends a pause between attempts

    const juce::ScopedLock sl (streamLock);

    if (stream != nullptr)
        stream->getImpl().cleanup();
}

void DownloadManager::Download::stopAndWait()
{
    requestStop();

    // A closed stream wakes its wait at once, so the thread is normally gone within
    // milliseconds. It is never killed (that could leave locks held): a late one is waited for.
    if (! waitForThreadToExit (owner.shutdownTimeoutMs))
    {
        Logging::logMessage ("Download thread still running " + juce::String (owner.shutdownTimeoutMs.load())
                                 + " ms after it was cancelled: waiting for it",
                             LogLevel::warning);
        waitForThreadToExit (-1);
    }

    const juce::ScopedLock sl (streamLock);
    stream.reset();
}

void DownloadManager::Download::run()
{
    const auto limit = owner.retryLimit.load();

    for (int attempt = 0; attempt <= limit; ++attempt)
    {
        if (threadShouldExit())
            break;

        ++result.attemptCount;

        auto succeeded = false;

        // An exception (out of memory, say) fails this attempt; it must not end the thread.
        if (! runCatching ("a request thread", [&]
                           { succeeded = tryDownload(); }))
            result.succeeded = false;

        if (succeeded || result.tooLarge)
            break;

        const auto delaySeconds = owner.retryDelaySeconds.load();

        if (attempt < limit && delaySeconds > 0.0)
            wait (juce::roundToInt (delaySeconds * 1000.0));
    }

    if (! async || threadShouldExit())
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<Download> (this)]
                                     {
                                         if (auto* download = weak.get())
                                             download->owner.completeDownload (*download); });
}

bool DownloadManager::Download::tryDownload()
{
    {
        auto newStream = std::make_unique<CurlInputStream> (result.url, result.url.getPostData().isNotEmpty());
        newStream->withExtraHeaders (extraHeaders);
        newStream->withConnectionTimeout (owner.connectTimeoutMs);
        newStream->getImpl().setMaximumBodyBytes (reply.maxBytes);

        const juce::ScopedLock sl (streamLock);
        stream = std::move (newStream);
    }

    // A cancel that came before the new stream was in place is seen here; one that comes later
    // closes the new stream.
    if (threadShouldExit())
        return false;

    auto& impl = stream->getImpl();
    auto succeeded = false;

    if (! stream->connect (nullptr) || ! impl.hasHandles() || impl.getTransferError() != 0)
    {
        if (result.errorText.isEmpty())
            result.errorText = impl.getErrorText();

        logFailure();
    }
    else
    {
        result.statusCode = impl.getStatusCode();
        result.headers.addArray (parseHttpHeaders (impl.getResponseHeaderText()));

        juce::MemoryOutputStream body (result.body, false); // this attempt's bytes only
        lastProgressBytes = 0;
        lastProgressTime = juce::Time::getMillisecondCounter();

        const auto total = stream->getTotalLength();
        const auto progressTotal = total >= 0 ? total : unknownTotal;
        juce::int64 received = 0;
        juce::HeapBlock<char> buffer (largestRead);

        // Read to the end of the transfer, not only to the announced length, so that libcurl's
        // verdict on the whole transfer is known before the body is called complete.
        while (! stream->isExhausted() && ! threadShouldExit())
        {
            const auto count = stream->read (buffer.get(), std::clamp (owner.blockSize.load(), 1, largestRead));

            if (count <= 0)
                break;

            body.write (buffer.get(), (size_t) count);
            received += count;
            updateProgress (received, progressTotal, false);
        }

        body.flush();

        succeeded = result.statusCode == 200
                    && impl.hasCompletedTransfer()
                    && ! threadShouldExit()
                    && received > 0
                    && (total < 0 || received == total);

        if (! succeeded && result.statusCode != 204)
        {
            if (result.errorText.isEmpty())
                result.errorText = impl.getErrorText();

            logFailure();
        }

        updateProgress (received, progressTotal, true);
    }

    if (! succeeded && impl.isBodyTooLarge())
    {
        result.tooLarge = true;
        result.errorText = describeTooLarge (reply.maxBytes);
        logRefusedReply (reply.name, result.errorText);
    }

    if (! succeeded && result.errorText.isEmpty())
        result.errorText = impl.getErrorText();

    result.succeeded = succeeded;
    return succeeded;
}

void DownloadManager::Download::logFailure() const
{
    const auto address = result.url.toString (false).upToFirstOccurrenceOf ("?", false, false);
    Logging::logMessage ("Failed to download: " + address + " " + result.errorText, LogLevel::error);
}

void DownloadManager::Download::updateProgress (juce::int64 current, juce::int64 total, bool final)
{
    if (progressCallback == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    if (! final && now - lastProgressTime < (juce::uint32) owner.progressIntervalMs.load())
        return;

    const auto delta = current - lastProgressBytes;
    lastProgressBytes = current;
    lastProgressTime = now;

    if (delta <= 0 || ! async)
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<Download> (this), url = result.url, current, total, delta]
                                     {
                                         if (auto* download = weak.get())
                                             download->owner.listeners.call ([&] (DownloadManager::Listener& l) { l.downloadProgress (url, current, total, delta); });

                                         // A copy: the callback may cancel, which deletes the request.
                                         if (auto* download = weak.get())
                                             if (auto callback = download->progressCallback)
                                                 callback (current, total, delta); });
}
} // namespace Sorvan
