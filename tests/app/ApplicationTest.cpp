#include "MainComponent.h"

#include <Crc32c.h>
#include <FakeServer.h>
#include <ScopedEnvironment.h>
#include <SourceTree.h>
#include <platform/InstanceLock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
/** The application program, started with arguments; its standard error goes to a file. */
class Program
{
public:
    Program (const juce::StringArray& arguments, const juce::File& errorFile)
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getSiblingFile ("app").getChildFile ("halvane");

        // Under a time limit of its own, so that it never outlives a test that was stopped. In the
        // foreground, so that a signal sent to it reaches the program once, not once more through
        // a process group of its own.
        std::vector<std::string> texts { "/usr/bin/timeout", "--foreground", "-k", "10", "300", program.getFullPathName().toStdString() };

        for (const auto& argument : arguments)
            texts.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& text : texts)
            argv.push_back (text.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program()
    {
        if (pid > 0 && ! exitCode.has_value())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** The exit code once the program ended within the time; -1 for a death by signal. */
    std::optional<int> waitForExit (int timeLimitMs)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs; ! exitCode.has_value() && juce::Time::getMillisecondCounter() < end;)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return exitCode;
    }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    pid_t pid = -1;
    std::optional<int> exitCode;
};

/** Whole runs of the application against the fake server, each in a home of its own with the
    licence agreement already accepted. */
class ApplicationE2E : public halvane::test::FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        ASSERT_TRUE (server().setCatalogue ({}));

        for (const auto& folder : { home, runtime, temporary })
            folder.createDirectory();

        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

        environment.set ("HOME", home.getFullPathName())
            .set ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName())
            .set ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName())
            .set ("XDG_RUNTIME_DIR", runtime.getFullPathName())
            .set ("TMPDIR", temporary.getFullPathName())
            .set ("HALVANE_SERVER_URL", server().appUrl())
            .set ("HALVANE_ACCOUNT_URL", server().accountUrl())
            .set ("HALVANE_CA_FILE", server().caFile().getFullPathName())
            .set ("HALVANE_PASSWORD", "correct horse+battery");

        const auto settings = appFolder().getChildFile ("settings.json");
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText ("{\"eula_version\": " + juce::String (MainComponent::getEulaFingerprint()) + "}");
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File appFolder() const { return home.getChildFile (".config/Sorvan/halvane"); }

    juce::String readLog() const
    {
        juce::String text;

        for (const auto& file : appFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false))
            text += file.loadFileAsString();

        return text;
    }

    bool waitForCatalogueRequests (int count)
    {
        for (int i = 0; i < 400; ++i)
        {
            if (server().requests ("/products/owned/").size() >= count)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return false;
    }

    /** An unattended run of the account to its end; its exit code, or -2 when it did not end. */
    int runUnattended (const juce::String& name, const juce::String& password = {})
    {
        juce::StringArray arguments { "--username", "ada@example.com", "--install_all" };

        if (password.isNotEmpty())
            arguments.addArray ({ "--password", password });

        Program run (arguments, root.getChildFile (name + ".err"));
        return run.waitForExit (120000).value_or (-2);
    }

    /** The log of the latest run only. */
    juce::String readLastLog() const
    {
        auto files = appFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false);
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFileName() < b.getFileName(); });
        return files.isEmpty() ? juce::String() : files.getLast().loadFileAsString();
    }

    juce::File libraryFolder (const juce::String& family) const
    {
        const auto settings = juce::JSON::parse (home.getChildFile ("Documents/Sorvan").getChildFile (family).getChildFile ("settings.json"));
        return juce::File (settings["library_folder"].toString());
    }

    struct ListedFile
    {
        juce::int64 size = 0;
        juce::uint32 crc = 0;
    };

    /** Every file the server listed for the products, by where it belongs on disk, as the
        products' details documents (kept in the cache) give them. */
    std::map<juce::String, ListedFile> listedFiles (std::initializer_list<int> ids) const
    {
        std::map<juce::String, ListedFile> files;

        for (const auto id : ids)
        {
            const auto document = juce::JSON::parse (appFolder().getChildFile ("cache/products/" + juce::String (id) + ".json"));

            if (const auto* list = document["files"].getArray())
            {
                for (const auto& file : *list)
                {
                    const auto name = file["NAME"].toString();

                    // Installers go to the temporary folder and are gone after their run.
                    if (name.startsWith ("$tmp$"))
                        continue;

                    const auto family = name.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
                    const auto path = libraryFolder (family).getChildFile (name.fromFirstOccurrenceOf ("/", false, false));
                    files[path.getFullPathName()] = { (juce::int64) file["SIZE"], (juce::uint32) (juce::int64) file["CRC32C"] };
                }
            }
        }

        return files;
    }

    /** Every file below the families' libraries is one the server listed, with its size and
        CRC-32C, and every listed file of the products is there. */
    void expectInstalled (std::initializer_list<int> ids, std::initializer_list<int> catalogue = { 1001, 1002, 1003, 2001 })
    {
        const auto listed = listedFiles (catalogue);
        auto missing = listedFiles (ids);
        ASSERT_FALSE (missing.empty());

        for (const auto& family : { "mirava", "brennet" })
        {
            for (const auto& file : libraryFolder (family).findChildFiles (juce::File::findFiles, true))
            {
                SCOPED_TRACE (file.getFullPathName());
                const auto found = listed.find (file.getFullPathName());
                ASSERT_NE (found, listed.end());

                juce::MemoryBlock bytes;
                ASSERT_TRUE (file.loadFileAsData (bytes));
                EXPECT_EQ ((juce::int64) bytes.getSize(), found->second.size);
                EXPECT_EQ (crc32cOfBlock (bytes), found->second.crc);
                missing.erase (file.getFullPathName());
            }
        }

        for (const auto& [path, file] : missing)
            ADD_FAILURE() << "not installed: " << path;
    }

    /** The default catalogue's Mirava family, without pictures: Tide with its further catalogue
        keys (a "fields" member with a trailing comma), then more expansions (members of the
        expansion array, each with a leading comma). */
    static juce::String miravaCatalogue (const juce::String& tideFields, const juce::String& moreExpansions = {})
    {
        return R"({"families": [
            { "key": "MIRAVA", "name": "Mirava", "categories": {
                "main": [ { "id": 1001, "name": "Mirava", "version": "2.4.1", "lastModification": "2026-11-02 10:00:00",
                            "files": [ { "name": "$mirava$/Presets/Init.fxp", "size": 2048, "seed": 1 },
                                       { "name": "$mirava$/Samples/Core.mvs", "size": 65536, "seed": 2 } ] } ],
                "exp": [ { "id": 1002, "name": "Mirava_Dusk", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
                           "requirements": [1001], "parents": [1001],
                           "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": 32768, "seed": 3 } ] },
                         { "id": 1003, "name": "Mirava_Tide", "version": "1.1.0", "lastModification": "2026-09-15 08:00:00",
                           "requirements": [1001], "parents": [1001], )"
               + tideFields + R"(
                           "files": [ { "name": "$mirava$/Expansions/Tide/Tide.mvs", "size": 16384, "seed": 4 } ] })"
               + moreExpansions + " ] } } ]}";
    }

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("e2e", {});
    const juce::File home = root.getChildFile ("home");
    const juce::File runtime = root.getChildFile ("runtime");
    const juce::File temporary = root.getChildFile ("tmp");
    halvane::test::ScopedEnvironment environment;
};
} // namespace

