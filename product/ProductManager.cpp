#include "ProductManager.h"

#include "AtomicFile.h"
#include "DesktopNotifications.h"
#include "ExceptionBoundary.h"
#include "Logging.h"
#include "Placeholders.h"
#include "ReplyReader.h"
#include "SettingsReaders.h"
#include "Utilities.h"
#include "jobs/DownloadJob.h"
#include "platform/Folders.h"

namespace
{
// The files and folders of a family's user content that lived in the old shared folder.
const char* const userFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv", "User presets", "User samples" };

bool isUserFileName (const juce::String& name)
{
    for (auto* userFileName : userFileNames)
        if (name.equalsIgnoreCase (userFileName))
            return true;

    return false;
}

// A folder named by a setting or a saved state; only an absolute path names one.
juce::File folderFromText (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The folder of the first listed file with this extension, when that file exists.
juce::String folderOfFirstFile (const ProductManager& manager, const product::FileList& list, const char* extension)
{
    for (auto& file : list.files)
    {
        // Expanding is the costly part, and only a name that ends so (or in a placeholder) can
        // name such a file.
        if (! nameEndsWith (file.name, extension) && ! nameEndsWith (file.name, "$"))
            continue;

        const auto path = folderFromText (manager.expandPath (juce::String::fromUTF8 (file.name.c_str())));

        if (path.hasFileExtension (extension))
            return path.existsAsFile() ? path.getParentDirectory().getFullPathName() : juce::String();
    }

    return {};
}

juce::var stateEntry (int id, const ProductManager::LastKnownState& state)
{
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty ("id", id);
    entry->setProperty ("status", state.status);
    entry->setProperty ("completion", state.completion);
    entry->setProperty ("verifiedAgainst", juce::String::fromUTF8 (state.verifiedAgainst.c_str()));

    if (state.presetFolder.isNotEmpty())
        entry->setProperty ("presetFolder", state.presetFolder);

    if (state.sampleFolder.isNotEmpty())
        entry->setProperty ("sampleFolder", state.sampleFolder);

    return juce::var (entry.release());
}

// The saved states as the file holds them; none when it is missing or holds no array.
juce::Array<juce::var> readSavedStates (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto parsed = Sorvan::parseJsonOrRefuse (file.loadFileAsString(), "state file " + file.getFullPathName());

    if (auto* entries = parsed.getArray())
        return *entries;

    return {};
}

bool writeSavedStates (const juce::File& file, const juce::Array<juce::var>& entries)
{
    return overwriteFileWithText (file, juce::JSON::toString (juce::var (entries), false, 15), false, false, nullptr);
}

// Saves the products as not installed, in every entry that names them or in a new one: their
// uninstall has begun, and the next start must not show them installed.
void markRemoved (juce::Array<juce::var>& entries, const std::set<int>& ids)
{
    std::set<int> found;

    for (auto& entry : entries)
    {
        const auto id = (int) entry["id"];

        if (auto* object = entry.getDynamicObject(); object != nullptr && ids.count (id) != 0)
        {
            object->setProperty ("status", (int) product::Instance::notInstalled);
            object->setProperty ("completion", 0.0);
            found.insert (id);
        }
    }

    for (auto id : ids)
        if (found.count (id) == 0)
            entries.add (stateEntry (id, { product::Instance::notInstalled, 0.0, {}, {}, {} }));
}
} // namespace

//==============================================================================
ProductManager::ProductManager (Sorvan::ServerLogin& login, Sorvan::JsonFile& settingsFile)
    : serverLogin (login)
    , settings (settingsFile)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The weak reference's shared state is made lazily and without a lock: make it here, on the
    // message thread, before any worker can ask for one.
    masterReference.getSharedPointer (this);

    system.drives = []
    { return Sorvan::platform::getDrives(); };
    system.freeSpace = [] (const juce::File& file)
    { return Sorvan::platform::getVolumeFreeSpace (file); };
    system.mounts = []
    { return Sorvan::platform::parseMountInfo (Sorvan::platform::readMountInfo()); };
    system.fstabMountPoints = []
    { return Sorvan::platform::readFstabMountPoints(); };
    system.elevatedSession = []() -> ElevatedSession&
    { return getElevatedSession(); };

