#include "DeleteFilesJob.h"

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager& managerToUse, juce::StringArray pathsToDelete)
    : GuardedJob ("DeleteFilesJob")
    , manager (managerToUse)
    , paths (std::move (pathsToDelete))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteFilesJob::run()
{
    // The list is short and always runs to its end. An unknown placeholder, a refused path, a
    // folder or a failed deletion is passed over.
    for (auto& entry : paths)
    {
        const auto path = manager.resolveServerPath (entry);

        if (path.isEmpty())
            continue;

        const juce::File file (path);

        if (file.existsAsFile())
            file.deleteFile();
    }

    return jobHasFinished;
}
