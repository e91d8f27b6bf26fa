// The download queue without transfers: which products may be queued, what goes with them, the
// free-space check, cancelling, progress, how a download is closed and the end of a batch.

#include "ProductManagerTestAccess.h"

#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "Placeholders.h"
#include "PrivateHome.h"
#include "ServerLogin.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using product::Instance;

namespace
{
// Gathers what the manager reports to its two listener interfaces: reported errors, each new queue
// size and each broadcast action message. Tests read these after pumping messages, because the
// actions arrive on the message thread.
struct Recorder : public ProductManager::Listener,
                  public juce::ActionListener
{
    void errorReported (const juce::String& message) override { errors.add (message); }
    void queueSizeChanged (int size) override { sizes.add (size); }
    void actionListenerCallback (const juce::String& message) override { actions.add (message); }

    // Actions hold broadcasts such as "data_loaded" or "flash:queued:1002". Tests clear them
    // before a step so that they check only that step's words.
    juce::StringArray errors, actions;
    juce::Array<int> sizes;
};

// MIRAVA: main 1001, expansions 1002 (not installed), 1003 (outdated), 1004 (in development);
// BRENNET: main 2001 needing 2002 and 2003. Every product lists one file of 1000 bytes.
const char* const catalogueJson = R"({
  "families": ["MIRAVA", "BRENNET"],
  "familyNames": { "MIRAVA": "Mirava", "BRENNET": "Brennet" },
  "categories": { "MIRAVA": ["main", "exp"], "BRENNET": ["main", "exp"] },
  "data": {
    "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava" } ],
                "exp":  [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Dusk" },
                          { "PRODUCT_ID": 1003, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Tide" },
                          { "PRODUCT_ID": 1004, "FAMILY": "MIRAVA", "CATEGORY": "exp", "STATUS": "IN DEVELOPMENT" } ] },
    "BRENNET": { "main": [ { "PRODUCT_ID": 2001, "FAMILY": "BRENNET", "CATEGORY": "main", "DISPLAY_NAME": "Brennet", "HALVANE_REQUIREMENTS": [2002, 2003, 9999] } ],
                 "exp":  [ { "PRODUCT_ID": 2002, "FAMILY": "BRENNET", "CATEGORY": "exp" },
                           { "PRODUCT_ID": 2003, "FAMILY": "BRENNET", "CATEGORY": "exp" },
                           { "PRODUCT_ID": 2004, "FAMILY": "BRENNET", "CATEGORY": "exp" } ] }
  }
})";

// Each test gets a fresh manager over a private home folder, with the catalogue fed in directly.
// Every product starts as notInstalled with one 1000-byte file, except 1003, which is outdated.
// The drive's free space is whatever freeBytes holds when the manager asks.
class DownloadQueueTest : public ::testing::Test
{
protected:
    // Runs once after the whole suite, not after each test, so the desktop notifications stay up
    // while the suite's managers come and go.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        // The login and the settings file point inside this folder, so it is created before the
        // manager that uses them.
        userFolder.createDirectory();
        manager = std::make_unique<ProductManager> (login, settings);
        // The file argument is ignored: every drive reports freeBytes, so a test sets the free
        // space just by assigning that member.
        manager->system.freeSpace = [this] (const juce::File&) { return freeBytes; };
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setAutoUpdate (false);

        // A successful reply is built by hand and handed to the catalogue handler, so the login's
        // server address is never contacted for the catalogue.
        auto reply = Sorvan::DownloadManager::DownloadResult();
        reply.succeeded = true;
        reply.body.append (catalogueJson, strlen (catalogueJson));
        Access::handleCatalogueReply (*manager, reply);

        // Maps each family's placeholder to a folder in the private home. FreeSpace later erases
        // "$brennet$" to show that a BRENNET product then has no library folder.
        Access::placeholders (*manager)["$mirava$"] = home.getHome().getChildFile ("Mirava").getFullPathName();
        Access::placeholders (*manager)["$brennet$"] = home.getHome().getChildFile ("Brennet").getFullPathName();

        // Done after the catalogue is loaded, because the products exist only from then on. This
        // replaces whatever lists and states the catalogue left.
        for (auto id : manager->getProductIds())
        {
            setList (id, 1000);
            manager->getProduct (id).state = Instance::notInstalled;
        }

        manager->getProduct (1003).state = Instance::outdated;

