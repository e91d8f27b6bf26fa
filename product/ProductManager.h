#pragma once

#include "InstalledSizes.h"
#include "Product.h"

#include "DownloadManager.h"
#include "ElevatedSession.h"
#include "GlobalNotifications.h"
#include "JsonFile.h"
#include "MultiplexedCurl.h"
#include "ServerLogin.h"
#include "WindowsVersion.h"
#include "platform/Drives.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class ElevatedFileOperations;
struct FileListText;

namespace legacy
{
struct Folders;
}

namespace product
{
class Plugin;
}

namespace product
{
/** The result of one verification of a product's files. Files that are absent count in neither
    presentFiles nor brokenFiles. */
struct VerifyResult
{
    juce::int64 presentBytes = 0; // listed sizes of the files that passed
    int presentFiles = 0;
    int brokenFiles = 0; // on disk but wrong
};

/** What one verification found wrong, file by file; only written to the log. */
struct VerifyErrors
{
    int filesMissing = 0;
    int sizeMismatch = 0;
    int dateMismatch = 0;
    int readFailed = 0;
    int contentMismatch = 0;
    int dateSetFailed = 0;

    /** One error line per counter above 0: prefix + ": " + its label + ": " + the count. */
    void logErrors (const juce::String& prefix) const;
};
} // namespace product

