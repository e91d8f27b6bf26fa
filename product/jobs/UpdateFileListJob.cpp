/*
 * Loads a product's cached file list on the pool. If its bytes decode as strict UTF-8, the text
 * goes to parseFileList; other bytes are only logged.
 */
#include "UpdateFileListJob.h"

#include "Logging.h"
#include "Utilities.h"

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
    if (! manager.hasProduct (productId))
        return jobHasFinished;

    juce::MemoryBlock bytes;
    cacheFile.loadFileAsData (bytes);

    // Bytes that fail strict decoding yield no text, so nothing is parsed and the product's list
    // is left as this job found it.
    if (const auto text = textFromStrictUtf8 (bytes.getData(), bytes.getSize()))
        manager.parseFileList (productId, *text, true);
    else
        Sorvan::Logging::logMessage ("Cached file list is not UTF-8: " + cacheFile.getFullPathName(), Sorvan::LogLevel::error);

    return jobHasFinished;
}