    moveStartupUserFiles();
    resetPlaceholders();
    readStateFile();
}

ProductManager::~ProductManager()
{
    JUCE_ASSERT_MESSAGE_THREAD

    writeStateFile();
    Sorvan::clearDesktopNotifications();
    stopAll();
    waitForLeftoverJobs();
    waitForQueryThreads();
    cancelPendingUpdate();
    masterReference.clear();
}

//==============================================================================
void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    serverLogin.cancelAllRequests();
    // A catalogue still being read is dropped as its request would be: applied later, it would
    // fill a registry emptied meanwhile, or run its clean-ups under a library move.
    catalogueReader.forget();
    stopPools (stopTimeoutMs);

    const juce::ScopedLock sl (queueLock);
    completedNames.clear();
    clearQueue();
}

bool ProductManager::stopPool (juce::ThreadPool& pool, int timeoutMs, juce::ThreadPool::JobSelector* selector)
{
    const auto start = juce::Time::getMillisecondCounter();
    const auto remaining = [&]
    {
        return timeoutMs < 0 ? -1 : juce::jmax (0, timeoutMs - (int) (juce::Time::getMillisecondCounter() - start));
    };

    // A job that has not stopped by then is left running, never killed: it is asked to stop and
    // ends at its next check. The pool and the manager outlive it (waitForLeftoverJobs).
    if (! pool.removeAllJobs (true, timeoutMs, selector))
    {
        Sorvan::Logging::logMessage ("Stopping work: still running after " + juce::String (timeoutMs) + " ms, left to end: "
                                         + pool.getNamesOfAllJobs (true).joinIntoString (", "),
                                     Sorvan::LogLevel::warning);
        return false;
    }

    // The pool's thread deletes a finished job only after the pool has let go of it, so that
    // deletion can still be under way. One more job through the (single) thread waits for it.
    struct Barrier : public juce::ThreadPoolJob
    {
        Barrier()
            : juce::ThreadPoolJob ("Barrier")
        {
        }

        JobStatus runJob() override { return jobHasFinished; }
    };

    Barrier barrier;
    pool.addJob (&barrier, false);

    if (pool.waitForJobToFinish (&barrier, remaining()))
        return true;

    // The barrier lives on this stack: out of the pool before it goes (a running one ends at once).
    pool.removeJob (&barrier, false, -1);
    Sorvan::Logging::logMessage ("Stopping work: a job was still ending after " + juce::String (timeoutMs) + " ms",
                                 Sorvan::LogLevel::warning);
    return false;
}

bool ProductManager::stopPools (int timeoutMs)
{
    // A download removed from its pool must end as cancelled, not as completed. The selector is
    // asked under the pool's lock, while the job cannot be deleted.
    struct CancelDownloads : public juce::ThreadPool::JobSelector
    {
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            if (auto* download = dynamic_cast<DownloadJob*> (job))
                download->cancel (false);

            return true;
        }
    };

    // Each pool has its own bound: the pools stop one after another.
    CancelDownloads cancelDownloads;
    const auto general = stopPool (generalPool, timeoutMs);
    const auto downloads = stopPool (downloadPool, timeoutMs, &cancelDownloads);
    const auto installers = stopPool (installerPool, timeoutMs);

    return general && downloads && installers;
}

void ProductManager::waitForLeftoverJobs()
{
    // A job left running by a bounded stop still reads the registry and calls the manager:
    // what would free them waits here until it has ended. Also when the pools look idle: a job
    // that ended just as the bound ran out may still be being deleted by its thread, and the
    // unbounded stop's barrier waits for that.
    if (! arePoolsIdle())
    {
        juce::StringArray names;

        for (auto* pool : { &generalPool, &downloadPool, &installerPool })
            names.addArray (pool->getNamesOfAllJobs (true));

        Sorvan::Logging::logMessage ("Waiting for jobs left running: " + names.joinIntoString (", "), Sorvan::LogLevel::warning);
    }

    stopPools (-1);
}

