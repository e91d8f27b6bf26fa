#include "DownloadManager.h"

#include "CurlManager.h"
#include "DownloadManagerDownload.h"
#include "ExceptionBoundary.h"

namespace Sorvan
{
DownloadManager::DownloadManager (int connectTimeout, int shutdownTimeout)
    : connectTimeoutMs (connectTimeout)
    , shutdownTimeoutMs (shutdownTimeout)
    , curlManager (CurlManager::getInstance())
{
}

DownloadManager::~DownloadManager()
{
    cancelAllDownloads();
}

int DownloadManager::startAsyncDownload (juce::String url,
                                         juce::String postData,
                                         CompletionCallback completionCallback,
                                         ProgressCallback progressCallback,
                                         juce::String extraHeaders,
                                         ReplyKind reply)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Kept as text: parsing would re-encode the query ("+" turns into "%20", and more). Empty
    // POST data is not set at all: the framework copies an empty block with memcpy (null, null, 0).
    auto target = juce::URL::createWithoutParsing (url);

    if (postData.isNotEmpty())
        target = target.withPOSTData (postData);

    auto* download = downloads.add (std::make_unique<Download> (*this, target, extraHeaders, true));
    download->result.requestId = ++nextId;
    download->completionCallback = std::move (completionCallback);
    download->progressCallback = std::move (progressCallback);
    download->reply = std::move (reply);

    startQueuedDownloads();
    return download->result.requestId;
}

DownloadManager::DownloadResult DownloadManager::blockingDownload (juce::URL url, juce::String extraHeaders)
{
    Download download (*this, url, extraHeaders, false);
    download.run();
    return download.result;
}

void DownloadManager::cancelAllDownloads()
{
    JUCE_ASSERT_MESSAGE_THREAD

    runningCount = 0;

    // Every thread is told first, so that they all wind down together rather than one by one.
    for (auto* download : downloads)
        download->requestStop();

    while (! downloads.isEmpty())
        downloads.removeLast();
}

void DownloadManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void DownloadManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void DownloadManager::setMaxConcurrentDownloads (int newLimit)
{
    JUCE_ASSERT_MESSAGE_THREAD

    maxConcurrentDownloads = newLimit;
    startQueuedDownloads();
}

void DownloadManager::startQueuedDownloads()
{
    for (auto* download : downloads)
    {
        if (runningCount >= maxConcurrentDownloads)
            break;

        if (download->started)
            continue;

        download->started = true;
        ++runningCount;
        download->startThread ((juce::Thread::Priority) threadPriority.load());
    }
}

void DownloadManager::completeDownload (Download& download)
{
    // Listeners and the callback may cancel (deleting the request) or even delete this manager,
    // which deletes the request too: the weak reference tells.
    const juce::WeakReference<Download> request (&download);
    const auto result = download.result;
    const auto callback = download.completionCallback;
    const auto size = (juce::int64) result.body.getSize();

    listeners.call ([&] (Listener& l)
                    { l.downloadProgress (result.url, size, size, 0); });

    if (request == nullptr)
        return;

    // The reply's handler runs on the message thread, which nothing may throw out of.
    if (callback != nullptr)
        runCatching ("a reply handler", [&]
                     { callback (result); });

    if (request == nullptr)
        return;

    downloadFinished (download);
}

void DownloadManager::downloadFinished (Download& download)
{
    --runningCount;
    downloads.removeObject (&download);
    startQueuedDownloads();

    if (downloads.isEmpty())
        listeners.call ([] (Listener& l)
                        { l.allDownloadsFinished(); });
}
} // namespace Sorvan
