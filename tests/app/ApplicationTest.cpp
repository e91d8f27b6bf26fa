#include "MainComponent.h"

#include <FakeServer.h>
#include <ScopedEnvironment.h>
#include <platform/InstanceLock.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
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

        std::vector<std::string> texts { program.getFullPathName().toStdString() };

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
    Program run ({ "--username", "ada@example.com", "--install_all" }, root.getChildFile ("run.err"));
    ASSERT_GT (run.pid, 0);
    ASSERT_TRUE (waitForCatalogueRequests (1));

    run.signal (SIGTERM);
    EXPECT_EQ (run.waitForExit (30000), std::optional<int> (128 + SIGTERM));
}