void ProductManager::clearQueue()
{
    const juce::ScopedLock sl (queueLock);
    downloadQueue.clear();
    sendQueueSizeChange (0);
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (listener != nullptr)
        listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove (listener);
}

void ProductManager::addProductListener (int productId, Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (listener != nullptr)
        productListeners[productId].addIfNotAlreadyThere (listener);
}

void ProductManager::removeProductListener (int productId, Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (const auto found = productListeners.find (productId); found != productListeners.end())
    {
        found->second.removeFirstMatchingValue (listener);

        if (found->second.isEmpty())
            productListeners.erase (found);
    }
}

void ProductManager::callListeners (std::function<void (Listener&)> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        listeners.call (fn);
        return;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this), fn = std::move (fn)]
                                     {
                                         if (auto* manager = weak.get())
                                             Sorvan::runCatching ("a product notification", [&]
                                                                  { manager->listeners.call (fn); }); });
}

void ProductManager::callProductListeners (int productId, std::function<void (Listener&)> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        notifyProductListeners (productId, fn);
        return;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this), productId, fn = std::move (fn)]
                                     {
                                         if (auto* manager = weak.get())
                                             Sorvan::runCatching ("a product notification", [&]
                                                                  { manager->notifyProductListeners (productId, fn); }); });
}

void ProductManager::notifyProductListeners (int productId, const std::function<void (Listener&)>& fn)
{
    noteInstalledSize (productId);
    listeners.call (fn);

    // Taken after the others were called, which may have given a card another product; a
    // listener that went meanwhile is not called.
    const auto found = productListeners.find (productId);

    if (found == productListeners.end())
        return;

    const auto own = found->second;

    for (auto* listener : own)
    {
        const auto current = productListeners.find (productId);

        if (current != productListeners.end() && current->second.contains (listener))
            fn (*listener);
    }
}

void ProductManager::sendStateUpdate (int productId)
{
    callProductListeners (productId, [productId] (Listener& l)
                          { l.stateUpdated (productId); });
}

void ProductManager::sendFileListUpdated (int productId)
{
    callProductListeners (productId, [productId] (Listener& l)
                          { l.fileListUpdated (productId); });
}

void ProductManager::sendProgressUpdate (int productId)
{
    callProductListeners (productId, [productId] (Listener& l)
                          { l.progressUpdated (productId); });
}

void ProductManager::sendQueueSizeChange (int size)
{
    callListeners ([size] (Listener& l)
                   { l.queueSizeChanged (size); });
}

void ProductManager::sendError (const juce::String& message)
{
    callListeners ([message] (Listener& l)
                   { l.errorReported (message); });
}

void ProductManager::sendTaskState (Task task, State state, float progress)
{
    callListeners ([task, state, progress] (Listener& l)
                   { l.taskStateChanged (task, state, progress); });
}

//==============================================================================
void ProductManager::resetPlaceholders()
{
    placeholders["$tmp$"] = Sorvan::platform::getTemporaryFolder().getFullPathName();

    const auto common = Sorvan::platform::getCommonAppDataFolder();
    placeholders["$app$"] = common == juce::File() ? juce::String() : common.getChildFile ("Sorvan").getFullPathName();
}

void ProductManager::moveStartupUserFiles()
{
    const auto documents = Sorvan::platform::getPublicDocumentsFolder();

    if (documents == juce::File())
        return;

    for (auto* key : { "MIRAVA", "BRENNET" })
    {
        const auto family = juce::String (key);
        const auto oldFolder = documents.getChildFile ("Sorvan").getChildFile (family.toLowerCase());
        const auto newFolder = readUserFolderSetting (family);

        if (newFolder == juce::File() || ! oldFolder.isDirectory() || newFolder.isDirectory() || ! isOnAvailableDrive (newFolder))
            continue;

        newFolder.createDirectory();

        for (const auto& child : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            if (! isUserFileName (child.getFileName()))
                continue;

            const auto target = newFolder.getChildFile (child.getFileName());

            // When the move fails, a copy is made and the original stays.
            if (child.isDirectory())
            {
                if (! child.moveFileTo (target))
                    child.copyDirectoryTo (target);
            }
            else if (! moveFileKeepingData (child, target))
            {
                child.copyFileTo (target);
            }
        }
    }
}

