// Installers and the question to running plug-ins: the script an installer runs in, the installer
// job from the download's hand-over to the verification, which files may run at all, and the
// query that overlapping askers share. Also the timed progress and the folder measures.

#include "ProductJobsFixture.h"

#include "GlobalNotifications.h"
#include "InstallerScript.h"
#include "OwnCommandLine.h"
#include "platform/Folders.h"
#include "platform/PlainLauncher.h"
#include "platform/ShellQuote.h"

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace halvane::test;

/*  The elevated helper in these tests is this test binary: started with the helper command line
    and HALVANE_PRODUCT_TEST_HELPER set, it runs the application's helper code with a plain
    launcher before main() and ends. */
namespace
{
// Its presence switches this binary into helper mode. SetUp sets it and TearDown unsets it, so a
// helper started by the elevated session during a test inherits it, while ordinary test processes
// never see it.
constexpr const char* helperVariable = "HALVANE_PRODUCT_TEST_HELPER";

// Built at namespace scope, so its constructor runs during static initialisation, before main()
// and before the test framework starts. Without the variable it returns at once and the binary
// runs its tests as usual.
const struct ActAsHelperWhenAsked
{
    ActAsHelperWhenAsked()
    {
        if (std::getenv (helperVariable) == nullptr)
            return;

        // Reads the process's own arguments, so runElevatedHelper gets the helper command line
        // exactly as the elevated session passed it.
        const OwnCommandLine commandLine;
        Sorvan::platform::PlainLauncher launcher;

        // An exit code means the helper work ran. ::_exit ends the process there without static
        // destructors or atexit handlers, so no tests run in the helper process. An empty result
        // lets construction finish and the tests run normally.
        if (const auto exitCode = runElevatedHelper (commandLine.argc(), commandLine.argv.data(), launcher))
            ::_exit (*exitCode);
    }
} actAsHelperWhenAsked;

// Shell-quotes a juce::String with the application's own quoting, so the fake installer can write
// to a record path that holds spaces or quotes.
juce::String quoted (const juce::String& text)
{
    return juce::String (*Sorvan::platform::quoteForShell (text.toStdString()));
}
} // namespace

//==============================================================================
TEST (InstallerScript, EveryWordIsQuotedForTheShell)
{
    // One script case: the installer path, whether the silent switches are added, the extra words,
    // and the exact script expected.
    struct Case
    {
        const char* installer;
        bool silent;
        juce::StringArray extra;
        const char* script;
    };

    // Each word is single-quoted, and an embedded single quote becomes '\'' (close, escaped quote,
    // reopen). So $(x), the semicolon and ~ in the third case stay literal text. Silent adds
    // /verysilent /sp- unquoted after the installer. Each script ends with exit $?, so the
    // installer's exit code becomes the script's.
    const Case cases[] = {
        { "/tmp/run/setup.exe", true, { "/DIR=/home/u/.vst" }, "'/tmp/run/setup.exe' /verysilent /sp- '/DIR=/home/u/.vst'\nexit $?\n" },
        { "/tmp/run/setup.exe", false, { "/DIR=/home/u/.vst" }, "'/tmp/run/setup.exe' '/DIR=/home/u/.vst'\nexit $?\n" },
        { "/tmp/my run/it's \"new\" $(x).exe", true, { "/DIR=/home/u/VST 'plug' ins; rm -rf ~" }, "'/tmp/my run/it'\\''s \"new\" $(x).exe' /verysilent /sp- '/DIR=/home/u/VST '\\''plug'\\'' ins; rm -rf ~'\nexit $?\n" },
        { "/tmp/run/setup.exe", true, {}, "'/tmp/run/setup.exe' /verysilent /sp-\nexit $?\n" },
    };

    for (auto& c : cases)
    {
        // Names the installer path in any failure message, so a failing case can be told apart.
        SCOPED_TRACE (c.installer);
        EXPECT_EQ (buildInstallerScript (juce::File (c.installer), c.silent, c.extra), juce::String (c.script));
    }

    // A word that cannot be quoted leaves no script to run.
    EXPECT_EQ (buildInstallerScript (juce::File ("/tmp/setup.exe"), true, { "" }), juce::String());
}

