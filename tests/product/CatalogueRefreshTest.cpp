// The catalogue refresh against the fake server: signed in, the account's products arrive; not
// signed in, the server refuses and only "data_loaded" is said.

#include "ManagerOnFakeServer.h"
#include "ProductManagerTestAccess.h"

#include <LargeCatalogues.h>
#include <OutOfBoundsReplies.h>
#include <platform/Folders.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace halvane::test;

namespace
{
struct Recorder : public ProductManager::Listener,
                  public juce::ActionListener
{
    void productsChanged() override { ++productsChangedCalls; }
    void actionListenerCallback (const juce::String& message) override { actions.add (message); }

    int productsChangedCalls = 0;
    juce::StringArray actions;
};

class CatalogueRefreshNet : public ManagerOnFakeServer
{
protected:
    void SetUp() override
    {
        ManagerOnFakeServer::SetUp();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
    }

    bool refresh()
    {
        manager->clearProducts();
        manager->stopAll();
        recorder.actions.clear();
        recorder.productsChangedCalls = 0;
        manager->refreshProducts();

        // Generous: a reply without end is read to its bound of 64 MiB first, slowly in the
        // sanitizer build.
        return pumpMessagesUntil ([this] { return recorder.actions.contains ("data_loaded"); }, 120000);
    }

    Recorder recorder;
};
} // namespace

