#include "FirstRunJob.h"

#include "Logging.h"
#include "VerifyJob.h"

#include <locale>
#include <sstream>
#include <unordered_set>

ProductManager::FirstRunJob::FirstRunJob (ProductManager& managerToUse, juce::String familyToCheck)
    : GuardedJob ("FirstRunJob")
    , manager (managerToUse)
    , family (std::move (familyToCheck))
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A product names its family by key, the job by display name: they match case ignored, as
    // the family's placeholder does. The family's own ids, each once: a catalogue of many families
    // sets up a job for each, and a walk of every product for each costs the square.
    std::unordered_set<int> seen;

    for (const auto id : manager.getFamilyProductIds (family))
        if (seen.insert (id).second)
            familyIds.push_back (id);
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    stopTicker();
    manager.firstRunJobEnded (family);
}

juce::String ProductManager::FirstRunJob::formatProgress (double mean)
{
    // As a standard stream writes a double: up to six significant digits, no trailing zeros.
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text << mean;
    return juce::String (text.str());
}

void ProductManager::FirstRunJob::stopTicker()
{
    const juce::ScopedLock sl (progress->lock);
    progress->ended = true;
}

void ProductManager::FirstRunJob::scheduleTick (juce::WeakReference<ProductManager> weak, std::shared_ptr<Progress> shared)
{
    juce::Timer::callAfterDelay (tickMs, [weak, shared]
                                 {
        auto* owner = weak.get();

        if (owner == nullptr)
            return;

        double sum = 0.0;
        size_t count = 0;

        {
            const juce::ScopedLock sl (shared->lock);

            if (shared->ended)
                return;

            // The registry changes only on this thread, so the products can be read here.
            for (auto& [id, value] : shared->progressById)
            {
                if (owner->hasProduct (id))
                    value = owner->getProduct (id).verifyProgress.load();

                sum += value;
            }

            count = shared->progressById.size();
        }

        owner->sendActionMessage ("firstrun:status:" + formatProgress (sum / (double) juce::jmax ((size_t) 1, count)));
        scheduleTick (weak, shared); });
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::run()
{
    // The ticker is made and runs on the message thread.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), shared = progress]
                                     { scheduleTick (weak, shared); });

    // Which of them are outdated is decided now: verifications queued before this job have run.
    std::vector<int> ids;

    {
        const juce::ScopedLock sl (progress->lock);

        for (auto id : familyIds)
        {
            if (manager.getProduct (id).state.load() != product::Instance::outdated)
                continue;

            ids.push_back (id);
            progress->progressById[id] = 0.0;
        }
    }

    if (! ids.empty())
    {
        manager.sendActionMessage ("firstrun:start");

        // A stop does not cut the list short: each verification then ends at once, changing
        // nothing, and the screens still hear the end.
        for (auto id : ids)
        {
            Sorvan::Logging::logMessage ("First run verify of: " + manager.getProduct (id).info.DISPLAY_NAME, Sorvan::LogLevel::info);
            VerifyJob verify (manager, id, true, false, false);
            verify.runJob();
        }

        manager.sendActionMessage ("firstrun:end");
    }

    if (! shouldExit())
        manager.setDeepVerified (family);

    // The pending check is released by the destructor, after the ticker has been stopped.
    stopTicker();
    return jobHasFinished;
}
