// The first run of a family: its outdated products verified in depth one after another, the
// progress messages for the screens, the deep-verified mark, and runs that are stopped or whose
// status ticks outlive them.

#include "ProductJobsFixture.h"

#include "Crc32c.h"
#include "jobs/FirstRunJob.h"
#include "platform/Folders.h"

using namespace halvane::test;
using product::Instance;

namespace
{
// Pads and Keys are the Mirava products that the first run takes once they are outdated; Bass
// and Lead are not outdated; Brennet's product belongs to another family.
const char* const firstRunCatalogue = R"({
  "families": ["MIRAVA", "BRENNET"],
  "familyNames": { "MIRAVA": "Mirava", "BRENNET": "Brennet" },
  "categories": { "MIRAVA": ["exp"], "BRENNET": ["main"] },
  "data": {
    "MIRAVA": { "exp": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Pads" },
                         { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Keys" },
                         { "PRODUCT_ID": 1003, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Bass" },
                         { "PRODUCT_ID": 1004, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Lead" } ] },
    "BRENNET": { "main": [ { "PRODUCT_ID": 2001, "FAMILY": "BRENNET", "CATEGORY": "main", "DISPLAY_NAME": "Brennet" } ] }
  }
})";

constexpr int pads = 1001, keys = 1002, bass = 1003, lead = 1004, brennet = 2001;

/** Collects the manager's action messages. */
struct Messages : public juce::ActionListener
{
    explicit Messages (ProductManager& m)
        : manager (m)
    {
        manager.addActionListener (this);
    }
    ~Messages() override { manager.removeActionListener (this); }

    void actionListenerCallback (const juce::String& message) override { received.add (message); }

    juce::StringArray without (const juce::String& prefix) const
    {
        juce::StringArray result;

        for (auto& message : received)
            if (! message.startsWith (prefix))
                result.add (message);

        return result;
    }

    juce::Array<double> statuses() const
    {
        juce::Array<double> values;

        for (auto& message : received)
            if (message.startsWith ("firstrun:status:"))
                values.add (message.fromFirstOccurrenceOf ("firstrun:status:", false, false).getDoubleValue());

        return values;
    }

    ProductManager& manager;
    juce::StringArray received;
};
} // namespace

class FirstRunJobTest : public ProductJobsFixture
{
protected:
    void SetUp() override
    {
        ProductJobsFixture::SetUp();

        // The catalogue's own first runs find nothing outdated and mark both families.
        makeManager (firstRunCatalogue, [] (ProductManager& m)
                     { m.setAutoUpdate (false); });
        ASSERT_TRUE (manager->isDeepVerified ("Mirava"));
        forgetDeepVerified ("Mirava");
    }

    void forgetDeepVerified (const juce::String& family)
    {
        const auto file = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan").getChildFile (family.toLowerCase()).getChildFile ("settings.json");
        Sorvan::JsonFile familySettings (file);
        setJsonPointer (familySettings.data, "/deep_verified", false);
        ASSERT_TRUE (familySettings.save());
        Access::forgetDeepVerified (*manager, family);
        ASSERT_FALSE (manager->isDeepVerified (family));
    }

    /** Lists fileCount files for the product under its own folder and writes the first onDisk. */
    void giveFiles (int productId, int fileCount, int onDisk)
    {
        auto list = std::make_shared<product::FileList>();
        const auto folder = "p" + juce::String (productId);

        for (int i = 0; i < fileCount; ++i)
        {
            const juce::String text = folder + " file " + juce::String (i);
            const juce::MemoryBlock content (text.toRawUTF8(), text.getNumBytesAsUTF8());
            const auto name = folder + "/f" + juce::String (i) + ".bin";
            list->files.emplace_back (("$mirava$/" + name).toStdString(), (juce::int64) content.getSize(), (juce::int64) crc32cOfBlock (content), 0);
            list->totalLength += (juce::int64) content.getSize();

            if (i < onDisk)
            {
                library.getChildFile (name).getParentDirectory().createDirectory();
                ASSERT_TRUE (library.getChildFile (name).replaceWithData (content.getData(), content.getSize()));
            }
        }

        Access::setFileList (*manager, productId, std::move (list));
    }

    void setStates (std::initializer_list<std::pair<int, int>> states)
    {
        for (auto [id, state] : states)
        {
            manager->getProduct (id).state = state;
            manager->getProduct (id).verifyProgress = 0.0;
        }
    }

    /** Queues the job as the manager would: with a pending check of its own. */
    void queueFirstRun (const juce::String& family)
    {
        manager->addPendingCheck();
        Access::generalPool (*manager).addJob (std::make_unique<ProductManager::FirstRunJob> (*manager, family).release(), true);
    }

    /** The products that the first run took, from its log lines. */
    static juce::StringArray verifiedNames (const LogWatch& log)
    {
        auto names = log.linesStartingWith ("First run verify of: ");
        names.sort (false);
        return names;
    }
};

//==============================================================================
TEST_F (FirstRunJobTest, VerifiesTheFamilysOutdatedProductsAndMarksTheFamily)
{
    giveFiles (pads, 3, 2); // stays outdated
    giveFiles (keys, 2, 2); // complete: installed
    giveFiles (bass, 2, 0); // installed, but the run does not look
    giveFiles (brennet, 1, 0);
    setStates ({ { pads, Instance::outdated }, { keys, Instance::outdated }, { bass, Instance::installed }, { lead, Instance::notInstalled }, { brennet, Instance::outdated } });

    Messages messages (*manager);
    LogWatch log;
    queueFirstRun ("Mirava");
    settle();

    EXPECT_EQ (verifiedNames (log).joinIntoString (", "), "First run verify of: Keys, First run verify of: Pads");
    EXPECT_EQ (messages.without ("firstrun:status:").joinIntoString (" "), "firstrun:start firstrun:end");
    EXPECT_EQ (messages.received[0], "firstrun:start");

    // Two deep checks take two seconds at least: the status came with its rhythm, never fell
    // and stayed within 0 and 1.
    const auto statuses = messages.statuses();
    EXPECT_GE (statuses.size(), 4);

    for (int i = 1; i < statuses.size(); ++i)
        EXPECT_GE (statuses[i], statuses[i - 1]);

    EXPECT_GE (statuses.getFirst(), 0.0);
    EXPECT_LE (statuses.getLast(), 1.0);

    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::outdated);
    EXPECT_EQ (manager->getProduct (keys).state.load(), Instance::installed);
    EXPECT_EQ (manager->getProduct (bass).state.load(), Instance::installed);
    EXPECT_EQ (manager->getProduct (lead).state.load(), Instance::notInstalled);
    EXPECT_EQ (manager->getProduct (brennet).state.load(), Instance::outdated);

    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
    EXPECT_EQ (manager->getPendingChecks(), 0);
}

TEST_F (FirstRunJobTest, WithoutOutdatedProductsNothingIsShownAndTheFamilyIsMarked)
{
    setStates ({ { pads, Instance::installed }, { keys, Instance::notInstalled }, { brennet, Instance::outdated } });

    Messages messages (*manager);
    LogWatch log;
    queueFirstRun ("Mirava");
    EXPECT_EQ (manager->getPendingChecks(), 1);
    settle();
    pumpMessagesFor (2 * ProductManager::FirstRunJob::tickMs);

    EXPECT_TRUE (messages.received.isEmpty()) << messages.received.joinIntoString (" ");
    EXPECT_TRUE (verifiedNames (log).isEmpty());
    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
    EXPECT_EQ (manager->getPendingChecks(), 0);
}

// The status is the mean of the taken products' progress: while the second of two waits for its
// file list, the first is done and the second has not begun.
TEST_F (FirstRunJobTest, StatusIsTheMeanProgressOfTheTakenProducts)
{
    giveFiles (pads, 1, 1);
    giveFiles (keys, 1, 1);
    setStates ({ { pads, Instance::outdated }, { keys, Instance::outdated } });

    // The job takes the family's products in catalogue order; the second of the two is held.
    int second = 0;

    for (const auto id : manager->getFamilyProductIds ("Mirava"))
        if (id == pads || id == keys)
            second = id;

    manager->getProduct (second).fileListUpdating = true;

    Messages messages (*manager);
    queueFirstRun ("Mirava");

    // The first product's deep check takes a second; then the status rests at the mean.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return messages.statuses().size() >= 2 && messages.statuses().getLast() == 0.5; },
                                    5000))
        << messages.received.joinIntoString (" ");
    EXPECT_EQ (messages.received[messages.received.size() - 1], "firstrun:status:0.5");

    manager->getProduct (second).fileListUpdating = false;
    settle();

    EXPECT_EQ (messages.without ("firstrun:status:").joinIntoString (" "), "firstrun:start firstrun:end");
    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
}

