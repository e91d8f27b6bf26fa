#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

#include <memory>
#include <unordered_map>
#include <vector>

/** Verifies in depth the outdated products of a family that is handled for the first time on
    this computer (or whose library folder changed), then marks the family deep-verified. The
    screens hear "firstrun:start", a "firstrun:status:" with the mean progress every 250 ms and
    "firstrun:end". General pool.

    The status ticker lives on the message thread and shares only the progress record with the
    job: a tick that is due or running when the job goes never touches the job. */
class ProductManager::FirstRunJob : public GuardedJob
{
public:
    /** Takes the ids of the family's products here, on the message thread, where the registry
        changes; the job itself never walks it. */
    FirstRunJob (ProductManager& manager, juce::String family);

    /** Stops the ticker and releases the job's pending check, also when the job is removed
        before it runs. */
    ~FirstRunJob() override;

    JobStatus run() override;

    /** The mean of the progress values (0 for none) in the form the screens read back. */
    static juce::String formatProgress (double mean);

    static constexpr int tickMs = 250;

private:
    /** What the job and its ticker share. */
    struct Progress
    {
        juce::CriticalSection lock;
        std::unordered_map<int, double> progressById; // product id to its last seen verifyProgress
        bool ended = false;                           // the ticker stops at its next tick
    };

    /** Arms the next tick on the message thread; it re-arms itself until the run ends or the
        manager goes. */
    static void scheduleTick (juce::WeakReference<ProductManager> manager, std::shared_ptr<Progress> progress);

    void stopTicker();

    ProductManager& manager;
    const juce::String family;
    std::vector<int> familyIds; // in the registry's order
    const std::shared_ptr<Progress> progress = std::make_shared<Progress>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstRunJob)
};
