// Uninstalling a product and the catalogue's delete list: what goes, what stays (the user's own
// files, folders still in use, anything a server name would reach outside its folder), and how
// the product ends when a file resists.

#include "ProductJobsFixture.h"

#include "ElevatedSession.h"
#include "Plugin.h"
#include "PrivateTmpfs.h"
#include "ScopedEnvironment.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

using namespace halvane::test;
using product::Instance;

namespace
{
const char* const catalogue = R"({
  "families": ["MIRAVA"],
  "familyNames": { "MIRAVA": "Mirava" },
  "categories": { "MIRAVA": ["main", "exp"] },
  "data": { "MIRAVA": {
    "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava", "LAST_MODIFICATION": "stamp-1",
                "HAS_VST2": true, "HAS_VST3": true } ],
    "exp":  [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Pads", "LAST_MODIFICATION": "stamp-2" } ] } }
})";

constexpr int mirava = 1001, pads = 1002;

// Set in the run that the test starts again inside a private mount namespace.
const char* const mountNamespaceVariable = "HALVANE_TEST_MOUNT_NAMESPACE";

// Set in the run that uninstalls a large product and is killed: the home folder it works in,
// and the step the kill comes at (see reachStep).
const char* const killedHomeVariable = "HALVANE_TEST_KILLED_UNINSTALL_HOME";
const char* const killedStepVariable = "HALVANE_TEST_KILLED_UNINSTALL_STEP";

constexpr int largeProductFiles = 20000;

/** The names of a large product's files, in twenty folders. */
juce::StringArray largeProductNames()
{
    juce::StringArray names;

    for (int i = 0; i < largeProductFiles; ++i)
        names.add ("$mirava$/Pads/" + juce::String (i / 1000) + "/f" + juce::String (i) + ".bin");

    return names;
}

/** Gives the product the list, installed. */
void giveList (ProductManager& manager, int productId, const juce::StringArray& names)
{
    auto list = std::make_shared<product::FileList>();

    for (auto& name : names)
    {
        list->files.emplace_back (name.toStdString(), 5, 0, 0);
        list->totalLength += 5;
    }

    ProductManagerTestAccess::setFileList (manager, productId, std::move (list));

    auto& product = manager.getProduct (productId);
    product.state = Instance::installed;
    product.completion = 1.0;
    product.action = Instance::idle;
}

/** How long a wait for a step of the large product's uninstall goes on: it only ends a hang, as
    a disk that a build beside the test keeps busy removes 20,000 files in tens of seconds. */
constexpr int stepWaitMs = 300000;

/** Waits, without running the message loop, until the condition holds; false after stepWaitMs. */
bool waitWithoutMessages (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) stepWaitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        juce::Thread::sleep (1);
    }

    return true;
}

/** The entries of the saved state file, by product id. */
std::map<int, juce::var> savedStates (const juce::File& home)
{
    std::map<int, juce::var> entries;
    const auto parsed = juce::JSON::parse (home.getChildFile (".config/Sorvan/halvane/lastKnownState.json"));

    if (auto* array = parsed.getArray())
        for (auto& entry : *array)
            entries[(int) entry["id"]] = entry;

    return entries;
}

/** Records the action messages, errors and the states and actions a product passes through. */
struct Recorder : public ProductManager::Listener,
                  public juce::ActionListener
{
    Recorder (ProductManager& m, int id)
        : manager (m)
        , productId (id)
    {
        manager.addListener (this);
        manager.addActionListener (this);
    }

    ~Recorder() override
    {
        manager.removeActionListener (this);
        manager.removeListener (this);
    }

    void stateUpdated (int id) override
    {
        if (id != productId)
            return;

        states.add (manager.getProduct (id).state.load());
        actions.addIfNotAlreadyThere (manager.getProduct (id).action.load());
    }

    void errorReported (const juce::String& message) override { errors.add (message); }
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    ProductManager& manager;
    const int productId;
    juce::Array<int> states, actions;
    juce::StringArray errors, messages;
};
} // namespace

class DeleteJobsTest : public ProductJobsFixture
{
protected:
    void SetUp() override
    {
        ProductJobsFixture::SetUp();
        makeManager (catalogue);
        temporaryFolder = juce::File (Access::placeholders (*manager)["$tmp$"]);
    }

