#include "DownloadJob.h"

ProductManager::DownloadJob::DownloadJob (ProductManager& managerToUse, int productIdToUse)
    : juce::ThreadPoolJob ("DownloadJob"), manager (managerToUse), productId (productIdToUse)
{
    auto& product = manager.getProduct (productId);

    {
        const juce::ScopedLock sl (manager.queueLock);
        manager.downloadQueue.add ({ &product, 0 });
    }

    product.action = product::Instance::queued;
    manager.sendActionMessage ("flash:queued:" + juce::String (productId));
    manager.sendStateUpdate (productId);
    manager.sendQueueSizeChange (manager.getQueueSize());
}

ProductManager::DownloadJob::~DownloadJob()
{
    // A job that never ran, or stopped early, did not complete.
    const auto end = cancelled.load() ? DownloadEnd::cancelled : completed.load() ? DownloadEnd::completed : DownloadEnd::failed;
    const bool deleteFiles = deleteAfterCancel.load();

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), id = productId, end, deleteFiles]
                                     {
                                         if (auto* owner = weak.get())
                                             owner->finishDownload (id, end, deleteFiles);
                                     });
}

// Stand-in: becomes the download of the file list and the files over multiplexed transfers,
// their checks and the installer start. Until then a download fetches nothing and ends failed.
juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    if (! cancelled.load())
        manager.sendActionMessage ("flash:failed:" + juce::String (productId));

    return jobHasFinished;
}

bool ProductManager::DownloadJob::cancel (bool shouldDeleteAfterCancel)
{
    deleteAfterCancel = shouldDeleteAfterCancel;
    return cancelled.exchange (true);
}