//==============================================================================
namespace
{
// Mirava 2 (1001) comes with a VST2 and VST3 plug-in and an installer.
const char* const installerCatalogue = R"({
  "families": ["MIRAVA"],
  "familyNames": { "MIRAVA": "Mirava" },
  "categories": { "MIRAVA": ["main"] },
  "data": { "MIRAVA": {
    "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava 2", "VERSION": "2.1.0",
                "HAS_VST2": true, "HAS_VST3": true } ] } }
})";

// Collects what the manager reports through both of its channels: listener calls and action
// messages. Tests compare these against exact lists.
struct Recorder : public ProductManager::Listener,
                  public juce::ActionListener
{
    void errorReported (const juce::String& message) override { errors.add (message); }
    void stateUpdated (int) override { ++stateUpdates; }
    void progressUpdated (int) override { ++progressUpdates; }
    void actionListenerCallback (const juce::String& message) override { actions.add (message); }

    // Called after setup and before each table case, so counts and messages belong only to the
    // work that follows.
    void clear()
    {
        errors.clear();
        actions.clear();
        stateUpdates = 0;
        progressUpdates = 0;
    }

    juce::StringArray errors, actions;
    int stateUpdates = 0;
    int progressUpdates = 0;
};

/** Stands in for a plug-in loaded in a host: answers its family's question, after a delay when
    asked to. */
class AnsweringPlugin
{
public:
    // Listens for the Mirava family's question. With delayMs 0 it answers at once; otherwise it
    // schedules the answer through juce::Timer::callAfterDelay. This lets a test place the answer
    // inside or after the asker's wait.
    explicit AnsweringPlugin (int delayMs = 0)
    {
        signals.addListener ("com.sorvan.mirava.ask_is_running", [this, delayMs]
                             {
                                 ++questions;

                                 if (delayMs == 0)
                                     signals.sendNotification ("com.sorvan.halvane.is_running_yes");
                                 else
                                     juce::Timer::callAfterDelay (delayMs, [this] { signals.sendNotification ("com.sorvan.halvane.is_running_yes"); }); });
    }

    // Counts the questions that reached this plug-in. Tests expect 1 when several askers overlap,
    // showing they shared a single question.
    std::atomic<int> questions { 0 };

private:
    // The plug-in's notification endpoint. The listener registered in the constructor captures
    // this, so it lives exactly as long as the object.
    Sorvan::GlobalNotifications signals;
};

class InstallerJobTest : public ProductJobsFixture
{
protected:
    // The helper variable is set before the manager exists, so any helper the elevated session
    // starts acts as one. The manager gets this fixture's session through system.elevatedSession.
    // The recorder is cleared last, so messages from setup are not counted.
    void SetUp() override
    {
        ProductJobsFixture::SetUp();
        ::setenv (helperVariable, "1", 1);

        makeManager (installerCatalogue);
        manager->system.elevatedSession = [this]() -> ElevatedSession&
        { return session; };
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        // The VST2 folder name holds an apostrophe and double quotes, so every installer run also
        // checks that the /DIR word survives quoting.
        manager->setVst2Folder (vst2Folder.getFullPathName(), false);
        recorder.clear();
    }

    // The recorder is detached before the base tear-down handles the manager, so no late callback
    // reaches a recorder that is being torn down. The helper variable and the run folder are
    // removed after the base tear-down.
    void TearDown() override
    {
        if (manager != nullptr)
        {
            manager->removeActionListener (&recorder);
            manager->removeListener (&recorder);
        }

        ProductJobsFixture::TearDown();
        ::unsetenv (helperVariable);
        runFolder.deleteRecursively();
    }