TEST_F (CatalogueRefreshNet, SignedInTheOwnedProductsArrive)
{
    ASSERT_TRUE (signIn());
    ASSERT_TRUE (refresh());
    pumpMessagesUntil ([this] { return recorder.productsChangedCalls > 0; }, 2000);

    EXPECT_EQ (recorder.productsChangedCalls, 1);
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Brennet", "Mirava" }));
    EXPECT_EQ (manager->getProductIds(), (std::vector<int> { 1001, 1002, 1003, 2001 }));

    const auto& dusk = manager->getProduct (1002).info;
    EXPECT_EQ (dusk.FAMILY, "MIRAVA");
    EXPECT_EQ (dusk.CATEGORY, "exp");
    EXPECT_EQ (dusk.FAMILY_NAME, "Mirava");
    EXPECT_EQ (dusk.HALVANE_PARENTS, (std::vector<int> { 1001 }));
    EXPECT_EQ (manager->getProduct (1001).info.PRIMARY_COLOR, 0xff3a7bd5u);

    // The request carried the session and asked for expired products too.
    const auto requests = server().requests ("/products/owned/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["rawQuery"].toString(), "includeExpired=1");
    EXPECT_TRUE (requests[0]["headers"]["cookie"].toString().isNotEmpty());
}

TEST_F (CatalogueRefreshNet, RefusedOrFailedRepliesOnlySayDataLoaded)
{
    struct Case
    {
        const char* what;
        const char* script; // "" for the server's own answer without a session
    };

    const Case cases[] = {
        { "not signed in", "" },
        { "server error", R"([{"status":500,"body":"{}"}])" },
        { "empty body", R"([{"status":200,"body":""}])" },
        { "no content", R"([{"status":204}])" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (juce::String (c.script).isNotEmpty())
        {
            ASSERT_TRUE (signIn());
            ASSERT_TRUE (server().script ("/products/owned/", c.script));
        }

        ASSERT_TRUE (refresh());
        pumpMessagesFor (50);

        EXPECT_EQ (recorder.actions, juce::StringArray ("data_loaded"));
        EXPECT_EQ (recorder.productsChangedCalls, 0);
        EXPECT_TRUE (manager->getProductIds().empty());
    }
}

// A catalogue the framework's reader would overflow on, or one that never ends, is refused before
// it is read: the log names it, and the registry stays empty.
TEST_F (CatalogueRefreshNet, RepliesOutOfBoundsAreRefusedWithAnErrorLine)
{
    auto cases = outOfBoundsReplies();
    cases.push_back ({ "a body without end", "", "larger than 67108864 bytes" });

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (bad.what);
        ASSERT_TRUE (signIn());
        ASSERT_TRUE (server().script ("/products/owned/", bad.body.isEmpty() ? juce::String (R"([{"endless":true,"body":"[[[[[[[["}])") : answerOnce (bad.body)));
        const auto firstEntry = logEntryCount();

        ASSERT_TRUE (refresh());
        pumpMessagesFor (50);

        EXPECT_TRUE (refusalLogged (firstEntry, "catalogue reply", bad.reason));
        EXPECT_TRUE (manager->getProductIds().empty());
        EXPECT_TRUE (manager->getFamilies().empty());
    }
}

// A reading stopped is never applied, and the stop waits for it only briefly, whichever step it is
// in (the text, the JSON, the catalogue built from it) or when it has just ended.
TEST_F (CatalogueRefreshNet, StopAllEndsAReadingWhateverStepItIsIn)
{
    struct Case
    {
        const char* what;
        std::function<bool()> serve;
        std::vector<int> stopAfterMs; // after the reader was seen at work
    };

    const Case cases[] = {
        { "one family 3,000 times, 3,000 category names", []
          { return server().script ("/products/owned/", R"([{"json":)" + juce::String (halvane::test::repeatedListingsCatalogue()) + "}]"); },
          { 0, 50, 500 } },
        { "50,000 products", []
          { return server().setCatalogue (halvane::test::manyProductsDescription (50000)); },
          { 0, 20, 50, 100, 200, 400, 800, 1600 } },
    };

    // Generous: a stop waits a few milliseconds, longer in the sanitizer build.
    constexpr double stopBoundMs = 2000.0;
    ASSERT_TRUE (signIn());

    for (const auto& c : cases)
    {
        for (const auto delay : c.stopAfterMs)
        {
            SCOPED_TRACE (juce::String (c.what) + ", stopped after " + juce::String (delay) + " ms");
            ASSERT_TRUE (c.serve());

            manager->clearProducts();
            manager->stopAll();
            recorder.actions.clear();
            recorder.productsChangedCalls = 0;
            manager->refreshProducts();

            // The reply reaches the reader through the message thread; a short one may be read
            // and applied before the reader is seen.
            const auto seen = pumpMessagesUntil ([this]
                                                 { return processHasThread (::getpid(), "CatalogueReader") || recorder.productsChangedCalls > 0; },
                                                 60000);
            ASSERT_TRUE (seen);
            const auto applied = recorder.productsChangedCalls > 0;

            juce::Thread::sleep (delay);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            manager->stopAll();
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, stopBoundMs);

            if (applied)
                continue;

            pumpMessagesFor (300);
            EXPECT_TRUE (manager->getProductIds().empty());
            EXPECT_TRUE (manager->getFamilies().empty());
            EXPECT_EQ (recorder.productsChangedCalls, 0);
            EXPECT_FALSE (recorder.actions.contains ("data_loaded"));
        }
    }
}

// The families' folders are set up where the catalogue is read: the message thread answers while
// the disk is at work, registers the families once their folders are made, and a sign-out while
// they are set up drops them.
TEST_F (CatalogueRefreshNet, FamilyFoldersAreSetUpAwayFromTheWindowAndEndWithTheAccount)
{
    ASSERT_TRUE (signIn());

    // Families new to this machine: each asks the drives for its default folder, and there the
    // set-up is held.
    for (const auto* family : { "aster", "borage", "cirrus" })
        Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan").getChildFile (family).deleteRecursively();

    const auto catalogueOf = [] (const juce::StringArray& names)
    {
        juce::StringArray families;

        for (int i = 0; i < names.size(); ++i)
            families.add (R"({"key":")" + names[i].toUpperCase() + R"(","name":")" + names[i] + R"(","categories":{"main":[{"id":)" + juce::String (3001 + i)
                          + R"(,"name":")" + names[i] + R"("}]}})");

        return R"({"families":[)" + families.joinIntoString (",") + "]}";
    };

    ASSERT_TRUE (server().setCatalogue (catalogueOf ({ "Borage", "Aster" })));
    std::atomic<int> asked { 0 }, askedOnMessageThread { 0 };
    juce::WaitableEvent release { true };
    const auto drives = manager->system.drives;
    manager->system.drives = [&]
    {
        ++asked;

        if (juce::MessageManager::existsAndIsCurrentThread())
            ++askedOnMessageThread;
        else
            release.wait (10000);

        return drives();
    };

    const auto waitForSetUp = [&] (int askedBefore)
    {
        manager->clearProducts();
        manager->stopAll();
        recorder.productsChangedCalls = 0;
        manager->refreshProducts();
        return pumpMessagesUntil ([&]
                                  { return asked > askedBefore; },
                                  20000);
    };

    ASSERT_TRUE (waitForSetUp (0));

    bool answered = false;
    juce::MessageManager::callAsync ([&answered]
                                     { answered = true; });
    EXPECT_TRUE (pumpMessagesUntil ([&answered]
                                    { return answered; },
                                    2000));
    EXPECT_TRUE (manager->getFamilies().empty());

    release.signal();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return recorder.productsChangedCalls > 0; },
                                    20000));
    EXPECT_EQ (askedOnMessageThread, 0);
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Aster", "Borage" }));

    for (const auto* family : { "Aster", "Borage" })
        EXPECT_TRUE (juce::File (manager->getPlaceholderPath (family)).isDirectory()) << family;

    // Signed out of while the folders are set up.
    ASSERT_TRUE (server().setCatalogue (catalogueOf ({ "Cirrus" })));
    release.reset();
    ASSERT_TRUE (waitForSetUp (asked));

    std::thread releaser ([&release]
                          {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        release.signal(); });
    manager->clearProducts();
    releaser.join();
    pumpMessagesFor (500);

    EXPECT_TRUE (manager->getFamilies().empty());
    EXPECT_TRUE (manager->getProductIds().empty());
    EXPECT_EQ (manager->getPlaceholderPath ("Cirrus"), juce::String());
    EXPECT_EQ (recorder.productsChangedCalls, 1); // the sign-out's own
    server().setCatalogue ({});
}
