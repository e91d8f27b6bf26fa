#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Asks the application to quit once every general job queued before it has finished. */
class ProductManager::QuitJob : public GuardedJob
{
public:
    QuitJob();

    JobStatus run() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitJob)
};
