// The product manager without a server: the state file across runs, the restore rules of the
// registry, the catalogue reply handler's outcomes, clearing, the start-up move of user files and
// where listener calls arrive.

#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "Logging.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ServerLogin.h"
#include "platform/Folders.h"

#include <BoundedChild.h>
#include <LargeCatalogues.h>
#include <ProcessFigures.h>
#include <gtest/gtest.h>

#include <thread>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using product::Instance;

namespace
{
/** Records every listener call and every action message. */
struct Recorder : public ProductManager::Listener,
                  public juce::ActionListener
{
    void familyLoaded (const juce::String& family) override { calls.add ("familyLoaded " + family); }
    void productsChanged() override { calls.add ("productsChanged"); }
    void queueSizeChanged (int size) override { calls.add ("queueSizeChanged " + juce::String (size)); }

    void stateUpdated (int productId) override
    {
        calls.add ("stateUpdated " + juce::String (productId));
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    void actionListenerCallback (const juce::String& message) override { actions.add (message); }

    juce::StringArray calls, actions;
    bool onMessageThread = true;
};

// MIRAVA with two main products and an expansion, BRENNET with one main product.
const char* const catalogueJson = R"({
  "families": ["MIRAVA", "BRENNET"],
  "familyNames": { "MIRAVA": "Mirava", "BRENNET": "Brennet" },
  "categories": { "MIRAVA": ["main", "exp"], "BRENNET": ["main"] },
  "data": {
    "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava", "LAST_MODIFICATION": "stamp-1" },
                          { "PRODUCT_ID": 1009, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava Two" } ],
                "exp":  [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Pads", "LAST_MODIFICATION": "stamp-2" } ] },
    "BRENNET": { "main": [ { "PRODUCT_ID": 2001, "FAMILY": "BRENNET", "CATEGORY": "main", "DISPLAY_NAME": "Brennet" } ] }
  }
})";

class ProductManagerTest : public ::testing::Test
{
protected:
    // The manager hides its desktop notifications when it goes, which starts the notifier.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        userFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
        userFolder.createDirectory();
    }

    void TearDown() override
    {
        // Posted calls of the test's manager run (and find no manager) before the next test.
        pumpMessagesFor (20);
    }

    juce::File stateFile() const { return userFolder.getChildFile ("lastKnownState.json"); }

    void writeState (const juce::String& json) { ASSERT_TRUE (stateFile().replaceWithText (json)); }

    juce::var readState() const { return juce::JSON::parse (stateFile().loadFileAsString()); }

    std::unique_ptr<ProductManager> makeManager()
    {
        auto manager = std::make_unique<ProductManager> (login, settings);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        return manager;
    }

    static void loadCatalogue (ProductManager& manager, const juce::String& json = catalogueJson)
    {
        Access::handleCatalogueReply (manager, replyWith (json));
    }

    PrivateHome home;
    juce::File userFolder;
    Sorvan::ServerLogin login { home.getHome().getChildFile (".config/Sorvan/halvane"), "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { home.getHome().getChildFile (".config/Sorvan/halvane/settings.json") };
    Recorder recorder;
};

juce::var entryFor (const juce::var& state, int id)
{
    if (auto* entries = state.getArray())
        for (auto& entry : *entries)
            if ((int) entry["id"] == id)
                return entry;

    return {};
}
} // namespace

