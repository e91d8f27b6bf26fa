// Files the catalogue asks to be fetched and written: a complete answer replaces the copy on
// disk, anything less leaves it as it was, and a target outside its folder is never written.

#include "ProductManagerTestAccess.h"

#include "DesktopNotifications.h"
#include "FakeServer.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ProductTestSupport.h"
#include "ScopedEnvironment.h"
#include "ServerLogin.h"

#include <gtest/gtest.h>

#include <optional>

using namespace halvane::test;
using Access = ProductManagerTestAccess;

namespace
{
/** Counts the moments when the download manager has nothing left to do. */
struct FinishedWatch : public Sorvan::DownloadManager::Listener
{
    // Called each time the download manager runs out of work; the count is never reset, so
    // runDownloads compares it against the value it had before starting rather than against zero.
    void allDownloadsFinished() override { ++finished; }
    // Progress is ignored: the tests only need to know when all downloads have ended.
    void downloadProgress (const juce::URL&, juce::int64, juce::int64, juce::int64) override {}

    int finished = 0;
};

// The size comes from strlen, so the terminating zero is left out and the served body is exactly
// the given characters.
juce::MemoryBlock blockOf (const char* text)
{
    return { text, strlen (text) };
}

class AutoDownloadNet : public FakeServerTest
{
public:
    // Desktop notifications are shut down once, after every test of the suite has run and before
    // the base suite's own tear-down.
    static void TearDownTestSuite()
    {
        Sorvan::shutdownDesktopNotifications();
        FakeServerTest::TearDownTestSuite();
    }

protected:
    void SetUp() override
    {
        // The private home is made before anything that uses its folders, and the CA variable is
        // set before any connection so the client is pointed at the fake server's certificate
        // file.
        FakeServerTest::SetUp();
        home.emplace();
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());

        const auto folder = home->getHome().getChildFile (".config/Sorvan/halvane");
        folder.createDirectory();
        login.emplace (folder, "halvane", server().appUrl());
        settings.emplace (folder.getChildFile ("settings.json"));
        // The manager is built from the login and the settings, so both must exist first and must
        // outlive it (see TearDown).
        manager = std::make_unique<ProductManager> (*login, *settings);
        Access::downloadManager (*manager).addListener (&watch);

        library = home->getHome().getChildFile ("library");
        library.getChildFile ("Presets").createDirectory();
        // Only Presets is created under the library, so a target under $mirava$/Missing points
        // into a folder that does not exist.
        Access::placeholders (*manager)["$mirava$"] = library.getFullPathName();
    }

    void TearDown() override
    {
        Access::downloadManager (*manager).removeListener (&watch);
        // The manager goes first, while the login and settings it was built from still exist; the
        // short pump then lets queued messages run before those are destroyed.
        manager.reset();
        pumpMessagesFor (20);
        login.reset();
        settings.reset();
        home.reset();
    }

    /** Starts the downloads and waits until all of them have ended and been handled. */
    void runDownloads (const std::vector<std::pair<juce::String, juce::String>>& targetsAndPaths)
    {
        // Taking the count before adding the targets means the wait ends on a finish caused by
        // this call, not on one left from an earlier batch, such as the previous case of a loop.
        const auto before = watch.finished;

        for (auto& [target, path] : targetsAndPaths)
            manager->addAutoDownload (target, server().appUrl() + path);

        // ASSERT_TRUE in a void helper only returns from the helper, so the calling test records
        // the failure and continues.
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return watch.finished > before; },
                                        20000));
    }

    static juce::String textOf (const juce::File& file) { return file.loadFileAsString(); }

    std::optional<PrivateHome> home;
    ScopedEnvironment environment;
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    FinishedWatch watch;
    juce::File library;
};
} // namespace

