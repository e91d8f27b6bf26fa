// The download queue: queueing, cancelling, progress, batches and the end of a download.

#include "ProductManager.h"

#include "DesktopNotifications.h"
#include "Logging.h"
#include "Placeholders.h"
#include "Plugin.h"
#include "Utilities.h"
#include "jobs/DeleteProductJob.h"
#include "jobs/DownloadJob.h"
#include "jobs/VerifyJob.h"

#include <algorithm>

namespace
{
// What the last verification did not find on disk. A file found larger than listed needs no
// room (sparse files reach exabytes), so none of it counts beyond its listed size.
juce::int64 missingBytes (const product::Instance& product)
{
    const auto list = ProductManager::getFileList (product);
    juce::int64 present = 0;

    for (auto& file : list->files)
        present = product::addSizes (present, std::clamp (file.presentBytes.load(), (juce::int64) 0, std::max (file.size, (juce::int64) 0)));

    return product::addSizes (list->totalLength, -present);
}
} // namespace

//==============================================================================
bool ProductManager::isQueued (int productId)
{
    const juce::ScopedLock sl (queueLock);

    for (auto& entry : downloadQueue)
        if (entry.product != nullptr && entry.product->info.PRODUCT_ID == productId)
            return true;

    return false;
}

juce::uint64 ProductManager::addQueueEntry (product::Instance& product, int kind)
{
    const juce::ScopedLock sl (queueLock);
    downloadQueue.add ({ &product, kind, ++lastQueueEntry });
    sendQueueSizeChange (downloadQueue.size());
    return lastQueueEntry;
}

void ProductManager::queueDownload (int productId, bool withExpansions)
{
    queueDownload (productId, withExpansions, Requester::user);
}

ProductManager::QueueingTogether::QueueingTogether (ProductManager& manager)
    : owner (manager)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++owner.queueingTogether;
}

ProductManager::QueueingTogether::~QueueingTogether()
{
    if (--owner.queueingTogether == 0)
    {
        owner.roomNeededByQueue.reset();
        owner.libraryDrivesFound.clear();
    }
}

void ProductManager::queueDownload (int productId, bool withExpansions, Requester requester)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // What comes along is queued in the same call.
    const QueueingTogether together (*this);

    const auto& product = getProduct (productId);
    const auto state = product.state.load();

    if (state != product::Instance::notInstalled && state != product::Instance::outdated)
        return;

    if (isQueued (productId))
        return;

    // What the user asked to remove stays removed until they download that product again.
    if (requester == Requester::automatic && hasUninstallUnderway (productId))
        return;

    if (! checkFreeSpace (productId))
        return;

    // An uninstall of the product still waiting on the general pool (the clean-up of a
    // cancelled first download, or one the user asked for) would delete what this download
    // brings: the user's later request wins. One already running keeps the product busy.
    if (! dropWaitingUninstall (productId))
        return;

    if (downloadPool.getNumJobs() == 0)
    {
        batchStart = juce::Time::getCurrentTime();
        multiplexedCurl.reset();
        queueUpdateCheck();
    }

    downloadPool.addJob (new DownloadJob (*this, productId), true);

    if (roomNeededByQueue.has_value())
        roomNeededByQueue = product::addSizes (*roomNeededByQueue, missingBytes (product));

    // What comes along is not the user's own download of that product.
    if (withExpansions)
    {
        for (auto id : std::vector<int> (productIds))
            if (isMissingExpansion (product, id))
                queueDownload (id, false, Requester::automatic);

        return;
    }

    for (auto id : product.info.HALVANE_REQUIREMENTS)
        if (hasProduct (id) && ! isQueued (id))
            queueDownload (id, false, Requester::automatic);
}

bool ProductManager::isMissingExpansion (const product::Instance& main, int productId)
{
    const auto& other = getProduct (productId);

    return other.info.CATEGORY == "exp" && ! other.info.IN_DEVELOPMENT && productId != main.info.PRODUCT_ID
           && other.state.load() == product::Instance::notInstalled && other.info.FAMILY == main.info.FAMILY
           && ! isQueued (productId) && ! hasUninstallUnderway (productId);
}

ProductManager::ExpansionSummary ProductManager::getMissingExpansions (int productId)
{
    ExpansionSummary summary;
    const auto& product = getProduct (productId);
    std::set<int> counted;

    for (auto id : productIds)
    {
        if (isMissingExpansion (product, id) && counted.insert (id).second)
        {
            ++summary.count;
            summary.totalLength = product::addSizes (summary.totalLength, getFileList (getProduct (id))->totalLength);
        }
    }

    return summary;
}

