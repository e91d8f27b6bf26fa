#include "FirstRunJob.h"

ProductManager::FirstRunJob::FirstRunJob (ProductManager& managerToUse, juce::String familyToCheck)
    : juce::ThreadPoolJob ("FirstRunJob")
    , manager (managerToUse)
    , family (std::move (familyToCheck))
{
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    manager.firstRunJobEnded (family);
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    // A stopped run leaves the family for the next first run.
    if (! shouldExit())
        manager.setDeepVerified (family);

    return jobHasFinished;
}
