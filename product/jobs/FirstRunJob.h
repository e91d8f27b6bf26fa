#pragma once

#include "ProductManager.h"

/** Stand-in: becomes the first-run verification of a family's products with its progress
    messages. For now it marks the family deep-verified. General pool. */
class ProductManager::FirstRunJob : public juce::ThreadPoolJob
{
public:
    FirstRunJob (ProductManager& manager, juce::String family);

    /** Releases the job's pending check, also when the job is removed before it runs. */
    ~FirstRunJob() override;

    JobStatus runJob() override;

private:
    ProductManager& manager;
    const juce::String family;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstRunJob)
};
