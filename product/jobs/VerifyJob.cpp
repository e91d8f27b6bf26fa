#include "VerifyJob.h"

#include "Logging.h"

ProductManager::VerifyJob::VerifyJob (ProductManager& managerToUse, int productIdToVerify, bool deep, bool followUps, juce::uint64 entry)
    : GuardedJob ("VerifyJob")
    , manager (managerToUse)
    , productId (productIdToVerify)
    , showVerifying (deep)
    , shouldQueueFollowUps (followUps)
    , queueEntry (entry)
{
}

ProductManager::VerifyJob::~VerifyJob()
{
    if (queueEntry == 0 && followUpIds.empty())
        return;

    // Once the application has asked to quit, nothing posted would run any more.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), id = productId, entry = queueEntry, ids = followUpIds]
                                     {
                                         auto* owner = weak.get();

                                         if (owner == nullptr || ! owner->hasProduct (id))
                                             return;

                                         if (entry != 0)
                                         {
                                             auto& product = owner->getProduct (id);
                                             const juce::ScopedLock sl (owner->queueLock);

                                             for (int i = 0; i < owner->downloadQueue.size(); ++i)
                                             {
                                                 if (owner->downloadQueue.getReference (i) == QueueEntry { &product, 1, entry })
                                                 {
                                                     owner->downloadQueue.remove (i);
                                                     break;
                                                 }
                                             }

                                             // A download queued since this job was stopped owns the action.
                                             const auto action = product.action.load();

                                             if (! owner->isQueued (id) && (action == product::Instance::queued || action == product::Instance::verifying))
                                                 product.action = product::Instance::idle;

                                             owner->sendQueueSizeChange (owner->downloadQueue.size());
                                             owner->sendStateUpdate (id);
                                         }

                                         for (auto followUp : ids)
                                             owner->queueDownload (followUp, false, Requester::automatic); });
}

bool ProductManager::VerifyJob::isStopping() const
{
    if (shouldExit())
        return true;

    // Run inline, this job is not in a pool: the job that runs it is.
    auto* running = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return running != nullptr && running != this && running->shouldExit();
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyJob::run()
{
    using product::Instance;

    const auto& product = manager.getProduct (productId);
    auto& completion = manager.getCompletion (productId);

    // A new list is being published: verify against that one. The wait is short, so it spins.
    while (product.fileListUpdating.load())
    {
        if (isStopping())
            return jobHasFinished;

        juce::Thread::yield();
    }

    const auto& info = product.info;
    const auto minimumVersion = juce::String::fromUTF8 (info.MIN_WIN.c_str());

    if (minimumVersion.isNotEmpty() && ! isWindowsVersionSupported (minimumVersion, manager.getOperatingSystemType()))
    {
        Sorvan::Logging::logMessage (info.DISPLAY_NAME + " is incompativle with your OS Version", Sorvan::LogLevel::error);
        completion = 0.0;
        manager.updateProduct (productId, [] (Instance& p)
                               { p.state = Instance::incompatible; });
        return jobHasFinished;
    }

    const auto list = getFileList (product);
    const auto count = (int) list->files.size();
    juce::int64 sum = 0;

    for (auto& file : list->files)
        sum = product::addSizes (sum, file.size);

    // Without a list the files cannot be checked, which says nothing of whether the product is
    // available: it is not checked, and an unattended run fails it as such.
    if (list->isStandIn)
    {
        Sorvan::Logging::logMessage (info.DISPLAY_NAME + " was not checked: its file list could not be had", Sorvan::LogLevel::error);
        manager.updateProduct (productId, [] (Instance& p)
                               { p.state = Instance::unknown; });
        return jobHasFinished;
    }

    if (list->totalLength == 0)
    {
        Sorvan::Logging::logMessage (juce::String (productId) + " is not available", Sorvan::LogLevel::error);
        completion = 0.0;
        manager.updateProduct (productId, [] (Instance& p)
                               { p.state = Instance::notAvailable; });
        return jobHasFinished;
    }

    // The job owns the action only from the moment it shows its own: a product that waits in
    // the queue for a download meanwhile, or is being removed, keeps that work's action. Both
    // changes are applied on the message thread, in order, so the flag needs no lock.
    auto shown = std::make_shared<bool> (false);

    if (showVerifying)
        manager.updateProduct (productId, [shown, ownEntry = queueEntry != 0] (Instance& p)
                               {
                                   // A verification queued with an entry of its own is shown queued until now.
                                   auto expected = (int) (ownEntry ? Instance::queued : Instance::idle);
                                   *shown = p.action.compare_exchange_strong (expected, (int) Instance::verifying); });

    // Gives back the action this job showed, unless other work has taken it since.
    const auto endShowing = [shown] (Instance& p)
    {
        auto own = (int) Instance::verifying;

        if (*shown)
            p.action.compare_exchange_strong (own, (int) Instance::idle);
    };

    const auto wasNotInstalled = product.state.load() == Instance::notInstalled;
    const auto result = manager.verifyFiles (product, showVerifying, wasNotInstalled, [this]
                                             { return isStopping(); });

    // A stopped run has seen only part of the files: what it found says nothing about the
    // product, so its state, completion and verified catalogue stay as they were.
    if (isStopping())
    {
        if (showVerifying)
            manager.updateProduct (productId, endShowing);

        return jobHasFinished;
    }

    completion = sum > 0 ? (double) result.presentBytes / (double) sum : 0.0;

    auto outcome = (int) Instance::installed;

    if (result.presentFiles == 0 && result.brokenFiles == 0)
    {
        outcome = Instance::notInstalled;
    }
    else if (result.presentFiles < count || result.brokenFiles != 0 || result.presentBytes != sum)
    {
        outcome = Instance::outdated;

        if (result.presentBytes != sum)
            Sorvan::Logging::logMessage (info.DISPLAY_NAME + ": Total length incorrect: " + juce::String (result.presentBytes) + " vs " + juce::String (sum),
                                         Sorvan::LogLevel::error);

        if (result.brokenFiles != 0)
            Sorvan::Logging::logMessage (info.DISPLAY_NAME + ": Files broken: " + juce::String (result.brokenFiles), Sorvan::LogLevel::error);
    }

    manager.updateProduct (productId,
                           [outcome, endShowing] (Instance& p)
                           {
        endShowing (p);
        p.state = outcome;
        p.verifiedAgainst = p.info.LAST_MODIFICATION;
    });

    if (shouldQueueFollowUps && manager.autoUpdate)
        queueFollowUps (product, outcome);

    return jobHasFinished;
}

void ProductManager::VerifyJob::queueFollowUps (const product::Instance& product, int outcome)
{
    using product::Instance;

    // Queued when the job goes, after its verification entry has left the queue: while that
    // entry is there, the product itself cannot be queued for download.
    auto queue = [this] (int id) { followUpIds.push_back (id); };

    for (auto requirement : product.info.HALVANE_REQUIREMENTS)
    {
        if (! manager.hasProduct (requirement))
            continue;

        const auto state = manager.getProduct (requirement).state.load();

        if (state == Instance::notInstalled || state == Instance::outdated)
            queue (requirement);
    }

    if (outcome == Instance::outdated)
        queue (productId);
}
