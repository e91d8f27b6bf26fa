// The download queue: queueing, cancelling, batches and the end of a download.

#include "ProductManager.h"

// Stand-ins: become the queue's gating, free-space check, requirements and expansions, the
// cancelling of queued and running downloads and the end-of-batch notification.
void ProductManager::queueDownload (int, bool)
{
}

void ProductManager::cancelDownload (int, bool)
{
}

void ProductManager::cancelAllDownloads (bool)
{
}

void ProductManager::handleAsyncUpdate()
{
}
