#pragma once

#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ScopedEnvironment.h"
#include "ServerLogin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace halvane::test
{
/** Runs this binary again for one test, as a process of its own, and waits for it: the wait
    status (-1 when it could not start). */
inline int runChildProcess (const juce::String& filter)
{
    const auto binary = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
    const auto argument = ("--gtest_filter=" + filter).toStdString();
    char* const arguments[] = { const_cast<char*> (binary.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    pid_t child = 0;

    if (::posix_spawn (&child, binary.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return -1;

    int status = 0;

    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    return status;
}

/** The run a test starts in a process of its own (to kill it): a product manager of its own
    on the home folder of the test that started it, with that home's settings and state file. */
struct ManagerInHome
{
    explicit ManagerInHome (const juce::File& homeFolder)
        : home (homeFolder)
        , environment (useHome (homeFolder))
    {
    }

    juce::File home;
    std::unique_ptr<ScopedEnvironment> environment;
    juce::File userFolder { home.getChildFile (".config/Sorvan/halvane") };
    Sorvan::ServerLogin login { userFolder, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { userFolder.getChildFile ("settings.json") };
    ProductManager manager { login, settings };

private:
    static std::unique_ptr<ScopedEnvironment> useHome (const juce::File& homeFolder)
    {
        auto environment = std::make_unique<ScopedEnvironment>();
        environment->set ("HOME", homeFolder.getFullPathName())
            .set ("XDG_CONFIG_HOME", homeFolder.getChildFile (".config").getFullPathName())
            .set ("XDG_DATA_HOME", homeFolder.getChildFile (".local/share").getFullPathName())
            .set ("XDG_CACHE_HOME", homeFolder.getChildFile (".cache").getFullPathName());
        return environment;
    }
};

/** One family with its main product: the catalogue of the library-move tests. */
inline const char* const moveCatalogue = R"({
  "families": ["MIRAVA"],
  "familyNames": { "MIRAVA": "Mirava" },
  "categories": { "MIRAVA": ["main"] },
  "data": { "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava" } ] } }
})";

/** A product manager with a catalogue loaded and its start-up work done, and a library folder
    for the flagship family. */
class ProductJobsFixture : public ::testing::Test
{
protected:
    using Access = ProductManagerTestAccess;

    // The manager hides its desktop notifications when it goes, which starts the notifier.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        home.getHome().getChildFile (".config/Sorvan/halvane").createDirectory();
        library = home.getHome().getChildFile ("library");
        library.createDirectory();
    }

    void TearDown() override
    {
        manager.reset();

        // Posted calls of the manager run (and find no manager) before the next test.
        pumpMessagesFor (20);
    }

    /** prepare, when given, runs between the manager's construction and the catalogue. */
    void makeManager (const juce::String& catalogue, std::function<void (ProductManager&)> prepare = {}, bool waitUntilSettled = true)
    {
        manager = std::make_unique<ProductManager> (login, settings);

        // Queued downloads wait behind this job, so their queue entries stay to be looked at.
        Access::downloadPool (*manager).addJob (&downloadHold, false);

        if (prepare != nullptr)
            prepare (*manager);

        Access::handleCatalogueReply (*manager, replyWith (catalogue));
        Access::placeholders (*manager)["$mirava$"] = library.getFullPathName();

        if (waitUntilSettled)
            settle();
    }

    /** Runs the message loop until the general pool is idle, no trigger of the automatic
        updates is on its way and (unless told otherwise) no check is pending, and stays so
        while the calls posted meanwhile are delivered. */
    void settle (bool untilNothingPending = true)
    {
        auto isSettled = [this, untilNothingPending]
        {
            return Access::generalPool (*manager).getNumJobs() == 0 && ! Access::autoUpdateTriggerQueued (*manager)
                   && (! untilNothingPending || manager->getPendingChecks() == 0);
        };

        for (int i = 0; i < 100; ++i)
        {
            pumpMessagesUntil (isSettled);
            pumpMessagesFor (30);

            if (isSettled())
                return;
        }
    }

    void writeSavedStates (const juce::String& json)
    {
        ASSERT_TRUE (home.getHome().getChildFile (".config/Sorvan/halvane/lastKnownState.json").replaceWithText (json));
    }

    /** The queue's entries, as "id:kind" with blanks between, in queue order. */
    juce::String queueEntries()
    {
        const juce::ScopedLock sl (Access::queueLock (*manager));
        juce::StringArray entries;

        for (auto& entry : Access::downloadQueue (*manager))
            entries.add (juce::String (entry.product->info.PRODUCT_ID) + ":" + juce::String (entry.kind));

        return entries.joinIntoString (" ");
    }

    /** Holds the download pool's thread until the pool is stopped. */
    struct HoldJob : public juce::ThreadPoolJob
    {
        HoldJob()
            : juce::ThreadPoolJob ("HoldJob")
        {
        }

        JobStatus runJob() override
        {
            while (! shouldExit())
                juce::Thread::sleep (2);

            return jobHasFinished;
        }
    };

    PrivateHome home;
    HoldJob downloadHold;
    juce::File library;
    Sorvan::ServerLogin login { home.getHome().getChildFile (".config/Sorvan/halvane"), "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { home.getHome().getChildFile (".config/Sorvan/halvane/settings.json") };
    std::unique_ptr<ProductManager> manager;
};
} // namespace halvane::test
