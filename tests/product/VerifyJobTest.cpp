// The verification job and its queueing: the install state decided from the files on disk, the
// follow-up downloads, the queue entry of a shown verification, and a verification that is
// stopped. Also the minimum Windows versions that products may ask for.

#include "ProductJobsFixture.h"

#include "Crc32c.h"
#include "WindowsVersion.h"
#include "jobs/VerifyJob.h"

#include <thread>

using namespace halvane::test;
using product::Instance;
using OS = juce::SystemStats;

//==============================================================================
TEST (WindowsVersion, MinimumVersionsAgainstTheRunningSystem)
{
    struct Case
    {
        OS::OperatingSystemType running;
        const char* text;
        const char* minimum;
        bool supported;
    };

    const Case cases[] = {
        { OS::Win2000, "5.0", "5.1", false },
        { OS::WinXP, "5.1", "5.1", true },
        { OS::WinXP, "5.1", "5.2", false },
        { OS::WinVista, "6", "6.1", false },
        { OS::Windows7, "7", "6.1", true },
        { OS::Windows8_0, "8.0", "8.1", false },
        { OS::Windows8_1, "8.1", "8.1", true },
        { OS::Windows10, "10", "11", false },
        { OS::Windows11, "11", "10", true },
        { OS::Windows11, "11", "", true },
        { OS::Linux, "12", "12", true },
        { OS::Linux, "12", "12.1", false },
        { OS::MacOSX, "12", "10.0.22000", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text) + " against " + c.minimum);
        EXPECT_EQ (getWindowsVersionText (c.running), c.text);
        EXPECT_EQ (isWindowsVersionSupported (c.minimum, c.running), c.supported);
    }
}

//==============================================================================
namespace
{
// Pads (1002) needs Mirava (1001), Keys (1003) and a product the account does not own (4242).
const char* const verifyCatalogue = R"({
  "families": ["MIRAVA"],
  "familyNames": { "MIRAVA": "Mirava" },
  "categories": { "MIRAVA": ["main", "exp"] },
  "data": { "MIRAVA": {
    "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava", "LAST_MODIFICATION": "stamp-1" } ],
    "exp":  [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Pads", "LAST_MODIFICATION": "stamp-2",
                "HALVANE_REQUIREMENTS": [1001, 1003, 4242] },
              { "PRODUCT_ID": 1003, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Keys", "LAST_MODIFICATION": "stamp-3" } ] } }
})";

constexpr int pads = 1002;

/** The content of listed file i: fileSize bytes that differ from file to file. */
juce::MemoryBlock contentOf (int i, int fileSize)
{
    juce::MemoryBlock block ((size_t) fileSize);

    for (int b = 0; b < fileSize; ++b)
        static_cast<char*> (block.getData())[b] = (char) ((i * 31 + b * 7) & 0xff);

    return block;
}

/** Records the actions a product is seen in and the queue sizes announced. */
struct Watcher : public ProductManager::Listener
{
    Watcher (ProductManager& m, int id)
        : manager (m)
        , productId (id)
    {
        manager.addListener (this);
    }
    ~Watcher() override { manager.removeListener (this); }

    void stateUpdated (int id) override
    {
        if (id == productId)
            actions.addIfNotAlreadyThere (manager.getProduct (id).action.load());
    }

    void queueSizeChanged (int size) override { sizes.add (size); }

    ProductManager& manager;
    const int productId;
    juce::Array<int> actions, sizes;
};
} // namespace

class VerifyJobTest : public ProductJobsFixture
{
protected:
    void SetUp() override
    {
        ProductJobsFixture::SetUp();
        makeManager (verifyCatalogue);
    }

    /** Lists fileCount files of fileSize bytes for Pads and writes the first onDisk of them. */
    void giveFiles (int fileCount, int onDisk, int fileSize = 1000)
    {
        auto list = std::make_shared<product::FileList>();

        for (int i = 0; i < fileCount; ++i)
        {
            const auto content = contentOf (i, fileSize);
            const auto name = "Pads/f" + juce::String (i) + ".bin";
            list->files.emplace_back (("$mirava$/" + name).toStdString(), fileSize, (juce::int64) crc32cOfBlock (content), 0);
            list->totalLength += fileSize;

            if (i < onDisk)
            {
                library.getChildFile (name).getParentDirectory().createDirectory();
                ASSERT_TRUE (library.getChildFile (name).replaceWithData (content.getData(), content.getSize()));
            }
        }

        Access::setFileList (*manager, pads, std::move (list));
    }