//==============================================================================
// How a saved state comes back when the catalogue lists the product again.
TEST_F (ProductManagerTest, SavedStatesAreRestoredByTheRules)
{
    const auto presets = home.getHome().getChildFile ("presets");
    presets.createDirectory();
    const auto gone = home.getHome().getChildFile ("gone").getFullPathName();

    struct Case
    {
        const char* what;
        juce::String entry; // the saved entry of product 1001 (main, LAST_MODIFICATION "stamp-1")
        int state;
        double completion;
        int changedLines;
    };

    const Case cases[] = {
        { "verified against this catalogue", R"({"id":1001,"status":3,"completion":1,"verifiedAgainst":"stamp-1"})", 3, 1.0, 0 },
        { "verified against an older catalogue", R"({"id":1001,"status":3,"completion":1,"verifiedAgainst":"stamp-0"})", 4, 1.0, 1 },
        { "never verified", R"({"id":1001,"status":3,"completion":1,"verifiedAgainst":""})", 3, 1.0, 0 },
        { "outdated stays outdated", R"({"id":1001,"status":4,"completion":0.5,"verifiedAgainst":"stamp-0"})", 4, 0.5, 0 },
        { "preset folder present", R"({"id":1001,"status":3,"completion":1,"verifiedAgainst":"stamp-1","presetFolder":")" + presets.getFullPathName() + "\"}", 3, 1.0, 0 },
        { "preset folder gone", R"({"id":1001,"status":3,"completion":1,"verifiedAgainst":"stamp-1","presetFolder":")" + gone + "\"}", 2, 0.0, 0 },
        { "sample folder gone", R"({"id":1001,"status":4,"completion":0.7,"verifiedAgainst":"","sampleFolder":")" + gone + "\"}", 2, 0.0, 0 },
        { "a corrupt status is kept as it is", R"({"id":1001,"status":42,"completion":0.25})", 42, 0.25, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeState ("[" + c.entry + R"(, {"id":1009,"status":3,"completion":1}, {"id":1002,"status":2,"completion":0.5}])");

        LogWatch log;
        auto manager = makeManager();
        loadCatalogue (*manager);

        EXPECT_EQ (manager->getProduct (1001).state.load(), c.state);
        EXPECT_DOUBLE_EQ (manager->getProduct (1001).completion.load(), c.completion);
        EXPECT_EQ (log.count (juce::String::fromUTF8 ("Mirava changed on the server since it was last verified"), Sorvan::LogLevel::info), c.changedLines);

        // The second main product of a family is not primary: it starts unknown. Expansions are.
        EXPECT_EQ (manager->getProduct (1009).state.load(), Instance::unknown);
        EXPECT_DOUBLE_EQ (manager->getProduct (1009).completion.load(), 0.0);
        EXPECT_EQ (manager->getProduct (1002).state.load(), Instance::notInstalled);
        EXPECT_DOUBLE_EQ (manager->getProduct (1002).completion.load(), 0.5);

        // Without a saved entry a product starts unknown.
        EXPECT_EQ (manager->getProduct (2001).state.load(), Instance::unknown);
    }
}

TEST_F (ProductManagerTest, StateFileRoundTrip)
{
    {
        auto manager = makeManager();
        EXPECT_TRUE (manager->getLastKnownStates().empty());
        loadCatalogue (*manager);

        manager->getProduct (1001).state = Instance::installed;
        manager->getProduct (1001).completion = 1.0;
        manager->updateProduct (1001, [] (Instance& p)
                                { p.verifiedAgainst = "stamp-1"; });
        manager->getProduct (1002).state = Instance::outdated;
        manager->getProduct (1002).completion = 0.123456789012345678;
    }

    const auto state = readState();
    ASSERT_TRUE (state.isArray());
    EXPECT_EQ (state.size(), 4);

    // Exactly these keys, in this order.
    auto* first = entryFor (state, 1001).getDynamicObject();
    ASSERT_NE (first, nullptr);
    juce::StringArray keys;

    for (auto& property : first->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys, juce::StringArray ({ "id", "status", "completion", "verifiedAgainst" }));
    EXPECT_EQ (entryFor (state, 1001)["verifiedAgainst"].toString(), "stamp-1");
    EXPECT_TRUE (stateFile().loadFileAsString().contains ("\n")) << "written over several lines";

    // The next run reads it back.
    auto manager = makeManager();
    const auto& saved = manager->getLastKnownStates();
    ASSERT_EQ (saved.size(), 4u);
    EXPECT_EQ (saved.at (1001).status, Instance::installed);
    EXPECT_EQ (saved.at (1001).verifiedAgainst, "stamp-1");
    EXPECT_EQ (saved.at (1002).status, Instance::outdated);
    EXPECT_NEAR (saved.at (1002).completion, 0.123456789012345678, 1e-14);

    loadCatalogue (*manager);
    EXPECT_EQ (manager->getProduct (1001).state.load(), Instance::installed);
}

