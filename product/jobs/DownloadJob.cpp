#include "DownloadJob.h"

#include "AppInfo.h"
#include "AtomicFile.h"
#include "Crc32c.h"
#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "FileListText.h"
#include "Logging.h"
#include "Metadata.h"
#include "Placeholders.h"
#include "Plugin.h"
#include "ReplyReader.h"
#include "Utilities.h"
#include "VerifyJob.h"
#include "platform/ExecutableFiles.h"

namespace
{
constexpr int maxAttempts = 5;

juce::String withoutQuery (const juce::String& url)
{
    return url.upToFirstOccurrenceOf ("?", false, false);
}

// The key of a file's address in the list's "urls": its checksum as a signed 32-bit number.
int urlKeyOf (const product::File& file)
{
    return (int) (juce::uint32) (file.crc32c & 0xffffffff);
}

bool isInstaller (const product::File& file)
{
    return isInstallerPath (std::string_view (file.name));
}

// A bound on the error page that a file's address may answer with.
constexpr juce::int64 errorPageBytes = 1 << 20;

/** What a body's buffer takes at once: the listed size, up to the streaming threshold. A larger
    body (an installer, kept whole) grows as it arrives, so a listed size far beyond what the
    server sends never becomes one huge allocation. */
juce::int64 reservedBytes (const product::File& file)
{
    return std::min (file.size, ProductManager::DownloadJob::streamingThreshold);
}
} // namespace

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductManager& managerToUse, int productIdToUse)
    : GuardedJob ("DownloadJob")
    , manager (managerToUse)
    , productId (productIdToUse)
{
    auto& product = manager.getProduct (productId);

    const juce::ScopedLock sl (manager.queueLock);
    queueEntry = manager.addQueueEntry (product, 0);

    product.action = product::Instance::queued;
    manager.sendActionMessage ("flash:queued:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    const auto list = getFileList (product);
    const auto batch = manager.joinBatch (productId);

    for (auto& file : list->files)
    {
        if (! file.verified.load() || isInstaller (file))
        {
            list->setBatch (file, batch);
            list->setDownloadedBytes (file, 0);
        }
    }
}

ProductManager::DownloadJob::~DownloadJob()
{
    for (auto& entry : streams)
        entry.second.temporary.deleteFile();

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    // A job that never ran, failed or was stopped did not complete.
    const auto end = cancelled.load()   ? DownloadEnd::cancelled
                     : completed.load() ? DownloadEnd::completed
                     : listFailed       ? DownloadEnd::listFailed
                                        : DownloadEnd::failed;
    const bool deleteFiles = deleteAfterCancel.load();

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), id = productId, entry = queueEntry, end, deleteFiles]
                                     {
                                         if (auto* owner = weak.get())
                                             Sorvan::runCatching ("a download's end", [&]
                                                                  { owner->finishDownload (id, entry, end, deleteFiles); }); });
}

bool ProductManager::DownloadJob::cancel (bool shouldDeleteAfterCancel)
{
    if (manager.hasProduct (productId))
    {
        const auto list = getFileList (manager.getProduct (productId));

        for (auto& file : list->files)
            list->setBatch (file, 0);
    }

    deleteAfterCancel = shouldDeleteAfterCancel;
    return cancelled.exchange (true);
}

//==============================================================================
juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::run()
{
    const auto name = manager.getProduct (productId).info.DISPLAY_NAME;

    if (! loadFileList())
        return jobHasFinished;

    for (int attempt = 1; attempt <= maxAttempts; ++attempt)
    {
        Sorvan::Logging::logMessage (name + ": Download Attempt " + juce::String (attempt), Sorvan::LogLevel::info);

        if (! downloadFiles())
        {
            Sorvan::Logging::logMessage (name + ": Failed to download", Sorvan::LogLevel::error);
            break;
        }

        checkFiles (nullptr);

        // Installers never call for another attempt: their plug-in tells whether they worked.
        if (findWrongContentFile() == nullptr || cancelled.load() || shouldExit())
            break;
    }

    if (shouldExit())
        return jobHasFinished;

    verifyAfterDownload();

    if (findWrongContentFile() != nullptr)
        failDownload (false, false);

    if (! failed && ! cancelled.load())
    {
        completed = true;
        Sorvan::Logging::logMessage (name + ": Download completed successfully", Sorvan::LogLevel::info);
    }

    return jobHasFinished;
}

