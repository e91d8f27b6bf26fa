#include "CrashReporter.h"

#include "AppInfo.h"
#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "ExceptionBoundary.h"
#include "Logging.h"
#include "MinidumpParser.h"
#include "ReplyReader.h"
#include "platform/CrashDumpWriter.h"

#include <algorithm>

namespace Sorvan
{
namespace
{
constexpr int uploadConnectTimeoutMs = 5000;
constexpr int shutdownWarningMs = 5000;
constexpr int readPieceSize = 16384;

// The reply is a status line of JSON.
const ReplyKind uploadReply { "crash report reply", juce::int64 (1) << 20 };

/** The whole file, or nothing when it cannot be read or is larger than the limit. */
bool readWholeFile (const juce::File& file, juce::int64 limit, juce::MemoryBlock& data)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() > limit)
        return false;

    // Read one byte past the limit, so a file that grew since it was opened is still refused.
    in.readIntoMemoryBlock (data, (ssize_t) (limit + 1));
    return (juce::int64) data.getSize() <= limit;
}
} // namespace

CrashReporter::CrashReporter (bool installCrashHandlers)
    : juce::Thread ("CrashReporter")
    , installHandlers (installCrashHandlers)
{
    // The weak reference's shared state is made on first use without a lock: make it here, on
    // the message thread, before the reporter's thread takes one.
    juce::WeakReference<CrashReporter> { this };
}

CrashReporter::~CrashReporter()
{
    stopTimer();
    signalThreadShouldExit();
    cancelUpload();

    // The cancelled request ends at once, so the thread is normally gone within milliseconds.
    // It is never killed (that could leave locks held): a late one is waited for.
    if (! waitForThreadToExit (shutdownWarningMs))
    {
        Logging::logMessage ("Crash reporter still running " + juce::String (shutdownWarningMs)
                                 + " ms after it was cancelled: waiting for it",
                             LogLevel::warning);
        waitForThreadToExit (-1);
    }

    masterReference.clear();
}

void CrashReporter::setup (const juce::String& productToUse,
                           const juce::String& appNameToUse,
                           const juce::String& versionToUse,
                           const juce::File& dumpFolder,
                           int userIdToUse,
                           const juce::String& uploadUrlToUse)
{
    product = productToUse;
    appName = appNameToUse;
    version = versionToUse;
    userId = userIdToUse;
    uploadUrl = uploadUrlToUse;
    dumpFolders.add (dumpFolder.getFullPathName());

    if (dumpFolder.getFullPathName().isEmpty())
        return;

    dumpFolder.createDirectory();

    if (installHandlers)
        platform::installCrashDumpWriter (platform::chooseCrashDumpFile (dumpFolder, appName, version, juce::Time::getCurrentTime()),
                                          version);
}

void CrashReporter::start (int delayMs, juce::Time lastUploadTimeToUse, FinishedCallback onFinishedToUse)
{
    lastUploadTime = lastUploadTimeToUse;
    onFinished = std::move (onFinishedToUse);
    startTimer (delayMs);
}

void CrashReporter::timerCallback()
{
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

void CrashReporter::run()
{
    const auto dumps = findCrashDumps();
    auto newest = lastUploadTime;
    auto allUploaded = true;

    for (const auto& path : dumps)
    {
        if (threadShouldExit())
            break;

        const juce::File dump (path);
        const auto created = platform::getFileCreationTime (dump);

        if (created <= lastUploadTime)
            continue;

        auto uploaded = false;

        if (! runCatching ("the crash report upload", [&]
                           { uploaded = uploadCrashDump (dump); })
            || ! uploaded)
        {
            // Later dumps wait for the next start, when this one is tried again first.
            allUploaded = false;
            break;
        }

        newest = std::max (newest, created);
    }

    if (threadShouldExit())
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<CrashReporter> (this), allUploaded, newest]
                                     {
                                         if (auto* reporter = weak.get(); reporter != nullptr && reporter->onFinished)
                                             reporter->onFinished (allUploaded, newest); });
}

