// The work pools' small jobs, the pending checks, and the start of first runs and automatic
// updates.

#include "Logging.h"
#include "ProductManager.h"
#include "jobs/FirstRunJob.h"
#include "jobs/MarkerJob.h"
#include "jobs/QuitJob.h"
#include "jobs/TriggerAutoUpdatesJob.h"
#include "jobs/VerifyJob.h"

#include <algorithm>

void ProductManager::queueQuit()
{
    generalPool.addJob (std::make_unique<QuitJob>().release(), true);
}

void ProductManager::queueAfterGeneralJobs (std::function<void()> onMessageThread)
{
    generalPool.addJob (std::make_unique<MarkerJob> (*this, std::move (onMessageThread)).release(), true);
}

bool ProductManager::arePoolsIdle() const
{
    return generalPool.getNumJobs() == 0 && downloadPool.getNumJobs() == 0 && installerPool.getNumJobs() == 0;
}

void ProductManager::addPendingCheck()
{
    ++pendingChecks;
}

void ProductManager::releasePendingCheck()
{
    // A release with nothing pending is ignored: the count never goes below 0.
    auto current = pendingChecks.load();

    do
    {
        if (current <= 0)
            return;
    } while (! pendingChecks.compare_exchange_weak (current, current - 1));

    if (current != 1)
        return;

    // Counted before the start is posted: a trigger already on its way sees that this check
    // ended behind it, even when this start finds it there and queues no other.
    ++checksEnded;

    // The thread whose release reached 0 starts the follow-up, always on the message thread:
    // it reads the registry, and a release can come from a job being removed while the pools
    // are being emptied.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this)]
                                     {
                                         if (auto* manager = weak.get())
                                             manager->startFirstRunOrAutoUpdates(); });
}

void ProductManager::queueFirstRunJob (const juce::String& family)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The job would read a registry that is still being filled: the reply handler starts it.
    if (fillingRegistry)
    {
        if (std::find (firstRunsAfterFill.begin(), firstRunsAfterFill.end(), family) == firstRunsAfterFill.end())
            firstRunsAfterFill.push_back (family);

        return;
    }

    addPendingCheck();

    {
        const juce::ScopedLock sl (firstRunLock);
        ++firstRunJobs[family];
    }

    generalPool.addJob (std::make_unique<FirstRunJob> (*this, family).release(), true);
}

void ProductManager::firstRunJobEnded (const juce::String& family)
{
    // At once, not posted: a job removed while the pools are emptied must not keep its family
    // from the first run that the next catalogue queues.
    {
        const juce::ScopedLock sl (firstRunLock);
        const auto found = firstRunJobs.find (family);

        if (found != firstRunJobs.end() && --found->second <= 0)
            firstRunJobs.erase (found);
    }

    releasePendingCheck();
}

void ProductManager::startFirstRunOrAutoUpdates()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this)]
                                         {
                                             if (auto* manager = weak.get())
                                                 manager->startFirstRunOrAutoUpdates(); });
        return;
    }

    bool firstRunPending = false;

    for (auto& family : families)
    {
        if (isDeepVerified (family))
            continue;

        firstRunPending = true;

        // Called again on "firstrun:end" and after every last release: a family whose job is
        // still queued or running gets no second one.
        {
            const juce::ScopedLock sl (firstRunLock);

            if (firstRunJobs.count (family) != 0)
                continue;
        }

        queueFirstRunJob (family);
    }

    if (firstRunPending || ! autoUpdate || pendingChecks.load() != 0 || autoUpdateTriggerQueued.exchange (true))
        return;

    generalPool.addJob (std::make_unique<TriggerAutoUpdatesJob> (*this).release(), true);
}

void ProductManager::autoUpdateAfterTrigger (juce::uint64 checksEndedBefore, const LibraryFolderCheck& folders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A check that ended after the trigger was queued had its verification queued behind the
    // trigger, and one still pending has not reported: states read now would miss what they
    // find. The start asked again queues the next trigger behind them, or leaves it to the last
    // release.
    if (pendingChecks.load() != 0 || checksEnded.load() != checksEndedBefore)
    {
        startFirstRunOrAutoUpdates();
        return;
    }

    autoUpdateProducts (folders);
}

void ProductManager::autoUpdateProducts()
{
    autoUpdateProducts (checkLibraryFolders (getLibraryFolders()));
}

void ProductManager::autoUpdateProducts (const LibraryFolderCheck& folders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Folders that changed since they were looked at (a library moved meanwhile) are looked at
    // again here.
    if (folders.looked != getLibraryFolders())
    {
        autoUpdateProducts();
        return;
    }

    if (! folders.drivesPresent)
        return;

    juce::Array<juce::File> unmade;

    for (const auto& folder : folders.unusable)
        if (! makeLibraryFolder (folder))
            unmade.add (folder);

    if (! createLibraryFoldersElevated (unmade, false))
        return;

    std::vector<int> outdated;

    for (auto& [id, product] : products)
    {
        if (product.info.IN_DEVELOPMENT || product.state.load() != product::Instance::outdated)
            continue;

        Sorvan::Logging::logMessage ("Auto updating: " + product.info.DISPLAY_NAME, Sorvan::LogLevel::warning);
        outdated.push_back (id);
    }

    std::sort (outdated.begin(), outdated.end(), [this] (int a, int b) { return compareProductNames (*this, a, b); });

    const QueueingTogether together (*this);

    for (auto id : outdated)
        queueDownload (id, false, Requester::automatic);
}

void ProductManager::setOperatingSystemSource (OperatingSystemSource source)
{
    operatingSystemSource = source != nullptr ? std::move (source) : OperatingSystemSource (&juce::SystemStats::getOperatingSystemType);
}

juce::SystemStats::OperatingSystemType ProductManager::getOperatingSystemType() const
{
    return operatingSystemSource();
}

//==============================================================================
void ProductManager::verifyProduct (int productId, bool showVerifying, bool queueFollowUps)
{
    // Under the message-manager lock it is queued at once: a details document's check releases
    // its pending check only after its verification is queued, so a trigger queued for that
    // release runs behind it.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this), productId, showVerifying, queueFollowUps]
                                         {
                                             if (auto* manager = weak.get())
                                                 manager->verifyProduct (productId, showVerifying, queueFollowUps); });
        return;
    }

    if (! hasProduct (productId))
        return;

    auto& product = getProduct (productId);

    if (! product.isIdle())
        return;

    const auto library = expandPath ("$" + juce::String::fromUTF8 (product.info.FAMILY.c_str()).toLowerCase() + "$");

    if (! juce::File::isAbsolutePath (library) || ! juce::File (library).exists())
    {
        product.state = product::Instance::notInstalled;
        sendStateUpdate (productId);
        return;
    }

    juce::uint64 entry = 0;

    if (showVerifying)
    {
        const juce::ScopedLock sl (queueLock);
        product.action = product::Instance::queued;
        entry = addQueueEntry (product, 1);
    }

    generalPool.addJob (std::make_unique<VerifyJob> (*this, productId, showVerifying, queueFollowUps, entry).release(), true);
}
