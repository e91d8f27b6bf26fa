#include "TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& managerToUse)
    : GuardedJob ("TriggerAutoUpdatesJob")
    , manager (managerToUse)
{
}

ProductManager::TriggerAutoUpdatesJob::~TriggerAutoUpdatesJob()
{
    if (! ran)
        manager.autoUpdateTriggerQueued = false;
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::run()
{
    ran = true;

    // Until this call has run, a further start finds the trigger on its way and queues no other.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager)]
                                     {
                                         if (auto* owner = weak.get())
                                         {
                                             owner->autoUpdateTriggerQueued = false;
                                             owner->autoUpdateProducts();
                                         } });
    return jobHasFinished;
}
