// The pending checks, the first runs and automatic updates that follow a catalogue, and the
// small jobs of the work pools.

#include "ProductJobsFixture.h"

#include "Metadata.h"
#include "jobs/GuardedJob.h"
#include "jobs/UpdateFileListJob.h"
#include "jobs/VerifyContentFolderJob.h"
#include <BlockingJob.h>

#include <thread>

using namespace halvane::test;
using product::Instance;

namespace
{
// Four Mirava products, one of them in development, and Brennet's main product.
const char* const poolsCatalogue = R"({
  "families": ["MIRAVA", "BRENNET"],
  "familyNames": { "MIRAVA": "Mirava", "BRENNET": "Brennet" },
  "categories": { "MIRAVA": ["exp"], "BRENNET": ["main"] },
  "data": {
    "MIRAVA": { "exp": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Expansion 10" },
                         { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Expansion_2" },
                         { "PRODUCT_ID": 1003, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "expansion 3" },
                         { "PRODUCT_ID": 1004, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Beta", "STATUS": "IN DEVELOPMENT" } ] },
    "BRENNET": { "main": [ { "PRODUCT_ID": 2001, "FAMILY": "BRENNET", "CATEGORY": "main", "DISPLAY_NAME": "Brennet" } ] }
  }
})";

// Every Mirava product was outdated when the last run ended.
const char* const outdatedStates = R"([{"id":1001,"status":4,"completion":0.5},{"id":1002,"status":4,"completion":0.5},
                                       {"id":1003,"status":4,"completion":0.5},{"id":1004,"status":4,"completion":0.5}])";
} // namespace

class WorkPoolsTest : public ProductJobsFixture
{
protected:
    /** Loads the catalogue of outdated products while a job holds the general pool: the first
        runs of both families wait behind it until release is signalled. */
    void makeManagerWithFirstRunsWaiting()
    {
        writeSavedStates (outdatedStates);
        makeManager (
            poolsCatalogue,
            [this] (ProductManager& m)
            { blockGeneralPool (m); },
            false);

        ASSERT_EQ (manager->getPendingChecks(), 2);
        ASSERT_EQ (Access::generalPool (*manager).getNumJobs(), 3);
    }

