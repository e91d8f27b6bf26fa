#include "TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& managerToUse)
    : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"), manager (managerToUse)
{
}

ProductManager::TriggerAutoUpdatesJob::~TriggerAutoUpdatesJob()
{
    // Posted after the call of runJob, so a trigger asked for meanwhile is not queued twice.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager)]
                                     {
                                         if (auto* owner = weak.get())
                                             owner->autoUpdateTriggerQueued = false;
                                     });
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager)]
                                     {
                                         if (auto* owner = weak.get())
                                             owner->autoUpdateProducts();
                                     });
    return jobHasFinished;
}
