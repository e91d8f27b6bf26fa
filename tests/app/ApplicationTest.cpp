#include "../product/PrivateTmpfs.h"
#include "ApplicationFixture.h"

#include <LargeCatalogues.h>
#include <SourceTree.h>
#include <platform/InstanceLock.h>
#include <platform/ProgramFileVersion.h>

using halvane::test::ApplicationE2E;
using halvane::test::Program;

TEST_F (ApplicationE2E, SignsInFromTheCommandLineKeepsOthersOutAndEndsOnSignal)
{
    Program first ({ "--username", "ada@example.com" }, root.getChildFile ("first.err"));
    ASSERT_GT (first.pid, 0);
    ASSERT_TRUE (waitForCatalogueRequests (1));
    EXPECT_TRUE (Sorvan::platform::InstanceLock::isHeldByAnyProcess (appFolder()));

    // A second start ends at once: silently, or for an unattended run with a word and code 1.
    Program second ({}, root.getChildFile ("second.err"));
    EXPECT_EQ (second.waitForExit (20000), std::optional<int> (0));
    EXPECT_FALSE (root.getChildFile ("second.err").loadFileAsString().contains ("already running")) << root.getChildFile ("second.err").loadFileAsString();

    // Whatever the surroundings of the second run: one from cron or a service has no runtime
    // folder, and another session may have other folders.
    const auto otherRuntime = root.getChildFile ("other-runtime");
    const auto otherTemporary = root.getChildFile ("other-tmp");
    ASSERT_TRUE (otherRuntime.createDirectory() && otherTemporary.createDirectory());
    ::chmod (otherRuntime.getFullPathName().toRawUTF8(), 0700);

    struct Surroundings
    {
        const char* name;
        const char* variable;
        juce::String value; // empty: unset
    };

    const Surroundings surroundings[] = {
        { "the same", "XDG_RUNTIME_DIR", runtime.getFullPathName() },
        { "another runtime folder", "XDG_RUNTIME_DIR", otherRuntime.getFullPathName() },
        { "no runtime folder", "XDG_RUNTIME_DIR", {} },
        { "another temporary folder", "TMPDIR", otherTemporary.getFullPathName() },
    };

    for (const auto& s : surroundings)
    {
        SCOPED_TRACE (s.name);
        halvane::test::ScopedEnvironment changed;

        if (s.value.isEmpty())
            changed.unset (s.variable);
        else
            changed.set (s.variable, s.value);

        const auto errors = root.getChildFile (juce::String ("unattended ") + s.name + ".err");
        Program unattended ({ "--install_all" }, errors);
        EXPECT_EQ (unattended.waitForExit (20000), std::optional<int> (1));
        EXPECT_TRUE (errors.loadFileAsString().contains ("already running")) << errors.loadFileAsString();
    }

    first.signal (SIGTERM);
    EXPECT_EQ (first.waitForExit (30000), std::optional<int> (0));

    const auto log = readLog();
    EXPECT_TRUE (log.contains ("INFO - Sorvan Halvane 3.1.6 (curl ")) << log;
    EXPECT_TRUE (log.contains ("INFO - Computer Name: "));
    EXPECT_TRUE (log.contains ("INFO - Uptime: "));
    EXPECT_TRUE (log.contains ("INFO - Signing in as ada@example.com from the command line"));
    EXPECT_FALSE (log.contains ("correct horse"));
    EXPECT_EQ (appFolder().getChildFile ("log").getNumberOfChildFiles (juce::File::findFiles), 1); // nothing from the second starts

    EXPECT_EQ (server().requests ("/login/halvane/").size(), 1);
    EXPECT_FALSE (Sorvan::platform::InstanceLock::isHeldByAnyProcess (appFolder()));

    // The run's private temporary folder went with it.
    EXPECT_TRUE (temporary.findChildFiles (juce::File::findDirectories, false, "sorvan-*").isEmpty());

    const auto settings = juce::JSON::parse (appFolder().getChildFile ("settings.json"));
    EXPECT_TRUE (settings["windowPos"].toString().isNotEmpty());
    EXPECT_TRUE ((bool) settings["movedUserContent"]);
}

