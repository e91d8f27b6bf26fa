/*
 * Posts the stored call to the message thread when the pool reaches this job, then finishes at
 * once without waiting for the call to run.
 */
#include "MarkerJob.h"

ProductManager::MarkerJob::MarkerJob (ProductManager& managerToUse, std::function<void()> onMessageThread)
    : GuardedJob ("MarkerJob")
    , manager (&managerToUse)
    , call (std::move (onMessageThread))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::MarkerJob::run()
{
    juce::MessageManager::callAsync ([weak = manager, posted = std::move (call)]
                                     {
                                         // Checked when the call is delivered, not when it is
                                         // posted: the manager may go while the call waits in the
                                         // message queue.
                                         if (weak.get() != nullptr && posted != nullptr)
                                             posted(); });
    return jobHasFinished;
}
