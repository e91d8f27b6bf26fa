#pragma once

#include "DownloadManager.h"

namespace Sorvan
{
class CurlInputStream;

/** One request of a DownloadManager: a thread that makes its attempts and posts the result.

    The message thread creates, starts and deletes it; the request thread touches only this
    object. Deleting it closes its stream (which ends any wait at once), asks the thread to
    exit and waits for it; posted calls find it gone through the weak reference.
*/
class DownloadManager::Download : public juce::Thread
{
public:
    /** An async request posts its completion and progress; a blocking one runs on the caller. */
    Download (DownloadManager& owner, const juce::URL& url, const juce::String& extraHeaders, bool async);
    ~Download() override;

    void run() override;

    /** Asks the thread to exit and closes the current stream; does not wait. Any thread. */
    void requestStop();

    DownloadResult result;
    CompletionCallback completionCallback;
    ProgressCallback progressCallback;
    ReplyKind reply;      // set before the thread starts
    bool started = false; // message thread

private:
    friend class DownloadManager;

    bool tryDownload();
    void logFailure() const;
    void updateProgress (juce::int64 current, juce::int64 total, bool final);
    void stopAndWait();

    std::unique_ptr<CurlInputStream> stream; // replaced and destroyed only under streamLock
    juce::CriticalSection streamLock;

    DownloadManager& owner;
    const juce::String extraHeaders;
    const bool async;
    juce::uint32 lastProgressTime = 0;
    juce::int64 lastProgressBytes = 0;

    juce::WeakReference<Download>::Master masterReference;
    friend class juce::WeakReference<Download>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Download)
};
} // namespace Sorvan