/** The product model and its work queues. Everything the screens do to a product goes through
    it, and everything its worker threads find out reaches the screens through its listeners and
    action messages.

    The registry (products, productIds, families) changes only on the message thread, and its
    structure only while the pools are stopped; jobs read it without a lock. Fields of a product
    that jobs write are atomic; any other change from a job goes through updateProduct.
*/
class ProductManager : public juce::ActionBroadcaster,
                       private juce::AsyncUpdater
{
public:
    /** One entry of the download queue: a download (kind 0) or a verification shown in the
        queue (kind 1). */
    struct QueueEntry
    {
        product::Instance* product = nullptr;
        int kind = 0;
        juce::uint64 serial = 0; // the job the entry belongs to: each entry has its own

        bool operator== (const QueueEntry& other) const noexcept
        {
            return product == other.product && kind == other.kind && serial == other.serial;
        }
    };

    /** One product's state as the last run saved it. */
    struct LastKnownState
    {
        int status = 0;
        double completion = 0.0;
        juce::String presetFolder;
        juce::String sampleFolder;
        std::string verifiedAgainst;
    };

    enum class Task
    {
        moveContentFolder = 0
    };

    enum class State
    {
        started = 0,
        running = 1,
        finished = 2
    };

    /** Hears what happens to the products. Every callback arrives on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void familyLoaded (const juce::String& /*family*/) {}
        virtual void foldersChanged() {}
        virtual void productsChanged() {}
        virtual void stateUpdated (int /*productId*/) {}
        virtual void fileListUpdated (int /*productId*/) {}
        virtual void progressUpdated (int /*productId*/) {}
        virtual void queueSizeChanged (int /*size*/) {}
        virtual void errorReported (const juce::String& /*message*/) {}
        virtual void taskStateChanged (Task, State, float /*progress*/) {}

        /** A catalogue reply was applied, right after its productsChanged; never sent for the
            registry emptied by clearProducts, nor for a reply that is no JSON object. */
        virtual void catalogueApplied() {}
    };

    // The jobs of the pools; each lives in product/jobs/.
    class QuitJob;
    class MarkerJob;
    class TriggerAutoUpdatesJob;
    class UpdateHalvaneJob;
    class UpdateFileListJob;
    class VerifyContentFolderJob;
    class VerifyJob;
    class CleanupMiravaContentJob;
    class DeleteFilesJob;
    class DeleteProductJob;
    class MoveContentFolderJob;
    class FirstRunJob;
    class DownloadJob;
    class StartInstallerJob;

    /** Message thread, before any other call. The login and the settings must outlive the
        manager. The state file lies in the login's folder: the application's settings folder. */
    ProductManager (Sorvan::ServerLogin& serverLogin, Sorvan::JsonFile& settings);

    /** Saves the products' states, hides the notifications and stops all work. Message thread. */
    ~ProductManager() override;

    /** Cancels all work and empties the download queue. A running job has stopTimeoutMs per
        pool to end; one that takes longer is logged and left to end on its own. Message
        thread. */
    void stopAll();

    /** How long stopAll waits for the running job of each pool. */
    static constexpr int stopTimeoutMs = 5000;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** A listener of one product: it hears that product's state, file-list and progress
        notifications only, after the listeners of every product. A product's notification thus
        costs what its own listeners do, however many products have one (every card of every
        page). A listener may be registered for several products. Message thread. */
    void addProductListener (int productId, Listener* listener);
    void removeProductListener (int productId, Listener* listener);

    //==============================================================================
    // Notifiers: any thread. On the message thread the listeners are called at once; from any
    // other thread the call is posted, and dropped when the manager is gone by then.
    void sendStateUpdate (int productId);
    void sendFileListUpdated (int productId);
    void sendProgressUpdate (int productId);
    void sendQueueSizeChange (int size);
    void sendError (const juce::String& message);
    void sendTaskState (Task task, State state, float progress);

    //==============================================================================
    // The registry. Message thread, unless a function says otherwise.

    /** The longest replies read, well above real ones: a catalogue of a few hundred products
        takes well under a megabyte, the file list of a product of 100,000 files some 40 MB (its
        details document carries the same list). A longer body is refused. */
    static constexpr juce::int64 maxCatalogueBytes = juce::int64 (64) << 20;
    static constexpr juce::int64 maxFileListBytes = juce::int64 (128) << 20;

    /** Asks the server for the catalogue; the reply is read on a thread of its own and refills
        the registry later. */
    void refreshProducts();

    /** Stops the pools and the queue, then empties the registry. */
    void clearProducts();

    /** Not a main product, or the first listed main product of its FAMILY. Constant time. */
    bool isPrimaryProduct (int productId) const;

    /** The record of a product; for an unknown id, logs and returns one shared empty record.
        Any thread. */
    product::Instance& getProduct (int productId);
    const product::Instance& getProduct (int productId) const;

    /** Any thread. */
    bool hasProduct (int productId) const;
    std::atomic<double>& getCompletion (int productId);

    /** Applies a change to a known product on the message thread, from any thread, and then
        sends its state update. */
    void updateProduct (int productId, std::function<void (product::Instance&)> change);

    const std::vector<juce::String>& getFamilies() const noexcept { return families; }
    const std::vector<int>& getProductIds() const noexcept { return productIds; }

    /** The ids of getProductIds whose FAMILY is the family, case ignored, in the same order
        (duplicates included); kept from the catalogue's registration on, so a page reads its own
        family without walking every product. Message thread: a stale index is made anew here. */
    const std::vector<int>& getFamilyProductIds (const juce::String& family) const;

    /** The library folder of a family (its placeholder's value), or "" when it has none. */
    juce::String getPlaceholderPath (const juce::String& family) const;

    /** The products' states saved by the last run, as read at construction; an uninstall's end
        replaces its product's. */
    const std::map<int, LastKnownState>& getLastKnownStates() const noexcept { return lastKnownStates; }

    bool hasNoFamilies() const noexcept { return noFamilies; }

    //==============================================================================
    // Family folders and settings. Message thread, unless a function says otherwise.

    /** The answer of the start-up folder checks: ok, or the families whose folders failed. */
    struct FolderCheckResult
    {
        bool ok = true;
        juce::StringArray families;
    };

    /** Where the drive, mount and elevation answers come from; tests put their own in. */
    struct SystemAccess
    {
        std::function<std::vector<Sorvan::platform::Drive>()> drives;
        std::function<juce::int64 (const juce::File&)> freeSpace;
        std::function<std::vector<Sorvan::platform::MountEntry>()> mounts;
        std::function<std::vector<juce::String>()> fstabMountPoints;
        std::function<ElevatedSession&()> elevatedSession;
    };

    SystemAccess system;

    /** Registers a family from the catalogue: its user folder, its library folder (from its
        settings, the flagship's registry value or a default) and its placeholder. */
    void setUpFamilyFolders (juce::String family);

    void setLibraryFolder (juce::String family, juce::String folder, bool createFolders);

    /** What setting up one family's folders found off the message thread. */
    struct PreparedFamily
    {
        juce::String family;
        bool refused = false;        // no plain name: no folder may be made of it
        juce::File library;          // as read from its settings (or the flagship's registry value)
        juce::File assignedLibrary;  // the default it was given, when it had none
        bool needsElevation = false; // its library folder could not be made or written with the user's rights
        bool deepVerified = false;   // as its settings say
        bool driveMissing = false;   // as checkContentDrives would find it
        bool folderMissing = false;  // as checkContentFolders would find its library folder
    };

    /** The file-system side of setting up families, in order: user folders, unfinished library
        moves, library folders (read, or a default stored) and their log lines. knownFamilies are
        those already set up. Any thread; a stop ends it between two families. */
    std::vector<PreparedFamily> prepareFamilyFolders (const std::vector<juce::String>& newFamilies,
                                                      const std::vector<juce::String>& knownFamilies,
                                                      const juce::File& userBase,
                                                      const std::function<bool()>& shouldStop);

    /** For a catalogue's families once all are set up: each library folder made (as
        createLibraryFolders makes it), and the deep-verified flag and the folder checks read.
        Any thread; a stop ends it between two families. */
    void checkPreparedFamilies (std::vector<PreparedFamily>& prepared, const std::function<bool()>& shouldStop);

    /** The message thread's side: each family registered (families, placeholders, the
        flagship's clean-up, familyLoaded), without touching the disk. userBaseUsed is the user
        folder base the preparation used. */
    void applyFamilyFolders (const std::vector<PreparedFamily>& prepared, const juce::File& userBaseUsed);

    /** Makes the folder where its drive is there; false when it is then no folder or cannot be
        written. An empty folder needs nothing. Any thread. */
    bool makeLibraryFolder (const juce::File& folder) const;

    /** The end of createLibraryFolders for the folders that could not be made: the elevated
        batch and the checks after it. */
    bool createLibraryFoldersElevated (const juce::Array<juce::File>& unmade, bool noElevation);

    /** Stores the family's library folder in its settings (and the flagship's registry value)
        and nothing more; the move job stores the new folder this way before it removes the old
        one, so that the setting names the folder holding the content even if the run ends
        before setLibraryFolder is called. False when the settings file does not name the
        folder afterwards (it then still names the folder it named); a save that reports a
        failure after the new file took its place counts as stored, with a WARN line. Any
        thread. */
    bool storeLibraryFolder (const juce::String& family, const juce::File& library);

    /** Records the file system the family's library folder stands on, where the folder is there
        on an available drive and its settings record none (a setting of an older version) or
        another mount point (a folder carried onto a separate /home made since). */
    void recordLibraryFileSystem (const juce::String& family, const juce::File& library);

    /** Where a move of the family's library writes its steps, beside the family's settings;
        juce::File() when the family has no settings file. */
    static juce::File getLibraryMoveJournal (const juce::String& family);

    /** Puts back a move of the family's library that a run left unfinished (its journal is
        still there), before the family's folder is read. */
    void putBackInterruptedLibraryMove (const juce::String& family);

    /** A folder that a setting names (or that holds a family's settings), and whose it is: "the
        library folder of Keys", "the user folder of Keys", "the settings folder of Keys", "the
        VST2 folder". libraryOf is the family for a library folder, else empty. */
    struct NamedFolder
    {
        juce::File folder;
        juce::String libraryOf, description;
    };

    /** Every family's library and user folder as stored in its settings, the folder of its
        settings file, and the VST2 folder; unset ones left out. Any thread. */
    std::vector<NamedFolder> getNamedFolders() const;

    /** Why the family's library may not go to the folder, or "" when it may: the folder may not
        be, lie inside or hold any folder a setting names (getNamedFolders) but the family's own
        library, so that no library merges into another's folder or the user's, and no later
        move of it carries another's folder away. Written and resolved paths are compared
        (relateFolders). Any thread. */
    juce::String checkLibraryTarget (const juce::String& family, const juce::File& folder) const;

    /** Why the family's library folder may not be moved, or "" when it may: it is, or holds, a
        folder another setting names (getNamedFolders: another family's library, a user or
        settings folder, the VST2 folder), which the move would carry away and delete. Any
        thread. */
    juce::String checkLibrarySource (const juce::String& family, const juce::File& folder) const;

    /** A sibling of another family's library ("<family> library"), else that folder on the
        content drive with the most free space; juce::File() when there is no drive. */
    juce::File getDefaultLibraryFolder (juce::String family, bool useOtherFamilies);

    /** The family's "/library_folder" setting; juce::File() when it is not set. Any thread. */
    juce::File getLibraryFolder (const juce::String& family) const { return readLibraryFolderSetting (family); }
    juce::File readLibraryFolderSetting (const juce::String& family) const;

    /** The family's "/user_folder" setting; juce::File() when it is not set. Any thread. */
    juce::File readUserFolderSetting (const juce::String& family) const;

    /** (root + "Sorvan", free bytes) of every fixed drive, most free space first. */
    std::vector<std::pair<juce::String, juce::int64>> listContentDrives();

    void moveLibraryFolder (juce::String family, juce::File newFolder);

    /** The folder and its sub-folders NKS, Presets, Samples and Skins can be written; missing
        sub-folders are made for the test and removed again. Any thread. */
    static bool hasWriteAccess (const juce::File& folder);

    bool createLibraryFolders (bool noElevation);

    /** What the automatic updates need of the families' library folders, found away from the
        message thread: every content drive there, and the folders that were not there or could
        not be written, left to the message thread to make. */
    struct LibraryFolderCheck
    {
        std::vector<std::pair<juce::String, juce::File>> looked; // the folders looked at
        bool drivesPresent = true;
        juce::Array<juce::File> unusable;
    };

    /** Each family with its library folder as its placeholder names it. Message thread. */
    std::vector<std::pair<juce::String, juce::File>> getLibraryFolders() const;

    /** Looks at each family's content drive (as checkContentDrives does) and whether its library
        folder is there and can be written; it makes none, since the folders may change before
        the message thread takes the answer. A stop ends it early, with the drives taken as
        missing. Any thread. */
    LibraryFolderCheck checkLibraryFolders (const std::vector<std::pair<juce::String, juce::File>>& folders,
                                            const std::function<bool()>& shouldStop = {}) const;
    void setVst2Folder (juce::String folder, bool moveExisting);
    /** Takes the user-content base and, with moveFiles, moves the families' user files there.
        False when the base was refused (the error is sent and nothing changes): the caller then
        stores nothing. */
    bool setUserFolder (juce::String newBase, bool moveFiles);
    /** The user-content base folder last set; juce::File() before one was set. */
    juce::File getUserFolder() const { return userFolderBase; }

    /** Any thread. */
    bool isDeepVerified (const juce::String& family);
    /** "/deep_verified" of the family's settings. Any thread. */
    static bool readDeepVerifiedSetting (const juce::String& family);
    void setDeepVerified (const juce::String& family);

    bool isFamilyFolderWritable (const juce::String& family);

    /** Whether the drive that would hold the path is there. Below /media, /run/media and /mnt
        only a file system mounted below that folder counts; an empty mount point does not. A
        family's library folder, and any path inside it, lies on the file system recorded with
        it when it was set, wherever that was mounted (Drives.h, isOnRecordedFileSystem); and
        no path lies below a mount point /etc/fstab names while nothing is mounted there. Any
        thread. */
    bool isOnAvailableDrive (const juce::File& path) const;

    /** The family's library drive in words: "the drive mounted at " and its mount point as
        recorded with the folder, else the folder itself. Any thread. */
    juce::String describeLibraryDrive (const juce::String& family) const;

    FolderCheckResult checkRelocatedFolders();
    FolderCheckResult checkContentDrives();
    bool checkContentFolders();

    /** The same two checks, taking what the last catalogue's set-up found of its families'
        folders (found off the message thread) instead of looking again; other folders are
        looked at now. */
    FolderCheckResult checkContentDrivesAsSetUp();
    bool checkContentFoldersAsSetUp();

    /** The words for the three low bits of an access-rights value (1 list, 2 write, 4 read). */
    static juce::String getAccessText (int accessRights);

    /** A file-list name as a path: its placeholder replaced; "" when its leading placeholder is
        unknown. Any thread. */
    juce::String expandPath (const juce::String& path) const;

    /** A file-list or other server name as a path that may be touched: expandPath, but only
        when the result stays inside the folder of the name's leading placeholder; "" otherwise
        (a refusal is logged). Any thread. */
    juce::String resolveServerPath (const juce::String& name) const;

    /** The VST2 folder that setVst2Folder last set. Any thread. */
    juce::String getVst2Folder() const;

    void setAutoUpdate (bool shouldAutoUpdate);
    void setNotifications (bool shouldNotify);
    bool isPaused() const noexcept { return paused; }
    void pause() { paused = true; }
    void resume() { paused = false; }

    //==============================================================================
    // File lists and verification.

    /** Publishes the list parsed from json into the product; null when the text is not a JSON
        object. A cachedCopy is not published (null) while a download of the product is queued or
        running: that download works with the fresh list it fetched. Worker threads. */
    std::shared_ptr<const product::FileList> parseFileList (int productId, const juce::String& json, bool cachedCopy = false);

    /** The same for a reply already read: a list of a hundred thousand files is read once. The
        addresses are moved out of the reply into the list, where they would otherwise be held
        twice while the files are read. */
    std::shared_ptr<const product::FileList> parseFileList (int productId, FileListText& reply, bool cachedCopy = false);

    /** True for a parsed reply that is a file list (or a details document, which carries one):
        an object with a "files" array. Only such a reply may replace a cached list. Any thread. */
    static bool isFileListDocument (const juce::var& parsed);

    /** Queues a re-read of the product's cached list, unless a download of it is queued (that
        fetches a fresh one). Message thread. */
    void loadCachedFileList (const product::Instance& product);

    /** The cached copy of a product's file list: "cache/products/<id>.json" in the settings
        folder; juce::File() when there is no settings folder. Any thread. */
    juce::File getFileListCacheFile (int productId) const;

    /** A copy of the product's list pointer: the list stays alive while the copy is held. Any
        thread. */
    static std::shared_ptr<const product::FileList> getFileList (const product::Instance& product);

    /** Makes the list the product's own, whose batches count in the queue's figures from now
        on, in place of the one it had, whose batches no longer do; returns that one. Takes
        queueLock. */
    std::shared_ptr<const product::FileList> setFileList (product::Instance& product, std::shared_ptr<const product::FileList> list);

    void verifyProduct (int productId, bool showVerifying, bool queueFollowUps);
    juce::int64 getFamilyInstalledSize (juce::String family);
    bool isInstalledWithoutParent (int productId);

    //==============================================================================
    // The download queue. Any thread, unless a function says otherwise.
    int getQueueSize();
    int getQueuePosition (int productId);

    /** The products of the queue's entries in queue order, each once, at its first entry. */
    std::vector<int> getQueuedProductIds();
    bool isDownloadStarted (int productId);

    /** Queues the user's own download of the product, with its requirements or its family's
        missing expansions; an uninstall of the product still waiting gives way to it. Message
        thread. */
    void queueDownload (int productId, bool withExpansions);

    /** Held while many products are queued in one call: the room that what is queued already
        needs is summed once, at the first check, and what each product queued meanwhile needs
        is added to it, so that each costs the same however long the queue. Nothing but the
        queueing itself may change what is queued while one is held. Message thread. */
    class QueueingTogether
    {
    public:
        explicit QueueingTogether (ProductManager& manager);
        ~QueueingTogether();

    private:
        ProductManager& owner;

        JUCE_DECLARE_NON_COPYABLE (QueueingTogether)
    };

    void cancelDownload (int productId, bool deleteAfterCancel);
    void cancelAllDownloads (bool deleteAfterCancel);

    /** What queueing a main product with its expansions would add. */
    struct ExpansionSummary
    {
        int count = 0;
        juce::int64 totalLength = 0;
    };

    /** Message thread. */
    ExpansionSummary getMissingExpansions (int productId);

    /** Queues the uninstall of an idle product with a known state; false otherwise. Message
        thread. */
    bool queueDelete (int productId);

    /** How a download job ended. */
    enum class DownloadEnd
    {
        completed,
        failed,
        cancelled,
        listFailed // no file list could be had: what is on disk decides the state
    };

    /** Closes a download: posted by its job when the job goes, with the serial of the job's
        queue entry. Once a newer download of the product is queued (after all downloads were
        stopped, say), the ending only takes its own entry out. Message thread. */
    void finishDownload (int productId, juce::uint64 entry, DownloadEnd end, bool deleteAfterCancel);

    /** Whether the content drive has room for the product and everything queued; says why not
        through sendError. Message thread. */
    bool checkFreeSpace (int productId);

    /** Sums a running download's progress and announces it, at most every 50 ms. Download
        pool. */
    void updateDownloadProgress (const product::Instance& product);

    /** Hands a written installer to the installer pool. Any thread. */
    void startInstaller (juce::String installerFile, int productId);

    /** A verification without follow-ups, as after an installer ran. */
    void verify (int productId);

    bool isPluginInstalled (int productId, const product::Plugin& plugin);

    /** The plug-in that the product's installer puts in place. Any thread. */
    product::Plugin makePlugin (const product::Info& info) const;

    /** Every install target of the plug-in exists at the product's version. Any thread. */
    static bool isPluginCurrent (const product::Plugin& plugin, const product::Info& info);

    //==============================================================================
    // Running plug-ins and installers.

    /** Asks the family's plug-ins whether one is loaded in a host and waits about 150 ms for the
        answer. Never on the message thread: the answer arrives there. Queries may overlap. */
    bool isPluginRunning (const juce::String& family);

    /** The same query on a thread of its own; the callback gets the answer on the message
        thread. Message thread. */
    void isPluginRunning (const juce::String& family, std::function<void (bool)> callback);

    /** Asks every family in turn; the callback gets the first family that answered and true,
        or "" and false, once, on the message thread. Message thread. */
    void isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> callback);

    /** The files of the current batch, over every product. */
    struct BatchSums
    {
        juce::int64 bytesTotal = 0, bytesDone = 0;
        int files = 0, filesDone = 0;
    };

    /** Message thread; each reads under queueLock. The batch's figures cost the same however
        many products it holds: every product's own list keeps them in the batch ledger. */
    bool hasPendingDownloads();
    bool isInstallerQueued();
    BatchSums getBatchSums();
    juce::int64 getBatchBytesTotal();
    juce::int64 getBatchBytesDone();
    int getBatchFileCount();
    int getBatchFilesDone();
    double getDownloadSpeed() const noexcept { return downloadSpeed.load(); }
    /** When the current download batch started. */
    juce::Time getBatchStart() const noexcept { return batchStart; }

    /** The text of the end-of-batch notification for the finished products' names; "" for none. */
    static juce::String getDownloadsCompleteText (const juce::StringArray& names);

    //==============================================================================
    // Work pools and small jobs.
    void queueQuit();

    /** Queues a job on the general pool behind every job queued so far (verifications among
        them); when it runs, the call is posted to the message thread. Not called when stopAll
        removes the job first. Message thread. */
    void queueAfterGeneralJobs (std::function<void()> onMessageThread);

    /** No job is queued or running in any of the three pools. Any thread. */
    bool arePoolsIdle() const;

    /** The products whose installer reported failure since this manager was made (it could not
        be run, or it ended with a non-zero code), whatever their files say now. Any thread. */
    std::set<int> getFailedInstallers();

    void addPendingCheck();
    void releasePendingCheck();
    int getPendingChecks() const noexcept { return pendingChecks.load(); }
    void startFirstRunOrAutoUpdates();

    /** Queues every outdated product, once the content drives are there and the library folders
        made. The first form looks at the folders itself; the automatic trigger looks at them on
        the general pool and gives what it found. Message thread. */
    void autoUpdateProducts();
    void autoUpdateProducts (const LibraryFolderCheck& folders);

    /** The automatic trigger's call: the updates start only when no check is pending and none
        ended since the trigger was queued (checksEndedBefore, from getChecksEnded), since such a
        check's verification waits behind the trigger. Otherwise the start is asked for again, so
        the next trigger queues behind it. Message thread. */
    void autoUpdateAfterTrigger (juce::uint64 checksEndedBefore, const LibraryFolderCheck& folders);

    /** How many times the pending checks came down to 0. Any thread. */
    juce::uint64 getChecksEnded() const noexcept { return checksEnded.load(); }

    /** Which operating system the products' minimum versions are checked against. Message
        thread, before any verification runs. */
    void setOperatingSystemSource (OperatingSystemSource source);
    juce::SystemStats::OperatingSystemType getOperatingSystemType() const;

    //==============================================================================
    // Server-listed work and the legacy passes run after a catalogue.
    void addAutoDownload (juce::String target, juce::String url);
    void runAutoDownload (juce::String target, juce::String url);
    void deleteFiles (juce::StringArray paths);
    void moveUserContent (int productId);
    void mergeContent (int productId);
    void convertEffectPresets (int productId);
    void convertTranceGatePresets (int productId);

    //==============================================================================
    // Product pages. Message thread.

    /** Marks every product visible or hidden: its display name matches the search text (a
        wildcard pattern found anywhere, case ignored) and it passes the mode: 0 every product,
        1 installed or outdated, 2 neither, 3 outdated, 4 queued, downloading or verifying,
        5 free, 6 bought less than 31 days before now, any other value none. */
    void applyFilter (juce::String searchText, int mode);
    void applyFilter (juce::String searchText, int mode, juce::Time now);

    /** The same for the listed products only: a page filters its own family's. */
    void applyFilter (juce::String searchText, int mode, const std::vector<int>& productIdsToFilter, juce::Time now = juce::Time::getCurrentTime());

    //==============================================================================
    bool unattended = false;

