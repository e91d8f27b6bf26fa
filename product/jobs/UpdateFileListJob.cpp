#include "UpdateFileListJob.h"

ProductManager::UpdateFileListJob::UpdateFileListJob (ProductManager& managerToUse, int productIdToUse, juce::File file)
    : GuardedJob ("UpdateFileListJob")
    , manager (managerToUse)
    , productId (productIdToUse)
    , cacheFile (std::move (file))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::run()
{
    // An unreadable cache reads as the empty text, which publishes nothing.
    if (manager.hasProduct (productId))
        manager.parseFileList (productId, cacheFile.loadFileAsString(), true);

    return jobHasFinished;
}