    /** Gives every Mirava product (or those named) a list whose one file lies on disk with the
        wrong size, so that the first run finds them outdated. Call while the first runs wait. */
    void giveOutdatedContent (std::initializer_list<int> ids = { 1001, 1002, 1003, 1004 })
    {
        for (int id : ids)
        {
            const auto name = "$app$/outdated/" + juce::String (id) + ".bin";
            auto list = std::make_shared<product::FileList>();
            list->files.emplace_back (name.toStdString(), 10, 0, 0);
            list->totalLength = 10;
            Access::setFileList (*manager, id, std::move (list));

            const juce::File onDisk (manager->expandPath (name));
            ASSERT_TRUE (onDisk.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (onDisk.replaceWithText ("short"));
        }
    }

    void blockGeneralPool (ProductManager& m) { Access::generalPool (m).addJob (std::make_unique<BlockingJob> (release).release(), true); }

    int autoUpdateLines (const LogWatch& log) const { return log.linesStartingWith ("Auto updating: ").size(); }

    /** Waits until the hold runs on the general pool, then delivers what was posted before it
        ran: the call of a trigger queued ahead of it. */
    void deliverOnceHeld (juce::ThreadPoolJob* hold)
    {
        for (int i = 0; i < 2000 && ! Access::generalPool (*manager).isJobRunning (hold); ++i)
            juce::Thread::sleep (5);

        ASSERT_TRUE (Access::generalPool (*manager).isJobRunning (hold));
        deliverPostedMessages();
    }

    juce::WaitableEvent release;
};

//==============================================================================
TEST_F (WorkPoolsTest, ACatalogueLoadRunsTheFirstRunsThenUpdatesTheOutdatedProductsInNameOrder)
{
    LogWatch log;
    makeManagerWithFirstRunsWaiting();
    giveOutdatedContent();
    release.signal();
    settle();

    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
    EXPECT_TRUE (manager->isDeepVerified ("Brennet"));
    EXPECT_EQ (manager->getPendingChecks(), 0);

    // Natural order, case ignored, the no-break space read as a blank; nothing in development.
    EXPECT_EQ (queueEntries(), "1002:0 1003:0 1001:0");

    // The log lines follow the registry's own order.
    juce::StringArray expected;

    for (auto& [id, product] : Access::products (*manager))
        if (id != 1004 && product.state.load() == Instance::outdated)
            expected.add ("Auto updating: " + product.info.DISPLAY_NAME);

    EXPECT_EQ (log.linesStartingWith ("Auto updating: ").joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // A later load, with every family verified, triggers the updates once more, without a first run.
    Access::downloadQueue (*manager).clear();
    Access::handleCatalogueReply (*manager, replyWith ("{}"));
    settle();
    EXPECT_EQ (autoUpdateLines (log), 6);
}

TEST_F (WorkPoolsTest, WithAutoUpdateOffNothingIsQueued)
{
    writeSavedStates (outdatedStates);
    LogWatch log;
    makeManager (poolsCatalogue, [] (ProductManager& m)
                 { m.setAutoUpdate (false); });

    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
    EXPECT_EQ (autoUpdateLines (log), 0);
    EXPECT_EQ (manager->getQueueSize(), 0);
}

TEST_F (WorkPoolsTest, PendingChecksHoldTheUpdatesBackAndNeverGoBelowZero)
{
    makeManager (poolsCatalogue);
    manager->getProduct (1001).state = Instance::outdated;
    LogWatch log;

    manager->addPendingCheck();
    manager->addPendingCheck();
    manager->releasePendingCheck();
    settle (false);
    EXPECT_EQ (manager->getPendingChecks(), 1);
    EXPECT_EQ (autoUpdateLines (log), 0);

    // The last release comes from a worker: the follow-up waits for the message thread.
    std::thread ([this]
                 { manager->releasePendingCheck(); })
        .join();
    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_EQ (Access::generalPool (*manager).getNumJobs(), 0);
    EXPECT_FALSE (Access::autoUpdateTriggerQueued (*manager));

    settle();
    EXPECT_EQ (autoUpdateLines (log), 1);

    // Releases with nothing pending change nothing and start nothing.
    manager->releasePendingCheck();
    manager->releasePendingCheck();
    settle();
    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_EQ (autoUpdateLines (log), 1);

    manager->addPendingCheck();
    EXPECT_EQ (manager->getPendingChecks(), 1);
    manager->releasePendingCheck();
    settle();
    EXPECT_EQ (autoUpdateLines (log), 2);
}

// First-run jobs removed before they ran (the registry is cleared for a new catalogue) still
// release their checks: the next catalogue's first runs and updates go ahead.
TEST_F (WorkPoolsTest, FirstRunJobsRemovedBeforeTheyRunReleaseTheirChecks)
{
    LogWatch log;
    makeManagerWithFirstRunsWaiting();

    manager->clearProducts();
    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_FALSE (manager->isDeepVerified ("Mirava"));

    // The next catalogue's first runs are counted afresh and go ahead.
    blockGeneralPool (*manager);
    Access::handleCatalogueReply (*manager, replyWith (poolsCatalogue));
    EXPECT_EQ (manager->getPendingChecks(), 2);
    giveOutdatedContent();
    release.signal();
    settle();

    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
    EXPECT_TRUE (manager->isDeepVerified ("Brennet"));
    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_EQ (autoUpdateLines (log), 3);
}

// The start is asked for again by the screens on "firstrun:end" and by every last release;
// whichever comes first, nothing is queued twice.
TEST_F (WorkPoolsTest, RepeatedStartsQueueNothingTwice)
{
    LogWatch log;
    makeManagerWithFirstRunsWaiting();

    // While the first runs wait, a further start adds nothing.
    manager->startFirstRunOrAutoUpdates();
    EXPECT_EQ (manager->getPendingChecks(), 2);
    EXPECT_EQ (Access::generalPool (*manager).getNumJobs(), 3);

    // The first runs end; before the last release's follow-up reaches the message thread, the
    // screens ask for the start themselves.
    giveOutdatedContent();
    release.signal();

    for (int i = 0; i < 2000 && (Access::generalPool (*manager).getNumJobs() > 0 || manager->getPendingChecks() > 0); ++i)
        juce::Thread::sleep (5);

    EXPECT_EQ (manager->getPendingChecks(), 0);
    manager->startFirstRunOrAutoUpdates();
    manager->startFirstRunOrAutoUpdates();
    settle();

    EXPECT_EQ (autoUpdateLines (log), 3);
    EXPECT_EQ (queueEntries(), "1002:0 1003:0 1001:0");
}

// A check that finds a product outdated leads to its update whatever the order in which it and
// the trigger of the automatic updates end: the trigger looks at the drives on the general pool
// and stays on its way meanwhile, so the start that the check's release asks for finds it there.
// The updates read the states only after that check's verification, and announce each product
// once.
TEST_F (WorkPoolsTest, ACheckEndingWhileTheTriggerIsOnItsWayLeadsToTheUpdate)
{
    enum class CheckEnds
    {
        whileTheTriggerWaits,  // behind other work on the general pool
        beforeTheTriggersCall, // the trigger has run; its call waits for the message thread
        afterTheTriggersCall
    };

    struct Case
    {
        const char* what;
        CheckEnds when;
        bool alreadyOutdated; // the state remembered said so before the check
    };

    const Case cases[] = {
        { "while the trigger waits on the pool", CheckEnds::whileTheTriggerWaits, false },
        { "while the trigger waits, the state already outdated", CheckEnds::whileTheTriggerWaits, true },
        { "while the trigger's call is on its way", CheckEnds::beforeTheTriggersCall, false },
        { "while the trigger's call is on its way, the state already outdated", CheckEnds::beforeTheTriggersCall, true },
        { "after the trigger's call", CheckEnds::afterTheTriggersCall, false },
    };

    constexpr int checked = 1001;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager.reset();
        pumpMessagesFor (20);
        writeSavedStates ("[]");
        makeManager (poolsCatalogue);
        ASSERT_EQ (manager->getQueueSize(), 0);
        ASSERT_TRUE (manager->isDeepVerified ("Mirava"));

        LogWatch log;
        manager->getProduct (checked).state = c.alreadyOutdated ? Instance::outdated : Instance::installed;

        // A catalogue is applied: its trigger is queued before its details documents are asked for.
        blockGeneralPool (*manager);
        manager->startFirstRunOrAutoUpdates();
        ASSERT_TRUE (Access::autoUpdateTriggerQueued (*manager));
        manager->addPendingCheck();

        if (c.when != CheckEnds::whileTheTriggerWaits)
        {
            release.signal();

            for (int i = 0; i < 2000 && Access::generalPool (*manager).getNumJobs() > 0; ++i)
                juce::Thread::sleep (5);

            ASSERT_EQ (Access::generalPool (*manager).getNumJobs(), 0);
        }

        if (c.when == CheckEnds::afterTheTriggersCall)
            settle (false);

        // The document arrives: its product's list is in place, its verification queued (held
        // until the trigger's call has run, as a long one would be), and its check released by
        // the request's thread.
        juce::WaitableEvent verificationGoes;
        auto* verificationHold = new BlockingJob (verificationGoes);
        Access::generalPool (*manager).addJob (verificationHold, true);
        giveOutdatedContent ({ checked });
        manager->verifyProduct (checked, false, false);
        std::thread ([this]
                     { manager->releasePendingCheck(); })
            .join();

        // The trigger has run once the hold does; a call posted after that runs after its call.
        release.signal();
        deliverOnceHeld (verificationHold);
        ASSERT_FALSE (HasFatalFailure());

        verificationGoes.signal();
        settle();

        EXPECT_EQ (manager->getProduct (checked).state.load(), Instance::outdated);
        EXPECT_EQ (queueEntries(), juce::String (checked) + ":0");
        EXPECT_EQ (log.linesStartingWith ("Auto updating: ").joinIntoString ("\n"), "Auto updating: " + manager->getProduct (checked).info.DISPLAY_NAME);
        release.reset();
    }
}

// A start whose details document is cached: no check is pending when the catalogue queues the
// trigger of the automatic updates, and the window then loads the cached list and queues the
// check behind it. The updates still read the state that check finds, whatever was remembered.
TEST_F (WorkPoolsTest, AtAStartWithCachedDocumentsTheUpdatesFollowTheChecksOfThatStart)
{
    constexpr int checked = 1001;

    const auto catalogue = R"({
      "families": ["MIRAVA"], "familyNames": { "MIRAVA": "Mirava" }, "categories": { "MIRAVA": ["exp"] },
      "data": { "MIRAVA": { "exp": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Dusk",
                                       "LAST_MODIFICATION": "2026-10-01 09:30:00" } ] } }
    })";

    // Its one file lies on disk with the wrong size.
    const auto document = R"({"files":[{"NAME":"$app$/outdated/1001.bin","SIZE":10,"CRC32C":0}],"total_length":10,)"
                          R"("urls":{},"last_modification":"2026-10-01 09:30:00"})";

    const struct
    {
        const char* what;
        Instance::ProdState remembered;
    } cases[] = {
        { "remembered as installed", Instance::installed },
        { "remembered as unknown", Instance::unknown },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager.reset();
        pumpMessagesFor (20);

        // An earlier run has verified the family and cached the document.
        makeManager (catalogue);
        ASSERT_TRUE (manager->isDeepVerified ("Mirava"));
        const auto cacheFile = manager->getFileListCacheFile (checked);
        ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (cacheFile.replaceWithText (document));
        const juce::File onDisk (manager->expandPath ("$app$/outdated/1001.bin"));
        ASSERT_TRUE (onDisk.getParentDirectory().createDirectory());
        ASSERT_TRUE (onDisk.replaceWithText ("short"));
        manager.reset();
        pumpMessagesFor (20);
        writeSavedStates ("[{\"id\":1001,\"status\":" + juce::String ((int) c.remembered) + ",\"completion\":1.0}]");

        LogWatch log;
        makeManager (catalogue, {}, false);
        ASSERT_EQ (manager->getProduct (checked).state.load(), c.remembered);
        ASSERT_EQ (manager->getPendingChecks(), 0);
        ASSERT_TRUE (Access::autoUpdateTriggerQueued (*manager));

        // As the window does after the catalogue: the cached list and its check are queued, here
        // behind a hold that lets the trigger's call reach the message thread first.
        juce::WaitableEvent checkGoes;
        auto* checkHold = new BlockingJob (checkGoes);
        Access::generalPool (*manager).addJob (checkHold, true);
        Metadata metadata (*manager, login);
        metadata.requestAllProducts();

        deliverOnceHeld (checkHold);
        ASSERT_FALSE (HasFatalFailure());

        checkGoes.signal();
        settle();

        const auto name = manager->getProduct (checked).info.DISPLAY_NAME;
        EXPECT_EQ (manager->getProduct (checked).state.load(), Instance::outdated);
        EXPECT_EQ (queueEntries(), juce::String (checked) + ":0");
        EXPECT_EQ (log.linesStartingWith ("Auto updating: "), juce::StringArray ("Auto updating: " + name));
        EXPECT_TRUE (log.linesStartingWith (name + " was not checked").isEmpty());

        // The update is announced after the check's finding.
        const auto lines = log.linesStartingWith ("");
        const auto finding = lines.indexOf (log.linesStartingWith (name + ": Total length incorrect")[0]);
        EXPECT_GE (finding, 0);
        EXPECT_GT (lines.indexOf ("Auto updating: " + name), finding);
    }
}