    /** An installer that writes its arguments, one a line, into the record file and ends with
        the exit code. */
    juce::File writeInstaller (const juce::File& file, int exitCode)
    {
        // The fake installer is a shell script. printf '%s\n' "$@" writes each argument on a line
        // of its own, and the given exitCode lets a test choose success (0) or failure (for
        // example 3).
        const auto text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quoted (record.getFullPathName()) + "\nexit " + juce::String (exitCode) + "\n";
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    /** Hands the installer over as a download does and waits until its job has ended. */
    void install (const juce::File& installer)
    {
        // startInstaller counts the installer as pending at once, as the next check shows. The
        // wait of up to 20 s ends when the count drops back to 0, and settle() then lets the
        // follow-up verification finish.
        manager->startInstaller (installer.getFullPathName(), 1001);
        EXPECT_EQ (Access::pendingInstallers (*manager, 1001), 1);
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return Access::pendingInstallers (*manager, 1001) == 0; },
                                        20000));
        settle();
    }

    // trimEnd drops the final newline that printf wrote, so the list has no empty last entry.
    juce::StringArray recordedArguments() const { return juce::StringArray::fromLines (record.loadFileAsString().trimEnd()); }

    juce::var familySetting (const juce::String& key) const
    {
        const auto file = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava/settings.json");
        // Keys are written like "/version", and substring (1) drops the slash, so only top-level
        // properties are read. A missing file or key gives a void var.
        return juce::JSON::parse (file.loadFileAsString()).getProperty (key.substring (1), {});
    }

    // A private folder inside the current temporary folder. It is the only place from which the
    // table test below expects an installer to run.
    juce::File runFolder { Sorvan::platform::makePrivateFolder (Sorvan::platform::getTemporaryFolder(), "test-") };
    juce::File record { home.getHome().getChildFile ("arguments.txt") };
    juce::File vst2Folder { home.getHome().getChildFile ("VST plug-ins/it's \"ours\"") };
    // The session starts this very test executable through a PlainLauncher. Together with the
    // helper variable, that executable then acts as the elevated helper.
    ElevatedSession session { std::make_unique<Sorvan::platform::PlainLauncher>(),
                              juce::File::getSpecialLocation (juce::File::currentExecutableFile) };
    Recorder recorder;
};
} // namespace

TEST_F (InstallerJobTest, SuccessfulRunPassesTheArgumentsAndRecordsTheInstallation)
{
    install (writeInstaller (runFolder.getChildFile ("setup one.exe"), 0));

    EXPECT_EQ (recordedArguments(), juce::StringArray ("/verysilent", "/sp-", "/DIR=" + vst2Folder.getFullPathName()));
    EXPECT_EQ (recorder.actions, juce::StringArray ({ "install:start:Mirava  2.1.0", "install:finished" }));
    EXPECT_TRUE (recorder.errors.isEmpty());
    EXPECT_EQ (familySetting ("/vst2path").toString(), vst2Folder.getFullPathName());
    EXPECT_EQ (familySetting ("/version").toString(), "2.1.0");

    // The product was checked afterwards, and the installer ran from a copy that is gone again.
    EXPECT_GT (recorder.stateUpdates, 0);
    // The installer ran from a copy in an "installer-*" folder; after the job, no such folder
    // remains in the temporary folder.
    EXPECT_TRUE (Sorvan::platform::getTemporaryFolder().findChildFiles (juce::File::findDirectories, false, "installer-*").isEmpty());
}

TEST_F (InstallerJobTest, WithoutSilentInstallersOnlyTheFolderIsPassed)
{
    // With silent installs switched off, the two silent switches go and only the /DIR word is
    // passed.
    Access::silentInstaller (*manager) = false;
    install (writeInstaller (runFolder.getChildFile ("setup.exe"), 0));

    EXPECT_EQ (recordedArguments(), juce::StringArray ("/DIR=" + vst2Folder.getFullPathName()));
}

TEST_F (InstallerJobTest, FailedRunIsReportedAndRecordsNothing)
{
    // The installer exits with 3. The record file shows it did run, yet the failure is reported
    // and no version is stored for the family.
    install (writeInstaller (runFolder.getChildFile ("setup.exe"), 3));

    EXPECT_TRUE (record.existsAsFile());
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Mirava  2.1.0 failed to install." }));
    EXPECT_TRUE (familySetting ("/version").isVoid());
    EXPECT_GT (recorder.stateUpdates, 0);
}