bool ProductManager::checkFreeSpace (int productId)
{
    const auto& product = getProduct (productId);
    const auto folder = getPlaceholderPath (juce::String (product.info.FAMILY));

    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    // Nothing goes to the empty mount point of a drive that is not there (whose free space
    // would be the system disk's).
    auto found = libraryDrivesFound.find (folder);

    // A batch of one family's products asks once.
    if (found == libraryDrivesFound.end())
        found = libraryDrivesFound.emplace (folder, isOnAvailableDrive (juce::File (folder))).first;

    const bool driveThere = found->second;

    if (queueingTogether == 0)
        libraryDrivesFound.clear();

    if (! driveThere)
    {
        // The product names its family by key; the user knows it by its name.
        auto family = juce::String (product.info.FAMILY);

        for (const auto& known : families)
            if (known.equalsIgnoreCase (family))
                family = known;

        Sorvan::Logging::logMessage ("Not queued, the library drive of " + family + " is not there: " + product.info.DISPLAY_NAME, Sorvan::LogLevel::error);
        sendError ("Content drive not available for " + family + " (" + describeLibraryDrive (family) + "). Please reconnect external drive.");
        return false;
    }

    const auto need = product::addSizes (missingBytes (product), getRoomNeededByQueue());
    const auto free = system.freeSpace (juce::File (folder));

    if (free >= need || need < 1)
        return true;

    sendError ("Insufficent free space on content drive. " + formatByteSize (free, 1000, 1, true) + " avaliable. "
               + formatByteSize (need, 1000, 1, true) + " required.");
    return false;
}

juce::int64 ProductManager::getRoomNeededByQueue()
{
    if (roomNeededByQueue.has_value())
        return *roomNeededByQueue;

    juce::int64 need = 0;

    for (auto& [id, other] : products)
    {
        const auto action = other.action.load();

        if (action == product::Instance::queued || action == product::Instance::downloading)
            need = product::addSizes (need, missingBytes (other));
    }

    // Kept while queueing together: only that queueing adds to what is queued meanwhile, and
    // what downloads or verifications find on disk meanwhile only makes the need smaller.
    if (queueingTogether > 0)
        roomNeededByQueue = need;

    return need;
}

//==============================================================================
void ProductManager::cancelDownload (int productId, bool deleteAfterCancel)
{
    cancelJobs (productId, deleteAfterCancel, 0);
}

void ProductManager::cancelQueueEntry (int productId, juce::uint64 entry)
{
    // Serial 0 stands for every job of the product: an entry of it is never that.
    if (entry != 0)
        cancelJobs (productId, false, entry);
}

void ProductManager::cancelJobs (int productId, bool deleteAfterCancel, juce::uint64 entry)
{
    if (! hasProduct (productId))
    {
        Sorvan::Logging::logMessage ("Invalid product id: " + juce::String (productId), Sorvan::LogLevel::error);
        return;
    }

    const auto& product = getProduct (productId);

    // Only a first download cancelled while it runs removes what it already wrote.
    const bool deleteFiles = deleteAfterCancel && product.action.load() == product::Instance::downloading
                             && product.state.load() == product::Instance::notInstalled;

    // Chosen and cancelled under the pool's lock, while no job can be deleted under us; waiting
    // jobs go at once, a running one is told to stop.
    struct ProductJobs : public juce::ThreadPool::JobSelector
    {
        ProductJobs (int id, bool shouldDelete, juce::uint64 entryToCancel)
            : productId (id)
            , deleteFiles (shouldDelete)
            , entry (entryToCancel)
        {
        }

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            if (auto* download = dynamic_cast<DownloadJob*> (job); download != nullptr && download->getProductId() == productId)
            {
                if (entry != 0 && download->getQueueEntry() != entry)
                    return false;

                download->cancel (deleteFiles);
                return true;
            }

            if (! isVerifyJobOf (job, productId))
                return false;

            return entry == 0 || static_cast<VerifyJob*> (job)->getQueueEntry() == entry;
        }

        int productId;
        bool deleteFiles;
        juce::uint64 entry;
    };

    ProductJobs selector (productId, deleteFiles, entry);
    downloadPool.removeAllJobs (true, 0, &selector);
    generalPool.removeAllJobs (true, 0, &selector);
}