TEST_F (ApplicationE2E, UnattendedRunEndedBySignalExitsNonZero)
{
    // Ctrl-C in a terminal is SIGINT; a service manager sends SIGTERM.
    for (const auto signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);
        server().clearRequests();

        // The downloads hang, so the run is still at work when the signal comes.
        for (const auto* path : { "/products/content/1002/0", "/products/content/1003/0" })
            ASSERT_TRUE (server().script (path, R"([{"delayMs":60000}])"));

        Program run ({ "--username", "ada@example.com", "--install_all" }, root.getChildFile ("run.err"));
        ASSERT_GT (run.pid, 0);
        ASSERT_TRUE (waitFor ([]
                              { return server().requests ("/products/content/1002/0").size() > 0; },
                              30000));

        run.signal (signalNumber);
        EXPECT_EQ (run.waitForExit (30000), std::optional<int> (128 + signalNumber));
        EXPECT_TRUE (readLastLog().contains ("WARN - Ending on signal " + juce::String (signalNumber))) << readLastLog();
    }
}

// A file list sent slowly (400 bytes a second, above the stall limit) is given up when the run
// is told to end: the signal ends it within seconds, not when the list is through.
TEST_F (ApplicationE2E, UnattendedRunEndsSoonOnSignalWhileAListTrickles)
{
    server().clearRequests();
    const auto trickle = R"([{"status":200,"body":")" + juce::String::repeatedString ("x", 60000) + R"(","drip":{"bytes":40,"intervalMs":100}}])";
    const juce::StringArray lists { "/products/urls/3.1.6/windows/1001/", "/products/urls/3.1.6/windows/1002/", "/products/urls/3.1.6/windows/1003/" };

    for (auto& path : lists)
        ASSERT_TRUE (server().script (path, trickle));

    Program run ({ "--username", "ada@example.com", "--install_all" }, root.getChildFile ("run.err"));
    ASSERT_GT (run.pid, 0);
    ASSERT_TRUE (waitFor ([&lists]
                          {
                              for (auto& path : lists)
                                  if (server().requests (path).size() > 0)
                                      return true;

                              return false; },
                          30000));
    juce::Thread::sleep (500);

    run.signal (SIGTERM);
    EXPECT_EQ (run.waitForExit (20000), std::optional<int> (128 + SIGTERM));
    EXPECT_TRUE (readLastLog().contains ("WARN - Ending on signal " + juce::String (SIGTERM))) << readLastLog();
}

TEST_F (ApplicationE2E, UnattendedInstallFetchesWhatIsMissingAndNothingMore)
{
    ASSERT_EQ (runUnattended ("first"), 0) << readLastLog();
    auto log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: skipping Mirava (installer)")) << log;

    // Logged before the log folder was known, and in the file all the same.
    for (const auto* early : { "INFO - Unattended install: installing and updating everything this account owns", "INFO - User folder: ", "INFO - VST2 path: " })
        EXPECT_TRUE (log.contains (early)) << early;

    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 2 product(s)"));
    EXPECT_TRUE (log.contains ("INFO - Unattended install: finished"));
    EXPECT_FALSE (log.contains ("correct horse"));
    expectInstalled ({ 1002, 1003 });

    ASSERT_EQ (runUnattended ("second"), 0) << readLastLog();
    log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 0 product(s)")) << log;
    EXPECT_TRUE (log.contains ("INFO - Unattended install: everything is already up to date"));

    // A file deleted since is noticed and fetched again before the run ends.
    const auto tide = libraryFolder ("mirava").getChildFile ("Expansions/Tide/Tide.mvs");
    ASSERT_TRUE (tide.deleteFile());
    server().clearRequests();

    ASSERT_EQ (runUnattended ("third"), 0) << readLastLog();
    log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 1 product(s)")) << log;
    EXPECT_EQ (server().requests ("/products/content/1003/0").size(), 1);
    EXPECT_EQ (server().requests ("/products/content/1002/0").size(), 0);
    expectInstalled ({ 1002, 1003 });

    // A library moved elsewhere, with its family pointed there, is found complete at its target.
    const auto target = root.getChildFile ("moved/Mirava library");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (libraryFolder ("mirava").moveFileTo (target));
    const auto familySettings = home.getChildFile ("Documents/Sorvan/mirava/settings.json");
    auto settings = juce::JSON::parse (familySettings);
    settings.getDynamicObject()->setProperty ("library_folder", target.getFullPathName());
    ASSERT_TRUE (familySettings.replaceWithText (juce::JSON::toString (settings)));
    server().clearRequests();

    ASSERT_EQ (runUnattended ("moved"), 0) << readLastLog();
    log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: everything is already up to date")) << log;
    EXPECT_EQ (server().requests ("/products/content/1003/0").size(), 0);
    EXPECT_EQ (libraryFolder ("mirava"), target);
    expectInstalled ({ 1002, 1003 });
}

