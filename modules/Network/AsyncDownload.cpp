#include "AsyncDownload.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "ExceptionBoundary.h"
#include "Logging.h"

namespace Sorvan
{
namespace
{
constexpr int readPieceSize = 64 * 1024;
constexpr int maximumRedirects = 5;

// A torn-down request ends within a wait step; a thread still busy after this long is worth a
// line in the log, and is then waited for all the same.
constexpr int shutdownWarningMs = 5000;

bool readLocalFile (const juce::File& file, juce::MemoryBlock& destination, juce::String& failureText)
{
    juce::FileInputStream input (file);

    if (! input.openedOk())
    {
        failureText = "cannot read " + file.getFullPathName();
        return false;
    }

    const auto originalSize = destination.getSize();
    const auto expected = input.getTotalLength();

    if (input.readIntoMemoryBlock (destination) != (size_t) expected)
    {
        destination.setSize (originalSize);
        failureText = "reading " + file.getFullPathName() + " ended early";
        return false;
    }

    return true;
}
} // namespace

AsyncDownload::AsyncDownload (const juce::URL& urlToFetch, Callback callbackToUse, int timeoutMsToUse, ReplyKind replyKind)
    : juce::Thread ("AsyncDownload")
    , url (urlToFetch)
    , callback (std::move (callbackToUse))
    , timeoutMs (timeoutMsToUse)
    , reply (std::move (replyKind))
{
    startThread (juce::Thread::Priority::low);
}

AsyncDownload::~AsyncDownload()
{
    signalThreadShouldExit();
    cancelRequest();

    // Never killed (that could leave locks held inside libcurl or the allocator): a thread that
    // has not yet noticed the tear-down is waited for.
    if (! waitForThreadToExit (shutdownWarningMs))
    {
        Logging::logMessage ("AsyncDownload still running " + juce::String (shutdownWarningMs)
                                 + " ms after it was cancelled: waiting for it",
                             LogLevel::warning);
        waitForThreadToExit (-1);
    }

    cancelPendingUpdate();
}

void AsyncDownload::run()
{
    if (! runCatching ("an update download", [this]
                       { ok = downloadData (data, false); }))
    {
        ok = false;
        data.reset();
    }

    if (! threadShouldExit())
        triggerAsyncUpdate();
}

bool AsyncDownload::downloadData (juce::MemoryBlock& destination, bool usePost)
{
    const auto watcher = [this] (CurlInputStream* stream)
    {
        const juce::ScopedLock sl (streamLock);
        activeStream = stream;

        // A tear-down that came before the stream existed is carried out here.
        if (stream != nullptr && threadShouldExit())
            stream->getImpl().cleanup();
    };

    if (threadShouldExit())
    {
        failure = "cancelled";
        return false;
    }

    return downloadWhole (url, usePost, timeoutMs, destination, failure, watcher, reply);
}

void AsyncDownload::cancelRequest()
{
    const juce::ScopedLock sl (streamLock);

    if (activeStream != nullptr)
        activeStream->getImpl().cleanup();
}

void AsyncDownload::handleAsyncUpdate()
{
    if (callback == nullptr)
        return;

    // The callback may destroy this object: everything it needs is copied first, and nothing
    // here touches a member after the call.
    auto callbackCopy = callback;
    runCatching ("an update download's completion", [&]
                 { callbackCopy (this, data, ok); });
}

bool AsyncDownload::downloadWhole (const juce::URL& url,
                                   bool usePost,
                                   int timeoutMs,
                                   juce::MemoryBlock& destination,
                                   juce::String& failureText,
                                   const StreamWatcher& watcher,
                                   const ReplyKind& reply)
{
    failureText.clear();

    if (url.isLocalFile())
        return readLocalFile (url.getLocalFile(), destination, failureText);

    if (url.isEmpty())
    {
        failureText = "no address";
        return false;
    }

    // Made here rather than by createInputStream, which hands the stream over only once the body
    // begins: a tear-down must reach it while it is still connecting.
    CurlInputStream stream (url, usePost);
    auto& impl = stream.getImpl();
    impl.setMaximumRedirects (maximumRedirects);
    impl.setMaximumBodyBytes (reply.maxBytes);

    if (timeoutMs != 0)
        stream.withConnectionTimeout (timeoutMs);

    if (watcher != nullptr)
        watcher (&stream);

    const auto originalSize = destination.getSize();
    auto succeeded = false;

    if (stream.connect (nullptr) && impl.hasHandles() && impl.getTransferError() == 0)
    {
        juce::MemoryOutputStream output (destination, true);
        juce::HeapBlock<char> piece (readPieceSize);

        for (;;)
        {
            const auto count = stream.read (piece.get(), readPieceSize);

            if (count <= 0)
                break;

            output.write (piece.get(), (size_t) count);
        }

        output.flush();
        const auto status = impl.getStatusCode();

        if (impl.isBodyTooLarge())
            failureText = describeTooLarge (reply.maxBytes);
        else if (status != 200)
            failureText = "status " + juce::String (status);
        else if (! impl.hasCompletedTransfer())
            failureText = "the body ended early after " + juce::String ((juce::int64) (destination.getSize() - originalSize))
                          + " bytes " + impl.getErrorText();
        else
            succeeded = true;
    }
    else
    {
        failureText = impl.isBodyTooLarge() ? describeTooLarge (reply.maxBytes) : "no answer " + impl.getErrorText();
    }

    if (impl.isBodyTooLarge())
        logRefusedReply (reply.name, failureText);

    if (watcher != nullptr)
        watcher (nullptr);

    if (! succeeded)
        destination.setSize (originalSize);

    return succeeded;
}
} // namespace Sorvan