//==============================================================================
// A family that has no library folder yet gets the default one while the catalogue reply is
// handled, which asks for its first run. That run must not start before the reply has registered
// the family's products: run at once on the free pool, while a listener of the family holds the
// reply up, it would find none and mark the family deep-verified unchecked.
class FirstRunDuringCatalogueTest : public ProductJobsFixture
{
};

TEST_F (FirstRunDuringCatalogueTest, TheRunStartsOnceTheProductsAreRegistered)
{
    struct SlowListener : public ProductManager::Listener
    {
        void familyLoaded (const juce::String&) override { juce::Thread::sleep (300); }
    } slowListener;

    // Saved as installed, but the catalogue's product changed since: outdated.
    writeSavedStates (R"([{"id": 2001, "status": 3, "completion": 1.0, "verifiedAgainst": "2025-01-01"}])");

    const auto drive = home.getRoot().getChildFile ("drive");
    ASSERT_TRUE (drive.createDirectory());

    LogWatch log;
    makeManager (R"({
      "families": ["BRENNET"],
      "familyNames": { "BRENNET": "Brennet" },
      "categories": { "BRENNET": ["main"] },
      "data": { "BRENNET": { "main": [ { "PRODUCT_ID": 2001, "FAMILY": "BRENNET", "CATEGORY": "main",
                                         "DISPLAY_NAME": "Brennet", "LAST_MODIFICATION": "2026-01-01" } ] } }
    })",
                 [&] (ProductManager& m)
                 {
        m.setAutoUpdate (false);
        m.system.drives = [drive]
        {
            Sorvan::platform::Drive d;
            d.root = d.mountPoint = drive;
            return std::vector<Sorvan::platform::Drive> { d };
        };
        m.system.freeSpace = [] (const juce::File&)
        { return (juce::int64) 1 << 40; };
        m.addListener (&slowListener);
    });
    manager->removeListener (&slowListener);

    ASSERT_EQ (manager->getPlaceholderPath ("Brennet"), drive.getChildFile ("Sorvan/Brennet library").getFullPathName());
    EXPECT_EQ (log.count ("Brennet changed on the server since it was last verified", Sorvan::LogLevel::info), 1);
    EXPECT_EQ (log.linesStartingWith ("First run verify of: ").joinIntoString (", "), "First run verify of: Brennet");

    // Verified before its list was read: not checked, no longer the state saved for it.
    EXPECT_EQ (manager->getProduct (2001).state.load(), Instance::unknown);
    EXPECT_EQ (log.count ("Brennet was not checked: its file list could not be had", Sorvan::LogLevel::error), 1);
    EXPECT_TRUE (manager->isDeepVerified ("Brennet"));
    EXPECT_EQ (manager->getPendingChecks(), 0);
}