// An uninstall the user asked for stands against every download the program queues on its own:
// the automatic updates, and the requirements and expansions that come along with another
// product. Only the user's own download of the product takes it back. It stands from the click
// until its end reaches the product, the moment between its last file and the state it posted
// included.
TEST_F (WorkPoolsTest, OnlyTheUsersOwnDownloadOfAProductTakesBackItsUninstall)
{
    // Mirava's main product, Dusk, and Tide, which requires Dusk.
    const char* const requirementsCatalogue = R"({
      "families": ["MIRAVA"],
      "familyNames": { "MIRAVA": "Mirava" },
      "categories": { "MIRAVA": ["main", "exp"] },
      "data": { "MIRAVA": {
        "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava" } ],
        "exp":  [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Dusk" },
                  { "PRODUCT_ID": 1003, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Tide", "HALVANE_REQUIREMENTS": [1002] } ] } }
    })";

    constexpr int mirava = 1001, dusk = 1002, tide = 1003;

    enum class Uninstall
    {
        waiting,    // behind other work on the general pool
        endedUnseen // its files are gone, the state it posted has not arrived yet
    };

    using Queue = std::function<void (ProductManager&)>;
    const Queue autoUpdate = [] (ProductManager& m)
    { m.autoUpdateProducts(); };
    const Queue downloadTide = [] (ProductManager& m)
    { m.queueDownload (tide, false); };
    const Queue downloadMiravaWithExpansions = [] (ProductManager& m)
    {
        EXPECT_EQ (m.getMissingExpansions (mirava).count, 0);
        m.queueDownload (mirava, true);
    };
    const Queue downloadDusk = [] (ProductManager& m)
    { m.queueDownload (dusk, false); };

    struct Case
    {
        const char* what;
        Instance::ProdState duskState, tideState;
        Uninstall uninstall;
        Queue queue;
        const char* queued; // the queue afterwards
        bool duskRemoved;
    };

    const Case cases[] = {
        { "automatic update of the product", Instance::outdated, Instance::installed, Uninstall::waiting, autoUpdate, "", true },
        { "automatic update, the uninstall's end on its way", Instance::outdated, Instance::installed, Uninstall::endedUnseen, autoUpdate, "", true },
        { "automatic update of a product requiring it", Instance::notInstalled, Instance::outdated, Uninstall::waiting, autoUpdate, "1003:0", true },
        { "the user's download of a product requiring it", Instance::notInstalled, Instance::notInstalled, Uninstall::waiting, downloadTide, "1003:0", true },
        { "the user's download of the main product with its expansions", Instance::notInstalled, Instance::installed, Uninstall::waiting, downloadMiravaWithExpansions, "1001:0", true },
        { "the user's own download of the product", Instance::outdated, Instance::installed, Uninstall::waiting, downloadDusk, "1002:0", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts afresh: nothing the last one saved is outdated.
        manager.reset();
        pumpMessagesFor (20);
        writeSavedStates ("[]");
        makeManager (requirementsCatalogue);

        const juce::String duskPath ("$mirava$/Dusk/dusk.bin");
        auto list = std::make_shared<product::FileList>();
        list->files.emplace_back (duskPath.toStdString(), 5, 0, 0);
        list->totalLength = 5;
        Access::setFileList (*manager, dusk, std::move (list));
        const juce::File duskFile (manager->expandPath (duskPath));
        ASSERT_TRUE (duskFile.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (duskFile.replaceWithText ("bytes"));

        manager->getProduct (mirava).state = Instance::notInstalled;
        manager->getProduct (dusk).state = c.duskState;
        manager->getProduct (tide).state = c.tideState;

        if (c.uninstall == Uninstall::waiting)
            blockGeneralPool (*manager);

        ASSERT_TRUE (manager->queueDelete (dusk));

        // The message thread is held meanwhile, as by a long catalogue: what the job posts waits.
        if (c.uninstall == Uninstall::endedUnseen)
        {
            for (int i = 0; i < 2000 && (Access::generalPool (*manager).getNumJobs() > 0 || duskFile.exists()); ++i)
                juce::Thread::sleep (5);

            ASSERT_FALSE (duskFile.exists());
            ASSERT_EQ (manager->getProduct (dusk).state.load(), c.duskState);
        }

        c.queue (*manager);
        EXPECT_EQ (queueEntries(), juce::String (c.queued));

        if (c.uninstall == Uninstall::waiting)
            release.signal();

        settle();

        EXPECT_EQ (queueEntries(), juce::String (c.queued));
        EXPECT_EQ (duskFile.exists(), ! c.duskRemoved);
        EXPECT_EQ (manager->getProduct (dusk).state.load(), c.duskRemoved ? Instance::notInstalled : c.duskState);
    }
}

//==============================================================================
TEST_F (WorkPoolsTest, ContentFolderCheckAfterTheElevatedAttempt)
{
    makeManager (poolsCatalogue);

    struct Recorder : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { messages.add (message); }
        juce::StringArray messages;
    } recorder;

    manager->addActionListener (&recorder);

    // What the user's rights cannot do goes to the manager's session, never the process-wide one.
    int launches = 0;
    ElevatedSession session (std::make_unique<RefusingLauncher> (launches), juce::File ("/nonexistent"));
    manager->system.elevatedSession = [&session]() -> ElevatedSession&
    { return session; };

    for (auto& [name, folder] : Access::placeholders (*manager))
        juce::File (folder).createDirectory();

    // A file where a parent folder should be defeats root too.
    const auto blocker = library.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    struct Case
    {
        const char* what;
        juce::File folder;
        bool inBatch;
        bool ok;
        int launches;
    };

    const Case cases[] = {
        { "made by the batch", library.getChildFile ("made"), true, true, 0 },
        { "still missing", library.getChildFile ("missing"), false, false, 0 },
        { "beyond the user's rights", blocker.getChildFile ("sub"), true, false, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        recorder.messages.clear();
        launches = 0;
        Access::placeholders (*manager)["$mirava$"] = c.folder.getFullPathName();

        auto operations = std::make_unique<ElevatedFileOperations>();

        if (c.inBatch)
            operations->addFolder (c.folder);

        LogWatch log;
        Access::generalPool (*manager).addJob (std::make_unique<ProductManager::VerifyContentFolderJob> (*manager, std::move (operations)).release(), true);
        settle();
        pumpMessagesUntil ([&recorder]
                           { return ! recorder.messages.isEmpty(); },
                           2000);

        EXPECT_EQ (log.count ("Requesting admin access to create content folders", Sorvan::LogLevel::warning), 1);
        EXPECT_EQ (recorder.messages, juce::StringArray (c.ok ? juce::String ("verifycontent:ok") : "verifycontent:fail: " + c.folder.getFullPathName()));
        EXPECT_EQ (launches, c.launches);
    }

    manager->removeActionListener (&recorder);
    manager.reset(); // before the session it was given
}

namespace
{
/** Lets an application object exist in this test binary: the framework accepts one only where
    it could create it itself. */
struct ApplicationFactory
{
    ApplicationFactory()
        : previous (juce::JUCEApplicationBase::createInstance)
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        { return nullptr; };
    }

    ~ApplicationFactory() { juce::JUCEApplicationBase::createInstance = previous; }

    juce::JUCEApplicationBase::CreateInstanceFunction previous;
};

/** Stands in for the application object and counts the quit requests it receives. */
class QuitCounter : private ApplicationFactory,
                    public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "test"; }
    const juce::String getApplicationVersion() override { return "0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { ++quitRequests; }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    int quitRequests = 0;
};
} // namespace