// A library on a drive mounted at a folder of the user's own: with the drive away, its mount point
// is an empty folder on the disk below. Unattended runs then end with their failure code,
// naming the drive, and write nothing there; with the drive back, they use the library on it.
TEST_F (ApplicationE2E, UnattendedRunsWithTheLibraryDriveAwayWriteNothingAtItsMountPoint)
{
    const char* const driveVariable = "HALVANE_TEST_APP_LIBRARY_DRIVE";
    const auto drive = halvane::test::driveForCurrentTest (driveVariable, 32, halvane::test::DriveKind::ext4);

    if (drive == juce::File())
        return;

    // A library folder set before the file system was recorded with it: the first run records it.
    const auto library = drive.getChildFile ("Mirava library");
    const auto familySettings = home.getChildFile ("Documents/Sorvan/mirava/settings.json");
    ASSERT_TRUE (library.createDirectory().wasOk() && familySettings.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (familySettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + "}"));

    ASSERT_EQ (runUnattended ("drive there"), 0) << readLastLog();
    expectInstalled ({ 1002, 1003 });

    ASSERT_TRUE (halvane::test::unmountLazily (drive));
    server().clearRequests();

    for (const auto* run : { "drive away", "drive still away" })
    {
        SCOPED_TRACE (run);
        EXPECT_EQ (runUnattended (run), MainComponent::exitInstallFailed);
        // Brennet's library was made beside Mirava's, on the same drive.
        const auto named = "(the drive mounted at " + drive.getFullPathName() + ")";
        const auto log = readLastLog();
        EXPECT_TRUE (log.contains ("ERR  - Unattended install: content drive not available for Brennet " + named + ", Mirava " + named)) << log;
        EXPECT_EQ (drive.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0) << "written at the empty mount point";
    }

    EXPECT_EQ (server().requests ("/products/content/1002/0").size() + server().requests ("/products/content/1003/0").size(), 0u);

    ASSERT_TRUE (halvane::test::mountDrive (driveVariable, drive));
    ASSERT_EQ (runUnattended ("drive back"), 0) << readLastLog();
    EXPECT_TRUE (readLastLog().contains ("INFO - Unattended install: everything is already up to date"));
    expectInstalled ({ 1002, 1003 });
}

TEST_F (ApplicationE2E, DemoCatalogueInstallsCompletely)
{
    ASSERT_TRUE (server().setCatalogue (halvane::test::getSourceTree().getChildFile ("tools/fake-server/demo-catalogue.json").loadFileAsString()));

    ASSERT_EQ (runUnattended ("demo"), 0) << readLastLog();
    const auto log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: skipping Brennet (installer)")) << log;
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 5 product(s)"));
    expectInstalled ({ 1001, 1002, 1003, 1004, 1005, 2002 }, { 1001, 1002, 1003, 1004, 1005, 2001, 2002 });

    // The checks before the downloads find files missing; the ones after find everything.
    EXPECT_FALSE (log.fromLastOccurrenceOf ("Download completed successfully", false, false).contains ("ERR  - ")) << log;

    // The main product's installer put its plug-ins where the plug-in check looks, with the
    // catalogue's version.
    for (const auto* plugin : { ".vst3/Mirava.vst3", ".clap/Mirava.clap" })
    {
        SCOPED_TRACE (plugin);
        const auto version = Sorvan::platform::readProgramFileVersion (home.getChildFile (plugin));
        ASSERT_TRUE (version.has_value());
        EXPECT_EQ (juce::String (version->major) + "." + juce::String (version->minor) + "." + juce::String (version->build), "2.4.1");
    }
}