//==============================================================================
juce::File ProductManager::getStateFile() const
{
    const auto& folder = serverLogin.getUserFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("lastKnownState.json");
}

void ProductManager::readStateFile()
{
    for (auto& entry : readSavedStates (getStateFile()))
    {
        LastKnownState state;
        state.status = (int) entry["status"];
        state.completion = (double) entry["completion"];
        state.presetFolder = entry["presetFolder"].toString();
        state.sampleFolder = entry["sampleFolder"].toString();
        state.verifiedAgainst = entry["verifiedAgainst"].toString().toStdString();
        lastKnownStates[(int) entry["id"]] = std::move (state);
    }
}

ProductManager::LastKnownState ProductManager::getStateToSave (const product::Instance& product) const
{
    const auto list = getFileList (product);
    return { product.state.load(), product.completion.load(), folderOfFirstFile (*this, *list, ".fxp"), folderOfFirstFile (*this, *list, ".mvs"), product.verifiedAgainst };
}

void ProductManager::writeStateFile()
{
    const auto file = getStateFile();

    if (file == juce::File())
        return;

    // An uninstall that marks its product meanwhile waits, so that its mark is not written over.
    const Sorvan::ScopedPathLock pathLock (file);
    juce::Array<juce::var> entries;

    for (auto& [id, product] : products)
        entries.add (stateEntry (id, getStateToSave (product)));

    // Products this run did not load (offline, or the catalogue no longer lists them) keep the
    // state saved for them; otherwise a run that never reached the catalogue erases every state.
    // Those it loaded before the registry was emptied keep the state they had come to.
    auto notLoaded = lastKnownStates;

    for (auto& [id, state] : statesWhenEmptied)
        notLoaded[id] = state;

    for (auto& [id, saved] : notLoaded)
        if (products.find (id) == products.end())
            entries.add (stateEntry (id, saved));

    // An uninstall whose end was not applied (the run ends during it) has deleted files.
    {
        const juce::ScopedLock sl (removalLock);
        markRemoved (entries, removalsUnderway);
    }

    writeSavedStates (file, entries);
}

void ProductManager::markRemovalBegun (int productId)
{
    const auto file = getStateFile();

    if (file == juce::File())
    {
        const juce::ScopedLock sl (removalLock);
        removalsUnderway.insert (productId);
        return;
    }

    const Sorvan::ScopedPathLock pathLock (file);

    {
        const juce::ScopedLock sl (removalLock);
        removalsUnderway.insert (productId);
    }

    auto entries = readSavedStates (file);
    markRemoved (entries, { productId });

    // The removal goes on all the same (an uninstall is how a full disk is freed); the state
    // written at the end still carries the mark.
    if (! writeSavedStates (file, entries))
        Sorvan::Logging::logMessage ("The state file could not be written before an uninstall: " + file.getFullPathName(),
                                     Sorvan::LogLevel::warning);
}

void ProductManager::endRemoval (int productId, int state)
{
    updateProduct (productId, [this, productId, state] (product::Instance& p)
                   {
                       takeRemovalMark (productId);
                       setRemovalEnd (p, state); });
}

void ProductManager::setRemovalEnd (product::Instance& product, int state)
{
    product.state = state;

    // The state saved before the uninstall is over: a registry filled again (a catalogue loaded
    // again, a sign-in) or the state file after a sign-out would show the product installed.
    auto& saved = lastKnownStates[product.info.PRODUCT_ID];
    saved.status = state;
    saved.completion = product.completion.load();
}

bool ProductManager::takeRemovalMark (int productId)
{
    const juce::ScopedLock sl (removalLock);
    return removalsUnderway.erase (productId) != 0;
}

//==============================================================================
void ProductManager::setAutoUpdate (bool shouldAutoUpdate)
{
    autoUpdate = shouldAutoUpdate;
}

void ProductManager::setNotifications (bool shouldNotify)
{
    notifications = shouldNotify;
}
