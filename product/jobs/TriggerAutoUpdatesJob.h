#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Starts the automatic updates on the message thread once every general job queued before it,
    the verifications above all, has finished. */
class ProductManager::TriggerAutoUpdatesJob : public GuardedJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& manager);

    /** A trigger removed before it ran lets the manager queue the next one. */
    ~TriggerAutoUpdatesJob() override;

    JobStatus run() override;

private:
    ProductManager& manager;
    bool ran = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerAutoUpdatesJob)
};
