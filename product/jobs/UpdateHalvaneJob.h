#pragma once

#include "AutoUpdater.h"
#include "GuardedJob.h"
#include "ProductManager.h"

/** Checks for a newer version of this application before the first download of a batch, and
    when there is one, installs it instead of the downloads. Download pool. */
class ProductManager::UpdateHalvaneJob : public GuardedJob
{
public:
    explicit UpdateHalvaneJob (ProductManager& manager);

    JobStatus run() override;

private:
    ProductManager& manager;
    Sorvan::AutoUpdater autoUpdater;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateHalvaneJob)
};