// A run that never reaches the catalogue (offline, or quit at sign-in) must not erase the states
// of the products it never loaded; a run that loads some keeps the others.
TEST_F (ProductManagerTest, StatesOfProductsNotLoadedAreCarriedOver)
{
    const juce::String saved = R"([{"id":1001,"status":3,"completion":1,"verifiedAgainst":"stamp-1","presetFolder":"/nowhere/presets"},)"
                               R"({"id":5555,"status":4,"completion":0.5,"verifiedAgainst":"old","sampleFolder":"/nowhere/samples"}])";
    writeState (saved);

    makeManager().reset();

    auto state = readState();
    EXPECT_EQ (state.size(), 2);
    EXPECT_EQ ((int) entryFor (state, 1001)["status"], 3);
    EXPECT_EQ (entryFor (state, 1001)["presetFolder"].toString(), "/nowhere/presets");
    EXPECT_EQ (entryFor (state, 5555)["sampleFolder"].toString(), "/nowhere/samples");
    EXPECT_DOUBLE_EQ ((double) entryFor (state, 5555)["completion"], 0.5);

    {
        auto manager = makeManager();
        loadCatalogue (*manager);
        manager->getProduct (1001).state = Instance::outdated;
    }

    state = readState();
    EXPECT_EQ (state.size(), 5); // the catalogue's four and the one it does not list
    EXPECT_EQ ((int) entryFor (state, 1001)["status"], Instance::outdated);
    EXPECT_EQ ((int) entryFor (state, 5555)["status"], Instance::outdated);
    EXPECT_EQ (entryFor (state, 5555)["verifiedAgainst"].toString(), "old");
}

// A registry emptied (a sign-out) and not filled again before the end: the state file keeps what
// the products' states had come to, not what the run began with.
TEST_F (ProductManagerTest, StatesOfAnEmptiedRegistryAreKept)
{
    writeState (R"([{"id":1001,"status":2,"completion":0,"verifiedAgainst":""},{"id":5555,"status":4,"completion":0.5,"verifiedAgainst":"old"}])");

    {
        auto manager = makeManager();
        loadCatalogue (*manager);
        manager->getProduct (1001).state = Instance::installed;
        manager->getProduct (1001).completion = 1.0;
        manager->updateProduct (1001, [] (Instance& p)
                                { p.verifiedAgainst = "stamp-1"; });
        manager->clearProducts();
    }

    const auto state = readState();
    EXPECT_EQ (state.size(), 5); // the catalogue's four and the one it does not list
    EXPECT_EQ ((int) entryFor (state, 1001)["status"], Instance::installed);
    EXPECT_DOUBLE_EQ ((double) entryFor (state, 1001)["completion"], 1.0);
    EXPECT_EQ (entryFor (state, 1001)["verifiedAgainst"].toString(), "stamp-1");
    EXPECT_EQ ((int) entryFor (state, 5555)["status"], Instance::outdated);
}

TEST_F (ProductManagerTest, StateFilesThatAreNotAListAreIgnored)
{
    struct Case
    {
        const char* text;
        size_t entries;
    };

    const Case cases[] = {
        { "", 0 },
        { "[]", 0 },
        { "{\"id\": 1}", 0 },
        { "[{\"id\": 7", 0 },
        { "[{\"id\": 7, \"status\": 2}, {\"id\": 7, \"status\": 4}, {}]", 2 }, // the later entry wins; {} is id 0
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        writeState (c.text);
        const auto manager = std::make_unique<ProductManager> (login, settings);
        EXPECT_EQ (manager->getLastKnownStates().size(), c.entries);

        if (c.entries == 2)
        {
            EXPECT_EQ (manager->getLastKnownStates().at (7).status, 4);
            EXPECT_EQ (manager->getLastKnownStates().at (0).completion, 0.0);
        }
    }
}