TEST_F (ApplicationE2E, AMainProductQueuedAsARequirementIsJudgedAndItsInstallerGetsNoPassword)
{
    // The demo's installer puts Mirava's plug-ins in place; the product then reads installed by
    // its files, whatever the installer's code.
    const auto demo = juce::JSON::parse (halvane::test::getSourceTree().getChildFile ("tools/fake-server/demo-catalogue.json").loadFileAsString());
    const auto placesPlugins = demo["families"][0]["categories"]["main"][0]["files"][0]["text"].toString();
    ASSERT_TRUE (placesPlugins.contains ("Mirava.vst3"));

    struct Case
    {
        const char* name;
        juce::String ending; // of the installer, after it recorded its environment
        int exitCode;
        const char* line;
    };

    const Case cases[] = {
        { "fails, nothing in place", "exit 1", MainComponent::exitInstallFailed, "ERR  - Unattended install: 1 product(s) not installed: Mirava (installer failed)\r\n" },
        { "succeeds, nothing in place", "exit 0", MainComponent::exitInstallFailed, "ERR  - Unattended install: 1 product(s) not installed: Mirava\r\n" },
        { "plug-ins in place, then fails", placesPlugins + "exit 1", MainComponent::exitInstallFailed, "ERR  - Unattended install: 1 product(s) not installed: Mirava (installer failed)\r\n" },
        { "plug-ins in place, succeeds", placesPlugins + "exit 0", 0, "INFO - Unattended install: finished" },
    };

    const auto environmentFile = home.getChildFile ("installer-environment");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A machine where nothing is installed yet: the batch queues the main product only as
        // the requirement of an expansion that came along.
        ASSERT_TRUE (home.deleteRecursively() && home.createDirectory());
        acceptAgreement();
        const auto script = "#!/bin/sh\nenv > \"$HOME/installer-environment\"\n" + c.ending + "\n";

        juce::DynamicObject::Ptr installer (new juce::DynamicObject());
        installer->setProperty ("name", "$tmp$/MiravaSetup.exe");
        installer->setProperty ("text", script);

        const auto installerEntry = juce::JSON::toString (juce::var (installer.get()), true);

        const juce::String catalogue (R"({"families": [
            { "key": "MIRAVA", "name": "Mirava", "categories": {
                "main": [ { "id": 1001, "name": "Mirava", "version": "2.4.1", "lastModification": "2026-11-02 10:00:00",
                            "fields": { "HAS_VST3": true },
                            "files": [ INSTALLER,
                                       { "name": "$mirava$/Samples/Core.mvs", "size": 4096, "seed": 2 } ] } ],
                "exp": [ { "id": 1002, "name": "Mirava_Dusk", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
                           "requirements": [1001], "parents": [1001],
                           "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": 32768, "seed": 3 } ] },
                         { "id": 1003, "name": "Mirava_Tide", "version": "1.1.0", "lastModification": "2026-09-15 08:00:00",
                           "requirements": [1001], "parents": [1001],
                           "files": [ { "name": "$mirava$/Expansions/Tide/Tide.mvs", "size": 16384, "seed": 4 } ] } ] } } ]})");
        ASSERT_TRUE (server().setCatalogue (catalogue.replace ("INSTALLER", installerEntry)));

        EXPECT_EQ (runUnattended (c.name), c.exitCode);
        const auto log = readLastLog();
        EXPECT_TRUE (log.contains ("INFO - Unattended install: skipping Mirava (installer)")) << log;
        EXPECT_TRUE (log.contains (c.line)) << log;
        EXPECT_EQ (log.contains ("ERR  - Mirava 2.4.1 failed to install."), c.ending.endsWith ("exit 1"));
        EXPECT_EQ (home.getChildFile (".vst3/Mirava.vst3").existsAsFile(), c.ending.contains ("Mirava.vst3"));

        const auto environment = environmentFile.loadFileAsString();
        EXPECT_TRUE (environment.contains ("HOME=")) << "the installer did not run";
        EXPECT_FALSE (environment.contains ("HALVANE_PASSWORD"));
        EXPECT_FALSE (environment.contains ("correct horse"));
    }
}

