// The download queue: queueing, cancelling, batches and the end of a download.

#include "ProductManager.h"

// Stand-in: becomes the queue's gating, free-space check, requirements, expansions and the
// download jobs. For now it only puts a known product's download entry into the queue once.
void ProductManager::queueDownload (int productId, bool)
{
    if (! hasProduct (productId))
        return;

    const juce::ScopedLock sl (queueLock);
    const QueueEntry entry { &getProduct (productId), 0 };

    if (downloadQueue.contains (entry))
        return;

    downloadQueue.add (entry);
    sendQueueSizeChange (downloadQueue.size());
}

// Stand-ins: become the cancelling of queued and running downloads and the end-of-batch
// notification.

void ProductManager::cancelDownload (int, bool)
{
}

void ProductManager::cancelAllDownloads (bool)
{
}

void ProductManager::handleAsyncUpdate()
{
}