// The preset and sample folders come from the first listed file of each kind, only when it exists.
TEST_F (ProductManagerTest, PresetAndSampleFoldersComeFromTheFirstListedFile)
{
    const auto library = home.getHome().getChildFile ("library");
    library.getChildFile ("late/b.fxp").create();
    library.getChildFile ("samples/a.mvs").create();

    {
        auto manager = makeManager();
        loadCatalogue (*manager);
        Access::placeholders (*manager)["$mirava$"] = library.getFullPathName();

        auto setList = [&manager] (int id, std::initializer_list<const char*> names)
        {
            auto list = std::make_shared<product::FileList>();

            for (auto* name : names)
                list->files.emplace_back (name, 1, 0, 0);

            Access::setFileList (*manager, id, std::move (list));
        };

        setList (1001, { "$mirava$/early/a.fxp", "$mirava$/late/b.fxp", "$mirava$/samples/a.mvs" });
        setList (1002, { "$mirava$/readme.txt", "$mirava$/late/b.fxp" });
    }

    const auto state = readState();
    EXPECT_FALSE (entryFor (state, 1001).hasProperty ("presetFolder")) << "the first .fxp is missing";
    EXPECT_EQ (entryFor (state, 1001)["sampleFolder"].toString(), library.getChildFile ("samples").getFullPathName());
    EXPECT_EQ (entryFor (state, 1002)["presetFolder"].toString(), library.getChildFile ("late").getFullPathName());
    EXPECT_FALSE (entryFor (state, 2001).hasProperty ("presetFolder"));
}

//==============================================================================
TEST_F (ProductManagerTest, CatalogueReplyOutcomes)
{
    struct Case
    {
        const char* what;
        Sorvan::DownloadManager::DownloadResult result;
        bool productsChanged;
        size_t products;
        bool noFamilies;
    };

    const Case cases[] = {
        { "a failed request", replyWith (catalogueJson, false), false, 0, false },
        { "a body that is not JSON", replyWith ("<html>busy</html>"), true, 0, true },
        { "an empty object", replyWith ("{}"), true, 0, true },
        { "a catalogue", replyWith (catalogueJson), true, 4, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        recorder.calls.clear();
        recorder.actions.clear();

        auto manager = makeManager();
        Access::handleCatalogueReply (*manager, c.result);
        pumpMessagesUntil ([this]
                           { return recorder.actions.size() > 0; },
                           2000);

        EXPECT_EQ (recorder.actions, juce::StringArray ("data_loaded"));
        EXPECT_EQ (recorder.calls.contains ("productsChanged"), c.productsChanged);
        EXPECT_EQ (manager->getProductIds().size(), c.products);
        EXPECT_EQ (manager->hasNoFamilies(), c.noFamilies);
    }
}

TEST_F (ProductManagerTest, RegistryAfterACatalogue)
{
    auto manager = makeManager();
    loadCatalogue (*manager, R"({
      "families": ["MIRAVA", "BRENNET"],
      "familyNames": { "MIRAVA": "mirava", "BRENNET": "Brennet" },
      "categories": { "MIRAVA": ["main", "exp"], "BRENNET": ["main"] },
      "data": { "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "VERSION": "1.0" } ], "exp": [ { "PRODUCT_ID": 1001, "VERSION": "2.0" } ] },
                "BRENNET": { "main": [ { "PRODUCT_ID": 2001 } ] } }
    })");

    // A product listed twice: two ids, one record holding the later listing.
    EXPECT_EQ (manager->getProductIds(), (std::vector<int> { 1001, 1001, 2001 }));
    EXPECT_EQ (Access::products (*manager).size(), 2u);
    EXPECT_EQ (manager->getProduct (1001).info.VERSION, "2.0");

    // Families are sorted without regard to case, and announced in the reply's order.
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Brennet", "mirava" }));
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "familyLoaded mirava", "familyLoaded Brennet", "productsChanged" }));

    // Unknown ids: a shared empty record and one ERR line per call; updates are ignored.
    LogWatch log;
    EXPECT_FALSE (manager->hasProduct (4242));
    EXPECT_EQ (manager->getProduct (4242).state.load(), Instance::unknown);
    EXPECT_EQ (manager->getProduct (4242).action.load(), Instance::idle);
    EXPECT_EQ (log.count ("Unknown product id: 4242", Sorvan::LogLevel::error), 2);

    manager->updateProduct (4242, [] (Instance& p)
                            { p.state = Instance::installed; });
    EXPECT_FALSE (recorder.calls.contains ("stateUpdated 4242"));
}

