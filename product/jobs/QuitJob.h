#pragma once

#include "ProductManager.h"

/** Asks the application to quit once every general job queued before it has finished. */
class ProductManager::QuitJob : public juce::ThreadPoolJob
{
public:
    QuitJob();

    JobStatus runJob() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitJob)
};