        // Waits up to 2000 ms for the "data_loaded" broadcast, then drops it and any earlier
        // actions so each test starts with an empty record.
        pumpMessagesUntil ([this] { return recorder.actions.contains ("data_loaded"); }, 2000);
        recorder.actions.clear();
    }

    void TearDown() override
    {
        // The manager is destroyed first, and then messages it posted are pumped for 10 ms. This
        // way nothing it queued is delivered into the next test's fixture.
        manager.reset();
        pumpMessagesFor (10);
    }

    // Gives the product a single file named from its family and id. presentBytes is what the last
    // verification found on disk, and totalLength equals the one listed size.
    void setList (int id, juce::int64 size, juce::int64 presentBytes = 0)
    {
        auto list = std::make_shared<product::FileList>();
        list->files.emplace_back ("$" + manager->getProduct (id).info.FAMILY + "/file" + std::to_string (id), size, 0, 0);
        list->files.back().presentBytes = presentBytes;
        list->totalLength = size;
        Access::setFileList (*manager, id, std::move (list));
    }

    /** A list of files given as (listed size, size the last verification found), its total the
        sum of the listed sizes. */
    void setFiles (int id, const std::vector<std::pair<juce::int64, juce::int64>>& files)
    {
        auto list = std::make_shared<product::FileList>();

        for (auto& [size, found] : files)
        {
            // Names are file0, file1 and so on, taken from the list's length before the file is
            // added.
            list->files.emplace_back ("$" + manager->getProduct (id).info.FAMILY + "/file" + std::to_string (list->files.size()), size, 0, 0);
            list->files.back().presentBytes = found;
            // Summed with product::addSizes rather than plain +: two listed sizes of 2^62 add to
            // 2^63, which is past the int64 maximum.
            list->totalLength = product::addSizes (list->totalLength, size);
        }

        Access::setFileList (*manager, id, std::move (list));
    }

    // The product joins the current batch before its first file gets the mark. Only that first
    // file is marked, and the others keep their marks.
    void markInBatch (int id, int batchMark)
    {
        const auto list = ProductManager::getFileList (manager->getProduct (id));
        Access::joinBatch (*manager, id);
        list->setBatch (list->files.front(), batchMark);
    }

    // Returns the product ids of the queue entries in queue order, read under the queue lock that
    // the tests also take when they add entries. An id appears once for each entry, so a download
    // and a verification of one product give it twice.
    std::vector<int> queuedIds()
    {
        std::vector<int> ids;
        const juce::ScopedLock sl (Access::queueLock (*manager));

        for (auto& entry : Access::downloadQueue (*manager))
            ids.push_back (entry.product->info.PRODUCT_ID);

        return ids;
    }

    using PoolBlocker = Access::PoolHolder;

    PrivateHome home;
    juce::File userFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    Sorvan::ServerLogin login { userFolder, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { userFolder.getChildFile ("settings.json") };
    juce::int64 freeBytes = 1000 * 1000;
    std::unique_ptr<ProductManager> manager;
    Recorder recorder;
};
} // namespace

//==============================================================================
TEST_F (DownloadQueueTest, WhatMayBeQueued)
{
    // The blocker occupies the download pool, so every job queued after it waits. Queue entries
    // can then be inspected before any download runs.
    PoolBlocker blocker;
    Access::downloadPool (*manager).addJob (&blocker, false);

    // None of these four states may be queued, and refusing them broadcasts nothing.
    for (auto state : { Instance::unknown, Instance::notAvailable, Instance::installed, Instance::incompatible })
    {
        manager->getProduct (1002).state = state;
        manager->queueDownload (1002, false);
    }

    EXPECT_TRUE (queuedIds().empty());
    EXPECT_TRUE (recorder.actions.isEmpty());

    manager->getProduct (1002).state = Instance::notInstalled;
    manager->queueDownload (1002, false);
    // A second request for an already queued product adds no second entry.
    manager->queueDownload (1002, false);
    manager->queueDownload (1003, false); // outdated
    EXPECT_EQ (queuedIds(), (std::vector<int> { 1002, 1003 }));
    EXPECT_EQ (manager->getProduct (1002).action.load(), Instance::queued);

    // A product whose verification is in the queue is not queued for download.
    {
        const juce::ScopedLock sl (Access::queueLock (*manager));
        // An entry whose second value is 1 stands for a verification. With it present,
        // queueDownload (2004) adds nothing, so 2004 is listed once.
        Access::downloadQueue (*manager).add ({ &manager->getProduct (2004), 1 });
    }

    manager->queueDownload (2004, false);
    EXPECT_EQ (queuedIds(), (std::vector<int> { 1002, 1003, 2004 }));

    // removeAllJobs with a timeout of -1 waits with no limit, so the blocker is released first.
    // The "flash:queued" broadcasts come later on the message thread, so the test waits for the
    // later one, 1003's.
    blocker.release = true;
    Access::downloadPool (*manager).removeAllJobs (true, -1);
    pumpMessagesUntil ([this] { return recorder.actions.contains ("flash:queued:1003"); }, 2000);
    EXPECT_TRUE (recorder.actions.contains ("flash:queued:1002"));
}