private:
    friend class ProductManagerTestAccess;

    /** Calls fn on every listener: at once on the message thread, else posted. */
    void callListeners (std::function<void (Listener&)> fn);

    /** The same for a notification about one product: on the message thread its installed size
        is brought up to date, then every listener and that product's own listeners hear it. */
    void callProductListeners (int productId, std::function<void (Listener&)> fn);
    void notifyProductListeners (int productId, const std::function<void (Listener&)>& fn);

    /** Counts the product's share of its family's installed size again. Message thread. */
    void noteInstalledSize (int productId);

    /** Compares the product's files on disk with its list: sizes and dates, or with deep the
        content's CRC-32C. quiet sends no progress and never paces. abort, when set, is asked
        before each file. list is the list to check and mark, the product's current one when
        null. Worker threads. */
    product::VerifyResult verifyFiles (const product::Instance& product, bool deep, bool quiet, std::function<bool()> abort, std::shared_ptr<const product::FileList> list = nullptr);

    /** Notes what a content check found of a file (by list name): a file whose content was
        found wrong counts as wrong for the downloads of the product, whatever its size and date
        say, until a content check finds it right or a download writes it afresh. Any thread. */
    void noteContentCheck (int productId, const std::string& name, bool wrong);

    /** The names noteContentCheck holds as wrong for the product. Any thread. */
    std::set<std::string> getWrongContent (int productId);

    /** Deletes the files directly in the folder of the first listed ".mvs" file that the list
        does not name. paths are the list's resolved paths ("" for a refused name). */
    static void removeStrayPresets (const std::vector<juce::String>& paths);

    /** Reads the reply and fills the registry from it, both here. */
    void handleCatalogueReply (const Sorvan::DownloadManager::DownloadResult& result);

    /** What a catalogue reply held; made on the reader thread. */
    struct CatalogueReading;

    /** Reads a catalogue reply (its check, its JSON and the catalogue in it), logging what it
        refuses; a reading told to stop is no catalogue. Any thread. */
    static CatalogueReading readCatalogueReply (bool succeeded, const juce::MemoryBlock& body, const std::function<bool()>& shouldStop);

    /** Sets up the folders of the catalogue's families (prepareFamilyFolders) where it was read.
        Any thread. */
    void prepareCatalogueFamilies (CatalogueReading& reading, const std::function<bool()>& shouldStop);

    /** Fills the registry from a reply that was read. */
    void applyCatalogueReply (CatalogueReading& reading);

    /** Reads catalogue replies on a thread of its own, one at a time: a large one keeps neither
        the window nor the end of the run waiting. A newer reply, or the manager's end, stops the
        reading under way, which asks between a few thousand values whether to stop. */
    class CatalogueReader final : private juce::Thread
    {
    public:
        CatalogueReader();
        ~CatalogueReader() override;

        /** Stops the reading under way, then reads this reply and hands what it held to the
            manager's applyCatalogueReply, unless a newer reply came meanwhile. Message thread. */
        void read (ProductManager& manager, bool succeeded, juce::MemoryBlock body);

        /** Stops the reading under way, and what it held is never applied: as a request that was
            cancelled. Message thread. */
        void forget();

    private:
        void run() override;

        juce::WeakReference<ProductManager> manager;
        ProductManager* owner = nullptr; // the same, for this thread: the manager stops it before it goes
        bool replySucceeded = false;
        juce::MemoryBlock replyBody;
        std::vector<juce::String> knownFamilies;
        juce::File userBase;
        int generation = 0; // the reply being read; only the latest is applied

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CatalogueReader)
    };

    /** The end of a batch: one desktop notification naming the finished products, once no
        download is left in the queue. */
    void notifyDownloadsComplete();

    /** Under queueLock: the queue holds an entry of the product, of either kind. */
    bool isQueued (int productId);

    /** Under queueLock: the queue holds a download entry of the product. */
    bool hasDownloadEntry (const product::Instance& product);

    /** Under queueLock: appends an entry of the product and announces the queue's size; returns
        the entry's serial. */
    juce::uint64 addQueueEntry (product::Instance& product, int kind);

    /** Who asked for a download: the user, for this very product, or the program on its own
        (the automatic updates, a verification's follow-ups, and the requirements and expansions
        that come along with another product). */
    enum class Requester
    {
        user,
        automatic
    };

    /** An automatic download leaves a product alone while an uninstall of it is under way. */
    void queueDownload (int productId, bool withExpansions, Requester requester);

    /** An expansion that queueing the main product with its expansions brings along. */
    bool isMissingExpansion (const product::Instance& main, int productId);

    /** What the products queued or downloading still need on their drives: summed over the
        products, or taken from what queueing them together kept. Message thread. */
    juce::int64 getRoomNeededByQueue();

    int queueingTogether = 0;                        // message thread: QueueingTogether objects held
    std::optional<juce::int64> roomNeededByQueue;    // message thread: kept while queueing together
    std::map<juce::String, bool> libraryDrivesFound; // message thread: by library folder, whether its drive is there, kept while queueing together

    /** Installer jobs handed over and not yet ended, per product; under queueLock. */
    std::map<int, int> pendingInstallers;

    /** Products whose installer reported failure; under queueLock. */
    std::set<int> failedInstallers;

    /** Records that the product's installer reported failure. Installer pool. */
    void installerFailed (int productId);

    /** Runs a product's installer: only a file inside the private temporary folder, and only as a
        fresh owner-only copy of it, with the silent arguments when silentInstaller is set and
        "/DIR=" + the VST2 folder. True when it ended with exit code 0. Installer pool. */
    bool runInstaller (const juce::File& installer, int productId);

    /** Called on the message thread for every installer job as it goes, whether it ran or not:
        releases its pending installer and, with verifyAfterwards, checks the product. */
    void installerJobEnded (int productId, bool verifyAfterwards);

    /** Reads, changes and saves a family's settings file under its path lock; false when it
        could not be saved. Any thread. */
    static bool changeFamilySettings (const juce::String& family, const std::function<void (Sorvan::JsonFile&)>& change);

    /** The answers to the running-plug-in question: one listener for the whole life of the
        manager counts them, so that queries that overlap neither replace each other's listener
        nor miss an answer. Shared with the listener's posted calls, which may run late. */
    struct PluginAnswers
    {
        std::mutex mutex;
        std::condition_variable answered;
        juce::uint64 count = 0;
        std::map<juce::String, juce::uint64> askedAt; // per question: the count when it was last sent
    };

    std::shared_ptr<PluginAnswers> pluginAnswers = std::make_shared<PluginAnswers>();
    std::once_flag pluginAnswerListenerAdded;

    /** Query threads still running; the destructor asks them to stop and waits for them. */
    std::atomic<int> runningQueryThreads { 0 };
    std::atomic<bool> stopQueries { false };

    /** Waits for the query threads to end. Message thread, from the destructor. */
    void waitForQueryThreads();

    /** Under queueLock: the number of the current batch, with which files of the product are
        to be marked. */
    int joinBatch (int productId);

    // Every product's own list counts its batches in it (see setFileList).
    const std::shared_ptr<product::BatchLedger> batchLedger = std::make_shared<product::BatchLedger>();

    // Jobs that the queue starts.
    void queueUpdateCheck();
    void queueDeleteProduct (int productId);
    void queueInstallerJob (const juce::String& installerFile, int productId);
    static bool isVerifyJobOf (juce::ThreadPoolJob* job, int productId);

    /** cancelDownload for the jobs of one queue entry only: the download or the verification
        that the entry of this serial belongs to. A failed download's ending goes this way, so
        that a download of the same product asked for after it is left alone. Message thread. */
    void cancelQueueEntry (int productId, juce::uint64 entry);

    /** Cancels the product's download and verification jobs; with an entry other than 0, only
        that entry's. */
    void cancelJobs (int productId, bool deleteAfterCancel, juce::uint64 entry);

    /** Takes the product's uninstalls that wait on the general pool out of it; false when one
        is running already (the product is busy). Message thread. */
    bool dropWaitingUninstall (int productId);

    /** An uninstall job of the product exists, or its end has not yet reached the message
        thread. Any thread. */
    bool hasUninstallUnderway (int productId);

    /** Counted by each uninstall job from its making until its end, which is applied on the
        message thread behind the state the job posted. From its making, since a job still
        waiting must hold off automatic downloads too (the saved mark, markRemovalBegun, begins
        only when files go). Any thread. */
    void beginUninstall (int productId);
    void endUninstall (int productId);

    // Jobs that the family folders start.
    /** Queues the factory content clean-up on the flagship library's folder; without a folder
        (an empty "$mirava$") there is nothing to clean up. */
    void queueMiravaCleanup (const juce::String& libraryFolder);
    void queueMoveContentFolder (const juce::String& family, const juce::File& newFolder);
    void queueContentFolderCheck (std::unique_ptr<ElevatedFileOperations> folderOps);

    /** Points the family's placeholder at the library folder and does what follows a new folder:
        the folders made (with createFolders), its products checked, its first run, the
        automatic downloads again, foldersChanged. */
    void useLibraryFolder (const juce::String& family, const juce::File& library, bool createFolders);

    /** Stores base + the family in lower case as the family's user folder, made, unless it is so
        already. Any thread. */
    void adoptUserFolder (const juce::String& family, const juce::File& userBase) const;

    /** What checkContentFolders finds of one folder: missing where its drive is not there,
        else made, and then missing when it is no folder or cannot be written. Any thread. */
    bool isContentFolderMissing (const juce::File& folder) const;

    bool checkContentFolders (const std::function<bool (const juce::String& placeholder, const juce::File& folder)>& isMissing);

    /** Makes the folder with its parents, unless its drive is missing. */
    bool createFolderOnAvailableDrive (const juce::File& folder) const;
    void addProduct (product::Info info);

    /** Appends a listing of the id to productIds and to its family's ids. */
    void addListing (int productId);

    /** Makes every family's ids anew from productIds. */
    void indexFamilyProducts() const;
    void readStateFile();
    void writeStateFile();

    /** Saves the product as not installed, durably, before its uninstall deletes the first
        file: a run that ends during the removal, quit or killed, must not start again with it
        shown installed. It stays saved so until the uninstall's end is applied (endRemoval).
        General pool. */
    void markRemovalBegun (int productId);

    /** Applies the state an uninstall ended in on the message thread, and drops its mark there.
        Any thread. */
    void endRemoval (int productId, int state);

    /** Drops the product's mark; true when it had one. Any thread. */
    bool takeRemovalMark (int productId);

    /** The product's state as the state file keeps it. Message thread. */
    LastKnownState getStateToSave (const product::Instance& product) const;

    /** Sets the state an uninstall ended in, in the registry and in the saved states. Message
        thread. */
    void setRemovalEnd (product::Instance& product, int state);

    void moveStartupUserFiles();

    /** The folders of the product's family that its legacy passes work in. Any thread. */
    legacy::Folders getLegacyFolders (const product::Info& info) const;
    void resetPlaceholders();

    /** Removes every job of a pool, interrupting running ones and waiting until they have left,
        for at most timeoutMs (-1: no limit). False, with a WARN line naming them, when a job was
        still running or ending then. */
    static bool stopPool (juce::ThreadPool& pool, int timeoutMs, juce::ThreadPool::JobSelector* selector = nullptr);

    /** Stops the download jobs as cancelled, then empties all three pools, each with its own
        bound. False when a job was left running. */
    bool stopPools (int timeoutMs);

    /** Waits without a limit for the jobs a bounded stop left running. Message thread, before
        the registry or the manager goes. */
    void waitForLeftoverJobs();

    /** Under queueLock: empties the download queue and announces it. */
    void clearQueue();

    void handleAsyncUpdate() override;

    /** Adds a pending check and a first-run job for the family to the general pool; while a
        catalogue reply fills the registry, only notes the family for the reply's end. Message
        thread. */
    void queueFirstRunJob (const juce::String& family);

    /** Called by a first-run job as it goes, whether it ran or not: counts its family's job
        gone and releases its pending check. Any thread. */
    void firstRunJobEnded (const juce::String& family);

    juce::File getStateFile() const;

    //==============================================================================
    juce::CriticalSection totalLock;
    juce::int64 totalDownloaded = 0;
    juce::ListenerList<Listener> listeners;
    std::unordered_map<int, juce::Array<Listener*>> productListeners; // message thread
    // Message thread. Each product's share is counted again at its notifications: its completion
    // and its list change only with one. Counted afresh once the registry changed.
    product::InstalledSizes installedSizes;
    bool installedSizesCurrent = false;
    std::vector<int> productIds;
    std::unordered_map<int, product::Instance> products;
    // Where each id was first listed, and per FAMILY its main products by that place, so that the
    // primary one is found without walking productIds (a walk per product costs the square).
    std::unordered_map<int, size_t> firstListings;
    std::unordered_map<std::string, std::set<std::pair<size_t, int>>> mainProductsByFamily;
    // productIds by FAMILY upper-cased (the form equalsIgnoreCase compares), in their order. A
    // product that moves family marks it stale, and the next read makes it anew once: products
    // moving one after another cost one walk, not one each.
    mutable std::unordered_map<juce::String, std::vector<int>> productIdsByFamily;
    mutable bool familyIndexStale = false;
    std::vector<juce::String> families;
    std::unordered_map<juce::String, juce::String> placeholders;
    // By placeholder: its folder and what the last catalogue's set-up found of it.
    std::unordered_map<juce::String, std::pair<juce::File, PreparedFamily>> setUpFolderChecks;
    std::map<juce::String, bool> deepVerified;
    juce::CriticalSection deepVerifiedLock;
    std::map<int, std::set<std::string>> wrongContent; // by product id; under wrongContentLock
    juce::CriticalSection wrongContentLock;
    std::atomic<double> downloadSpeed { 0.0 };
    std::vector<std::pair<juce::String, juce::String>> autoDownloads;
    Sorvan::DownloadManager downloadManager { 30000, 30000 };
    Sorvan::ServerLogin& serverLogin;
    Sorvan::JsonFile& settings;
    juce::ThreadPool generalPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool downloadPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool installerPool { 1, 0, juce::Thread::Priority::low };
    juce::CriticalSection queueLock;
    juce::Array<QueueEntry> downloadQueue;
    juce::uint64 lastQueueEntry = 0;       // under queueLock: the serial of the newest entry
    std::map<int, int> uninstallsUnderway; // under queueLock: per product, see beginUninstall
    bool silentInstaller = true;
    std::atomic<bool> autoUpdate { true }; // also read by the verify jobs on the pools
    bool notifications = true;
    bool paused = false;
    bool noFamilies = false;
    int maxTransfers = 8;
    std::atomic<int> pendingChecks { 0 };
    std::atomic<juce::uint64> checksEnded { 0 }; // counts the releases that brought pendingChecks to 0
    juce::CriticalSection firstRunLock;
    std::map<juce::String, int> firstRunJobs;            // under firstRunLock: first-run jobs queued or running, by family
    bool fillingRegistry = false;                        // message thread: a catalogue reply is being handled
    std::vector<juce::String> firstRunsAfterFill;        // message thread: families whose first run waits for the reply's end
    std::atomic<bool> autoUpdateTriggerQueued { false }; // a trigger job is queued, or its call is on its way
    OperatingSystemSource operatingSystemSource { &juce::SystemStats::getOperatingSystemType };
    int batch = 1;
    juce::Time batchStart;
    juce::StringArray completedNames;
    juce::String vst2Folder; // under vst2FolderLock: set on the message thread, read by jobs on the pools
    juce::CriticalSection vst2FolderLock;
    juce::File userFolderBase;
    std::map<int, LastKnownState> lastKnownStates;
    // Not uninstallsUnderway: this one begins only once files go (a job stopped while waiting
    // deleted nothing) and outlives the registry (a sign-out before the end was applied).
    std::set<int> removalsUnderway; // under removalLock: uninstalls marked whose end is not applied
    juce::CriticalSection removalLock;
    // By family: what a move of its library that a run left unfinished waits for, as the last
    // attempt to finish or put it back found; a later move's refusal says it.
    std::map<juce::String, juce::String> libraryMoveWaits; // under libraryMoveWaitLock
    juce::CriticalSection libraryMoveWaitLock;
    // By family in lower case: its library folder and the file system recorded with it, as its
    // settings last said; isOnAvailableDrive finds there which library a path lies in.
    struct LibraryFileSystem
    {
        juce::File folder;
        Sorvan::platform::FileSystemRecord record;
    };
    mutable std::map<juce::String, LibraryFileSystem> libraryFileSystems; // under libraryFileSystemsLock
    mutable juce::CriticalSection libraryFileSystemsLock;
    std::map<int, LastKnownState> statesWhenEmptied; // message thread: for the state file, of products no longer listed
    Sorvan::GlobalNotifications globalNotifications;
    std::unique_ptr<Sorvan::MultiplexedCurl> multiplexedCurl;
    CatalogueReader catalogueReader;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductManager)
};

/** The order of products by display name: natural (runs of digits by their value), case
    ignored, a no-break space read as a blank. True when A comes before B. */
bool compareProductNames (const ProductManager& manager, int idA, int idB);

/** Shows a product's action as progress that climbs in 20 even steps over about durationMs, for
    work whose real progress cannot be measured; at the end the product is idle again, unless its
    action is no longer the one set here. On the job's thread. */
void runFakeProgress (ProductManager& manager, const product::Instance& product, int durationMs, product::Instance::ProdAction action);

/** The sizes of every file below the folder, symbolic links not followed. */
juce::int64 getFolderSize (const juce::File& folder);

/** The number of files below the folder, symbolic links not followed. */
juce::int64 countFilesInFolder (const juce::File& folder);
