#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Deletes single files that the catalogue's delete list names. Folders are never deleted, and
    nothing outside a placeholder's folder is touched. General pool. */
class ProductManager::DeleteFilesJob : public GuardedJob
{
public:
    DeleteFilesJob (ProductManager& manager, juce::StringArray paths);

    JobStatus run() override;

private:
    ProductManager& manager;
    const juce::StringArray paths;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteFilesJob)
};