TEST_F (DownloadQueueTest, ExpansionsAndRequirementsGoWithTheProduct)
{
    PoolBlocker blocker;
    Access::downloadPool (*manager).addJob (&blocker, false);

    // Of MIRAVA's expansions only 1002 counts: 1003 is outdated and 1004 is in development. That
    // gives 1 product and 1000 bytes.
    const auto summary = manager->getMissingExpansions (1001);
    EXPECT_EQ (summary.count, 1);
    EXPECT_EQ (summary.totalLength, 1000);

    // Only the same family's expansions that are not installed and not in development.
    manager->queueDownload (1001, true);
    // Passing true queues the missing expansions right after the main product.
    EXPECT_EQ (queuedIds(), (std::vector<int> { 1001, 1002 }));

    // Requirements: installed ones are skipped, outdated ones queued, unknown ids ignored.
    manager->getProduct (2002).state = Instance::installed;
    manager->getProduct (2003).state = Instance::outdated;
    // 2001 requires 2002, 2003 and 9999. 2002 is installed and is skipped, 2003 is outdated and is
    // queued after 2001, and 9999 is not in the catalogue. 2004 is not a requirement, so it stays
    // out.
    manager->queueDownload (2001, false);
    EXPECT_EQ (queuedIds(), (std::vector<int> { 1001, 1002, 2001, 2003 }));

    blocker.release = true;
    Access::downloadPool (*manager).removeAllJobs (true, -1);
}