TEST_F (WorkPoolsTest, AQuitRequestWaitsForTheGeneralJobsQueuedBeforeIt)
{
    makeManager (poolsCatalogue);
    QuitCounter application;

    blockGeneralPool (*manager);
    manager->queueQuit();

    pumpMessagesFor (200);
    EXPECT_EQ (application.quitRequests, 0);

    release.signal();
    EXPECT_TRUE (pumpMessagesUntil ([&application]
                                    { return application.quitRequests > 0; },
                                    2000));
    pumpMessagesFor (100);
    EXPECT_EQ (application.quitRequests, 1);
}

TEST_F (WorkPoolsTest, ACachedFileListIsPublishedForAKnownProductOnly)
{
    makeManager (poolsCatalogue);
    const auto cache = home.getHome().getChildFile ("1001.json");
    ASSERT_TRUE (cache.replaceWithText (R"({"files":[{"NAME":"$mirava$/a.bin","SIZE":3,"CRC32C":7}],"total_length":3})"));

    struct Case
    {
        const char* what;
        int productId;
        juce::File file;
        int files; // in the product's list afterwards
    };

    const Case cases[] = {
        { "a product the manager does not hold", 4242, cache, 0 },
        { "a cache file that cannot be read", 1001, home.getHome().getChildFile ("missing.json"), 0 },
        { "a readable cache file", 1001, cache, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LogWatch log;
        Access::generalPool (*manager).addJob (std::make_unique<ProductManager::UpdateFileListJob> (*manager, c.productId, c.file).release(), true);
        settle();

        const auto list = ProductManager::getFileList (manager->getProduct (1001));
        EXPECT_EQ ((int) list->files.size(), c.files);
        EXPECT_EQ (log.linesStartingWith ("Unknown product id").size(), 0);
    }

    EXPECT_EQ (ProductManager::getFileList (manager->getProduct (1001))->totalLength, 3);
}

TEST_F (WorkPoolsTest, AMarkerRunsBehindTheGeneralJobsQueuedBeforeItAndTheIdleQueryFollowsThePools)
{
    makeManager (poolsCatalogue);
    ASSERT_TRUE (Access::downloadPool (*manager).removeJob (&downloadHold, true, 5000));
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->arePoolsIdle(); },
                                    5000));

    blockGeneralPool (*manager);
    EXPECT_FALSE (manager->arePoolsIdle());

    int marks = 0;
    manager->queueAfterGeneralJobs ([&marks]
                                    { ++marks; });
    pumpMessagesFor (200);
    EXPECT_EQ (marks, 0);

    release.signal();
    EXPECT_TRUE (pumpMessagesUntil ([&marks]
                                    { return marks == 1; },
                                    2000));
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->arePoolsIdle(); },
                                    2000));

    // A marker that stopAll removes before it ran never calls.
    release.reset();
    blockGeneralPool (*manager);
    manager->queueAfterGeneralJobs ([&marks]
                                    { ++marks; });
    manager->stopAll();
    pumpMessagesFor (200);
    EXPECT_EQ (marks, 1);
    EXPECT_TRUE (manager->arePoolsIdle());
}