TEST_F (InstallerJobTest, OnlyAnInstallerInTheCurrentTemporaryFolderRuns)
{
    struct Case
    {
        const char* name;
        std::function<juce::File()> place;
        bool runs;
    };

    // Outside the temporary folder, but inside the test's home, so its runs stay contained.
    const auto outside = home.getHome().getChildFile ("Downloads/setup.exe");
    // A folder named like a run folder, but outside the current temporary folder, so a similar
    // name alone does not qualify.
    const auto staleFolder = home.getRoot().getChildFile ("old-run/halvane-abc123");

    const Case cases[] = {
        { "in the temporary folder", [&]
          { return writeInstaller (runFolder.getChildFile ("setup.exe"), 0); },
          true },
        { "in the home folder", [&]
          { return writeInstaller (outside, 0); },
          false },
        { "in the temporary folder of another run", [&]
          { return writeInstaller (staleFolder.getChildFile ("setup.exe"), 0); },
          false },
        { "a link in the temporary folder to a file elsewhere",
          [&]
          {
        // The link itself lies inside the run folder but points to the installer outside it. It
        // must not run, so the check goes by where the file really is.
        const auto link = runFolder.getChildFile ("linked.exe");
        writeInstaller (outside, 0).createSymbolicLink (link, true);
        return link;
         },
          false },
        { "with a way out of the temporary folder",
          [&]
          { return juce::File (runFolder.getFullPathName() + "/../../../../../../../../../../.." + writeInstaller (outside, 0).getFullPathName()); },
          false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removing the record and clearing the recorder before each case ties the two checks below
        // to that case. The record exists only if the installer ran, and an error is reported
        // exactly when it did not.
        record.deleteFile();
        recorder.clear();

        install (c.place());

        EXPECT_EQ (record.existsAsFile(), c.runs);
        EXPECT_EQ (recorder.errors.isEmpty(), c.runs);
    }
}

TEST_F (InstallerJobTest, MissingInstallerFailsWithoutRunning)
{
    LogWatch log;
    const auto missing = runFolder.getChildFile ("gone.exe");
    install (missing);

    // The job logs the missing path once at error level and reports the same failure the screens
    // show for a failed run.
    EXPECT_EQ (log.count ("Installer is missing: " + missing.getFullPathName(), Sorvan::LogLevel::error), 1);
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Mirava  2.1.0 failed to install." }));
}

TEST_F (InstallerJobTest, LoadedPluginStopsTheInstallation)
{
    AnsweringPlugin plugin;
    // The plug-in answers that it is running. The installer never starts, "install:finished" is
    // never sent, and exactly one question is asked.
    install (writeInstaller (runFolder.getChildFile ("setup.exe"), 0));

    EXPECT_FALSE (record.existsAsFile());
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Mirava  2.1.0 is currently running. Please exit your DAW before installing." }));
    EXPECT_FALSE (recorder.actions.contains ("install:finished"));
    EXPECT_EQ (plugin.questions.load(), 1);
}

TEST_F (InstallerJobTest, JobRemovedBeforeItRanReleasesItsPendingInstaller)
{
    // A job ahead of it holds the installer pool until the pool is stopped.
    struct Blocker : public juce::ThreadPoolJob
    {
        Blocker()
            : juce::ThreadPoolJob ("Blocker")
        {
        }

        // Holds its pool thread until the pool asks it to exit, polling every 5 ms. The installer
        // jobs queued behind it therefore never get to run before stopAll().
        JobStatus runJob() override
        {
            while (! shouldExit())
                juce::Thread::sleep (5);

            return jobHasFinished;
        }
    };

    Access::installerPool (*manager).addJob (std::make_unique<Blocker>().release(), true);
    manager->startInstaller (writeInstaller (runFolder.getChildFile ("setup.exe"), 0).getFullPathName(), 1001);
    // A second hand-over of the same file for the same product gives 2 pending installers, both
    // waiting behind the blocker.
    manager->startInstaller (runFolder.getChildFile ("setup.exe").getFullPathName(), 1001);
    EXPECT_EQ (Access::pendingInstallers (*manager, 1001), 2);

    manager->stopAll();

    // stopAll() removes both queued jobs, and each still releases its pending count, bringing it
    // to 0. No installer ran and no action message was sent.
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return Access::pendingInstallers (*manager, 1001) == 0; }));
    EXPECT_FALSE (record.existsAsFile());
    EXPECT_TRUE (recorder.actions.isEmpty());
}