TEST_F (DownloadQueueTest, FreeSpace)
{
    struct Case
    {
        const char* what;
        juce::int64 free, present;
        bool queued;
    };

    // Each case is (free bytes, bytes already present). The need is the listed 1000 less what is
    // present: 1000 free passes, 999 fails, and all 1000 present need nothing even with 0 free.
    const Case cases[] = {
        { "exactly enough", 1000, 0, true },
        { "one byte short", 999, 0, false },
        { "everything present on a full drive", 0, 1000, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freeBytes = c.free;
        setList (2004, 1000, c.present);
        recorder.errors.clear();

        EXPECT_EQ (manager->checkFreeSpace (2004), c.queued);
        // The check reports an error exactly when it refuses.
        EXPECT_EQ (recorder.errors.isEmpty(), c.queued) << recorder.errors.joinIntoString ("|");
    }

    // What is queued already counts against the drive, whatever its family.
    freeBytes = 1500;
    setList (2004, 1000, 0);
    // The downloading 1000-byte list of another family adds to the need: 1000 + 1000 = 2000 >
    // 1500. The message gives these as 1.5 kB and 2 kB.
    manager->getProduct (1002).action = Instance::downloading;
    recorder.errors.clear();
    EXPECT_FALSE (manager->checkFreeSpace (2004));
    EXPECT_EQ (recorder.errors, juce::StringArray ("Insufficent free space on content drive. 1.5 kB avaliable. 2 kB required."));

    // Without the placeholder, the BRENNET product's folder cannot be resolved, and the check
    // fails with that error before any space is compared.
    Access::placeholders (*manager).erase ("$brennet$");
    recorder.errors.clear();
    EXPECT_FALSE (manager->checkFreeSpace (2004));
    EXPECT_EQ (recorder.errors, juce::StringArray ("Library folder can not be found."));
}

// Sizes found on disk may be extreme (tmpfs keeps sparse files of exabytes), and so may sizes a
// server lists: a file found larger than listed needs no room, and no sum wraps round into a
// figure that lets a download through or stops one.
TEST_F (DownloadQueueTest, FreeSpaceWithSizesOfExabytes)
{
    // exa is 2^62 bytes and gibi is 2^30.
    constexpr auto exa = (juce::int64) 1 << 62;
    constexpr auto gibi = (juce::int64) 1 << 30;
    using Files = std::vector<std::pair<juce::int64, juce::int64>>;

    struct Case
    {
        const char* what;
        Files files, downloading; // of the product to queue, of one being downloaded
        juce::int64 free;
        const char* error;
    };

    // Traced: a file found larger than listed needs 0. In the second case 0 + 1000 > 999 fails and
    // exactly 1000 passes. In the fourth, 2^62 + 2^62 saturates at the int64 maximum, about
    // 9.22e18, shown as 9.2 EB. In the last, both are found whole and need 0.
    const Case cases[] = {
        { "three files found as 2^62 bytes each", { { 1000, exa }, { 1000, exa }, { 1000, exa } }, {}, gibi, "" },
        { "one found larger, one missing", { { 1000, exa }, { 1000, 0 } }, {}, 999, "Insufficent free space on content drive. 999  avaliable. 1 kB required." },
        { "one found larger, one missing, room for it", { { 1000, exa }, { 1000, 0 } }, {}, 1000, "" },
        { "listed as exabytes, missing", { { exa, 0 } }, { { exa, 0 } }, 1000000000000, "Insufficent free space on content drive. 1 TB avaliable. 9.2 EB required." },
        { "listed as exabytes, found", { { exa, exa } }, { { exa, exa } }, 0, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freeBytes = c.free;
        setFiles (2004, c.files);
        setFiles (1002, c.downloading);
        // 1002 counts against the drive only as downloading. An empty downloading list leaves it
        // idle, so it needs nothing.
        manager->getProduct (1002).action = c.downloading.empty() ? Instance::idle : Instance::downloading;
        recorder.errors.clear();

        EXPECT_EQ (manager->checkFreeSpace (2004), juce::String (c.error).isEmpty());
        EXPECT_EQ (recorder.errors.joinIntoString ("|"), c.error);
    }

    // The queue's own figures saturate as well: the sizes the confirmation shows, the batch's
    // bytes over one list and over several, and they come back down as files leave.
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    setFiles (1002, { { exa, 0 }, { exa, 0 } });
    setFiles (1003, { { exa, 0 } });
    // 1003 is made notInstalled so that it counts as missing: 2^62 + 2^62 from 1002 plus 2^62 from
    // 1003 saturates at the maximum.
    manager->getProduct (1003).state = Instance::notInstalled;
    EXPECT_EQ (manager->getMissingExpansions (1001).totalLength, most);

    const auto list = ProductManager::getFileList (manager->getProduct (1002));

    Access::joinBatch (*manager, 1002);

    for (auto& file : list->files)
        list->setBatch (file, 1);

    // Both of 1002's files are in batch 1, and 2^62 + 2^62 is held at the maximum rather than
    // wrapping negative.
    EXPECT_EQ (list->getBatchSums (1).bytesTotal, most);
    markInBatch (1003, 1);
    EXPECT_EQ (manager->getBatchBytesTotal(), most);

    // Taking one file out brings the list back down to exactly 2^62, so the kept sum is not stuck
    // at the saturated value. The manager's total of 1002 and 1003 is still 2^63, which saturates.
    list->setBatch (list->files.front(), 0);
    EXPECT_EQ (list->getBatchSums (1).bytesTotal, exa);
    EXPECT_EQ (manager->getBatchBytesTotal(), most);
    markInBatch (1003, 0);
    // With 1003's file out of the batch, only 1002's remaining 2^62 is left.
    EXPECT_EQ (manager->getBatchBytesTotal(), exa);
}

//==============================================================================
TEST_F (DownloadQueueTest, ClosingADownload)
{
    struct Case
    {
        // message is the only "flash:" broadcast expected, and is empty for a failure. batchMark
        // is the mark the file keeps afterwards: completed stays in batch 1, the others go back to
        // 0.
        ProductManager::DownloadEnd end;
        const char* message;
        int names;
        int batchMark;
    };

    const Case cases[] = {
        { ProductManager::DownloadEnd::completed, "flash:finished:1002", 1, 1 },
        { ProductManager::DownloadEnd::failed, "", 0, 0 },
        { ProductManager::DownloadEnd::cancelled, "flash:cancel:1002", 0, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        recorder.actions.clear();
        setList (1002, 1000);
        markInBatch (1002, 1);

        {
            const juce::ScopedLock sl (Access::queueLock (*manager));
            // Two entries for one product: a verification (1) and the download (0). Closing the
            // download must take out only the second.
            Access::downloadQueue (*manager).add ({ &manager->getProduct (1002), 1 });
            Access::downloadQueue (*manager).add ({ &manager->getProduct (1002), 0 });
        }

        manager->getProduct (1002).action = Instance::downloading;
        // The fourth argument here is false. The stopped-job test later passes true for an end
        // that comes with removal.
        manager->finishDownload (1002, 0, c.end, false);
        // The broadcasts are posted to the message thread, so the test pumps before checking them.
        pumpMessagesFor (20);

        EXPECT_EQ (queuedIds(), (std::vector<int> { 1002 })) << "the verification entry stays";
        EXPECT_EQ (manager->getProduct (1002).action.load(), Instance::idle);
        // The first-run check the catalogue set off may speak meanwhile: only the download's own
        // words count here.
        juce::StringArray flashes;

        for (auto& action : recorder.actions)
            if (action.startsWith ("flash:"))
                flashes.add (action);

        EXPECT_EQ (flashes.joinIntoString (","), c.message);
        EXPECT_EQ (ProductManager::getFileList (manager->getProduct (1002))->files.front().getBatch(), c.batchMark);

        // The remaining verification entry is cleared under the lock, so the next case starts from
        // an empty queue.
        const juce::ScopedLock sl (Access::queueLock (*manager));
        Access::downloadQueue (*manager).clear();
    }
}

// The batch ends once no download is left, verification entries or not; failed and cancelled
// downloads leave no name.
TEST_F (DownloadQueueTest, TheBatchEndsWhenTheLastDownloadLeaves)
{
    // Desktop notifications are turned off here, so closing the batch shows nothing on the
    // desktop.
    manager->setNotifications (false);

    {
        const juce::ScopedLock sl (Access::queueLock (*manager));
        Access::downloadQueue (*manager).add ({ &manager->getProduct (1002), 0 });
        Access::downloadQueue (*manager).add ({ &manager->getProduct (1003), 0 });
        // 2001 is a verification entry. It stays in the queue, yet it does not keep the batch
        // open.
        Access::downloadQueue (*manager).add ({ &manager->getProduct (2001), 1 });
    }

    manager->finishDownload (1002, 0, ProductManager::DownloadEnd::completed, false);
    pumpMessagesFor (20);
    markInBatch (1002, 1);
    // 1003's download is still queued, so the current batch is still batch 1, and the file just
    // marked 1 is counted.
    EXPECT_EQ (manager->getBatchFileCount(), 1) << "batch 1 is still open";

    manager->finishDownload (1003, 0, ProductManager::DownloadEnd::failed, false);
    pumpMessagesFor (20);

    EXPECT_EQ (queuedIds(), (std::vector<int> { 2001 }));
    // With no download entry left, the batch closes. The count now looks at batch 2, where no file
    // is marked.
    EXPECT_EQ (manager->getBatchFileCount(), 0) << "batch 2 has begun";
}

TEST_F (DownloadQueueTest, NotificationTexts)
{
    struct Case
    {
        juce::StringArray names;
        const char* text;
    };

    // Two names are given in full. From three on, the first two are named and the rest counted,
    // with "other" for exactly one and "others" for more. No names give an empty text.
    const Case cases[] = {
        { {}, "" },
        { { "Mirava" }, "Mirava has completed downloading." },
        { { "Mirava", "Dusk" }, "Mirava and Dusk have completed downloading." },
        { { "Mirava", "Dusk", "Tide" }, "Mirava, Dusk and 1 other have completed downloading." },
        { { "A", "B", "C", "D", "E" }, "A, B and 3 others have completed downloading." },
    };

    for (auto& c : cases)
        EXPECT_EQ (ProductManager::getDownloadsCompleteText (c.names), c.text);
}

//==============================================================================
TEST_F (DownloadQueueTest, CancellingTakesWaitingJobsOutAtOnce)
{
    PoolBlocker blocker;
    Access::downloadPool (*manager).addJob (&blocker, false);

    manager->queueDownload (1002, false);
    manager->queueDownload (2004, false);
    // Three jobs: the blocker, 1002 and 2004.
    EXPECT_EQ (Access::downloadPool (*manager).getNumJobs(), 3);

    // The waiting job leaves the pool at once rather than when the blocker lets it run.
    manager->cancelDownload (1002, true);
    EXPECT_EQ (Access::downloadPool (*manager).getNumJobs(), 2);

    pumpMessagesUntil ([this] { return recorder.actions.contains ("flash:cancel:1002"); }, 2000);
    EXPECT_TRUE (recorder.actions.contains ("flash:cancel:1002"));
    EXPECT_EQ (queuedIds(), (std::vector<int> { 2004 }));

    manager->cancelAllDownloads (false);
    EXPECT_TRUE (queuedIds().empty());
    // The listeners hear the empty queue size straight away, while the cancel broadcast still has
    // to come through the message thread.
    EXPECT_EQ (recorder.sizes.getLast(), 0);
    pumpMessagesUntil ([this] { return recorder.actions.contains ("flash:cancel:2004"); }, 2000);
    EXPECT_TRUE (recorder.actions.contains ("flash:cancel:2004"));

    blocker.release = true;
    Access::downloadPool (*manager).removeAllJobs (true, -1);

    // An unknown id is only logged.
    manager->cancelDownload (4242, false);
}

// A job stopped with all others ends later, on the message thread; by then the product may be
// queued again. Its end takes out only its own entry: the newer download keeps its entry, its
// action and its batch, and no clean-up of the stopped job removes the product.
TEST_F (DownloadQueueTest, AStoppedJobsEndLeavesANewerDownloadAlone)
{
    // Mirava's library folder exists on disk before the first-run check begins.
    ASSERT_TRUE (home.getHome().getChildFile ("Mirava").createDirectory().wasOk());

    // The first-run check that the catalogue set off ends first: it verifies the products.
    pumpMessagesUntil ([this]
                       { return Access::generalPool (*manager).getNumJobs() == 0 && manager->getPendingChecks() == 0; },
                       5000);

    // Both pools are held. Downloads then stay queued, and any DeleteProductJob a stopped
    // download's clean-up adds would stay waiting in the general pool, where the check below can
    // find it.
    PoolBlocker downloads, general;
    Access::downloadPool (*manager).addJob (&downloads, false);
    Access::generalPool (*manager).addJob (&general, false);

    // The product is the only entry and is queued, its first file is still in batch 1, and no
    // deletion or cancel broadcast is left from the stopped job.
    const auto expectQueuedAgain = [this] (int id)
    {
        EXPECT_EQ (queuedIds(), (std::vector<int> { id }));
        EXPECT_EQ (manager->getProduct (id).action.load(), Instance::queued);
        EXPECT_EQ (ProductManager::getFileList (manager->getProduct (id))->files.front().getBatch(), 1);
        EXPECT_FALSE (Access::generalPool (*manager).getNamesOfAllJobs (false).contains ("DeleteProductJob"));
        EXPECT_FALSE (recorder.actions.contains ("flash:cancel:" + juce::String (id)));
    };

    // A download, stopped before it ran; and one whose end, with removal, arrives late.
    manager->queueDownload (1002, false);
    // The waiting job is stopped and queued again before its end is handled. The pump then
    // delivers that end, which must not touch the new entry.
    manager->cancelAllDownloads (true);
    manager->queueDownload (1002, false);
    pumpMessagesFor (20);
    expectQueuedAgain (1002);

    // An end for the old, cancelled job arriving late with removal set: the newer download keeps
    // its entry, action and batch mark.
    manager->finishDownload (1002, 0, ProductManager::DownloadEnd::cancelled, true);
    expectQueuedAgain (1002);

    // A verification shown in the queue.
    manager->cancelAllDownloads (false);
    pumpMessagesFor (20);
    // The verification shows up in the queue as an entry for 1003, which the next
    // cancelAllDownloads takes out before 1003 is queued for download.
    manager->verifyProduct (1003, true, false);
    EXPECT_EQ (queuedIds(), (std::vector<int> { 1003 }));
    manager->cancelAllDownloads (false);
    manager->queueDownload (1003, false);
    pumpMessagesFor (20);
    expectQueuedAgain (1003);

    // Both blockers are released before the pools are emptied, since removeAllJobs waits with no
    // time limit.
    general.release = true;
    downloads.release = true;
    Access::generalPool (*manager).removeAllJobs (true, -1);
    Access::downloadPool (*manager).removeAllJobs (true, -1);
}

TEST_F (DownloadQueueTest, ProgressOfADownload)
{
    auto& product = manager->getProduct (1002);
    auto list = ProductManager::getFileList (product);
    auto& file = list->files.front();

    // 500 of 1000 bytes gives a completion of 0.5. No file is whole yet, so the file completion, 0
    // of 1, stays 0.
    list->setDownloadedBytes (file, 500);
    manager->updateDownloadProgress (product);
    EXPECT_DOUBLE_EQ (product.completion.load(), 0.5);
    EXPECT_DOUBLE_EQ (product.fileCompletion.load(), 0.0);

    // Within 50 ms of the last notice a small step is not announced.
    list->setDownloadedBytes (file, 600);
    // The byte count follows at once, while the announced completion keeps the last value of 0.5.
    manager->updateDownloadProgress (product);
    EXPECT_DOUBLE_EQ (product.completion.load(), 0.5);
    EXPECT_EQ (product.downloadedBytes.load(), 600);

    list->setDownloadedBytes (file, 1000);
    // Reaching all 1000 bytes is expected to show at once, with both completions at 1, even right
    // after the previous step.
    manager->updateDownloadProgress (product);
    EXPECT_DOUBLE_EQ (product.completion.load(), 1.0);
    EXPECT_DOUBLE_EQ (product.fileCompletion.load(), 1.0);

    // A list of zero bytes is complete at once.
    setList (2004, 0);
    // With 0 bytes in the list the completion is 1 rather than a division by zero.
    manager->updateDownloadProgress (manager->getProduct (2004));
    EXPECT_DOUBLE_EQ (manager->getProduct (2004).completion.load(), 1.0);
}

// The running sums of a list against a walk over its files, after every change: before the
// first reading (the sums then start from the fields), then as received bytes and batch marks
// move, including files leaving a batch and coming back whole.
TEST_F (DownloadQueueTest, ProgressSumsFollowEveryChange)
{
    // Three files of 100, 0 and 50 bytes. The empty one counts as whole from the start, because 0
    // received equals its size of 0.
    auto list = std::make_shared<product::FileList>();
    list->files.emplace_back ("$mirava$/a", 100, 0, 0);
    list->files.emplace_back ("$mirava$/b", 0, 0, 0);
    list->files.emplace_back ("$mirava$/c", 50, 0, 0);

    // The reference sums, taken by a plain walk: no batch means every file, which getDownloadSums
    // must match, and a batch means only files with that mark. A file counts as done only when its
    // received bytes equal its size, so 60 of 50 is not done.
    const auto walk = [&] (std::optional<int> batch)
    {
        product::FileList::Sums sums;

        for (auto& file : list->files)
        {
            if (batch.has_value() && file.getBatch() != *batch)
                continue;

            sums.bytesTotal += file.size;
            sums.bytesDone += file.getDownloadedBytes();
            ++sums.files;
            sums.filesDone += file.getDownloadedBytes() == file.size ? 1 : 0;
        }

        return sums;
    };

    const auto expectSums = [&] (const char* step)
    {
        SCOPED_TRACE (step);

        for (auto batch : { std::optional<int>(), std::optional<int> (1), std::optional<int> (2) })
        {
            const auto expected = walk (batch);
            const auto actual = batch.has_value() ? list->getBatchSums (*batch) : list->getDownloadSums();
            EXPECT_EQ (actual.bytesTotal, expected.bytesTotal);
            EXPECT_EQ (actual.bytesDone, expected.bytesDone);
            EXPECT_EQ (actual.files, expected.files);
            EXPECT_EQ (actual.filesDone, expected.filesDone);
        }
    };

    auto& a = list->files[0];
    auto& b = list->files[1];
    auto& c = list->files[2];

    // The changes come before any sums are read, so the first reading has to build the sums from
    // the files' fields.
    list->setBatch (a, 1);
    list->setDownloadedBytes (a, 40);
    expectSums ("changed before the first reading");

    const struct
    {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        { "more bytes", [&]
          { list->setDownloadedBytes (a, 90); } },
        { "whole", [&]
          { list->setDownloadedBytes (a, 100); } },
        { "a retry falls back to 0", [&]
          { list->setDownloadedBytes (a, 0); } },
        { "an empty file joins", [&]
          { list->setBatch (b, 1); } },
        { "another batch", [&]
          { list->setBatch (c, 2); list->setDownloadedBytes (c, 50); } },
        { "past the size", [&]
          { list->setDownloadedBytes (c, 60); } },
        { "cancelled", [&]
          { for (auto& file : list->files) list->setBatch (file, 0); } },
        { "queued again", [&]
          { list->setBatch (c, 2); list->setDownloadedBytes (c, 50); } },
    };

    // Each change is followed by a comparison over all files, batch 1 and batch 2. A slip in how
    // the running sums go up or down shows at the step that caused it.
    for (auto& s : steps)
    {
        s.change();
        expectSums (s.step);
    }
}

// The queue's batch figures are kept as the products' own lists change, not walked: after every
// change they equal a walk over each product's current list. A list that stops being a
// product's own (replaced by a newer one, or its products cleared) no longer counts, even while
// a job that still holds it changes it.
TEST_F (DownloadQueueTest, BatchFiguresFollowEachProductsOwnList)
{
    // joinBatch returns the current batch number, which every mark below and the walk use.
    const auto batch = Access::joinBatch (*manager, 1002);

    const auto walk = [&]
    {
        ProductManager::BatchSums sums;

        for (const auto id : manager->getProductIds())
        {
            const auto listSums = ProductManager::getFileList (manager->getProduct (id))->getBatchSums (batch);
            sums.bytesTotal += listSums.bytesTotal;
            sums.bytesDone += listSums.bytesDone;
            sums.files += listSums.files;
            sums.filesDone += listSums.filesDone;
        }

        return sums;
    };

    // Builds a list that belongs to no product yet, with the given sizes and nothing received.
    const auto makeList = [] (std::vector<juce::int64> sizes)
    {
        auto list = std::make_shared<product::FileList>();

        for (auto size : sizes)
            list->files.emplace_back ("$mirava$/file" + std::to_string (list->files.size()), size, 0, 0);

        return list;
    };

    setFiles (1002, { { 1000, 0 }, { 3000, 0 } });
    setFiles (1003, { { 500, 0 } });
    const auto first = ProductManager::getFileList (manager->getProduct (1002));
    std::shared_ptr<const product::FileList> held; // a list a job still holds

    const struct
    {
        const char* step;
        std::function<void()> change;
        ProductManager::BatchSums expected;
    } steps[] = {
        { "nothing marked", [] {}, { 0, 0, 0, 0 } },
        { "two products' files marked", [&]
          {
        for (auto& file : first->files)
            first->setBatch (file, batch);

        // 1002's two files (1000 and 3000) and 1003's one (500) give 4500 bytes in 3 files.
        markInBatch (1003, batch);
         },
          { 4500, 0, 3, 0 } },
        { "bytes received, one file whole", [&]
          {
        // 1000 + 200 = 1200 bytes done. Only the 1000-byte file is whole.
        first->setDownloadedBytes (first->files[0], 1000);
        first->setDownloadedBytes (first->files[1], 200);
         },
          { 4500, 1200, 3, 1 } },
      { "another batch's mark", [&]
        { markInBatch (1003, batch + 1); },
        { 4000, 1200, 2, 1 } },
      { "the list replaced by one marked before it is the product's", [&]
        {
        // The new list is marked while it is still nobody's. When it becomes 1002's, its 700 bytes
        // must count and the old 4000 must drop out.
        auto list = makeList ({ 700 });
        list->setBatch (list->files[0], batch);
        // The old list is kept alive, as a job would keep it, to show later that its changes no
        // longer reach the figures.
        held = first;
        Access::setFileList (*manager, 1002, list);
       },
        { 700, 0, 1, 0 } },
        { "the replaced list changed by the job that holds it", [&]
          {
        held->setDownloadedBytes (held->files[1], 3000);
        held->setBatch (held->files[0], 0);
         },
          { 700, 0, 1, 0 } },
        { "the products cleared", [&]
          {
        // Keeps 1002's current 700-byte list alive across the clear, to show in the last step that
        // changes to it no longer count.
        held = ProductManager::getFileList (manager->getProduct (1002));
        manager->clearProducts();
         },
          { 0, 0, 0, 0 } },
        { "a cleared product's list changed by the job that holds it", [&]
          { held->setDownloadedBytes (held->files[0], 700); },
          { 0, 0, 0, 0 } },
        };

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.step);
        s.change();

        const auto sums = manager->getBatchSums();
        const auto walked = walk();

        // The kept figures must match both the expected numbers of the step and the walk over the
        // current lists.
        for (const auto& [kept, expected] : { std::pair (sums, s.expected), std::pair (sums, walked) })
        {
            EXPECT_EQ (kept.bytesTotal, expected.bytesTotal);
            EXPECT_EQ (kept.bytesDone, expected.bytesDone);
            EXPECT_EQ (kept.files, expected.files);
            EXPECT_EQ (kept.filesDone, expected.filesDone);
        }
    }
}

TEST_F (DownloadQueueTest, UninstallRequests)
{
    // An idle, not installed product is accepted.
    EXPECT_TRUE (manager->queueDelete (1002));

    manager->getProduct (1002).action = Instance::downloading;
    // A product that is downloading is refused.
    EXPECT_FALSE (manager->queueDelete (1002));

    for (auto state : { Instance::unknown, Instance::notAvailable })
    {
        manager->getProduct (2004).state = state;
        EXPECT_FALSE (manager->queueDelete (2004));
    }
}

TEST (InstallerPath, Names)
{
    // Each pair gives a path and whether it counts as an installer. Only names that start with the
    // exact, lowercase "$tmp$" and end in ".exe", in any letter case, count.
    const std::pair<const char*, bool> names[] = {
        { "$tmp$/Mirava Setup.EXE", true },
        { "$tmp$/setup.ExE", true },
        { "$tmp$.exe", true },
        { "$tmp$/Ünïcode Setup.exe", true },
        { "$TMP$/setup.exe", false },
        { "$mirava$/setup.exe", false },
        { "$tmp$/setup.exe.txt", false },
        { "$tmp$/setup.ex", false },
        { "$tmp$/setupé.exé", false },
        { "$tmp", false },
    };

    // The list's own spelling and the framework's reach the same answer.
    for (auto [name, installer] : names)
    {
        // The std::string_view and juce::String overloads must agree on every name, including the
        // non-ASCII ones.
        EXPECT_EQ (isInstallerPath (std::string_view (name)), installer) << name;
        EXPECT_EQ (isInstallerPath (juce::String::fromUTF8 (name)), installer) << name;
    }
}