    void resetPads (int state, double completion, const std::string& verifiedAgainst)
    {
        auto& product = manager->getProduct (pads);
        product.state = state;
        product.completion = completion;
        product.verifiedAgainst = verifiedAgainst;
        product.action = Instance::idle;
    }

    /** Queues a verification of Pads and waits until it and its posted calls are done. */
    void verifyPads (bool showVerifying, bool queueFollowUps)
    {
        manager->verifyProduct (pads, showVerifying, queueFollowUps);
        settle();
    }
};

TEST_F (VerifyJobTest, OutcomesFromTheFilesOnDisk)
{
    struct Case
    {
        const char* what;
        int listed, onDisk;
        bool corrupt;    // the content of the second file is changed, its size kept
        bool extraEmpty; // a further listed file of size 0 is missing
        bool deep, autoUpdate;
        const char* minimumWindows;
        OS::OperatingSystemType running;
        int state;
        double completion;
        juce::StringArray lines; // the job's own log lines
        const char* queued;
        const char* verifiedAgainst;
    };

    const Case cases[] = {
        { "all missing", 4, 0, false, false, false, true, "", OS::Windows10, Instance::notInstalled, 0.0, {}, "1001:0", "stamp-2" },
        { "one of four present", 4, 1, false, false, false, true, "", OS::Windows10, Instance::outdated, 0.25, { "Pads: Total length incorrect: 1000 vs 4000" }, "1001:0 1002:0", "stamp-2" },
        { "all present", 4, 4, false, false, false, true, "", OS::Windows10, Instance::installed, 1.0, {}, "1001:0", "stamp-2" },
        { "all present, deep", 4, 4, false, false, true, true, "", OS::Windows10, Instance::installed, 1.0, {}, "1001:0", "stamp-2" },
        { "a wrong checksum, auto-update on", 4, 4, true, false, true, true, "", OS::Windows10, Instance::outdated, 0.75, { "Pads: Total length incorrect: 3000 vs 4000", "Pads: Files broken: 1" }, "1001:0 1002:0", "stamp-2" },
        { "a wrong checksum, auto-update off", 4, 4, true, false, true, false, "", OS::Windows10, Instance::outdated, 0.75, { "Pads: Total length incorrect: 3000 vs 4000", "Pads: Files broken: 1" }, "", "stamp-2" },
        { "a wrong checksum passes the quick check", 4, 4, true, false, false, true, "", OS::Windows10, Instance::installed, 1.0, {}, "1001:0", "stamp-2" },
        { "an empty listed file missing", 4, 4, false, true, false, true, "", OS::Windows10, Instance::outdated, 1.0, {}, "1001:0 1002:0", "stamp-2" },
        { "minimum Windows not met", 4, 4, false, false, true, true, "11", OS::Windows10, Instance::incompatible, 0.0, { "Pads is incompativle with your OS Version" }, "", "before" },
        { "minimum Windows met", 4, 4, false, false, true, true, "10", OS::Windows11, Instance::installed, 1.0, {}, "1001:0", "stamp-2" },
        { "an empty list read", 0, 0, false, false, true, true, "", OS::Windows10, Instance::notAvailable, 0.0, { "1002 is not available" }, "", "before" },
    };

    // Requirements: Mirava is missing and is queued after every finished verification with
    // auto-update on; Keys is installed and is not; 4242 is not a product of the account.
    manager->getProduct (1001).state = Instance::notInstalled;
    manager->getProduct (1003).state = Instance::installed;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        library.getChildFile ("Pads").deleteRecursively();
        manager->cancelAllDownloads (false);
        pumpMessagesFor (20);
        resetPads (Instance::unknown, 0.5, "before");
        giveFiles (c.listed, c.onDisk);

        if (c.corrupt)
        {
            auto content = contentOf (1, 1000);
            static_cast<char*> (content.getData())[500] ^= 0x55;
            ASSERT_TRUE (library.getChildFile ("Pads/f1.bin").replaceWithData (content.getData(), content.getSize()));
        }

        if (c.extraEmpty)
        {
            auto list = std::make_shared<product::FileList>();

            for (auto& file : manager->getFileList (manager->getProduct (pads))->files)
                list->files.push_back (file);

            list->files.emplace_back ("$mirava$/Pads/empty.bin", 0, 0, 0);
            list->totalLength = 4000;
            Access::setFileList (*manager, pads, std::move (list));
        }

        manager->getProduct (pads).info.MIN_WIN = c.minimumWindows;
        const auto running = c.running;
        manager->setOperatingSystemSource ([running]
                                           { return running; });
        manager->setAutoUpdate (c.autoUpdate);

        LogWatch log;
        verifyPads (c.deep, true);

        const auto& product = manager->getProduct (pads);
        EXPECT_EQ (product.state.load(), c.state);
        EXPECT_DOUBLE_EQ (product.completion.load(), c.completion);
        EXPECT_EQ (product.verifiedAgainst, c.verifiedAgainst);
        // A product queued for its own update waits in the queue.
        EXPECT_EQ (product.action.load(), juce::String (c.queued).contains ("1002:0") ? Instance::queued : Instance::idle);
        EXPECT_EQ (queueEntries(), c.queued);

        juce::StringArray lines;

        for (auto& line : log.linesStartingWith ("Pads"))
            if (line.contains ("Total length") || line.contains ("Files broken") || line.contains ("incompativle"))
                lines.add (line);

        lines.addArray (log.linesStartingWith ("1002 "));
        EXPECT_EQ (lines.joinIntoString ("\n"), c.lines.joinIntoString ("\n"));
    }
}