TEST_F (AutoDownloadNet, AWholeAnswerReplacesTheCopyOnDisk)
{
    ASSERT_TRUE (server().putStatic ("/auto/a.txt", blockOf ("new content")));
    ASSERT_TRUE (server().putStatic ("/auto/b.txt", blockOf ("second")));
    // The old text is longer than the new one, so a write that did not replace the whole file
    // would leave trailing bytes and fail the exact comparison below.
    ASSERT_TRUE (library.getChildFile ("Presets/a.txt").replaceWithText ("old content, longer than the new"));

    const LogWatch log;
    runDownloads ({ { "$mirava$/Presets/a.txt", "/auto/a.txt" },
                    { "$mirava$/Missing/b.txt", "/auto/b.txt" },
                    { "$nope$/b.txt", "/auto/b.txt" } });

    EXPECT_EQ (textOf (library.getChildFile ("Presets/a.txt")), "new content");
    // A count of one means no partial or temporary file was left beside the target.
    EXPECT_EQ (library.getChildFile ("Presets").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing left beside it";

    const auto missing = library.getChildFile ("Missing/b.txt").getFullPathName();
    EXPECT_EQ (log.count ("Write failed: " + missing + ". Folder does not exist or is not writeable.", Sorvan::LogLevel::error), 1);
    EXPECT_FALSE (library.getChildFile ("Missing").exists()) << "the folder is not created";

    // A target whose placeholder resolves to nothing is refused before anything is fetched.
    EXPECT_EQ (log.count ("Refused path from server: $nope$/b.txt", Sorvan::LogLevel::error), 1);
    // No write failure with an empty path is logged, which shows the unknown placeholder never
    // reached the write step.
    EXPECT_EQ (log.count ("Write failed: . Folder does not exist or is not writeable.", Sorvan::LogLevel::error), 0);
    // /auto/b.txt is requested once, for the Missing target only.
    EXPECT_EQ (server().requests ("/auto/b.txt").size(), 1) << "only the target with a folder is fetched";
}

TEST_F (AutoDownloadNet, AFailedDownloadLeavesTheOldFile)
{
    const std::pair<const char*, const char*> cases[] = {
        { "server error", R"([{"status":500,"body":"error page"}])" },
        { "not found", R"([{"status":404,"body":"not here"}])" },
        { "cut short", R"([{"status":200,"body":"replacement content","truncateAfter":4}])" },
        { "reset", R"([{"reset":true}])" },
    };

    const auto target = library.getChildFile ("Presets/a.txt");

    for (auto& [what, steps] : cases)
    {
        SCOPED_TRACE (what);
        // The old text is restored before each case, so every case starts from the same file
        // whatever the previous one did.
        ASSERT_TRUE (target.replaceWithText ("old content"));
        ASSERT_TRUE (server().script ("/auto/a.txt", steps));

        runDownloads ({ { "$mirava$/Presets/a.txt", "/auto/a.txt" } });

        EXPECT_EQ (textOf (target), "old content");
        // Each failure mode leaves only the original file in Presets, with no partial copy beside
        // it.
        EXPECT_EQ (library.getChildFile ("Presets").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST_F (AutoDownloadNet, TargetsOutsideTheirFolderAreNeverWritten)
{
    ASSERT_TRUE (server().putStatic ("/auto/evil.txt", blockOf ("evil")));
    const auto outside = home->getHome().getChildFile ("escape.txt");

    // Three ways out of the folder: parent steps right after the placeholder, parent steps that
    // climb past a subfolder, and an absolute path with no placeholder at all.
    const juce::String targets[] = { "$mirava$/../escape.txt", "$mirava$/Presets/../../escape.txt", outside.getFullPathName() };

    const LogWatch log;

    // Refused before the request: nothing is fetched.
    for (auto& target : targets)
        manager->addAutoDownload (target, server().appUrl() + "/auto/evil.txt");

    // A fixed pump is used instead of runDownloads, so the test does not depend on a finish event
    // when every target is refused.
    pumpMessagesFor (200);
    EXPECT_FALSE (outside.exists());
    EXPECT_EQ (server().requests ("/auto/evil.txt").size(), 0);

    for (auto& target : targets)
        EXPECT_EQ (log.count ("Refused path from server: " + target, Sorvan::LogLevel::error), 1) << target;
}