namespace
{
struct CatalogueNotices : public ProductManager::Listener
{
    void productsChanged() override { events.add ("products"); }
    void catalogueApplied() override { events.add ("catalogue"); }

    juce::StringArray events;
};
} // namespace

TEST_F (WorkPoolsTest, OnlyAnAppliedCatalogueIsAnnouncedAsOne)
{
    makeManager (poolsCatalogue);
    CatalogueNotices notices;
    manager->addListener (&notices);

    manager->clearProducts();
    EXPECT_EQ (notices.events, juce::StringArray ({ "products" }));

    notices.events.clear();
    Access::handleCatalogueReply (*manager, replyWith (poolsCatalogue, false));
    EXPECT_TRUE (notices.events.isEmpty());

    // An error page sent with success empties the page but is no catalogue.
    for (auto* body : { "<html>Service unavailable</html>", "", "[1, 2]", "{\"families\": [" })
    {
        LogWatch log;
        Access::handleCatalogueReply (*manager, replyWith (body));
        EXPECT_EQ (notices.events, juce::StringArray ({ "products" })) << body;
        EXPECT_EQ (log.count ("The product catalogue reply is not a JSON object", Sorvan::LogLevel::error), 1) << body;
        notices.events.clear();
        manager->clearProducts();
        notices.events.clear();
    }

    Access::handleCatalogueReply (*manager, replyWith (poolsCatalogue));
    EXPECT_EQ (notices.events, juce::StringArray ({ "products", "catalogue" }));

    manager->removeListener (&notices);
    settle();
}