// The queue's entries point at the products, so clearing the products empties the queue first and
// says so.
TEST_F (ProductManagerTest, ClearProductsEmptiesTheQueueToo)
{
    auto manager = makeManager();
    loadCatalogue (*manager);

    {
        const juce::ScopedLock sl (Access::queueLock (*manager));
        Access::downloadQueue (*manager).add ({ &manager->getProduct (1001), 0 });
        Access::downloadQueue (*manager).add ({ &manager->getProduct (1002), 1 });
    }

    recorder.calls.clear();
    manager->clearProducts();

    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_TRUE (manager->getProductIds().empty());
    EXPECT_TRUE (manager->getFamilies().empty());
    EXPECT_FALSE (manager->hasProduct (1001));
    EXPECT_FALSE (manager->hasNoFamilies());
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "queueSizeChanged 0", "productsChanged" }));

    // The fixed placeholders are back; the families' are gone.
    auto& placeholders = Access::placeholders (*manager);
    EXPECT_EQ (placeholders.count ("$tmp$"), 1u);
    EXPECT_EQ (placeholders.count ("$app$"), 1u);
    EXPECT_EQ (placeholders.count ("$mirava$"), 0u);
}

//==============================================================================
TEST_F (ProductManagerTest, NotificationsFromWorkersArriveOnTheMessageThread)
{
    auto manager = makeManager();
    loadCatalogue (*manager);
    recorder.calls.clear();

    std::thread worker ([&manager]
                        {
                            manager->sendStateUpdate (1001);
                            manager->updateProduct (1002, [] (Instance& p) { p.verifiedAgainst = "x"; }); });
    worker.join();

    // Posted, not called on the worker.
    EXPECT_TRUE (recorder.calls.isEmpty());
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return recorder.calls.size() >= 2; }));
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "stateUpdated 1001", "stateUpdated 1002" }));
    EXPECT_TRUE (recorder.onMessageThread);
    EXPECT_EQ (manager->getProduct (1002).verifiedAgainst, "x");

    // On the message thread the listeners are called before the notifier returns.
    manager->sendStateUpdate (2001);
    EXPECT_EQ (recorder.calls.strings.getLast(), "stateUpdated 2001");
}

TEST_F (ProductManagerTest, NotificationsPostedBeforeTheManagerWentReachNoOne)
{
    auto manager = makeManager();
    loadCatalogue (*manager);
    recorder.calls.clear();

    std::thread worker ([&manager]
                        {
                            manager->sendStateUpdate (1001);
                            manager->sendQueueSizeChange (3);
                            manager->updateProduct (1001, [] (Instance& p) { p.verifiedAgainst = "late"; }); });
    worker.join();

    manager.reset();
    recorder.calls.clear(); // the destructor's own queue notice
    pumpMessagesFor (50);

    EXPECT_TRUE (recorder.calls.isEmpty()) << recorder.calls.joinIntoString (", ");
}

TEST_F (ProductManagerTest, ListenersAddedTwiceAreCalledOnce)
{
    auto manager = makeManager();
    manager->addListener (&recorder);
    manager->addListener (nullptr);
    recorder.calls.clear();

    manager->sendQueueSizeChange (2);
    EXPECT_EQ (recorder.calls, juce::StringArray ("queueSizeChanged 2"));

    manager->removeListener (&recorder);
    manager->sendQueueSizeChange (1);
    EXPECT_EQ (recorder.calls.size(), 1);
}