//==============================================================================
namespace
{
using PluginQueryTest = InstallerJobTest;

/** Runs the queries on threads of their own while the message loop runs, as the answers need. */
std::vector<bool> askConcurrently (ProductManager& manager, const juce::StringArray& families)
{
    // One slot per asker, with -1 meaning no answer yet. The slots are atomics because worker
    // threads write them while this thread reads them in the pump loop.
    std::vector<std::atomic<int>> answers (families.size());
    std::vector<std::thread> threads;

    for (int i = 0; i < families.size(); ++i)
    {
        answers[i] = -1;
        // Each query blocks its own thread inside isPluginRunning, while this thread keeps pumping
        // the message loop.
        threads.emplace_back ([&manager, &answers, &families, i]
                              { answers[i] = manager.isPluginRunning (families[i]) ? 1 : 0; });
    }

    // Pumps until every slot holds 0 or 1. Only then are the threads joined, so join never waits
    // on a thread that still needs the message loop.
    pumpMessagesUntil ([&answers]
                       {
                           for (auto& answer : answers)
                               if (answer < 0)
                                   return false;

                           return true; });

    for (auto& thread : threads)
        thread.join();

    std::vector<bool> result;

    for (auto& answer : answers)
        result.push_back (answer == 1);

    return result;
}
} // namespace

TEST_F (PluginQueryTest, AnswerWithinTheWaitCounts)
{
    AnsweringPlugin plugin;
    EXPECT_EQ (askConcurrently (*manager, { "Mirava" }), std::vector<bool> { true });
}

TEST_F (PluginQueryTest, NoAnswerOrALateOneIsNotRunning)
{
    EXPECT_EQ (askConcurrently (*manager, { "Mirava" }), std::vector<bool> { false });
    pumpMessagesFor (600); // the first question's pulse has ended

    {
        // The answer comes 400 ms after the question, later than the query waits, so the query
        // reports false.
        AnsweringPlugin latePlugin (400);
        EXPECT_EQ (askConcurrently (*manager, { "Mirava" }), std::vector<bool> { false });

        // The late answer arrives after the query has returned and harms nothing.
        pumpMessagesFor (600);
        // The late answer did reach this plug-in's question, which is counted once, and its
        // arrival after the query returned changed nothing.
        EXPECT_EQ (latePlugin.questions.load(), 1);
    }
}

TEST_F (PluginQueryTest, OverlappingQueriesBothHearTheAnswer)
{
    AnsweringPlugin plugin;
    // Two threads ask at the same time, and both get true from the one answer.
    EXPECT_EQ (askConcurrently (*manager, { "Mirava", "Mirava" }), (std::vector<bool> { true, true }));

    // Asked again while the first question is still being pulsed: the answer to it counts.
    pumpMessagesFor (100);
    EXPECT_EQ (askConcurrently (*manager, { "Mirava" }), std::vector<bool> { true });
    // Three queries, two overlapping and one asked while the first question is still pulsed,
    // produced one question in all.
    EXPECT_EQ (plugin.questions.load(), 1);
}

TEST_F (PluginQueryTest, AsynchronousQueriesAnswerOnTheMessageThread)
{
    AnsweringPlugin plugin;
    std::optional<bool> running;
    juce::String anyFamily = "unset";
    bool anyRunning = false;

    // The callback form returns at once and delivers the answer later through the message loop, so
    // the test pumps until it is set.
    manager->isPluginRunning ("Mirava", [&running] (bool answer)
                              { running = answer; });
    EXPECT_TRUE (pumpMessagesUntil ([&running]
                                    { return running.has_value(); }));
    EXPECT_EQ (running, std::optional<bool> (true));

    // Gives the first question's pulse time to end before the second query, so that query asks
    // again instead of joining the old one.
    pumpMessagesFor (1200);
    manager->isAnyPluginRunning ([&] (const juce::String& family, bool answer)
                                 { anyFamily = family; anyRunning = answer; });
    EXPECT_TRUE (pumpMessagesUntil ([&anyFamily]
                                    { return anyFamily != "unset"; }));
    // Mirava is the catalogue's only family, so it is both the first family and the one reported
    // as running.
    EXPECT_EQ (anyFamily, manager->getFamilies().front());
    EXPECT_TRUE (anyRunning);
}

