#include "UpdateHalvaneJob.h"

#include "Logging.h"

ProductManager::UpdateHalvaneJob::UpdateHalvaneJob (ProductManager& managerToUse)
    : GuardedJob ("UpdateHalvaneJob")
    , manager (managerToUse)
    , autoUpdater (managerToUse.serverLogin.getServerUrl())
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateHalvaneJob::run()
{
    const auto stopped = [this]
    { return shouldExit(); };

    if (! autoUpdater.checkForUpdates (stopped))
        return jobHasFinished;

    if (manager.unattended)
    {
        Sorvan::Logging::logMessage ("Sorvan Halvane is out of date - update it on this machine. Continuing.", Sorvan::LogLevel::info);
        return jobHasFinished;
    }

    manager.sendError ("Sorvan Halvane is out of date and will now update.");
    juce::Thread::sleep (1000);

    if (shouldExit())
        return jobHasFinished;

    autoUpdater.updateNow (stopped);

    // The queue belongs to the message thread, and cancelling waits for the download pool's
    // jobs, this one among them: it must not run here.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager)]
                                     {
                                         if (auto* owner = weak.get())
                                             owner->cancelAllDownloads (false); });
    return jobHasFinished;
}