    void TearDown() override
    {
        recorder.reset();
        ProductJobsFixture::TearDown();
    }

    /** Lists the names for the product and writes a few bytes to those given in onDisk. */
    void giveFiles (int productId, const juce::StringArray& names, const juce::StringArray& onDisk)
    {
        for (auto& name : onDisk)
            write (juce::File (manager->expandPath (name)));

        giveList (*manager, productId, names);
    }

    /** The files a large product's list names, written into the library. */
    void writeLargeProduct()
    {
        for (auto& name : largeProductNames())
            write (library.getChildFile (name.fromFirstOccurrenceOf ("$mirava$/", false, false)));
    }

    juce::File firstLargeProductFile() const { return library.getChildFile ("Pads/0/f0.bin"); }

    /** Ends this run of the product manager and starts the next, as the next start of the
        application does. */
    void restart()
    {
        manager.reset();
        pumpMessagesFor (20);
        makeManager (catalogue);
    }

    static void write (const juce::File& file)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory()) << file.getFullPathName();
        ASSERT_TRUE (file.replaceWithText ("bytes")) << file.getFullPathName();
    }

    /** Uninstalls the product and waits until the job and what it posted are done. */
    void uninstall (int productId)
    {
        ASSERT_TRUE (manager->queueDelete (productId));
        const auto flash = "flash:delete:" + juce::String (productId);
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return recorder->messages.contains (flash); },
                                        10000));
        settle();
    }

    /** Runs the current test again under "unshare -m", where it may mount file systems that no
        other process sees, and checks that it passed there. Needs root. */
    static void runInMountNamespace()
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a file system in a private namespace";

        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto filter = juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        juce::StringArray command { "unshare", "-m", "--propagation", "private", "env", juce::String (mountNamespaceVariable) + "=1", juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(), filter };

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (command));
        const auto output = child.readAllProcessOutput();

        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    /** Remounts the folder read-only, in this run's mount namespace. */
    static void mountReadOnly (const juce::File& folder)
    {
        const auto path = folder.getFullPathName();
        ASSERT_EQ (::mount (path.toRawUTF8(), path.toRawUTF8(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ (::mount (nullptr, path.toRawUTF8(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }

    juce::File temporaryFolder;
    std::unique_ptr<Recorder> recorder;
};

//==============================================================================
TEST_F (DeleteJobsTest, ContentFilesGoAndOnlyFoldersLeftEmptyWithThem)
{
    recorder = std::make_unique<Recorder> (*manager, pads);

    giveFiles (pads,
               { "$mirava$/Pads/a.bin", "$mirava$/Pads/Deep/b.bin", "$mirava$/Pads/Deep/c.bin", "$mirava$/Pads/gone.bin", "$mirava$/Shared/d.bin" },
               { "$mirava$/Pads/a.bin", "$mirava$/Pads/Deep/b.bin", "$mirava$/Pads/Deep/c.bin", "$mirava$/Shared/d.bin" });
    write (library.getChildFile ("Shared/mine.txt"));

    uninstall (pads);

    EXPECT_FALSE (library.getChildFile ("Pads").exists()) << "a folder and its sub-folder, both emptied, go";
    EXPECT_FALSE (library.getChildFile ("Shared/d.bin").exists());
    EXPECT_TRUE (library.getChildFile ("Shared/mine.txt").existsAsFile()) << "the user's own file stays, and its folder";
    EXPECT_TRUE (library.isDirectory()) << "the library itself was not recorded";

    const auto& product = manager->getProduct (pads);
    EXPECT_EQ (product.state.load(), Instance::notInstalled);
    EXPECT_EQ (product.completion.load(), 0.0);
    EXPECT_EQ (product.action.load(), Instance::idle);
    EXPECT_EQ (product.verifyProgress.load(), 1.0);
    EXPECT_TRUE (recorder->actions.contains (Instance::deleting));
    EXPECT_TRUE (recorder->errors.isEmpty()) << recorder->errors.joinIntoString ("\n");
    EXPECT_EQ (recorder->messages.joinIntoString (" "), "flash:delete:1002");
}

TEST_F (DeleteJobsTest, AProductWithoutAListEndsNotInstalled)
{
    recorder = std::make_unique<Recorder> (*manager, pads);
    manager->getProduct (pads).state = Instance::installed;

    uninstall (pads);

    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::notInstalled);
    EXPECT_TRUE (recorder->errors.isEmpty());
}

TEST_F (DeleteJobsTest, InstallerEntriesUninstallThePlugInAndLeaveTheInstaller)
{
    // The per-user plug-in folders, inside the test's home.
    ScopedEnvironment environment;
    environment.unset ("ProgramFiles").unset ("CommonProgramFiles").unset ("CommonProgramFiles(x86)");
    environment.set ("XDG_CONFIG_DIRS", home.getRoot().getChildFile ("xdg").getFullPathName());

    const product::Plugin plugin ("MIRAVA", "Mirava", {}, { true, true, false, false, false });
    const auto binaries = plugin.getInstalledFiles();
    ASSERT_FALSE (binaries.isEmpty());

    for (auto& binary : binaries)
    {
        ASSERT_TRUE (binary.isAChildOf (home.getRoot())) << binary.getFullPathName();
        write (binary);
    }

    // Each removal takes the manager's session (never the process-wide one), and needs no rights
    // beyond the user's.
    int sessionsTaken = 0, launches = 0;
    ElevatedSession session (std::make_unique<RefusingLauncher> (launches), juce::File ("/nonexistent"));
    manager->system.elevatedSession = [&]() -> ElevatedSession&
    {
        ++sessionsTaken;
        return session;
    };

    recorder = std::make_unique<Recorder> (*manager, mirava);
    giveFiles (mirava, { "$tmp$/Mirava Setup.exe", "$mirava$/Mirava/m.bin", "$tmp$/Mirava Extra.EXE" }, { "$tmp$/Mirava Setup.exe", "$mirava$/Mirava/m.bin" });

    const LogWatch log;
    uninstall (mirava);

    EXPECT_EQ (sessionsTaken, 2);
    EXPECT_EQ (launches, 0);

    for (auto& binary : binaries)
        EXPECT_FALSE (binary.exists()) << binary.getFullPathName();

    EXPECT_EQ (log.count ("Requesting admin access to uninstall plugin", Sorvan::LogLevel::warning), 2) << "once per installer entry";
    EXPECT_TRUE (temporaryFolder.getChildFile ("Mirava Setup.exe").existsAsFile());
    EXPECT_TRUE (temporaryFolder.isDirectory()) << "the installer's folder is not recorded";
    EXPECT_FALSE (library.getChildFile ("Mirava").exists());
    EXPECT_EQ (manager->getProduct (mirava).state.load(), Instance::notInstalled);

    recorder.reset();
    manager.reset(); // before the session it was given
}

TEST_F (DeleteJobsTest, ListNamesOutsideTheLibraryDeleteNothing)
{
    const auto outside = home.getHome().getChildFile ("outside.bin");
    write (outside);

    recorder = std::make_unique<Recorder> (*manager, pads);
    giveFiles (pads, { "$mirava$/../outside.bin", "$mirava$/Pads/../../outside.bin", outside.getFullPathName(), "$mirava$/Pads/a.bin" }, { "$mirava$/Pads/a.bin" });

    const LogWatch log;
    uninstall (pads);

    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (log.linesStartingWith ("Refused path from server: ").size(), 3);
    EXPECT_FALSE (library.getChildFile ("Pads").exists());
    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::notInstalled) << "a refused name is skipped, not failed";
}

// The locked file lies on a read-only bind mount, which only root can make, in a mount namespace
// of its own: the test runs itself again under "unshare -m" and the inner run does the work.
TEST_F (DeleteJobsTest, AFileThatResistsLeavesTheProductOutdatedAndVerified)
{
    if (std::getenv (mountNamespaceVariable) == nullptr)
        return runInMountNamespace();

    recorder = std::make_unique<Recorder> (*manager, pads);
    giveFiles (pads, { "$mirava$/Pads/a.bin", "$mirava$/Pads/Locked/b.bin", "$mirava$/Pads/c.bin" }, { "$mirava$/Pads/a.bin", "$mirava$/Pads/Locked/b.bin", "$mirava$/Pads/c.bin" });

    const auto locked = library.getChildFile ("Pads/Locked").getFullPathName();
    ASSERT_NO_FATAL_FAILURE (mountReadOnly (juce::File (locked)));

    const LogWatch log;
    uninstall (pads);

    // The verification that follows logs what it found missing.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return log.count ("Pads: Files missing: 2", Sorvan::LogLevel::error) == 1; }));
    settle();

    EXPECT_EQ (::umount2 (locked.toRawUTF8(), MNT_DETACH), 0);

    EXPECT_FALSE (library.getChildFile ("Pads/a.bin").exists()) << "the other files are still deleted";
    EXPECT_FALSE (library.getChildFile ("Pads/c.bin").exists());
    EXPECT_TRUE (library.getChildFile ("Pads/Locked/b.bin").existsAsFile());

    EXPECT_EQ (recorder->errors.joinIntoString ("\n"), "Unable to delete all files in \"Pads\"");
    EXPECT_TRUE (recorder->states.contains (Instance::outdated));
    EXPECT_EQ (recorder->messages.joinIntoString (" "), "flash:delete:1002");
}

// The settings folder is read-only: the uninstall's state cannot be saved before its files go,
// and it goes on all the same (it may be what frees a full disk), saying so in the log.
TEST_F (DeleteJobsTest, AnUninstallGoesOnWhenItsStateCannotBeSaved)
{
    if (std::getenv (mountNamespaceVariable) == nullptr)
        return runInMountNamespace();

    recorder = std::make_unique<Recorder> (*manager, pads);
    giveFiles (pads, { "$mirava$/Pads/a.bin", "$mirava$/Pads/b.bin" }, { "$mirava$/Pads/a.bin", "$mirava$/Pads/b.bin" });

    const auto settingsFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    ASSERT_NO_FATAL_FAILURE (mountReadOnly (settingsFolder));

    const LogWatch log;
    uninstall (pads);

    EXPECT_FALSE (library.getChildFile ("Pads").exists());
    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::notInstalled);
    EXPECT_EQ (recorder->messages.joinIntoString (" "), "flash:delete:1002");
    EXPECT_EQ (log.linesStartingWith ("The state file could not be written before an uninstall: ").size(), 1);

    // The end's save fails as quietly, and the run ends.
    recorder.reset();
    manager.reset();
    EXPECT_EQ (::umount2 (settingsFolder.getFullPathName().toRawUTF8(), MNT_DETACH), 0);
}

// A folder of the library may be a link the user made to another drive, where the product's
// files lie beside the user's own. The product's files are the uninstall's to delete, through
// the link; the link is the user's and stays, whatever the folder behind it holds.
TEST_F (DeleteJobsTest, FolderLinksStayAndTheUsersFilesBehindThemToo)
{
    const auto drive = tmpfsForCurrentTest ("HALVANE_TEST_DELETE_FOLDER_LINKS", "16m");

    if (drive == juce::File())
        return;

    write (drive.getChildFile ("Samples/recording.wav"));
    ASSERT_TRUE (drive.getChildFile ("Loops").createDirectory());
    ASSERT_TRUE (drive.getChildFile ("Samples").createSymbolicLink (library.getChildFile ("Samples"), false));
    ASSERT_TRUE (drive.getChildFile ("Loops").createSymbolicLink (library.getChildFile ("Loops"), false));
    ASSERT_TRUE (juce::File ("/").createSymbolicLink (library.getChildFile ("Root"), false));
    ASSERT_TRUE (library.getChildFile ("Loop").createSymbolicLink (library.getChildFile ("Loop"), false));

    recorder = std::make_unique<Recorder> (*manager, pads);
    giveFiles (pads,
               { "$mirava$/Samples/a.wav", "$mirava$/Samples/Pads/b.wav", "$mirava$/Loops/c.wav", "$mirava$/Root/halvane-absent.bin", "$mirava$/Loop/d.wav" },
               { "$mirava$/Samples/a.wav", "$mirava$/Samples/Pads/b.wav", "$mirava$/Loops/c.wav" });

    uninstall (pads);

    for (auto* link : { "Samples", "Loops", "Root", "Loop" })
        EXPECT_TRUE (library.getChildFile (link).isSymbolicLink()) << link;

    EXPECT_TRUE (library.getChildFile ("Samples/recording.wav").existsAsFile()) << "the user's file, reached through the link";
    EXPECT_FALSE (drive.getChildFile ("Samples/a.wav").exists());
    EXPECT_FALSE (drive.getChildFile ("Samples/Pads").exists()) << "a real folder emptied behind the link goes";
    EXPECT_FALSE (drive.getChildFile ("Loops/c.wav").exists());
    EXPECT_TRUE (drive.getChildFile ("Loops").isDirectory());
    EXPECT_TRUE (juce::File ("/proc").isDirectory());
    EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::notInstalled);
    EXPECT_TRUE (recorder->errors.isEmpty()) << recorder->errors.joinIntoString ("\n");
}

//==============================================================================
TEST_F (DeleteJobsTest, TheDeleteListRemovesOnlyFilesInsideTheirFolders)
{
    const auto outside = temporaryFolder.getParentDirectory().getChildFile ("escape.txt");
    write (temporaryFolder.getChildFile ("old.txt"));
    write (temporaryFolder.getChildFile ("Folder/inner.txt"));
    write (library.getChildFile ("Presets/old.fxp"));
    write (outside);

    struct Case
    {
        const char* entry;
        juce::File file;
        bool gone;
        bool refused;
    };

    const Case cases[] = {
        { "$tmp$/old.txt", temporaryFolder.getChildFile ("old.txt"), true, false },
        { "$mirava$/Presets/old.fxp", library.getChildFile ("Presets/old.fxp"), true, false },
        { "$tmp$/Folder", temporaryFolder.getChildFile ("Folder"), false, false },
        { "$tmp$/missing.txt", temporaryFolder.getChildFile ("missing.txt"), true, false },
        { "$nope$/Presets/old.fxp", library.getChildFile ("Presets"), false, false },
        { "$tmp$/../escape.txt", outside, false, true },
        { "$tmp$/Folder/../../escape.txt", outside, false, true },
    };

    juce::StringArray entries;

    for (auto& c : cases)
        entries.add (c.entry);

    const LogWatch log;
    manager->deleteFiles (entries);
    settle();

    const auto refused = log.linesStartingWith ("Refused path from server: ");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        EXPECT_EQ (! c.file.exists(), c.gone);
        EXPECT_EQ (refused.contains ("Refused path from server: " + juce::String (c.entry)), c.refused);
    }

    EXPECT_TRUE (temporaryFolder.getChildFile ("Folder/inner.txt").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Presets").isDirectory()) << "folders are never deleted";
}

TEST_F (DeleteJobsTest, TheCataloguesDeleteListIsCarriedOut)
{
    write (temporaryFolder.getChildFile ("a.txt"));
    write (temporaryFolder.getChildFile ("b.txt"));

    auto reply = juce::JSON::parse (catalogue);
    reply.getDynamicObject()->setProperty ("delete-list", juce::Array<juce::var> { "$tmp$/a.txt", "$tmp$/b.txt" });

    manager->clearProducts();
    Access::handleCatalogueReply (*manager, replyWith (juce::JSON::toString (reply)));
    settle();

    EXPECT_FALSE (temporaryFolder.getChildFile ("a.txt").exists());
    EXPECT_FALSE (temporaryFolder.getChildFile ("b.txt").exists());
}

//==============================================================================
// A large product is uninstalled and the run quits once its first file is gone: the window stops
// all work before the manager goes; the manager alone saves the states before it stops.
TEST_F (DeleteJobsTest, QuittingDuringAnUninstallLeavesTheProductNotInstalled)
{
    for (const bool windowStopsFirst : { true, false })
    {
        SCOPED_TRACE (windowStopsFirst ? "all work stopped, then the manager goes" : "the manager goes");
        writeLargeProduct();
        giveList (*manager, pads, largeProductNames());

        ASSERT_TRUE (manager->queueDelete (pads));
        ASSERT_TRUE (waitWithoutMessages ([this]
                                          { return ! firstLargeProductFile().exists(); }));

        if (windowStopsFirst)
            manager->stopAll();

        restart();

        EXPECT_GT (countFilesInFolder (library.getChildFile ("Pads")), 0) << "quit during the removal";
        EXPECT_EQ ((int) savedStates (home.getHome())[pads]["status"], Instance::notInstalled);
        EXPECT_EQ (manager->getProduct (pads).state.load(), Instance::notInstalled);
        EXPECT_EQ (manager->getProduct (pads).completion.load(), 0.0);
    }
}

/** Waits until the uninstall of the large product has come to the step: "progress" (its progress
    is shown, nothing is deleted yet), "removal" (the first file is gone), "removed" (the job has
    ended, its end not yet applied) or "applied" (its end is applied). */
bool reachStep (const juce::String& step, ProductManager& manager, const juce::File& firstFile)
{
    if (step == "progress")
        return pumpMessagesUntil ([&manager]
                                  { return manager.getProduct (pads).action.load() == Instance::deleting; },
                                  stepWaitMs);

    if (step == "removal")
        return waitWithoutMessages ([&firstFile]
                                    { return ! firstFile.exists(); });

    if (step == "removed")
        return waitWithoutMessages ([&manager]
                                    { return ProductManagerTestAccess::generalPool (manager).getNumJobs() == 0; });

    return step == "applied" && pumpMessagesUntil ([&manager]
                                                   { return ProductManagerTestAccess::generalPool (manager).getNumJobs() == 0
                                                            && manager.getProduct (pads).state.load() == Instance::notInstalled; },
                                                   stepWaitMs);
}

// The run that is killed (SIGKILL) at a step of the large product's uninstall. A run that is not
// killed fails. Registered only in that run.
const bool killedUninstallRegistered = []
{
    if (std::getenv (killedHomeVariable) == nullptr)
        return false;

    ::testing::RegisterTest ("DeleteJobsChild", "Killed", nullptr, nullptr, __FILE__, __LINE__, []() -> ::testing::Test*
                             {
        struct Child : public ::testing::Test
        {
            void TestBody() override
            {
                ManagerInHome run (juce::File (std::getenv (killedHomeVariable)));
                auto& manager = run.manager;
                ProductManagerTestAccess::handleCatalogueReply (manager, replyWith (catalogue));
                ProductManagerTestAccess::placeholders (manager)["$mirava$"] = run.home.getChildFile ("library").getFullPathName();
                ASSERT_TRUE (pumpMessagesUntil ([&manager]
                                                { return ProductManagerTestAccess::generalPool (manager).getNumJobs() == 0; },
                                                stepWaitMs));

                giveList (manager, pads, largeProductNames());
                ASSERT_TRUE (manager.queueDelete (pads));

                if (reachStep (juce::String (std::getenv (killedStepVariable)), manager, run.home.getChildFile ("library/Pads/0/f0.bin")))
                    ::kill (::getpid(), SIGKILL);

                ADD_FAILURE() << "the uninstall was not killed";
            }
        };

        return new Child(); });
    return true;
}();

// The same, killed at each step: only what is on disk is left to the next start. Before the
// first file goes the product is still installed; from then on it is not.
TEST_F (DeleteJobsTest, AKillAtAnyStepOfAnUninstallLeavesTheStateTheFilesShow)
{
    struct Case
    {
        const char* step;
        int saved;
        int filesLeft; // -1: some, not all
    };

    const Case cases[] = {
        { "progress", Instance::installed, largeProductFiles },
        { "removal", Instance::notInstalled, -1 },
        { "removed", Instance::notInstalled, 0 },
        { "applied", Instance::notInstalled, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        manager.reset();
        pumpMessagesFor (20);

        writeSavedStates (R"([{"id":1001,"status":3,"completion":1,"verifiedAgainst":"stamp-1"},)"
                          R"({"id":1002,"status":3,"completion":1,"verifiedAgainst":"stamp-2"},)"
                          R"({"id":5555,"status":4,"completion":0.5,"verifiedAgainst":"old","sampleFolder":"/nowhere/samples"}])");
        writeLargeProduct();

        int status = 0;

        {
            ScopedEnvironment environment;
            environment.set (killedHomeVariable, home.getHome().getFullPathName()).set (killedStepVariable, c.step);
            status = runChildProcess ("DeleteJobsChild.Killed");
        }

        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;

        const auto left = countFilesInFolder (library.getChildFile ("Pads"));

        if (c.filesLeft < 0)
        {
            EXPECT_FALSE (firstLargeProductFile().exists());
            EXPECT_GT (left, 0) << "killed during the removal";
        }
        else
        {
            EXPECT_EQ (left, c.filesLeft);
        }

        // The product's saved entry as the step leaves it; the others as they were.
        auto saved = savedStates (home.getHome());
        ASSERT_EQ (saved.size(), 3u);
        EXPECT_EQ ((int) saved[pads]["status"], c.saved);
        EXPECT_EQ ((double) saved[pads]["completion"], c.saved == Instance::installed ? 1.0 : 0.0);
        EXPECT_EQ (saved[pads]["verifiedAgainst"].toString(), "stamp-2");
        EXPECT_EQ (juce::JSON::toString (saved[mirava], true), R"({"id": 1001, "status": 3, "completion": 1, "verifiedAgainst": "stamp-1"})");
        EXPECT_EQ (saved[5555]["sampleFolder"].toString(), "/nowhere/samples");
        EXPECT_EQ ((int) saved[5555]["status"], Instance::outdated);

        makeManager (catalogue);
        EXPECT_EQ (manager->getProduct (pads).state.load(), c.saved);
        EXPECT_EQ (manager->getProduct (mirava).state.load(), Instance::installed);
    }
}

// The saved mark lasts until the uninstall's end is applied, and no longer: a product installed
// again afterwards in the same run is saved installed.
TEST_F (DeleteJobsTest, AnUninstallIsSavedNotInstalledUntilItsEndIsApplied)
{
    struct Case
    {
        const char* what;
        std::function<void()> run;
        int inRun; // the state shown afterwards in the run; -1 when not looked at
        int saved;
    };

    auto endWithoutMessages = [this]
    {
        ASSERT_TRUE (manager->queueDelete (pads));
        ASSERT_TRUE (waitWithoutMessages ([this]
                                          { return Access::generalPool (*manager).getNumJobs() == 0; }));
    };

    const Case cases[] = {
        { "the run ends before the end is applied", endWithoutMessages, -1, Instance::notInstalled },
        { "the end applied, then installed again", [this]
          {
        uninstall (pads);
        manager->getProduct (pads).state = Instance::installed;
         },
          Instance::installed,
          Instance::installed },
        { "the registry emptied and filled again before the end arrived", [this, endWithoutMessages]
          {
        endWithoutMessages();
        manager->clearProducts();
        pumpMessagesFor (50);
        Access::handleCatalogueReply (*manager, replyWith (catalogue));
        settle();
         },
          Instance::notInstalled,
          Instance::notInstalled },
        { "the end applied, then the catalogue loaded again", [this]
          {
        uninstall (pads);
        manager->clearProducts();
        Access::handleCatalogueReply (*manager, replyWith (catalogue));
        settle();
         },
          Instance::notInstalled,
          Instance::notInstalled },
        { "the end applied, then signed out", [this]
          {
        uninstall (pads);
        manager->clearProducts();
         },
          -1,
          Instance::notInstalled },
               };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager.reset();
        writeSavedStates (R"([{"id":1002,"status":3,"completion":1,"verifiedAgainst":"stamp-2"}])");
        makeManager (catalogue);
        recorder = std::make_unique<Recorder> (*manager, pads);
        giveFiles (pads, { "$mirava$/Pads/a.bin", "$mirava$/Pads/b.bin" }, { "$mirava$/Pads/a.bin", "$mirava$/Pads/b.bin" });

        c.run();

        EXPECT_FALSE (library.getChildFile ("Pads").exists());

        if (c.inRun >= 0)
        {
            EXPECT_EQ (manager->getProduct (pads).state.load(), c.inRun);
        }

        recorder.reset();
        manager.reset();
        EXPECT_EQ ((int) savedStates (home.getHome())[pads]["status"], c.saved);
    }

    makeManager (catalogue);
}
