#pragma once

#include "ProductManager.h"

/** The manager's private parts that tests look at or drive directly. */
class ProductManagerTestAccess
{
public:
    /** Holds the thread of the pool it is added to until it is released, so that the jobs
        queued behind it wait. */
    struct PoolHolder : public juce::ThreadPoolJob
    {
        PoolHolder()
            : juce::ThreadPoolJob ("holder")
        {
        }

        JobStatus runJob() override
        {
            while (! release && ! shouldExit())
                juce::Thread::sleep (1);

            return jobHasFinished;
        }

        std::atomic<bool> release { false };
    };

    static void handleCatalogueReply (ProductManager& manager, const Sorvan::DownloadManager::DownloadResult& result)
    {
        manager.handleCatalogueReply (result);
    }

    /** As a reply from the server is taken: read and set up away from the message thread, then
        applied on it. */
    static void readCatalogueReply (ProductManager& manager, juce::MemoryBlock body) { manager.catalogueReader.read (manager, true, std::move (body)); }

    static void addProduct (ProductManager& manager, product::Info info) { manager.addProduct (std::move (info)); }

    /** What a download job does before it marks the product's files with the current batch. */
    static int joinBatch (ProductManager& manager, int productId) { return manager.joinBatch (productId); }

    /** After a test changed registered products' FAMILY in place. */
    static void indexFamilyProducts (ProductManager& manager) { manager.indexFamilyProducts(); }

    static void queueMiravaCleanup (ProductManager& manager, const juce::String& libraryFolder)
    {
        manager.queueMiravaCleanup (libraryFolder);
    }

    static std::unordered_map<juce::String, juce::String>& placeholders (ProductManager& manager) { return manager.placeholders; }
    static std::unordered_map<int, product::Instance>& products (ProductManager& manager) { return manager.products; }
    static juce::Array<ProductManager::QueueEntry>& downloadQueue (ProductManager& manager) { return manager.downloadQueue; }
    static juce::CriticalSection& queueLock (ProductManager& manager) { return manager.queueLock; }
    static juce::ThreadPool& generalPool (ProductManager& manager) { return manager.generalPool; }
    static juce::ThreadPool& downloadPool (ProductManager& manager) { return manager.downloadPool; }
    static juce::ThreadPool& installerPool (ProductManager& manager) { return manager.installerPool; }
    static Sorvan::DownloadManager& downloadManager (ProductManager& manager) { return manager.downloadManager; }
    static std::atomic<bool>& autoUpdate (ProductManager& manager) { return manager.autoUpdate; }
    static std::atomic<int>& pendingChecks (ProductManager& manager) { return manager.pendingChecks; }
    static bool& silentInstaller (ProductManager& manager) { return manager.silentInstaller; }
    static bool& notifications (ProductManager& manager) { return manager.notifications; }
    static juce::Time& batchStart (ProductManager& manager) { return manager.batchStart; }
    static std::atomic<double>& downloadSpeed (ProductManager& manager) { return manager.downloadSpeed; }

    static int pendingInstallers (ProductManager& manager, int productId)
    {
        const juce::ScopedLock sl (manager.queueLock);
        const auto found = manager.pendingInstallers.find (productId);
        return found == manager.pendingInstallers.end() ? 0 : found->second;
    }

    static bool autoUpdateTriggerQueued (ProductManager& manager) { return manager.autoUpdateTriggerQueued.load(); }

    static void removeStrayPresets (const std::vector<juce::String>& paths) { ProductManager::removeStrayPresets (paths); }

    /** Forgets the in-memory deep-verified flag of a family (its settings file is the caller's). */
    static void forgetDeepVerified (ProductManager& manager, const juce::String& family)
    {
        const juce::ScopedLock sl (manager.deepVerifiedLock);
        manager.deepVerified.erase (family);
    }

    static void setFileList (ProductManager& manager, int productId, std::shared_ptr<const product::FileList> list)
    {
        manager.setFileList (manager.products.at (productId), std::move (list));
    }

    static void markRemovalBegun (ProductManager& manager, int productId) { manager.markRemovalBegun (productId); }
    static void writeStateFile (ProductManager& manager) { manager.writeStateFile(); }

    static product::VerifyResult verifyFiles (ProductManager& manager, const product::Instance& product, bool deep, bool quiet,
                                              std::function<bool()> abort = nullptr)
    {
        return manager.verifyFiles (product, deep, quiet, std::move (abort));
    }
};