//==============================================================================
// The timed progress takes back only the action it set: work that took the product meanwhile
// (a download queued, or one that ended) keeps what it set.
TEST_F (InstallerJobTest, TimedProgressEndsIdleAndLeavesAnotherActionAlone)
{
    struct Case
    {
        const char* name;
        int before;    // the product's action when the progress starts
        int meanwhile; // set on the message thread while it runs; -1 for nothing
        int after;
    };

    const Case cases[] = {
        { "nothing else happens", product::Instance::idle, -1, product::Instance::idle },
        { "a download is queued meanwhile", product::Instance::idle, product::Instance::queued, product::Instance::queued },
        { "the download it met ends meanwhile", product::Instance::downloading, product::Instance::idle, product::Instance::idle },
    };

    auto& product = manager->getProduct (1001);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from its own action, and the update count is reset, so the checks below
        // see only this run of the progress.
        product.action = c.before;
        recorder.progressUpdates = 0;
        std::atomic<bool> done { false };
        bool sawDeleting = false;

        // runFakeProgress runs on a worker thread for 333 ms with the action set to deleting. The
        // pump lambda below plays the message thread that changes the action meanwhile.
        std::thread job ([this, &product, &done]
                         {
                             runFakeProgress (*manager, product, 333, product::Instance::deleting);
                             done = true; });

        pumpMessagesUntil ([&]
                           {
                               // The first time the action reads deleting, the case's meanwhile
                               // value is written, once only. Cases with -1 write nothing.
                               if (! sawDeleting && product.action.load() == product::Instance::deleting)
                               {
                                   sawDeleting = true;

                                   if (c.meanwhile >= 0)
                                       product.action = c.meanwhile;
                               }

                               return done.load(); });
        job.join();
        // A further 20 ms lets any updates posted at the end reach the recorder before the counts
        // are checked.
        pumpMessagesFor (20);

        EXPECT_TRUE (sawDeleting);
        EXPECT_EQ (product.action.load(), c.after);
        EXPECT_EQ (product.verifyProgress.load(), 1.0);

        // Announced at the first step, at most every 50 ms between, and at the end: not every step.
        EXPECT_GE (recorder.progressUpdates, 2);
        // 333 ms at no more than one update per 50 ms between the first and the last gives about
        // nine updates at most (1 + 333 / 50 ≈ 7 + 1). So fewer than 20 shows that not every step
        // is announced.
        EXPECT_LT (recorder.progressUpdates, 20);
    }
}

// The files below root hold 4 + 6 + 1 = 11 bytes in 3 files. The 1000-byte file is reachable only
// through the link a/linked, so the expected 11 and 3 show the link is not followed. A missing
// folder gives 0 for both.
TEST (FolderMeasures, CountEveryFileBelowWithoutFollowingLinks)
{
    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    const auto outside = root.getSiblingFile (root.getFileName() + "-outside");
    ASSERT_TRUE (root.getChildFile ("a/b").createDirectory().wasOk());
    ASSERT_TRUE (outside.createDirectory().wasOk());

    root.getChildFile ("one.bin").replaceWithData ("1234", 4);
    root.getChildFile ("a/two.bin").replaceWithData ("123456", 6);
    root.getChildFile ("a/b/three.bin").replaceWithData ("1", 1);
    outside.getChildFile ("big.bin").replaceWithData (std::string (1000, 'x').data(), 1000);
    outside.createSymbolicLink (root.getChildFile ("a/linked"), true);

    EXPECT_EQ (getFolderSize (root), 11);
    EXPECT_EQ (countFilesInFolder (root), 3);
    EXPECT_EQ (getFolderSize (root.getChildFile ("missing")), 0);
    EXPECT_EQ (countFilesInFolder (root.getChildFile ("missing")), 0);

    // deleteRecursively (false) does not follow links, so removing root leaves the outside
    // folder's contents alone. That folder is then deleted on its own.
    root.deleteRecursively (false);
    outside.deleteRecursively();
}