void ProductManager::cancelAllDownloads (bool deleteAfterCancel)
{
    const juce::ScopedLock sl (queueLock);

    // Ids, not entries: the products may be gone by the time a cancelled job ends.
    std::vector<int> ids;

    for (auto& entry : downloadQueue)
        if (entry.product != nullptr)
            ids.push_back (entry.product->info.PRODUCT_ID);

    downloadQueue.clearQuick();
    downloadQueue.minimiseStorageOverheads();
    sendQueueSizeChange (0);

    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        cancelDownload (*it, deleteAfterCancel);
}

bool ProductManager::queueDelete (int productId)
{
    const auto& product = getProduct (productId);
    Sorvan::Logging::logMessage ("Deleting product: " + product.info.DISPLAY_NAME, Sorvan::LogLevel::warning);

    const auto state = product.state.load();

    if (state == product::Instance::unknown || state == product::Instance::notAvailable || ! product.isIdle())
        return false;

    queueDeleteProduct (productId);
    return true;
}

bool ProductManager::dropWaitingUninstall (int productId)
{
    // Chosen under the pool's lock, where a job cannot start or end under us.
    struct Uninstalls : public juce::ThreadPool::JobSelector
    {
        explicit Uninstalls (int id)
            : productId (id)
        {
        }

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            auto* uninstall = dynamic_cast<DeleteProductJob*> (job);

            if (uninstall == nullptr || uninstall->getProductId() != productId)
                return false;

            if (uninstall->isRunning())
            {
                running = true;
                return false;
            }

            ++dropped;
            return true;
        }

        int productId;
        bool running = false;
        int dropped = 0;
    };

    Uninstalls uninstalls (productId);
    generalPool.removeAllJobs (false, 0, &uninstalls);

    if (uninstalls.dropped > 0)
        Sorvan::Logging::logMessage ("Waiting uninstall dropped: " + getProduct (productId).info.DISPLAY_NAME, Sorvan::LogLevel::info);

    return ! uninstalls.running;
}

bool ProductManager::hasUninstallUnderway (int productId)
{
    const juce::ScopedLock sl (queueLock);
    return uninstallsUnderway.count (productId) > 0;
}

void ProductManager::beginUninstall (int productId)
{
    const juce::ScopedLock sl (queueLock);
    ++uninstallsUnderway[productId];
}

void ProductManager::endUninstall (int productId)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // From the job's thread the end goes behind the state change the job posted before it, so
    // that nothing finds the product neither uninstalled nor being uninstalled.
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread() && ! messageManager->hasStopMessageBeenSent())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this), productId]
                                         {
                                             if (auto* owner = weak.get())
                                                 owner->endUninstall (productId); });
        return;
    }

    const juce::ScopedLock sl (queueLock);

    if (const auto found = uninstallsUnderway.find (productId); found != uninstallsUnderway.end() && --found->second <= 0)
        uninstallsUnderway.erase (found);
}

//==============================================================================
void ProductManager::updateDownloadProgress (const product::Instance& product)
{
    // The list keeps its sums as the transfers change them: no walk over the files here.
    const auto list = getFileList (product);
    const auto sums = list->getDownloadSums();
    const auto sum = sums.bytesDone;
    const auto total = sums.bytesTotal;

    auto& record = const_cast<product::Instance&> (product);
    const auto before = record.downloadedBytes.exchange (sum);

    if (before < sum)
    {
        const juce::ScopedLock sl (totalLock);
        totalDownloaded = product::addSizes (totalDownloaded, sum - before);
    }

    const auto now = juce::Time::currentTimeMillis();
    const auto fraction = total > 0 ? juce::jmin (1.0, (double) sum / (double) total) : 1.0;

    if (fraction >= 0.999 || (fraction - record.completion.load() >= 0.001 && now - record.lastProgressMs.load() >= 50))
    {
        record.lastProgressMs = now;
        record.completion = fraction;
        record.fileCompletion = sums.files == 0 ? 1.0 : juce::jmin (1.0, (double) sums.filesDone / (double) sums.files);
        sendProgressUpdate (product.info.PRODUCT_ID);
    }
}

void ProductManager::startInstaller (juce::String installerFile, int productId)
{
    {
        const juce::ScopedLock sl (queueLock);
        ++pendingInstallers[productId];
    }

    queueInstallerJob (installerFile, productId);
}

void ProductManager::verify (int productId)
{
    verifyProduct (productId, false, false);
}

bool ProductManager::isPluginInstalled (int, const product::Plugin& plugin)
{
    return plugin.isInstalled();
}