// Until a list of the product has been read its files cannot be checked: that says nothing of
// whether it is available, and a state remembered from before does not stand for one found now.
TEST_F (VerifyJobTest, AProductWithoutAListIsNotChecked)
{
    manager->setAutoUpdate (true);
    manager->getProduct (1001).state = Instance::notInstalled;

    for (const auto state : { Instance::installed, Instance::notInstalled, Instance::outdated })
    {
        SCOPED_TRACE (state);
        Access::setFileList (*manager, pads, product::FileList::makeStandIn());
        resetPads (state, 0.5, "before");

        LogWatch log;
        verifyPads (true, true);

        const auto& product = manager->getProduct (pads);
        EXPECT_EQ (product.state.load(), Instance::unknown);
        EXPECT_EQ (product.action.load(), Instance::idle);
        EXPECT_DOUBLE_EQ (product.completion.load(), 0.5);
        EXPECT_EQ (product.verifiedAgainst, "before");
        EXPECT_EQ (queueEntries(), "");
        EXPECT_EQ (log.count ("Pads was not checked: its file list could not be had", Sorvan::LogLevel::error), 1);
        EXPECT_TRUE (log.linesStartingWith ("1002 ").isEmpty());
    }
}

TEST_F (VerifyJobTest, AShownVerificationIsQueuedThenVerifyingAndLeavesTheQueue)
{
    giveFiles (4, 4);
    resetPads (Instance::unknown, 0.0, "");
    Watcher watcher (*manager, pads);

    manager->verifyProduct (pads, true, false);
    EXPECT_EQ (manager->getProduct (pads).action.load(), Instance::queued);
    EXPECT_EQ (queueEntries(), "1002:1");

    // A busy product is not queued again.
    manager->verifyProduct (pads, true, false);
    EXPECT_EQ (manager->getQueueSize(), 1);

    settle();
    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::installed);
    EXPECT_EQ (manager->getProduct (pads).action.load(), Instance::idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (watcher.actions, juce::Array<int> ({ Instance::verifying, Instance::idle }));
    EXPECT_EQ (watcher.sizes.getFirst(), 1);
    EXPECT_EQ (watcher.sizes.getLast(), 0);
}

TEST_F (VerifyJobTest, QueueingRulesOfAVerification)
{
    giveFiles (4, 4);

    // From another thread the call is handed to the message thread.
    resetPads (Instance::unknown, 0.0, "");
    std::thread ([this]
                 { manager->verifyProduct (pads, true, false); })
        .join();
    EXPECT_EQ (manager->getQueueSize(), 0);
    pumpMessagesUntil ([this]
                       { return manager->getQueueSize() == 1; },
                       2000);
    settle();
    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::installed);

    // Without a library folder the product is not installed, and no job is queued.
    for (auto folder : { juce::String(), library.getChildFile ("gone").getFullPathName() })
    {
        SCOPED_TRACE (folder);
        Access::placeholders (*manager)["$mirava$"] = folder;
        resetPads (Instance::installed, 1.0, "stamp-2");

        manager->verifyProduct (pads, true, true);
        EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::notInstalled);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_EQ (Access::generalPool (*manager).getNumJobs(), 0);
    }

    // An unknown product is ignored.
    manager->verifyProduct (4242, true, true);
    EXPECT_EQ (manager->getQueueSize(), 0);
}

