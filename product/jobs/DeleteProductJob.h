#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Uninstalls a product: deletes the files of its list, removes the plug-in its installer
    placed and the folders that became empty. Ends in notInstalled, or in outdated with a fresh
    verification when a file could not be deleted. General pool. */
class ProductManager::DeleteProductJob : public GuardedJob
{
public:
    DeleteProductJob (ProductManager& manager, int productId);
    ~DeleteProductJob() override;

    JobStatus run() override;

    int getProductId() const noexcept { return productId; }

private:
    ProductManager& manager;
    const int productId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteProductJob)
};
