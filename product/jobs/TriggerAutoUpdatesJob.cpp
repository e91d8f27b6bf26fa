/*
 * Snapshots the library folders and the checks-ended count when queued, checks the folders on the
 * pool, then passes the result and that count to autoUpdateAfterTrigger on the message thread.
 */
#include "TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& managerToUse)
    : GuardedJob ("TriggerAutoUpdatesJob")
    , manager (managerToUse)
    , libraryFolders (managerToUse.getLibraryFolders())
    , checksEndedBefore (managerToUse.getChecksEnded())
{
}

ProductManager::TriggerAutoUpdatesJob::~TriggerAutoUpdatesJob()
{
    // Only a trigger that never ran clears the flag here. One that ran clears it in its posted
    // call instead.
    if (! ran)
        manager.autoUpdateTriggerQueued = false;
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::run()
{
    ran = true;
    // The stop check lets a stopping pool cut the folder checks short, and whatever was found is
    // still posted.
    auto folders = manager.checkLibraryFolders (libraryFolders, [this]
                                                { return shouldExit(); });

    // Until this call has run, a further start finds the trigger on its way and queues no other.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), folders = std::move (folders), ended = checksEndedBefore]
                                     {
                                         if (auto* owner = weak.get())
                                         {
                                             owner->autoUpdateTriggerQueued = false;
                                             owner->autoUpdateAfterTrigger (ended, folders);
                                         } });
    return jobHasFinished;
}
