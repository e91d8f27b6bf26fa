#pragma once

#include "ElevatedFileOperations.h"
#include "GuardedJob.h"
#include "ProductManager.h"

/** Creates the content folders that could not be made with the user's rights, through the
    elevated helper, then tells the screens whether every content folder is usable now. General
    pool. */
class ProductManager::VerifyContentFolderJob : public GuardedJob
{
public:
    VerifyContentFolderJob (ProductManager& manager, std::unique_ptr<ElevatedFileOperations> folderOps);

    JobStatus run() override;

private:
    ProductManager& manager;
    std::unique_ptr<ElevatedFileOperations> folderOps;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerifyContentFolderJob)
};