TEST_F (ApplicationE2E, AnUnattendedRunWhoseOutputReaderHasGoneEndsWithItsCode)
{
    // As in `halvane … --install_all 2>&1 | head -n 3` once head has read its lines and gone:
    // every log line also goes to standard error.
    int ends[2];
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    ::close (ends[0]);

    Program run ({ "--username", "ada@example.com", "--install_all" }, ends[1]);
    ::close (ends[1]);
    ASSERT_GT (run.pid, 0);

    EXPECT_EQ (run.waitForExit (120000), std::optional<int> (0));
    const auto log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: finished")) << log;
    expectInstalled ({ 1002, 1003 });
}

TEST_F (ApplicationE2E, UnattendedRunsThatCannotSignInEndWithAReason)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* loginReply; // scripted answer of the sign-in, or nullptr
        int exitCode;
        const char* line; // in the log and on standard error
    };

    // Each case runs without HALVANE_PASSWORD; the first three before any session is stored.
    const Case cases[] = {
        { "no password and no stored session", { "--install_all" }, nullptr, 1, "ERR  - Sign in failed: no password given and no session stored" },
        { "a password without a user name", { "--password", "correct horse+battery", "--install_all" }, nullptr, 1, "ERR  - Sign in failed: no user name given and no session stored" },
        { "an option that lost its value", { "--username", "--install_all" }, nullptr, 1, "ERR  - Command line: --username needs a value" },
        { "the stored session of the named account", { "--username", "ada@example.com", "--install_all" }, nullptr, 0, "INFO - Unattended install: everything is already up to date" },
        { "a name whose session is not stored", { "--username", "bob@example.com", "--install_all" }, nullptr, 1, "ERR  - Sign in failed: no password given for bob@example.com, and no session of that account is stored" },
        { "a stored session the server refuses", { "--install_all" }, R"([{"json":{"status":"error","message":"session expired"}}])", 1, "ERR  - Sign in failed: session expired" },
    };

    environment.unset ("HALVANE_PASSWORD");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A session of ada is stored from the fourth case on.
        if (&c == &cases[3])
        {
            ASSERT_EQ (runUnattended ("stores a session", "correct horse+battery"), 0) << readLastLog();
        }

        if (c.loginReply != nullptr)
        {
            ASSERT_TRUE (server().script ("/login/halvane/", c.loginReply));
        }

        server().clearRequests();
        const auto errors = root.getChildFile (juce::String (c.name) + ".err");
        Program run (c.arguments, errors);
        EXPECT_EQ (run.waitForExit (60000), std::optional<int> (c.exitCode));

        EXPECT_TRUE (readLastLog().contains (c.line)) << readLastLog();
        EXPECT_TRUE (errors.loadFileAsString().contains (juce::String (c.line).fromFirstOccurrenceOf (" - ", false, false))) << errors.loadFileAsString();

        if (c.exitCode != 0)
        {
            EXPECT_EQ (server().requests ("/products/owned/").size(), 0);
        }
    }
}