TEST_F (ApplicationE2E, SignsInFromTheCommandLineKeepsOthersOutAndEndsOnSignal)
{
    Program first ({ "--username", "ada@example.com" }, root.getChildFile ("first.err"));
    ASSERT_GT (first.pid, 0);
    ASSERT_TRUE (waitForCatalogueRequests (1));
    EXPECT_TRUE (Sorvan::platform::InstanceLock::isHeldByAnyProcess (runtime));

    // A second start ends at once: silently, or for an unattended run with a word and code 1.
    Program second ({}, root.getChildFile ("second.err"));
    EXPECT_EQ (second.waitForExit (20000), std::optional<int> (0));
    EXPECT_FALSE (root.getChildFile ("second.err").loadFileAsString().contains ("already running")) << root.getChildFile ("second.err").loadFileAsString();

    Program unattended ({ "--install_all" }, root.getChildFile ("unattended.err"));
    EXPECT_EQ (unattended.waitForExit (20000), std::optional<int> (1));
    EXPECT_TRUE (root.getChildFile ("unattended.err").loadFileAsString().contains ("already running"));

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
    EXPECT_FALSE (Sorvan::platform::InstanceLock::isHeldByAnyProcess (runtime));

    // The run's private temporary folder went with it.
    EXPECT_TRUE (temporary.findChildFiles (juce::File::findDirectories, false, "sorvan-*").isEmpty());

    const auto settings = juce::JSON::parse (appFolder().getChildFile ("settings.json"));
    EXPECT_TRUE (settings["windowPos"].toString().isNotEmpty());
    EXPECT_TRUE ((bool) settings["movedUserContent"]);
}

TEST_F (ApplicationE2E, UnattendedRunEndedBySignalExitsNonZero)
{
    // The downloads hang, so the run is still at work when the signal comes.
    for (const auto* path : { "/products/content/1002/0", "/products/content/1003/0" })
        ASSERT_TRUE (server().script (path, R"([{"delayMs":60000}])"));

    Program run ({ "--username", "ada@example.com", "--install_all" }, root.getChildFile ("run.err"));
    ASSERT_GT (run.pid, 0);
    ASSERT_TRUE (waitForCatalogueRequests (1));

    run.signal (SIGTERM);
    EXPECT_EQ (run.waitForExit (30000), std::optional<int> (128 + SIGTERM));
}

TEST_F (ApplicationE2E, UnattendedInstallFetchesWhatIsMissingAndNothingMore)
{
    ASSERT_EQ (runUnattended ("first"), 0) << readLastLog();
    auto log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: skipping Mirava (installer)")) << log;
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

TEST_F (ApplicationE2E, DemoCatalogueInstallsCompletely)
{
    ASSERT_TRUE (server().setCatalogue (halvane::test::getSourceTree().getChildFile ("tools/fake-server/demo-catalogue.json").loadFileAsString()));

    ASSERT_EQ (runUnattended ("demo"), 0) << readLastLog();
    const auto log = readLastLog();
    EXPECT_TRUE (log.contains ("INFO - Unattended install: skipping Brennet (installer)")) << log;
    EXPECT_TRUE (log.contains ("INFO - Unattended install: queued 5 product(s)"));
    expectInstalled ({ 1002, 1003, 1004, 1005, 2002 }, { 1001, 1002, 1003, 1004, 1005, 2001, 2002 });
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
        { "catalogue is an error page sent with success", nullptr, "/products/owned/", MainComponent::exitInstallFailed, "ERR  - Unattended install: the catalogue could not be loaded",
          R"({"status":200,"body":"<html>Service unavailable</html>"})" },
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