TEST (FirstRunJobFormat, ProgressIsWrittenAsAStreamWritesADouble)
{
    struct Case
    {
        double value;
        const char* text;
    };

    const Case cases[] = { { 0.0, "0" }, { 0.5, "0.5" }, { 1.0 / 3.0, "0.333333" }, { 1.0, "1" }, { 0.0000123, "1.23e-05" } };

    for (auto& c : cases)
        EXPECT_EQ (ProductManager::FirstRunJob::formatProgress (c.value), c.text);
}

// A run stopped part-way still tells the screens it ended and releases its check, but leaves the
// family for the next first run; the product it was waiting on keeps its state.
TEST_F (FirstRunJobTest, AStoppedRunEndsWithoutMarkingTheFamily)
{
    giveFiles (pads, 1, 1);
    giveFiles (keys, 1, 1);
    setStates ({ { pads, Instance::outdated }, { keys, Instance::outdated } });
    manager->getProduct (pads).fileListUpdating = true;
    manager->getProduct (keys).fileListUpdating = true;

    Messages messages (*manager);
    queueFirstRun ("Mirava");
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return messages.received.contains ("firstrun:start"); }));

    // A further check keeps the last release from starting the next first run at once.
    manager->addPendingCheck();
    manager->stopAll();
    EXPECT_FALSE (manager->isDeepVerified ("Mirava"));
    EXPECT_EQ (manager->getPendingChecks(), 1);

    pumpMessagesFor (2 * ProductManager::FirstRunJob::tickMs);
    EXPECT_EQ (messages.without ("firstrun:status:").joinIntoString (" "), "firstrun:start firstrun:end");
    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::outdated);
    EXPECT_EQ (manager->getProduct (keys).state.load(), Instance::outdated);

    manager->getProduct (pads).fileListUpdating = false;
    manager->getProduct (keys).fileListUpdating = false;
}

// The ticker runs on the message thread and outlives the job by up to one period: a tick that is
// due after the job was deleted, or after the manager went mid-run, must touch neither and say
// nothing.
TEST_F (FirstRunJobTest, TicksDueAfterTheJobWentAreHarmless)
{
    setStates ({ { pads, Instance::installed } });
    Messages messages (*manager);

    // Nothing to verify: the job is gone long before its first tick is due.
    queueFirstRun ("Mirava");
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return Access::generalPool (*manager).getNumJobs() == 0 && manager->getPendingChecks() == 0; }));
    pumpMessagesFor (3 * ProductManager::FirstRunJob::tickMs);

    EXPECT_TRUE (messages.received.isEmpty()) << messages.received.joinIntoString (" ");
}

TEST_F (FirstRunJobTest, TicksDueAfterTheManagerWentAreHarmless)
{
    giveFiles (pads, 1, 1);
    setStates ({ { pads, Instance::outdated } });
    manager->getProduct (pads).fileListUpdating = true;

    {
        Messages messages (*manager);
        queueFirstRun ("Mirava");
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return messages.statuses().size() >= 1; }));
    }

    // The manager stops the run as it goes; its next tick is already armed.
    manager.reset();
    pumpMessagesFor (3 * ProductManager::FirstRunJob::tickMs);
}
