/*
 * The job's run schedules the application's quit request on the message thread after 50 ms, and
 * does nothing there once no application instance exists.
 */
#include "QuitJob.h"

ProductManager::QuitJob::QuitJob()
    : GuardedJob ("QuitJob")
{
}

juce::ThreadPoolJob::JobStatus ProductManager::QuitJob::run()
{
    juce::Timer::callAfterDelay (50,
                                 []
                                 {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    });
    return jobHasFinished;
}
