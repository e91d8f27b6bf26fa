#pragma once

#include "DownloadWriter.h"
#include "FileListText.h"
#include "GuardedJob.h"
#include "ProductManager.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>

/** Fetches a product's file list and its files, checks them and starts its installer. Download
    pool. Made on the message thread: it enters the queue there and leaves it, through
    finishDownload, when it goes. */
class ProductManager::DownloadJob : public GuardedJob
{
public:
    DownloadJob (ProductManager& manager, int productId);
    ~DownloadJob() override;

    JobStatus run() override;
    void onException() override;

    /** Marks the download cancelled and takes its files out of the batch; returns whether it
        already was. Any thread. */
    bool cancel (bool deleteAfterCancel);

    bool isCancelled() const noexcept { return cancelled.load(); }
    int getProductId() const noexcept { return productId; }
    juce::uint64 getQueueEntry() const noexcept { return queueEntry; }

    /** Files above this size are written to disk as they arrive instead of being held whole. */
    static constexpr juce::int64 streamingThreshold = 16 * 1024 * 1024;

    /** A streamed file's bytes are gathered up to this size before each write. */
    static constexpr size_t streamingWriteSize = 256 * 1024;

    /** Bodies waiting for the writer, in bytes, above which no further transfer starts. Twice
        the largest body held whole; with a hundred thousand small files, the list and the queued
        transfers come on top. */
    static constexpr juce::int64 writerMemoryLimit = 32 * 1024 * 1024;

private:
    /** A large file on its way to disk: a temporary file beside the target and the checksum of
        what it holds so far. */
    struct StreamedFile
    {
        juce::File temporary;
        std::unique_ptr<juce::FileOutputStream> out;
        juce::int64 written = 0;
        juce::uint32 crc = 0;
        bool failed = false;
    };

    bool loadFileList(); // true when the list arrived whole and the job goes on
    void processFileList (FileListText reply);
    bool downloadFiles();
    void addUrl (Sorvan::MultiplexedCurl& curl, const product::File& file, const juce::String& url);
    void onTransferUpdate (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer);
    void onFileDownloaded (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer);
    void applyWriterResults();
    void writeInstaller (const product::File& file, const juce::File& path, const juce::MemoryBlock& body);
    void verifyAfterDownload();
    void failDownload (bool cancelQueue, bool permissionError);

    /** Checks the job's list by size and date; files whose content a deep verification found
        wrong stay unverified. */
    void checkFiles (std::function<bool()> abort);

    /** The first listed file that is neither verified nor an installer, or null. */
    const product::File* findWrongContentFile() const;

    /** Takes what arrived of a large file into its temporary file; a retry starts it afresh. */
    void streamBody (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer);
    void reserveBody (const product::File& file, Sorvan::MultiplexedCurl::Transfer& transfer);
    void discardStream (const product::File& file);

    bool isInstallerCurrent (const product::Instance& product) const;

    ProductManager& manager;
    const int productId;
    juce::uint64 queueEntry = 0; // the serial of the job's own queue entry
    bool failed = false;
    bool listFailed = false; // the job's thread writes it, its destructor reads it after the run
    std::atomic<bool> cancelled { false };
    std::atomic<bool> deleteAfterCancel { false };
    std::atomic<bool> completed { false }; // set only when every file arrived and checked
    std::shared_ptr<const product::FileList> fileList;

    // Installers written and handed over, or found current: never fetched again by this job.
    std::set<const product::File*> installersDone;
    std::map<const product::File*, StreamedFile> streams;

    // Checks and writes the finished bodies of the attempt under way; null between attempts.
    std::unique_ptr<DownloadWriter> writer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};