//==============================================================================
void ProductManager::finishDownload (int productId, juce::uint64 entry, DownloadEnd end, bool deleteAfterCancel)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (queueLock);

    if (! hasProduct (productId))
        return;

    auto& product = getProduct (productId);

    for (int i = 0; i < downloadQueue.size(); ++i)
    {
        if (downloadQueue.getReference (i) == QueueEntry { &product, 0, entry })
        {
            downloadQueue.remove (i);
            break;
        }
    }

    // A download of the product queued since this one was stopped owns the product now: its
    // action, its batch and its files are not this ending's to settle.
    if (hasDownloadEntry (product))
    {
        sendQueueSizeChange (downloadQueue.size());
        return;
    }

    product.action = product::Instance::idle;
    const auto id = juce::String (productId);

    if (end == DownloadEnd::completed)
    {
        sendActionMessage ("flash:finished:" + id);
        completedNames.add (product.info.DISPLAY_NAME);
        globalNotifications.sendNotification ("com.sorvan." + juce::String (product.info.FAMILY).toLowerCase() + ".new_content");

        // A main product is checked once it is idle again, unless its installer still has to
        // run: the installer job verifies it afterwards.
        if (product.info.CATEGORY == "main" && pendingInstallers[productId] == 0)
            verify (productId);
    }
    else
    {
        // A failed or cancelled download leaves no name, no notification and no signal, and its
        // files leave the batch.
        const auto list = getFileList (product);

        for (auto& file : list->files)
            list->setBatch (file, 0);

        if (end == DownloadEnd::cancelled)
        {
            sendActionMessage ("flash:cancel:" + id);

            if (deleteAfterCancel)
                queueDelete (productId);
        }

        // Idle again, the product can be verified: deeply, since no list said what to expect.
        if (end == DownloadEnd::listFailed)
            verifyProduct (productId, true, false);
    }

    sendStateUpdate (productId);
    sendQueueSizeChange (downloadQueue.size());
    triggerAsyncUpdate();
    downloadSpeed = 0.0;
}

void ProductManager::handleAsyncUpdate()
{
    notifyDownloadsComplete();
}

juce::String ProductManager::getDownloadsCompleteText (const juce::StringArray& names)
{
    const auto n = names.size();

    if (n == 0)
        return {};

    if (n == 1)
        return names[0] + " has completed downloading.";

    if (n == 2)
        return names[0] + " and " + names[1] + " have completed downloading.";

    if (n == 3)
        return names[0] + ", " + names[1] + " and 1 other have completed downloading.";

    return names[0] + ", " + names[1] + " and " + juce::String (n - 2) + " others have completed downloading.";
}

void ProductManager::notifyDownloadsComplete()
{
    const juce::ScopedLock sl (queueLock);

    // Verifications shown in the queue do not hold the batch open: only downloads do.
    if (hasPendingDownloads())
        return;

    if (notifications)
    {
        const auto text = getDownloadsCompleteText (completedNames);

        if (text.isNotEmpty())
            Sorvan::showDesktopNotification ("Sorvan Halvane", "Download Complete", text);
    }

    if (! completedNames.isEmpty())
    {
        completedNames.clear();
        ++batch;
    }
}

//==============================================================================
bool ProductManager::hasPendingDownloads()
{
    const juce::ScopedLock sl (queueLock);

    for (auto& entry : downloadQueue)
        if (entry.kind == 0)
            return true;

    return false;
}

bool ProductManager::isInstallerQueued()
{
    const juce::ScopedLock sl (queueLock);

    for (auto& entry : downloadQueue)
    {
        if (entry.kind != 0 || entry.product == nullptr)
            continue;

        for (auto& file : getFileList (*entry.product)->files)
            if (isInstallerPath (std::string_view (file.name)))
                return true;
    }

    return false;
}

ProductManager::BatchSums ProductManager::getBatchSums()
{
    const juce::ScopedLock sl (queueLock);
    const auto sums = product::FileList::readOut (batchLedger->read (batch));
    return { sums.bytesTotal, sums.bytesDone, sums.files, sums.filesDone };
}

int ProductManager::joinBatch (int)
{
    const juce::ScopedLock sl (queueLock);
    return batch;
}

juce::int64 ProductManager::getBatchBytesTotal() { return getBatchSums().bytesTotal; }
juce::int64 ProductManager::getBatchBytesDone() { return getBatchSums().bytesDone; }
int ProductManager::getBatchFileCount() { return getBatchSums().files; }
int ProductManager::getBatchFilesDone() { return getBatchSums().filesDone; }