// A job that throws (as a reservation for a negative size once did inside a download) ends
// alone: its failure runs, a line names it, and the pool goes on with the next job.
TEST (GuardedJob, AnExceptionEndsOnlyItsOwnJob)
{
    struct Throwing final : public GuardedJob
    {
        Throwing() : GuardedJob ("ThrowingJob") {}

        JobStatus run() override
        {
            std::vector<char> body;
            body.reserve ((size_t) (juce::int64) -5);
            return jobHasFinished;
        }

        void onException() override { failed = true; }

        std::atomic<bool> failed { false };
    };

    struct Next final : public GuardedJob
    {
        Next() : GuardedJob ("NextJob") {}

        JobStatus run() override
        {
            ran = true;
            return jobHasFinished;
        }

        std::atomic<bool> ran { false };
    };

    LogWatch log;
    Throwing throwing;
    Next next;

    {
        juce::ThreadPool pool (1);
        pool.addJob (&throwing, false);
        pool.addJob (&next, false);
        EXPECT_TRUE (pool.waitForJobToFinish (&next, 10000));
    }

    EXPECT_TRUE (throwing.failed.load());
    EXPECT_TRUE (next.ran.load());
    EXPECT_EQ (log.linesStartingWith ("Stopped an exception in ThrowingJob: ").size(), 1);
}

