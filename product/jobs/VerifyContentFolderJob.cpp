#include "VerifyContentFolderJob.h"

#include "Logging.h"

ProductManager::VerifyContentFolderJob::VerifyContentFolderJob (ProductManager& managerToUse, std::unique_ptr<ElevatedFileOperations> operations)
    : GuardedJob ("VerifyContentFolderJob")
    , manager (managerToUse)
    , folderOps (std::move (operations))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyContentFolderJob::run()
{
    Sorvan::Logging::logMessage ("Requesting admin access to create content folders", Sorvan::LogLevel::warning);

    // The result code is not needed: the folders themselves say whether it worked.
    if (folderOps != nullptr)
        folderOps->execute (manager.system.elevatedSession());

    for (auto& [name, path] : manager.placeholders)
    {
        if (shouldExit())
            return jobHasFinished;

        // An empty folder is no folder (juce::File ("") would be the root).
        const auto folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

        if (folder == juce::File() || ! folder.isDirectory() || ! manager.hasWriteAccess (folder))
        {
            manager.sendActionMessage ("verifycontent:fail: " + (folder == juce::File() ? path : folder.getFullPathName()));
            return jobHasFinished;
        }
    }

    manager.sendActionMessage ("verifycontent:ok");
    return jobHasFinished;
}
