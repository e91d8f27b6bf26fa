#pragma once

#include "ProductManager.h"

/** Starts the automatic updates on the message thread once every general job queued before it,
    the verifications above all, has finished. */
class ProductManager::TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& manager);

    /** Lets the manager queue the next trigger, whether this one ran or was removed. */
    ~TriggerAutoUpdatesJob() override;

    JobStatus runJob() override;

private:
    ProductManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerAutoUpdatesJob)
};