// A job deaf to being asked to stop is left running once its pool's bound has passed, with a
// line naming it; the manager then waits for it before it goes, so the job never reaches a
// member that is gone.
TEST_F (WorkPoolsTest, AJobOutlastingItsStopIsLeftRunningAndWaitedForAtTheEnd)
{
    makeManager (poolsCatalogue);

    struct DeafJob : public juce::ThreadPoolJob
    {
        DeafJob (ProductManager& m, juce::WaitableEvent& r, std::atomic<bool>& s, std::atomic<bool>& e)
            : juce::ThreadPoolJob ("DeafJob")
            , manager (m)
            , release (r)
            , started (s)
            , ended (e)
        {
        }

        JobStatus runJob() override
        {
            started = true;
            release.wait (-1);

            // Members that go before the pools do.
            if (manager.getLastKnownStates().count (1001) == 0)
                manager.sendStateUpdate (1001);

            ended = true;
            return jobHasFinished;
        }

        ProductManager& manager;
        juce::WaitableEvent& release;
        std::atomic<bool>& started;
        std::atomic<bool>& ended;
    };

    juce::WaitableEvent release;
    std::atomic<bool> started { false }, ended { false };
    Access::generalPool (*manager).addJob (new DeafJob (*manager, release, started, ended), true);
    ASSERT_TRUE (pumpMessagesUntil ([&started]
                                    { return started.load(); }));

    // Released only well after the manager's own stop has given up on it.
    LogWatch log;
    std::thread releaser ([&release]
                          {
                              juce::Thread::sleep (ProductManager::stopTimeoutMs + 500);
                              release.signal(); });
    manager.reset();
    releaser.join();

    EXPECT_TRUE (ended.load());
    EXPECT_EQ (log.linesStartingWith ("Stopping work: still running after 5000 ms, left to end: DeafJob").size(), 1);
    EXPECT_EQ (log.linesStartingWith ("Waiting for jobs left running: DeafJob").size(), 1);
}
