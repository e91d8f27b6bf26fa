#include "QuitJob.h"

ProductManager::QuitJob::QuitJob()
    : juce::ThreadPoolJob ("QuitJob")
{
}

juce::ThreadPoolJob::JobStatus ProductManager::QuitJob::runJob()
{
    juce::Timer::callAfterDelay (50,
                                 []
                                 {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    });
    return jobHasFinished;
}