// A stopped verification has seen only part of the files: the product keeps its state, its
// completion and the catalogue it was verified against.
TEST_F (VerifyJobTest, AStoppedVerificationChangesNothing)
{
    struct Case
    {
        const char* what;
        bool listBeingReplaced; // stopped while it waits for a new list
    };

    for (auto c : { Case { "stopped part-way through the files", false }, Case { "stopped while waiting for a list", true } })
    {
        SCOPED_TRACE (c.what);
        giveFiles (40, 40, 100);
        resetPads (Instance::installed, 1.0, "stamp-0");
        auto& product = manager->getProduct (pads);
        product.verifyProgress = 0.0;
        product.fileListUpdating = c.listBeingReplaced;

        // Half the files are gone: a finished run would find the product outdated.
        for (int i = 20; i < 40; ++i)
            library.getChildFile ("Pads/f" + juce::String (i) + ".bin").deleteFile();

        LogWatch log;
        manager->verifyProduct (pads, true, true);

        if (c.listBeingReplaced)
            pumpMessagesFor (100);
        else
            ASSERT_TRUE (pumpMessagesUntil ([&product]
                                            { return product.verifyProgress.load() >= 0.1; },
                                            5000));

        manager->stopAll();
        product.fileListUpdating = false;
        settle();

        EXPECT_EQ (product.state.load(), Instance::installed);
        EXPECT_DOUBLE_EQ (product.completion.load(), 1.0);
        EXPECT_EQ (product.verifiedAgainst, "stamp-0");
        EXPECT_EQ (product.action.load(), Instance::idle);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_TRUE (log.linesStartingWith ("Pads: Total length").isEmpty());
    }
}

// A check can end while its product waits in the queue for a download: queued while the product
// was idle, it may run only after the automatic updates queued the download, and a first run may
// check a product the user queued meanwhile. The download owns the product's action, so the
// check leaves it queued, its entry in place.
TEST_F (VerifyJobTest, ACheckEndingWhileTheProductWaitsLeavesItQueued)
{
    struct Case
    {
        const char* what;
        int onDisk;    // of four listed files
        bool firstRun; // a shown check outside the queue, as a first run makes it
        bool followUps;
        int state;
    };

    const Case cases[] = {
        { "a check that finds it outdated", 1, false, false, Instance::outdated },
        { "a check that finds it installed", 4, false, false, Instance::installed },
        { "a check that finds it not installed", 0, false, false, Instance::notInstalled },
        { "a check with follow-ups that finds it outdated", 1, false, true, Instance::outdated },
        { "a first run's check that finds it outdated", 1, true, false, Instance::outdated },
        { "a first run's check that finds it installed", 4, true, false, Instance::installed },
    };

    /** Holds the general pool's thread until it is opened. */
    struct Gate : public juce::ThreadPoolJob
    {
        Gate()
            : juce::ThreadPoolJob ("Gate")
        {
        }

        JobStatus runJob() override
        {
            while (! open.load() && ! shouldExit())
                juce::Thread::sleep (2);

            return jobHasFinished;
        }

        std::atomic<bool> open { false };
    };

    manager->setAutoUpdate (true);
    manager->getProduct (1001).state = Instance::installed;
    manager->getProduct (1003).state = Instance::installed;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        library.getChildFile ("Pads").deleteRecursively();
        manager->cancelAllDownloads (false);
        pumpMessagesFor (20);
        resetPads (Instance::outdated, 0.25, "before");
        giveFiles (4, c.onDisk);

        Gate gate;
        Access::generalPool (*manager).addJob (&gate, false);

        if (c.firstRun)
            Access::generalPool (*manager).addJob (std::make_unique<ProductManager::VerifyJob> (*manager, pads, true, false, 0).release(), true);
        else
            manager->verifyProduct (pads, false, c.followUps);

        // Held behind the fixture's job, the download waits in the queue.
        manager->queueDownload (pads, false);
        EXPECT_EQ (queueEntries(), "1002:0");
        EXPECT_EQ (manager->getProduct (pads).action.load(), Instance::queued);

        Watcher watcher (*manager, pads);
        gate.open = true;
        settle();

        const auto& product = manager->getProduct (pads);
        EXPECT_EQ (product.state.load(), c.state);
        EXPECT_EQ (product.verifiedAgainst, "stamp-2");
        EXPECT_EQ (product.action.load(), Instance::queued);
        EXPECT_EQ (watcher.actions, juce::Array<int> ({ Instance::queued }));
        EXPECT_EQ (queueEntries(), "1002:0");
    }
}
