#include "DownloadJob.h"

// Stand-in: becomes the download of the file list and the files over multiplexed transfers,
// their checks and the installer start. For now it only knows how to be cancelled.
ProductManager::DownloadJob::DownloadJob (ProductManager& managerToUse, int productIdToUse)
    : juce::ThreadPoolJob ("DownloadJob"), manager (managerToUse), productId (productIdToUse)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    juce::ignoreUnused (manager, productId);
    return jobHasFinished;
}

bool ProductManager::DownloadJob::cancel (bool shouldDeleteAfterCancel)
{
    deleteAfterCancel = shouldDeleteAfterCancel;
    return cancelled.exchange (true);
}