TEST_F (ApplicationE2E, AnOutdatedProductInDevelopmentIsLeftAsItIs)
{
    ASSERT_EQ (runUnattended ("first"), 0) << readLastLog();

    // Tide becomes a product in development, and its file on disk someone's work in progress.
    ASSERT_TRUE (server().setCatalogue (miravaCatalogue (R"("fields": { "STATUS": "IN DEVELOPMENT" },)")));
    const auto tide = libraryFolder ("mirava").getChildFile ("Expansions/Tide/Tide.mvs");
    ASSERT_TRUE (tide.appendText ("work in progress"));
    const auto changedSize = tide.getSize();

    ASSERT_EQ (runUnattended ("second"), 0) << readLastLog();
    const auto log = readLastLog();
    EXPECT_TRUE (log.contains (juce::CharPointer_UTF8 ("INFO - Unattended install: skipping Mirava\xc2\xa0Tide (in development)"))) << log;
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 0 product(s)"));
    EXPECT_EQ (tide.getSize(), changedSize);
}

TEST_F (ApplicationE2E, AProductWhoseStateStaysUnknownIsAFailure)
{
    ASSERT_EQ (runUnattended ("first"), 0) << readLastLog();

    // A new expansion whose details cannot be had: with the family checked before, nothing else
    // looks at its files.
    ASSERT_TRUE (server().setCatalogue (miravaCatalogue ({}, R"(, { "id": 1004, "name": "Mirava_Ember", "version": "1.0.0",
        "requirements": [1001], "parents": [1001], "files": [ { "name": "$mirava$/Expansions/Ember/Ember.mvs", "size": 4096, "seed": 9 } ] })")));
    juce::StringArray failures;

    for (int i = 0; i < 40; ++i)
        failures.add (R"({"status":500})");

    ASSERT_TRUE (server().script ("/products/list/windows/1004.json", "[" + failures.joinIntoString (",") + "]"));

    EXPECT_EQ (runUnattended ("second"), MainComponent::exitInstallFailed);
    const auto log = readLastLog();
    EXPECT_TRUE (log.contains (juce::CharPointer_UTF8 ("ERR  - Unattended install: the state of Mirava\xc2\xa0"
                                                       "Ember is unknown")))
        << log;
    EXPECT_TRUE (log.contains (juce::CharPointer_UTF8 ("ERR  - Unattended install: 1 product(s) not installed: Mirava\xc2\xa0"
                                                       "Ember")));
}

// A cached details document cut short (a crash, a copy tool) still holds its stamp near its head,
// but is no cache: it is fetched again and the product restored. When it cannot be had, the
// product was not checked: the run fails naming it, and never takes it for not available.
TEST_F (ApplicationE2E, ACachedListCutShortIsFetchedAgainOrTheRunFails)
{
    ASSERT_EQ (runUnattended ("first"), 0) << readLastLog();

    const auto cache = appFolder().getChildFile ("cache/products/1003.json");
    const juce::String listPath = "/products/list/windows/1003.json";

    const auto cutInHalf = [&cache]
    {
        juce::MemoryBlock whole;
        ASSERT_TRUE (cache.loadFileAsData (whole));
        ASSERT_TRUE (cache.replaceWithData (whole.getData(), whole.getSize() / 2));
    };

    cutInHalf();
    ASSERT_TRUE (libraryFolder ("mirava").getChildFile ("Expansions/Tide").deleteRecursively());
    server().clearRequests();

    ASSERT_EQ (runUnattended ("cut"), 0) << readLastLog();
    auto log = readLastLog();
    EXPECT_EQ (server().requests (listPath).size(), 1) << log;
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 1 product(s)")) << log;
    EXPECT_FALSE (log.contains ("is not available")) << log;
    expectInstalled ({ 1002, 1003 });

    // Refused by the server, with the file gone that the state saved last time says is there.
    cutInHalf();
    ASSERT_TRUE (libraryFolder ("mirava").getChildFile ("Expansions/Tide/Tide.mvs").deleteFile());
    juce::StringArray failures;

    for (int i = 0; i < 40; ++i)
        failures.add (R"({"status":500})");

    ASSERT_TRUE (server().script (listPath, "[" + failures.joinIntoString (",") + "]"));

    EXPECT_EQ (runUnattended ("refused"), MainComponent::exitInstallFailed);
    log = readLastLog();
    EXPECT_TRUE (log.contains (juce::CharPointer_UTF8 ("ERR  - Unattended install: 1 product(s) not installed: Mirava\xc2\xa0"
                                                       "Tide")))
        << log;
    EXPECT_FALSE (log.contains ("is not available"));
    EXPECT_FALSE (log.contains ("everything is already up to date"));
}

TEST_F (ApplicationE2E, AnAccountThatOwnsNothingIsUpToDate)
{
    ASSERT_TRUE (server().setCatalogue (R"({"families": []})"));

    ASSERT_EQ (runUnattended ("nothing"), 0) << readLastLog();
    const auto log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 0 product(s)")) << log;
    EXPECT_TRUE (log.contains ("INFO - Unattended install: everything is already up to date"));
}

TEST_F (ApplicationE2E, UnattendedRunsThatCannotInstallExitNonZero)
{
    struct Case
    {
        const char* name;
        const char* password;
        const char* failingPath;
        int exitCode;
        const char* logLine;
        const char* failure = R"({"status":500})";
    };

    const Case cases[] = {
        { "wrong password", "wrong password", nullptr, MainComponent::exitSignInFailed, "ERR  - Sign in failed: " },
        { "catalogue fails", nullptr, "/products/owned/", MainComponent::exitInstallFailed, "ERR  - Unattended install: the catalogue could not be loaded" },
        { "catalogue is an error page sent with success", nullptr, "/products/owned/", MainComponent::exitInstallFailed, "ERR  - Unattended install: the catalogue could not be loaded", R"({"status":200,"body":"<html>Service unavailable</html>"})" },
        { "an expansion's content fails", nullptr, "/products/content/1003/0", MainComponent::exitInstallFailed, "ERR  - Unattended install: 1 product(s) not installed: Mirava\xc2\xa0Tide" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (server().reset());

        if (c.failingPath != nullptr)
        {
            juce::StringArray failures;

            for (int i = 0; i < 40; ++i)
                failures.add (c.failure);

            ASSERT_TRUE (server().script (c.failingPath, "[" + failures.joinIntoString (",") + "]"));
        }

        EXPECT_EQ (runUnattended (c.name, c.password != nullptr ? c.password : ""), c.exitCode);
        const auto log = readLastLog();
        EXPECT_TRUE (log.contains (juce::CharPointer_UTF8 (c.logLine))) << log;
        EXPECT_FALSE (log.contains ("Unattended install: everything is already up to date"));
    }
}

// A catalogue that never ends is read up to its bound (64 MiB), then refused: the run ends with
// its failure code instead of reading for ever.
TEST_F (ApplicationE2E, AnEndlessCatalogueEndsTheRunAtItsBound)
{
    ASSERT_TRUE (server().script ("/products/owned/", R"([{"endless":true,"body":"[[[[[[[[[[[[[[[["}])"));

    Program run ({ "--username", "ada@example.com", "--install_all" }, root.getChildFile ("endless.err"));
    EXPECT_EQ (run.waitForExit (90000), std::optional<int> (MainComponent::exitInstallFailed));

    const auto log = readLastLog();
    EXPECT_TRUE (log.contains ("ERR  - Refused the catalogue reply: larger than 67108864 bytes")) << log;
    EXPECT_TRUE (log.contains ("ERR  - Unattended install: the catalogue could not be loaded")) << log;
}

namespace
{
/** Whether the program that timeout (its process id given) started has a thread of that name,
    as the kernel keeps it (15 bytes at most). */
bool programHasThread (pid_t timeoutPid, const std::string& name)
{
    // Processes come and go while the folders are read: errors end a listing, never throw.
    std::error_code error;

    for (std::filesystem::directory_iterator process ("/proc", error), end; ! error && process != end; process.increment (error))
    {
        std::ifstream stat (process->path() / "stat");
        std::string line;

        if (! std::getline (stat, line) || line.rfind (')') == std::string::npos)
            continue;

        std::istringstream fields (line.substr (line.rfind (')') + 1));
        std::string state;
        long parent = 0;

        if ((fields >> state >> parent) && parent == timeoutPid && halvane::test::processHasThread ((pid_t) std::stol (line), name))
            return true;
    }

    return false;
}
} // namespace

// The catalogue is read on a thread of its own, and every step of the reading that grows with the
// reply stops when asked: the signal is answered at once, whatever the reply.
TEST_F (ApplicationE2E, ASignalWhileACatalogueIsReadEndsTheRunAtOnce)
{
    // Some 60 MB of small objects that the catalogue does not use, sent compressed: the transfer
    // is quick, the reading takes seconds.
    std::string padding = R"({"families":[],"padding":[)";

    for (int i = 0; i < 3000000; ++i)
        padding += R"({"a":1.5,"b":"x"},)";

    padding += R"({}]})";

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream gzip (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (padding.data(), padding.size());
    }

    // Under the sanitizers freeing what was read and the leak check at the end take longer.
#if defined(__SANITIZE_ADDRESS__)
    constexpr auto sanitizerSeconds = 4.0;
#else
    constexpr auto sanitizerSeconds = 0.0;
#endif

    struct Case
    {
        const char* what;
        juce::String reply;
        bool readForSeconds;     // false: it may end before the reader is seen, the run at other work
        double answerCpuSeconds; // the processor time the run spends from the signal to its end
        int signalAfterMs = 0;   // else as soon as the reader is seen
    };

    const Case cases[] = {
        { "60 MB of small objects", R"([{"headers":{"content-encoding":"gzip"},"bodyBase64":")" + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize()) + "\"}]", true, 1.0 + sanitizerSeconds },
        // Read pair by pair, it took seconds that the signal waited for.
        { "one family 3,000 times, 3,000 category names", R"([{"json":)" + juce::String (halvane::test::repeatedListingsCatalogue()) + "}]", false, 3.0 + sanitizerSeconds },
        // Read, and being applied on the message thread: asking each main product whether it was
        // its family's first by walking the list took seconds there.
        { "10,000 main products after 50,000 expansions", R"([{"json":)" + juce::String (halvane::test::lateMainProductsCatalogue (50000, 10000)) + "}]", false, 3.0 + sanitizerSeconds, 3000 },
    };

    // The downloads hang, so the run is still at work when the signal comes.
    for (const auto* path : { "/products/content/1001/0", "/products/content/1002/0", "/products/content/1003/0" })
        ASSERT_TRUE (server().script (path, R"([{"delayMs":60000}])"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (server().script ("/products/owned/", c.reply));

        Program run ({ "--username", "ada@example.com", "--install_all" }, root.getChildFile ("large.err"));
        if (c.signalAfterMs > 0)
        {
            juce::Thread::sleep (c.signalAfterMs);
        }
        else
        {
            const auto seen = waitFor ([&run]
                                       { return programHasThread (run.pid, "CatalogueReader"); },
                                       c.readForSeconds ? 60000 : 2000);
            ASSERT_TRUE (seen || ! c.readForSeconds) << readLastLog();
        }

        const auto spentBefore = run.processorSeconds();
        const auto signalled = juce::Time::getMillisecondCounterHiRes();
        run.signal (SIGTERM);
        EXPECT_EQ (run.waitForExit (120000), std::optional<int> (128 + SIGTERM));
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - signalled) / 1000.0;
        const auto spentAfter = run.processorSeconds() - spentBefore;

        // The work done after the signal says whether the reading went on; the clock, on a busy
        // machine, would not. A wide bound on the clock (under a second here when quiet, ten
        // seconds beside a build) holds the run to no long wait of its own.
        EXPECT_LT (spentAfter, c.answerCpuSeconds) << "s of processor time: the reading went on";
        EXPECT_LT (seconds, 30.0 + sanitizerSeconds) << "the signal answered late";
        EXPECT_TRUE (readLastLog().contains ("WARN - Ending on signal 15")) << readLastLog();
    }
}
