/*
 * Declares the job that carries a product id and a cache path from the manager to a pool thread.
 */
#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Publishes a product's cached file list. General pool. */
class ProductManager::UpdateFileListJob : public GuardedJob
{
public:
    UpdateFileListJob (ProductManager& manager, int productId, juce::File cacheFile);

    JobStatus run() override;

private:
    ProductManager& manager;
    const int productId;
    const juce::File cacheFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateFileListJob)
};
