#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Marks a place in the general pool: once every job queued before it has finished, it posts its
    call to the message thread. The call is dropped when the manager is gone by then, and never
    made when the job is removed unrun (stopAll). */
class ProductManager::MarkerJob : public GuardedJob
{
public:
    MarkerJob (ProductManager& manager, std::function<void()> onMessageThread);

    JobStatus run() override;

private:
    juce::WeakReference<ProductManager> manager;
    std::function<void()> call;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkerJob)
};