// A listener of one product hears that product's notifications only, after the listeners of
// every product; one that the others point at another product meanwhile hears its new product,
// and one they remove hears nothing.
TEST_F (ProductManagerTest, ProductListenersHearTheirOwnProductOnly)
{
    auto manager = makeManager();
    loadCatalogue (*manager);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return manager->hasProduct (2001); }));
    recorder.calls.clear();

    struct Own : public ProductManager::Listener
    {
        void stateUpdated (int id) override { heard.add ("state " + juce::String (id)); }
        void progressUpdated (int id) override { heard.add ("progress " + juce::String (id)); }
        void fileListUpdated (int id) override { heard.add ("list " + juce::String (id)); }
        juce::StringArray heard;
    } pads, brennet, moved, removed;

    // Called first, as a page that gives its cards other products.
    struct Page : public ProductManager::Listener
    {
        void stateUpdated (int id) override
        {
            if (id != 2001)
                return;

            manager->removeProductListener (2001, moved);
            manager->addProductListener (1002, moved);
            manager->removeProductListener (2001, removed);
        }

        ProductManager* manager = nullptr;
        Own* moved = nullptr;
        Own* removed = nullptr;
    } page;

    page.manager = manager.get();
    page.moved = &moved;
    page.removed = &removed;

    manager->addListener (&page);
    manager->addProductListener (1002, &pads);
    manager->addProductListener (2001, &brennet);
    manager->addProductListener (2001, &moved);
    manager->addProductListener (2001, &removed);

    manager->sendStateUpdate (1002);
    manager->sendProgressUpdate (1002);
    std::thread ([&manager]
                 { manager->sendFileListUpdated (1002); })
        .join();
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return pads.heard.size() == 3; }));
    manager->sendStateUpdate (2001);
    manager->sendStateUpdate (1002);

    EXPECT_EQ (pads.heard, juce::StringArray ({ "state 1002", "progress 1002", "list 1002", "state 1002" }));
    EXPECT_EQ (brennet.heard, juce::StringArray ({ "state 2001" }));
    EXPECT_EQ (moved.heard, juce::StringArray ({ "state 1002" }));
    EXPECT_TRUE (removed.heard.isEmpty());
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "stateUpdated 1002", "stateUpdated 2001", "stateUpdated 1002" })) << "the listeners of every product hear them too";

    manager->removeListener (&page);
    manager->removeProductListener (1002, &pads);
    manager->removeProductListener (1002, &moved);
    manager->removeProductListener (2001, &brennet);
}

//==============================================================================
// The old shared folder of a family's user content moves into the configured user folder once.
TEST_F (ProductManagerTest, StartupMoveOfUserFiles)
{
    const auto documents = Sorvan::platform::getPublicDocumentsFolder();
    const auto oldFolder = documents.getChildFile ("Sorvan/brennet");
    const auto userFiles = home.getHome().getChildFile ("user/Brennet");

    ASSERT_TRUE (oldFolder.createDirectory());
    ASSERT_TRUE (oldFolder.getChildFile ("likes.csv").replaceWithText ("1,2"));
    ASSERT_TRUE (oldFolder.getChildFile ("User presets/a.fxp").create());
    ASSERT_TRUE (oldFolder.getChildFile ("LIKES.CSV.bak").replaceWithText ("other"));
    ASSERT_TRUE (oldFolder.getChildFile ("settings.json").replaceWithText ("{\"user_folder\": " + juce::JSON::toString (userFiles.getFullPathName()) + "}"));

    makeManager().reset();

    EXPECT_EQ (userFiles.getChildFile ("likes.csv").loadFileAsString(), "1,2");
    EXPECT_TRUE (userFiles.getChildFile ("User presets/a.fxp").existsAsFile());
    EXPECT_FALSE (oldFolder.getChildFile ("likes.csv").exists());
    EXPECT_TRUE (oldFolder.getChildFile ("LIKES.CSV.bak").existsAsFile());
    EXPECT_TRUE (oldFolder.getChildFile ("settings.json").existsAsFile());

    // Once the user folder exists nothing moves any more.
    ASSERT_TRUE (oldFolder.getChildFile ("favorites.csv").replaceWithText ("f"));
    makeManager().reset();
    EXPECT_TRUE (oldFolder.getChildFile ("favorites.csv").existsAsFile());
    EXPECT_FALSE (userFiles.getChildFile ("favorites.csv").exists());
}