void ProductManager::DownloadJob::onException()
{
    // The shared transfer object may still hold this job's hooks and transfers: it goes, and the
    // next job makes a new one.
    manager.multiplexedCurl.reset();
    failDownload (false, false);
}

void ProductManager::DownloadJob::checkFiles (std::function<bool()> abort)
{
    // The list the job fetched is the one it checks and judges.
    manager.verifyFiles (manager.getProduct (productId), false, true, std::move (abort), fileList);

    // Size and date cannot tell a file whose content was found wrong from a right one.
    const auto knownWrong = manager.getWrongContent (productId);

    if (! knownWrong.empty())
        for (auto& file : fileList->files)
            if (knownWrong.count (file.name) > 0)
                file.verified = false;
}

const product::File* ProductManager::DownloadJob::findWrongContentFile() const
{
    for (auto& file : fileList->files)
        if (! file.verified.load() && ! isInstaller (file))
            return &file;

    return nullptr;
}

//==============================================================================
bool ProductManager::DownloadJob::loadFileList()
{
    manager.updateProduct (productId, [] (product::Instance& p) { p.action = product::Instance::downloading; });
    manager.sendActionMessage ("flash:download:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    bool whole = false;
    FileListText reply;

    if (! cancelled.load())
    {
        const auto url = manager.serverLogin.getServerUrl() + "/products/urls/" + Sorvan::AppInfo::version + "/windows/"
                         + juce::String (productId) + "/";

        Sorvan::CurlInputStream stream (juce::URL (url), false);
        stream.withExtraHeaders (manager.serverLogin.getCookieHeader()).withConnectionTimeout (5000);
        stream.getImpl().setMaximumBodyBytes (maxFileListBytes);

        // A list sent slowly (above the stall limit) must not hold up a cancel or a stop.
        const auto stopped = [this]
        { return cancelled.load() || shouldExit(); };
        stream.getImpl().setAbortTest (stopped);
        const auto what = "file list of " + manager.getProduct (productId).info.DISPLAY_NAME;

        // Only a whole list counts: an error page must neither replace the cache nor pass as a
        // product without files.
        if (stream.connect (nullptr))
        {
            // The text itself is not kept: for a hundred thousand files it weighs as much as
            // the list made from it.
            juce::MemoryBlock body;
            stream.readIntoMemoryBlock (body);
            const auto received = stream.getImpl().getStatusCode() == 200 && stream.getImpl().getErrorText().isEmpty();
            auto text = received ? textFromStrictUtf8 (body.getData(), body.getSize()) : std::nullopt;
            body.reset();

            if (stream.getImpl().isBodyTooLarge())
            {
                Sorvan::logRefusedReply (what, Sorvan::describeTooLarge (maxFileListBytes));
            }
            else if (received && ! text.has_value())
            {
                Sorvan::Logging::logMessage ("File list reply is not UTF-8: " + url, Sorvan::LogLevel::error);
            }
            else
            {
                if (text.has_value())
                    reply = FileListText::read (std::move (*text), what);

                whole = received && isFileListDocument (reply.object);

                if (! whole && ! stopped())
                    Sorvan::Logging::logMessage ("File list request failed (" + juce::String (stream.getImpl().getStatusCode()) + "): "
                                                     + url,
                                                 Sorvan::LogLevel::error);
            }
        }
    }

    if (whole)
    {
        fileList = manager.parseFileList (productId, reply);

        if (fileList != nullptr)
        {
            processFileList (std::move (reply));
            return true;
        }
    }

    // The deep verification that follows waits for finishDownload: while the product is
    // downloading, it would be dropped.
    listFailed = true;
    manager.sendActionMessage ("flash:failed:" + juce::String (productId));
    return false;
}

void ProductManager::DownloadJob::processFileList (FileListText reply)
{
    // For a hundred thousand files the reply and its text weigh tens of megabytes: both are gone
    // before the check below.
    {
        const auto cacheFile = manager.getFileListCacheFile (productId);

        // The file is also the cached details document, whose stamp says it is current: keep it,
        // or every start would fetch the details of every downloaded product again.
        const auto text = reply.getCacheText (Metadata::readCachedModification (cacheFile));
        reply = {};
        cacheFile.getParentDirectory().createDirectory();

        // The text's own bytes, without a copy.
        if (! overwriteFileWithData (cacheFile, text.toRawUTF8(), text.getNumBytesAsUTF8()))
            Sorvan::Logging::logMessage ("Write failed: " + cacheFile.getFullPathName(), Sorvan::LogLevel::error);
    }

    auto& product = manager.getProduct (productId);
    product.downloadedBytes = 0;

    checkFiles ([this]
                { return shouldExit(); });

    const auto batch = manager.joinBatch (productId);

    int queued = 0;

    for (auto& file : fileList->files)
    {
        if (! isInstaller (file) && file.verified.load())
            fileList->setDownloadedBytes (file, file.size);

        if (! file.verified.load())
        {
            fileList->setBatch (file, batch);
            ++queued;
        }
    }

    if (queued > 0)
        Sorvan::Logging::logMessage (juce::String (queued) + " files queued for download ", Sorvan::LogLevel::info);
}

//==============================================================================
bool ProductManager::DownloadJob::downloadFiles()
{
    auto& curl = manager.multiplexedCurl;

    if (curl == nullptr)
    {
        curl = std::make_unique<Sorvan::MultiplexedCurl> (manager.maxTransfers);
        curl->userAgent = juce::String ("halvane/") + Sorvan::AppInfo::version;
    }

    bool giveUp = false;

    curl->onSpeed = [this] (double bytesPerSecond) { manager.downloadSpeed = bytesPerSecond; };
    curl->shouldGiveUp = [&giveUp] (int status)
    {
        if (status == 404 || status >= 499)
            return false;

        giveUp = true;
        return true;
    };
    curl->shouldAbort = [this, &giveUp] { return cancelled.load() || giveUp || shouldExit(); };
    curl->maxAttempts = maxAttempts;
    curl->setMaxConcurrentStreams (manager.maxTransfers);

    // The bodies go to the writer while the streams stay busy; once too much waits for it, no
    // new transfer starts until it catches up.
    writer = std::make_unique<DownloadWriter> ([this] (const juce::String& name)
                                               { return manager.resolveServerPath (name); },
                                               [client = curl.get()]
                                               { client->wakeUp(); },
                                               writerMemoryLimit);
    curl->mayStartTransfer = [this]
    { return writer->hasRoom(); };

    std::vector<std::pair<const product::File*, juce::String>> work;

    for (auto& file : fileList->files)
    {
        // An installer handed over already is running or has run: never fetch it again.
        if (isInstaller (file) ? installersDone.count (&file) > 0 : file.verified.load())
            continue;

        const auto found = fileList->urls.find (urlKeyOf (file));

        if (found == fileList->urls.end())
        {
            Sorvan::Logging::logMessage ("Download URL missing for: " + juce::String::fromUTF8 (file.name.c_str()), Sorvan::LogLevel::error);
            continue;
        }

        work.emplace_back (&file, juce::String::fromUTF8 (found->second.c_str()));
    }

    juce::Random random;

    for (int i = (int) work.size() - 1; i >= 1; --i)
        std::swap (work[(size_t) i], work[(size_t) random.nextInt (i + 1)]);

    for (auto& [file, url] : work)
        addUrl (*curl, *file, url);

    curl->run();

    // Every outcome of the attempt is in before the attempt is judged; a stopped job drops the
    // bodies not yet written, leaving their targets as they were.
    writer->finish (cancelled.load() || shouldExit());
    applyWriterResults();
    writer.reset();

    curl->shouldAbort = nullptr;
    curl->onSpeed = nullptr;
    curl->shouldGiveUp = nullptr;
    curl->mayStartTransfer = nullptr;

    for (auto& entry : streams)
        entry.second.temporary.deleteFile();

    streams.clear();

    const auto errorText = curl->getErrorText();

    if (errorText.isNotEmpty())
        Sorvan::Logging::logMessage (errorText, Sorvan::LogLevel::error);

    if (manager.downloadPool.getNumJobs() == 1)
        curl.reset();

    return ! giveUp;
}

void ProductManager::DownloadJob::addUrl (Sorvan::MultiplexedCurl& curl, const product::File& file, const juce::String& url)
{
    // An error page may be longer than a small file, but never endless.
    const auto maxBodyBytes = std::max (file.size, errorPageBytes);
    curl.addRequest (
        url,
        [this, &file] (Sorvan::MultiplexedCurl::Transfer& transfer)
        { onTransferUpdate (file, transfer); },
        {},
        maxBodyBytes);
}

void ProductManager::DownloadJob::onTransferUpdate (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer)
{
    // More than the list announced is never the right file; an error page of any length only
    // ends its attempt, which is retried as its status says.
    if (transfer.bytesReceived > file.size && transfer.getCurrentStatus() == 200)
        transfer.stop();
    else if (file.size > streamingThreshold && ! isInstaller (file))
        streamBody (file, transfer);
    else if (transfer.body.capacity() < (size_t) reservedBytes (file))
        reserveBody (file, transfer);

    if (transfer.finished)
    {
        if (transfer.errorText.isNotEmpty())
            Sorvan::Logging::logMessage (transfer.errorText + ": " + juce::String::fromUTF8 (file.name.c_str()), Sorvan::LogLevel::error);

        if (transfer.succeeded && ! transfer.isStopped())
            onFileDownloaded (file, transfer);
        else
            discardStream (file);
    }

    fileList->setDownloadedBytes (file, transfer.bytesReceived);
    manager.updateDownloadProgress (manager.getProduct (productId));

    if (writer->hasResults())
        applyWriterResults();
}

// One allocation per body, and what the writer's limit counts; a buffer the writer is done with
// serves when there is one.
void ProductManager::DownloadJob::reserveBody (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer)
{
    const auto size = (size_t) reservedBytes (file);

    if (auto spare = writer->takeSpareBody (size); spare.capacity() >= size)
    {
        spare.assign (transfer.body.begin(), transfer.body.end());
        transfer.body.swap (spare);
        return;
    }

    transfer.body.reserve (size);
}

void ProductManager::DownloadJob::streamBody (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer)
{
    auto& stream = streams[&file];
    const auto arrivedBefore = transfer.bytesReceived - (juce::int64) transfer.body.size();

    // A new attempt begins at byte 0 again: so does the temporary file.
    if (stream.out != nullptr && arrivedBefore != stream.written)
        discardStream (file);

    auto& current = streams[&file];

    if (current.out == nullptr && ! current.failed)
    {
        const auto target = juce::File (manager.resolveServerPath (juce::String::fromUTF8 (file.name.c_str())));

        if (target == juce::File())
        {
            current.failed = true;
        }
        else
        {
            target.getParentDirectory().createDirectory();
            current.temporary = target.getSiblingFile ("." + target.getFileName() + ".part");
            current.temporary.deleteFile();

            // Unbuffered: the arriving bytes are gathered in the transfer's body instead, and
            // nothing is left to flush, since the stream's flush would also sync the file to disk.
            current.out = std::make_unique<juce::FileOutputStream> (current.temporary, 0);
            current.failed = ! current.out->openedOk();
        }
    }

    if (transfer.body.size() < streamingWriteSize && ! transfer.finished)
        return;

    if (! current.failed && ! transfer.body.empty())
    {
        current.failed = ! current.out->write (transfer.body.data(), transfer.body.size());
        current.crc = crc32cUpdate (current.crc, transfer.body.data(), transfer.body.size());
        current.written += (juce::int64) transfer.body.size();
    }

    transfer.body.clear();
}

void ProductManager::DownloadJob::discardStream (const product::File& file)
{
    const auto found = streams.find (&file);

    if (found == streams.end())
        return;

    found->second.out.reset();
    found->second.temporary.deleteFile();
    streams.erase (found);
}

//==============================================================================
void ProductManager::DownloadJob::onFileDownloaded (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer)
{
    DownloadWriter::Work work;
    work.file = &file;
    work.url = transfer.url;
    work.installer = isInstaller (file);

    if (const auto streamed = streams.find (&file); streamed != streams.end())
    {
        // The temporary file passes to the writer, which renames or removes it.
        auto& stream = streamed->second;
        work.streamed = true;
        work.streamFailed = stream.failed || stream.out == nullptr || ! stream.out->getStatus().wasOk();
        stream.out.reset();
        work.temporary = stream.temporary;
        work.streamedLength = stream.written;
        work.streamedCrc = stream.crc;
        streams.erase (streamed);
    }
    else
    {
        work.body = std::move (transfer.body);
    }

    writer->add (std::move (work));
}

void ProductManager::DownloadJob::applyWriterResults()
{
    using Outcome = DownloadWriter::Outcome;

    for (auto& result : writer->takeResults())
    {
        const auto& file = *result.file;

        if (result.outcome == Outcome::wrongSize)
        {
            Sorvan::Logging::logMessage ("wrong size: " + withoutQuery (result.url) + " (expected: " + juce::String (file.size)
                                             + " / actual: " + juce::String (result.length) + ")",
                                         Sorvan::LogLevel::error);
            continue;
        }

        file.verified = false;

        switch (result.outcome)
        {
            case Outcome::refusedPath:
            case Outcome::wrongSize:
                break;

            // Installers are checked like content: they are run with administrator rights.
            case Outcome::wrongCrc:
                Sorvan::Logging::logMessage ("wrong crc: " + withoutQuery (result.url) + " (expected: " + juce::String (result.expectedCrc)
                                                 + " / actual: " + juce::String (result.actualCrc) + ")",
                                             Sorvan::LogLevel::error);
                break;

            case Outcome::checkedInstaller:
                writeInstaller (file, result.path, juce::MemoryBlock (result.body.data(), result.body.size()));
                break;

            case Outcome::writeFailed:
                Sorvan::Logging::logMessage ("Write failed: " + result.path.getFullPathName(), Sorvan::LogLevel::error);
                failDownload (true, true);
                break;

            case Outcome::written:
                manager.noteContentCheck (productId, file.name, false); // checked whole before the write
                break;
        }

        if (result.dateFailed)
            Sorvan::Logging::logMessage ("Set date failed: " + result.path.getFullPathName(), Sorvan::LogLevel::error);
    }
}

void ProductManager::DownloadJob::writeInstaller (const product::File& file, const juce::File& path, const juce::MemoryBlock& body)
{
    const auto& product = manager.getProduct (productId);
    const auto plugin = manager.makePlugin (product.info);

    installersDone.insert (&file);

    if (manager.isPluginInstalled (productId, plugin) && isPluginCurrent (plugin, product.info))
        return;

    // Made afresh, owner-only and executable: nothing planted at the path is run.
    juce::String errorText;

    if (! Sorvan::platform::writeNewExecutable (path, body, errorText))
    {
        Sorvan::Logging::logMessage ("Write failed: " + path.getFullPathName() + " (" + errorText + ")", Sorvan::LogLevel::error);
        failDownload (true, false);
        return;
    }

    file.verified = true;
    file.presentBytes = file.size;
    manager.startInstaller (path.getFullPathName(), productId);
}

//==============================================================================
void ProductManager::DownloadJob::verifyAfterDownload()
{
    if (manager.getProduct (productId).info.CATEGORY == "main")
        return;

    VerifyJob job (manager, productId, false, false, 0);
    job.runJob();
}

void ProductManager::DownloadJob::failDownload (bool cancelQueue, bool permissionError)
{
    failed = true;

    if (! manager.hasProduct (productId))
    {
        Sorvan::Logging::logMessage ("Invalid product id: " + juce::String (productId), Sorvan::LogLevel::error);
        return;
    }

    const auto& info = manager.getProduct (productId).info;

    if (! cancelled.load())
    {
        if (permissionError)
        {
            const auto folder = manager.getLibraryFolder (juce::String (info.FAMILY)).getFullPathName();
            manager.sendActionMessage ("permission_error:" + folder + ":Failed to download *" + info.DISPLAY_NAME + "*.\n\n"
                                       + "Sorvan Halvane can not create files in *" + folder + "*.\n\n"
                                       + "Ensure you have write access to this folder and try again.");
        }
        else
        {
            manager.sendError ("Failed to download \"" + info.DISPLAY_NAME + "\".");
        }
    }

    // Ids and serials, not entries: a catalogue reload may free the products before the call
    // runs. The serials keep the cancellation to the entries queued now: what the user asks for
    // before the call runs (a download after "Stop all") is not this failure's to stop.
    std::vector<std::pair<int, juce::uint64>> entries;

    {
        const juce::ScopedLock sl (manager.queueLock);

        for (auto& entry : manager.downloadQueue)
            if (entry.product != nullptr)
                entries.emplace_back (entry.product->info.PRODUCT_ID, entry.serial);
    }

    auto cancel = [weak = juce::WeakReference<ProductManager> (&manager), cancelQueue, entries, id = productId, entry = queueEntry]
    {
        auto* owner = weak.get();

        if (owner == nullptr)
            return;

        if (cancelQueue)
        {
            const juce::ScopedLock sl (owner->queueLock);

            for (auto it = entries.rbegin(); it != entries.rend(); ++it)
                owner->cancelQueueEntry (it->first, it->second);

            return;
        }

        owner->cancelQueueEntry (id, entry);
        owner->sendActionMessage ("flash:failed:" + juce::String (id));
    };

    juce::MessageManager::callAsync ([cancel]
                                     { Sorvan::runCatching ("a failed download's cancellation", cancel); });
}