juce::StringArray CrashReporter::findCrashDumps()
{
    juce::StringArray found;
    const auto wantedVersion = version.toStdString();

    for (const auto& folderPath : dumpFolders)
    {
        // An empty path names no folder (juce::File() would search the root).
        if (folderPath.isEmpty())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folderPath), false, "*.dmp", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            juce::MemoryBlock data;

            if (readWholeFile (file, maximumDumpSize, data)
                && Minidump::hasModuleOfVersion (data.getData(), data.getSize(), wantedVersion))
                found.add (file.getFullPathName());
        }
    }

    return found;
}

bool CrashReporter::uploadCrashDump (const juce::File& dump)
{
    if (userId == 0)
        return false;

    Logging::logMessage ("Uploading crash log: " + dump.getFullPathName(), LogLevel::info);

    // The archive is built in memory: a file of a predictable name in a shared folder could be
    // replaced or read by someone else between writing and sending.
    juce::MemoryBlock dumpData, zipData;

    if (! readWholeFile (dump, maximumDumpSize, dumpData))
    {
        Logging::logMessage ("Could not read crash log: " + dump.getFullPathName(), LogLevel::error);
        return false;
    }

    {
        juce::ZipFile::Builder builder;
        builder.addEntry (std::make_unique<juce::MemoryInputStream> (dumpData, false).release(),
                          9,
                          dump.getFileName(),
                          dump.getLastModificationTime());
        juce::MemoryOutputStream zipStream (zipData, false);

        if (! builder.writeToStream (zipStream, nullptr))
        {
            Logging::logMessage ("Could not zip crash log: " + dump.getFullPathName(), LogLevel::error);
            return false;
        }
    }

    const auto request = juce::URL (uploadUrl)
                             .withParameter ("product", product)
                             .withParameter ("platform", AppInfo::osWord)
                             .withParameter ("version", version)
                             .withParameter ("userID", juce::String (userId))
                             .withDataToUpload ("files", dump.getFileNameWithoutExtension() + ".zip", zipData, "application/zip");

    {
        auto newStream = std::make_unique<CurlInputStream> (request, true);
        newStream->withConnectionTimeout (uploadConnectTimeoutMs);
        newStream->getImpl().setMaximumBodyBytes (uploadReply.maxBytes);

        const juce::ScopedLock sl (streamLock);
        stream = std::move (newStream);
    }

    // A cancel that came before the stream was in place is seen here; a later one closes it.
    auto succeeded = false;

    if (! threadShouldExit())
    {
        auto& impl = stream->getImpl();

        if (stream->connect (nullptr) && impl.hasHandles() && impl.getTransferError() == 0)
        {
            juce::MemoryBlock reply;
            juce::MemoryOutputStream replyStream (reply, false);
            juce::HeapBlock<char> piece (readPieceSize);

            while (! stream->isExhausted() && ! threadShouldExit())
            {
                const auto count = stream->read (piece.get(), readPieceSize);

                if (count <= 0)
                    break;

                replyStream.write (piece.get(), (size_t) count);
            }

            replyStream.flush();

            if (impl.getStatusCode() == 200 && impl.hasCompletedTransfer() && ! threadShouldExit())
            {
                const auto json = parseJsonOrRefuse (juce::String::fromUTF8 (static_cast<const char*> (reply.getData()), (int) reply.getSize()), uploadReply.name);
                succeeded = json.isObject() && json.getProperty ("status", {}).toString() == "success";
            }
        }

        if (impl.isBodyTooLarge())
            logRefusedReply (uploadReply.name, describeTooLarge (uploadReply.maxBytes));
    }

    const juce::ScopedLock sl (streamLock);
    stream.reset();
    return succeeded;
}

void CrashReporter::cancelUpload()
{
    const juce::ScopedLock sl (streamLock);

    if (stream != nullptr)
        stream->getImpl().cleanup();
}
} // namespace Sorvan