// The first listed main product of a FAMILY is its primary one, by the info each id has now: a
// product listed again with other data moves to the family and category of its last listing.
TEST_F (ProductManagerTest, ThePrimaryProductIsTheFirstListedMainOneOfItsFamily)
{
    struct Listing
    {
        int id;
        const char* family;
        const char* category;
    };

    struct Case
    {
        const char* what;
        std::vector<Listing> listings;
        std::vector<int> primary, notPrimary;
    };

    const Case cases[] = {
        { "two main products of a family", { { 1, "F", "main" }, { 2, "F", "main" }, { 3, "G", "main" } }, { 1, 3 }, { 2 } },
        { "the first listed again as an expansion", { { 1, "F", "main" }, { 2, "F", "main" }, { 1, "F", "exp" } }, { 1, 2 }, {} },
        { "an expansion listed again as main", { { 1, "F", "exp" }, { 2, "F", "main" }, { 1, "F", "main" } }, { 1 }, { 2 } },
        { "the first listed again in another family", { { 1, "F", "main" }, { 2, "F", "main" }, { 1, "G", "main" }, { 3, "G", "main" } }, { 1, 2 }, { 3 } },
        { "an unknown id", {}, {}, { 7 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto manager = makeManager();

        for (const auto& listing : c.listings)
        {
            product::Info info;
            info.PRODUCT_ID = listing.id;
            info.FAMILY = listing.family;
            info.CATEGORY = listing.category;
            Access::addProduct (*manager, info);
        }

        for (auto id : c.primary)
            EXPECT_TRUE (manager->isPrimaryProduct (id)) << id;

        for (auto id : c.notPrimary)
            EXPECT_FALSE (manager->isPrimaryProduct (id)) << id;

        manager->clearProducts();
        EXPECT_FALSE (manager->isPrimaryProduct (c.listings.empty() ? 7 : c.listings.front().id));
    }
}

// Restoring saved states and asking which products are primary (the details requests do, for
// every listed id) cost time in proportion to the catalogue, also when every family's main
// product comes after all the expansions: asked by walking the list, that took half a minute
// each on the message thread for this reply of 7 MB.
TEST_F (ProductManagerTest, MainProductsListedLateCostNoWalkEach)
{
    constexpr int expansions = 100000, mains = 20000;
    juce::StringArray states;

    for (int i = 0; i < mains; ++i)
        states.add (R"({"id":)" + juce::String (100000 + i) + R"(,"status":3,"completion":1})");

    writeState ("[" + states.joinIntoString (",") + "]");
    auto manager = makeManager();

    // Counted in this thread's processor time, which a busy machine leaves much as it is.
    // Generous: linear, it takes under a second, about twelve in the sanitizer build, where a
    // loaded machine takes that past 15; a walk of every product per main product would take
    // hours.
    constexpr double boundSeconds = 15.0 * halvane::test::sanitizerTimeFactor;
    auto start = processorSecondsOfThisThread();
    loadCatalogue (*manager, lateMainProductsCatalogue (expansions, mains));
    EXPECT_LT (processorSecondsOfThisThread() - start, boundSeconds);

    start = processorSecondsOfThisThread();
    int primary = 0;

    for (auto id : manager->getProductIds())
        primary += manager->isPrimaryProduct (id) ? 1 : 0;

    EXPECT_LT (processorSecondsOfThisThread() - start, boundSeconds);
    EXPECT_EQ (primary, expansions + mains);
    EXPECT_EQ (manager->getProduct (100000 + mains - 1).state.load(), Instance::installed);
}
