#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Starts the automatic updates on the message thread once every general job queued before it,
    the verifications above all, has finished. The content drives and library folders are looked
    at here, on the pool: a catalogue of many families would hold the window for each. */
class ProductManager::TriggerAutoUpdatesJob : public GuardedJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& manager);

    /** A trigger removed before it ran lets the manager queue the next one. */
    ~TriggerAutoUpdatesJob() override;

    JobStatus run() override;

private:
    ProductManager& manager;
    const std::vector<std::pair<juce::String, juce::File>> libraryFolders; // as queued
    const juce::uint64 checksEndedBefore;                                  // the manager's count as queued
    bool ran = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerAutoUpdatesJob)
};
