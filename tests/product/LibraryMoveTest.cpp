// Moving a family's library where it used to lose files: names a case-blind drive takes for one,
// names of dots only and names like the move's own, a settings file that cannot be saved, and a
// run killed part-way.
//
// The other file systems are mounted in a private mount namespace: a test runs itself again under
// "unshare -m" (root only, as in CI), and the inner run does the work.

#include "PrivateTmpfs.h"
#include "ProductJobsFixture.h"

#include "Crc32c.h"
#include "FolderMove.h"
#include "ScopedEnvironment.h"
#include "jobs/MoveContentFolderJob.h"

#include "platform/Drives.h"
#include "platform/FileDates.h"
#include "platform/Folders.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;
using Task = ProductManager::Task;
using State = ProductManager::State;
using product::Instance;

namespace
{
const char* const tmpfsVariable = "HALVANE_TEST_LIBRARY_MOVE_TMPFS";
const char* const exfatVariable = "HALVANE_TEST_LIBRARY_MOVE_EXFAT";
const char* const driveVariable = "HALVANE_TEST_LIBRARY_MOVE_DRIVE";
const char* const failingSyncVariable = "HALVANE_TEST_LIBRARY_MOVE_FAILING_SYNC";
const char* const killedHomeVariable = "HALVANE_TEST_KILLED_MOVE_HOME";
const char* const killedTargetVariable = "HALVANE_TEST_KILLED_MOVE_TARGET";
const char* const killedAtVariable = "HALVANE_TEST_KILLED_MOVE_AT";                    // "remove:3": at the third "remove" change; "*:3": at the third change of any kind
const char* const killedAfterWritesVariable = "HALVANE_TEST_KILLED_MOVE_AFTER_WRITES"; // "renames", "saves anew" or "saves again": the user writes in the old folder once its files arrived (writeWhileMoving, saveInPresetsAnew, saveLeadAgain), and only changes from the move's next look at it count
const char* const killedPresetVariable = "HALVANE_TEST_KILLED_MOVE_PRESET";            // the name of the preset writeWhileMoving renames; "Bass" where not set

const char* const killedPutBackVariable = "HALVANE_TEST_KILLED_PUT_BACK"; // "journal\nlibrary[\nN]": a start's put-back of that journal, killed as the marks are to go, or at the Nth removal once the journal says they go

using Files = std::vector<std::pair<juce::String, juce::String>>; // relative path, content

/** A library of a preset, a readme and count small samples in one folder. */
Files presetsAndSamples (int count)
{
    Files files { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (int i = 0; i < count; ++i)
        files.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i) });

    return files;
}

/** Hears the end of the move and its errors. */
struct MoveWatcher : public ProductManager::Listener
{
    explicit MoveWatcher (ProductManager& m)
        : manager (m)
    {
        manager.addListener (this);
    }
    ~MoveWatcher() override { manager.removeListener (this); }

    void taskStateChanged (Task, State state, float) override { finished = finished || state == State::finished; }
    void errorReported (const juce::String& message) override { errors.add (message); }

    ProductManager& manager;
    bool finished = false;
    juce::StringArray errors;
};

bool put (const juce::File& folder, const Files& files)
{
    for (const auto& [path, text] : files)
        if (! folder.getChildFile (path).getParentDirectory().createDirectory().wasOk() || ! folder.getChildFile (path).replaceWithText (text))
            return false;

    return true;
}

void expectFiles (const juce::File& folder, const Files& files)
{
    for (const auto& [path, text] : files)
        EXPECT_EQ (folder.getChildFile (path).loadFileAsString(), text) << folder.getChildFile (path).getFullPathName();
}

/** Every path below the folder, names of dots only too; links are not followed. */
juce::StringArray listAll (const juce::File& folder)
{
    juce::StringArray paths;

    for (const auto& entry : Sorvan::FolderMove::listEntries (folder))
    {
        paths.add (entry.getRelativePathFrom (folder));

        if (entry.isDirectory() && ! entry.isSymbolicLink())
            for (const auto& below : listAll (entry))
                paths.add (entry.getFileName() + "/" + below);
    }

    paths.sort (false);
    return paths;
}

/** Every file below the folder with its content; folders the start's own jobs make do not
    count. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray lines;

    for (const auto& path : listAll (folder))
        if (const auto file = folder.getChildFile (path); ! file.isDirectory())
            lines.add (path + " = " + file.loadFileAsString());

    return lines;
}

/** What a user does in the old folder once the move has walked it: a preset saved anew, one
    (bass) renamed and one saved again. False where any of it failed. */
bool writeWhileMoving (const juce::File& library, const juce::String& bass = "Bass")
{
    return library.getChildFile ("Presets/Saved while moving.mvs").replaceWithText ("saved while moving")
           && std::rename (library.getChildFile ("Presets/" + bass + ".mvs").getFullPathName().toRawUTF8(),
                           library.getChildFile ("Presets/" + bass + " renamed.mvs").getFullPathName().toRawUTF8())
                  == 0
           && library.getChildFile ("Presets/Lead.mvs").replaceWithText ("lead, saved again");
}

/** The user saves a preset of the old folder again once the move has walked it. */
bool saveLeadAgain (const juce::File& library)
{
    return library.getChildFile ("Presets/Lead.mvs").replaceWithText ("lead, saved again");
}

/** What a user does in the old folder of a move within one drive once the move has walked it:
    saves presets at their usual path, which makes "Presets" anew there (the move renamed the
    library's whole). False where any of it failed. */
bool saveInPresetsAnew (const juce::File& library)
{
    return library.getChildFile ("Presets").createDirectory().wasOk()
           && library.getChildFile ("Presets/Saved while moving.mvs").replaceWithText ("saved while moving")
           && library.getChildFile ("Presets/Saved too.mvs").replaceWithText ("saved too");
}

const Files presetsSavedAnew { { "Presets/Saved while moving.mvs", "saved while moving" }, { "Presets/Saved too.mvs", "saved too" } };

/** What the user writes in the old folder while the library moves. */
enum class UserWrites
{
    none,
    renamesAndSaves, // writeWhileMoving
    savesAnew,       // saveInPresetsAnew
    savesAgain       // saveLeadAgain
};

/** The files as filesBelow lists them. */
juce::StringArray linesOf (const Files& files)
{
    juce::StringArray lines;

    for (const auto& [path, text] : files)
        lines.add (path + " = " + text);

    lines.sort (false);
    return lines;
}

/** The library before writeWhileMoving (its bass preset of that name), and as it is after. */
Files presetsBefore (const juce::String& bass)
{
    return { { "Presets/" + bass + ".mvs", "bass" }, { "Presets/Lead.mvs", "lead" }, { "Samples/a.wav", "a" }, { "readme.txt", "library readme" } };
}

Files presetsAfter (const juce::String& bass)
{
    return { { "Presets/" + bass + " renamed.mvs", "bass" },
             { "Presets/Saved while moving.mvs", "saved while moving" },
             { "Presets/Lead.mvs", "lead, saved again" },
             { "Samples/a.wav", "a" },
             { "readme.txt", "library readme" } };
}

const Files presetsBeforeWrites = presetsBefore ("Bass");
const Files presetsAfterWrites = presetsAfter ("Bass");
} // namespace

class LibraryMoveTest : public ProductJobsFixture
{
protected:
    void SetUp() override
    {
        // The settings on a file system of their own, where a test asks for one.
        if (const char* folder = settingsDisk == nullptr ? nullptr : std::getenv (settingsDisk))
        {
            const auto documents = juce::File (folder).getChildFile ("Documents");
            ASSERT_TRUE (documents.createDirectory().wasOk());
            ASSERT_TRUE (home.getHome().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"" + documents.getFullPathName() + "\"\n"));
        }

        ProductJobsFixture::SetUp();
        makeManager (moveCatalogue);
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();
        ASSERT_EQ (manager->getLibraryFolder ("Mirava"), library);
    }

    /** Runs the move job on the general pool, with afterEntry and beforeChange as given, and
        waits for its end. */
    void runMove (const juce::File& newFolder,
                  MoveWatcher& watcher,
                  std::function<void (juce::int64)> afterEntry = nullptr,
                  Sorvan::FolderMove::ChangeCheck beforeChange = nullptr)
    {
        auto job = std::make_unique<ProductManager::MoveContentFolderJob> (*manager, "Mirava", newFolder.getFullPathName());
        job->afterEntry = std::move (afterEntry);
        job->beforeChange = std::move (beforeChange);
        Access::generalPool (*manager).addJob (job.release(), true);
        ASSERT_TRUE (pumpMessagesUntil ([&watcher]
                                        { return watcher.finished; },
                                        60000));
        settle();
    }

    /** Ends this run of the product manager, and moves the library to newFolder in a process of
        its own, with a manager of its own, killed (SIGKILL) once half of the files have arrived,
        or at the change that at names ("remove:3"). Returns the process's wait status. */
    int runKilledMove (const juce::File& newFolder, const juce::String& at = {}, UserWrites writesWhileMoving = UserWrites::none)
    {
        manager.reset();
        pumpMessagesFor (20);

        ScopedEnvironment environment;
        environment.set (killedHomeVariable, home.getHome().getFullPathName()).set (killedTargetVariable, newFolder.getFullPathName());

        if (at.isNotEmpty())
            environment.set (killedAtVariable, at);

        if (writesWhileMoving != UserWrites::none)
            environment.set (killedAfterWritesVariable, writesWhileMoving == UserWrites::savesAnew ? "saves anew" : writesWhileMoving == UserWrites::savesAgain ? "saves again"
                                                                                                                                                                : "renames");

        return runChildProcess ("LibraryMoveChild.Killed");
    }

    /** A library whose names are of dots only, like the names a move sets aside under, like
        the move's own folder, or that differ in a final dot only (one name on a case-blind
        drive, two here), moved into a folder that holds files of the same names: all of the
        library arrives whole, the target's files it replaces go, its other files stay, and
        nothing of the move is left. */
    void checkOddNames (const juce::File& base)
    {
        const Files libraryFiles {
            { ".../top.wav", "in a folder of dots at the top" },
            { "Samples/...", "a file of dots deeper down" },
            { "Samples/..../x.wav", "in a folder of dots deeper down" },
            { "a.wav", "the library's a" },
            { ".a.wav.replaced", "the library's hidden a" },
            { ".a.wav.replaced2", "the library's second hidden a" },
            { "Samples/Pads/a.wav", "the library's pad a" },
            { "Samples/Pads/.a.wav.replaced", "the library's hidden pad a" },
            { "Samples/Pads/a.wav.", "the library's pad a with a dot" },
            { ".sorvan-move/own.wav", "in a folder named like the move's own" },
            { "line\nbreak.wav", "a name holding a line break" },
        };

        const Files targetFiles {
            { "a.wav", "the target's a" },
            { "Samples/Pads/a.wav", "the target's pad a" },
            { "Samples/Pads/.a.wav.replaced", "the target's hidden pad a" },
            { "Samples/Pads/a.wav.", "the target's pad a with a dot" },
            { "keep.txt", "the target's own" },
        };

        const auto newFolder = base.getChildFile ("odd names");
        ASSERT_TRUE (put (library, libraryFiles));
        ASSERT_TRUE (put (newFolder, targetFiles));

        auto expected = listAll (library);
        expected.add ("keep.txt");
        expected.sort (false);

        MoveWatcher watcher (*manager);
        runMove (newFolder, watcher);

        EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (newFolder, libraryFiles);
        EXPECT_EQ (newFolder.getChildFile ("keep.txt").loadFileAsString(), "the target's own");
        EXPECT_EQ (listAll (newFolder), expected) << "nothing set aside stays";
        EXPECT_FALSE (library.exists()) << listAll (library).joinIntoString (", ");
    }

    /** Lists the library's files as the product's file list, so that it verifies as installed
        only where all of them are whole. */
    void giveFileList (const Files& files)
    {
        auto list = std::make_shared<product::FileList>();

        for (const auto& [path, text] : files)
        {
            const juce::MemoryBlock content (text.toRawUTF8(), text.getNumBytesAsUTF8());
            list->files.emplace_back (("$mirava$/" + path).toStdString(), (juce::int64) content.getSize(), (juce::int64) crc32cOfBlock (content), 0);
            list->totalLength += (juce::int64) content.getSize();
        }

        Access::setFileList (*manager, 1001, std::move (list));
    }

    /** A move to a folder below base killed halfway (SIGKILL, in a process of its own), and the
        move's mark then deleted from the library where markDeleted: a fresh product manager puts
        it back before it reads the family's folder, and finds the whole library there, the
        product installed and nothing to download; the target's own files are back under their
        names, and a later move works. */
    void checkKilledMove (const juce::File& base, bool markDeleted = false)
    {
        Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

        for (int i = 0; i < 150; ++i)
            libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", juce::String::repeatedString ("sample " + juce::String (i) + " ", 200) });

        const Files targetFiles { { "Samples/Many/7.bin", "the target's own 7" }, { "Presets/init.mvs", "the target's own preset" }, { "already there.txt", "not the library's" } };

        const auto newFolder = base.getChildFile ("killed");
        ASSERT_TRUE (put (library, libraryFiles));
        ASSERT_TRUE (put (newFolder, targetFiles));

        const auto status = runKilledMove (newFolder);
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;

        const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
        ASSERT_TRUE (journal.existsAsFile());
        EXPECT_GT (countFilesInFolder (newFolder), (int) targetFiles.size() + 20) << "killed with much of the library moved";

        if (markDeleted)
        {
            const auto mark = library.getChildFile (".sorvan-move");
            ASSERT_TRUE (mark.existsAsFile());
            ASSERT_TRUE (mark.deleteFile());
        }

        LogWatch log;
        makeManager (moveCatalogue);
        EXPECT_EQ (log.linesStartingWith ("Unfinished move of the library of Mirava put back into " + library.getFullPathName()).size(), 1);
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        expectFiles (library, libraryFiles);
        expectFiles (newFolder, targetFiles);

        juce::StringArray targetPaths;

        for (const auto& [path, text] : targetFiles)
            targetPaths.add (path);

        for (const auto& path : listAll (newFolder))
            EXPECT_TRUE (newFolder.getChildFile (path).isDirectory() || targetPaths.contains (path)) << "left at the target: " << path;

        giveFileList (libraryFiles);
        manager->verifyProduct (1001, true, true);
        settle();
        EXPECT_EQ (manager->getProduct (1001).state.load(), Instance::installed);
        EXPECT_EQ (queueEntries(), "");

        const auto later = base.getChildFile ("later");
        MoveWatcher watcher (*manager);
        runMove (later, watcher);
        EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), later);
        expectFiles (later, libraryFiles);
    }

    /** A move onto another file system below base that is stored and then killed (SIGKILL, in a
        process of its own) at each removal of what it leaves behind, and at the removal of its
        journal: the next start finishes it. No copy in the old folder, nothing set aside and no
        journal is left, and every file is in the folder the setting names. */
    void checkKilledWhileFinishing (const juce::File& base)
    {
        const Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "Samples/a.wav", "a" }, { "Samples/Pads/b.wav", "b" }, { "readme.txt", "library readme" } };
        const Files targetFiles { { "Presets/init.mvs", "the target's own preset" }, { "Samples/a.wav", "the target's own a" }, { "own.txt", "the target's own" } };
        const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
        juce::StringArray killPoints;

        for (int i = 1; i < 20; ++i)
            killPoints.add ("remove:" + juce::String (i));

        killPoints.add ("journal:1");

        bool removalsDone = false;

        for (const auto& at : killPoints)
        {
            if (removalsDone && at.startsWith ("remove:"))
                continue;

            SCOPED_TRACE (at);
            const auto newFolder = base.getChildFile ("finished " + at.replaceCharacter (':', ' '));
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (library));
            ASSERT_TRUE (put (library, libraryFiles) && put (newFolder, targetFiles));
            manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
            settle();

            const auto status = runKilledMove (newFolder, at);

            // Past the last removal the move ends unkilled; the journal's removal comes next.
            if (at.startsWith ("remove:") && ! WIFSIGNALED (status))
            {
                makeManager (moveCatalogue);
                EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
                EXPECT_FALSE (journal.exists());
                EXPECT_GT (at.getTrailingIntValue(), 3) << "killed at every removal there is";
                removalsDone = true;
                continue;
            }

            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
            ASSERT_TRUE (journal.existsAsFile());

            LogWatch log;
            makeManager (moveCatalogue);
            EXPECT_EQ (log.linesStartingWith ("Unfinished move of the library of Mirava had been stored").size(), 1);
            EXPECT_FALSE (journal.exists());
            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
            // (The start's own jobs make folders in the placeholder's folder: only files count.)
            EXPECT_EQ (countFilesInFolder (library), 0) << listAll (library).joinIntoString (", ");
            expectFiles (newFolder, libraryFiles);
            EXPECT_EQ (newFolder.getChildFile ("own.txt").loadFileAsString(), "the target's own");
            EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size() + 1) << listAll (newFolder).joinIntoString (", ");
            EXPECT_FALSE (listAll (newFolder).joinIntoString ("\n").contains (".sorvan-move")) << "nothing set aside stays";
        }
    }

    /** A move onto another file system below base killed (SIGKILL, in a process of its own) at
        each of its steps, the marks and the records of its copies included: the next start puts
        it back whole, with nothing of the move left at either end, no mark either. Past the last
        step the move ends unkilled and is complete. With writesWhileMoving the user saves and
        renames presets in the old folder once its files arrived (writeWhileMoving), and the
        steps counted are those from the move's next look at it: a move put back leaves the old
        folder as the user left it, and one that ends holds it all in the new folder. */
    void checkKilledAtEveryStep (const juce::File& base, bool writesWhileMoving = false)
    {
        const Files everyStepFiles { { "Presets/init.mvs", "init preset" }, { "Samples/a.wav", "a" }, { "Samples/Pads/b.wav", "b" }, { "readme.txt", "library readme" } };
        const auto& libraryFiles = writesWhileMoving ? presetsBeforeWrites : everyStepFiles;
        const auto& expectedFiles = writesWhileMoving ? presetsAfterWrites : everyStepFiles;
        const Files targetFiles { { "Samples/a.wav", "the target's own a" }, { "own.txt", "the target's own" } };
        const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

        for (int step = 1;; ++step)
        {
            SCOPED_TRACE (step);
            ASSERT_LT (step, 40) << "the move ends";
            const auto newFolder = base.getChildFile ("killed at " + juce::String (step));
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (library));
            ASSERT_TRUE (put (library, libraryFiles) && put (newFolder, targetFiles));
            const auto libraryBefore = listAll (library), targetBefore = listAll (newFolder);
            manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
            settle();

            const auto status = runKilledMove (newFolder, "step:" + juce::String (step), writesWhileMoving ? UserWrites::renamesAndSaves : UserWrites::none);

            makeManager (moveCatalogue);
            EXPECT_FALSE (journal.exists());

            if (! WIFSIGNALED (status))
            {
                EXPECT_GT (step, writesWhileMoving ? 3 : 8) << "killed at every step there is";
                EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
                expectFiles (newFolder, expectedFiles);
                EXPECT_EQ (countFilesInFolder (newFolder), (int) (expectedFiles.size() + targetFiles.size()) - 1) << listAll (newFolder).joinIntoString (", ");
                EXPECT_FALSE (listAll (newFolder).joinIntoString ("\n").contains (".sorvan-move"));
                return;
            }

            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
            expectFiles (library, expectedFiles);
            expectFiles (newFolder, targetFiles);
            EXPECT_EQ (listAll (newFolder), targetBefore);
            EXPECT_EQ (countFilesInFolder (library), (int) expectedFiles.size()) << listAll (library).joinIntoString (", ");
        }
    }

    /** Ends this run of the product manager and starts a fresh one, as the next start of the
        application does. */
    void restart()
    {
        manager.reset();
        pumpMessagesFor (20);
        makeManager (moveCatalogue);
    }

    /** Restarts as restart() does: what the start told the user. */
    juce::StringArray restartAndListen()
    {
        manager.reset();
        pumpMessagesFor (20);
        std::unique_ptr<MoveWatcher> watcher;
        makeManager (moveCatalogue, [&watcher] (ProductManager& m)
                     { watcher = std::make_unique<MoveWatcher> (m); });
        return watcher->errors;
    }

    /** A move within the drive (the library and the new folder on it), which renames whole
        folders, killed (SIGKILL, in a process of its own) at each change from its second look at
        the old folder, where the user saved presets at their usual path once the move had walked
        it, making "Presets" anew there (saveInPresetsAnew); mountAgain after each kill. The next
        start puts the move back, the library's presets and the user's together in the old folder,
        or finishes it where it was stored: either way the folder the setting names holds the
        whole library and what the user saved, the other holds nothing of it, the journal is gone
        and there is nothing to tell. */
    void checkKilledAtEachChangeOfTheSecondLook (const juce::File& drive, const std::function<bool()>& mountAgain)
    {
        auto libraryFiles = presetsAndSamples (20);
        libraryFiles.push_back ({ "Presets/Bass.mvs", "bass" });
        const Files targetFiles { { "own.txt", "the drive's own" } };
        auto expected = libraryFiles;
        expected.insert (expected.end(), presetsSavedAnew.begin(), presetsSavedAnew.end());
        const auto libraryFolder = drive.getChildFile ("Library");
        const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

        for (int change = 1;; ++change)
        {
            SCOPED_TRACE (change);
            ASSERT_LT (change, 40) << "the move is stored";
            const auto newFolder = drive.getChildFile ("New " + juce::String (change));
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (libraryFolder) && put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
            manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
            settle();

            const auto status = runKilledMove (newFolder, "*:" + juce::String (change), UserWrites::savesAnew);
            ASSERT_TRUE (mountAgain());
            const auto told = restartAndListen();

            const auto setting = manager->getLibraryFolder ("Mirava");
            const bool stored = setting == newFolder;
            ASSERT_TRUE (stored || setting == libraryFolder) << setting.getFullPathName();
            EXPECT_FALSE (journal.exists()) << told.joinIntoString ("\n");
            EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");

            auto inSetting = expected;

            if (stored)
                inSetting.insert (inSetting.end(), targetFiles.begin(), targetFiles.end());

            EXPECT_EQ (filesBelow (setting), linesOf (inSetting));
            EXPECT_EQ (filesBelow (stored ? libraryFolder : newFolder), stored ? juce::StringArray() : linesOf (targetFiles));

            // Killed once as the stored move is finished: the finishing's own kills are tried elsewhere.
            if (stored || ! WIFSIGNALED (status))
            {
                EXPECT_GT (change, 3) << "killed at each change of the look";
                return;
            }
        }
    }

    /** How takeBackWithTheSetAsideNameHeld takes the move back. */
    enum class TakenBack
    {
        stopped,          // stopped at once
        killed,           // killed as it looks at the old folder again; the next start puts it back
        putBackKilledAt1, // as killed, and the start's put-back is killed at the first removal once its journal says the marks go
        putBackKilledAt2  // ... at the second
    };

    /** The library moves onto another file system below base, whose new folder holds a
        "Presets/<bass>.mvs" of its own, set aside for the library's. The user renames the
        library's preset of that name in the old folder once its copy is made, saves a preset and
        saves one again (writeWhileMoving), and the move is then taken back as how says. The copy
        of the renamed preset cannot go, as nothing tells it the move's; the new folder's own
        preset is beside it under a name the user sees, and both are told. Returns what the user
        was told. */
    juce::StringArray takeBackWithTheSetAsideNameHeld (const juce::File& newFolder, TakenBack how, const juce::String& bass = "Bass")
    {
        EXPECT_TRUE (Sorvan::FolderMove::removeTree (library) && put (library, presetsBefore (bass)) && put (newFolder, setAsideTargetFiles (bass)));
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();

        if (how != TakenBack::stopped)
        {
            ScopedEnvironment environment;
            environment.set (killedPresetVariable, bass);
            const auto status = runKilledMove (newFolder, "look again:1", UserWrites::renamesAndSaves);
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;

            if (how != TakenBack::killed)
            {
                const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
                environment.set (killedPutBackVariable, journal.getFullPathName() + "\n" + library.getFullPathName() + "\n" + (how == TakenBack::putBackKilledAt1 ? "1" : "2"));
                const auto killedPutBack = runChildProcess ("LibraryMoveChild.KilledPutBack");
                EXPECT_TRUE (WIFSIGNALED (killedPutBack) && WTERMSIG (killedPutBack) == SIGKILL) << "wait status " << killedPutBack;
                EXPECT_TRUE (journal.loadFileAsString().contains ("\"unmarking\"")) << "killed once the journal says the marks go";
            }

            return restartAndListen();
        }

        auto job = std::make_unique<ProductManager::MoveContentFolderJob> (*manager, "Mirava", newFolder.getFullPathName());
        auto* raw = job.get();
        const auto total = countFilesInFolder (library);
        bool written = false;
        raw->afterEntry = [&, raw] (juce::int64 arrived)
        {
            if (arrived == total && ! written)
            {
                written = writeWhileMoving (library, bass);
                raw->signalJobShouldExit();
            }
        };

        MoveWatcher watcher (*manager);
        Access::generalPool (*manager).addJob (job.release(), true);
        EXPECT_TRUE (pumpMessagesUntil ([&watcher]
                                        { return watcher.finished; },
                                        60000));
        settle();
        EXPECT_TRUE (written);
        return watcher.errors;
    }

    /** What takeBackWithTheSetAsideNameHeld (or a failed move like it) leaves: told is what the
        user was told, beside the name the set-aside preset has beside its own. */
    void expectTheSetAsideFileBesideItsName (const juce::File& newFolder, const juce::StringArray& told, const juce::String& bass = "Bass", const juce::String& beside = "Bass (before the library move).mvs")
    {
        const auto joined = told.joinIntoString ("\n");
        const auto lines = juce::StringArray::fromLines (joined);
        EXPECT_FALSE (ProductManager::getLibraryMoveJournal ("Mirava").exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        EXPECT_EQ (filesBelow (library), linesOf (presetsAfter (bass)));
        juce::StringArray newFolderThen ("own.txt = the new folder's own");
        newFolderThen.add ("Presets/" + beside + " = the new folder's own bass");
        newFolderThen.add ("Presets/" + bass + ".mvs = bass");
        newFolderThen.sort (false);
        EXPECT_EQ (filesBelow (newFolder), newFolderThen) << listAll (newFolder).joinIntoString (", ");
        EXPECT_TRUE (lines.contains ("The library of Mirava is in " + library.getFullPathName() + ", and 1 entry of it stays in " + newFolder.getFullPathName() + " (Presets/" + bass
                                     + ".mvs): it could not be put back"))
            << joined;
        EXPECT_TRUE (lines.contains ("1 file of " + newFolder.getFullPathName() + " that the library move had set aside could not have its name back, which is taken: Presets/" + bass
                                     + ".mvs is beside it as " + beside))
            << joined;

        // Nothing is left to a later start.
        EXPECT_TRUE (restartAndListen().isEmpty());
        EXPECT_EQ (filesBelow (library), linesOf (presetsAfter (bass)));
    }

    /** The new folder's own files, a preset of the bass preset's name among them. */
    static Files setAsideTargetFiles (const juce::String& bass = "Bass")
    {
        return { { "Presets/" + bass + ".mvs", "the new folder's own bass" }, { "own.txt", "the new folder's own" } };
    }

    /** Moves the library (presetsBeforeWrites) onto the exFAT drive, into its folder "New" that
        holds a file of the drive's own, in a run killed at the change at names, the user writing
        in the old folder as writes says. Returns the journal's lines as the kill left them. */
    juce::StringArray killMoveOntoExfat (const juce::File& drive, const juce::String& at, UserWrites writes)
    {
        EXPECT_TRUE (put (library, presetsBeforeWrites) && put (drive.getChildFile ("New"), exfatTargetFiles));
        const auto status = runKilledMove (drive.getChildFile ("New"), at, writes);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
        return juce::StringArray::fromLines (ProductManager::getLibraryMoveJournal ("Mirava").loadFileAsString().trimEnd());
    }

    /** After killMoveOntoExfat: the drive is mounted again, which numbers every entry anew, and
        the next start puts the move back. Nothing is told, nothing is left in the new folder but
        the drive's own file, the journal is gone, and the library is as expected where the
        setting names it. */
    void expectPutBackAfterMountingAgain (const juce::File& drive, const Files& expected)
    {
        ASSERT_TRUE (mountExfatAgain (exfatVariable, drive));
        LogWatch log;
        const auto told = restartAndListen();
        EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
        EXPECT_EQ (log.linesStartingWith ("Left ").size(), 0) << log.linesStartingWith ("Left ").joinIntoString ("\n");
        EXPECT_FALSE (ProductManager::getLibraryMoveJournal ("Mirava").exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        EXPECT_EQ (filesBelow (library), linesOf (expected));
        EXPECT_EQ (filesBelow (drive.getChildFile ("New")), linesOf (exfatTargetFiles)) << listAll (drive.getChildFile ("New")).joinIntoString (", ");
    }

    const Files exfatTargetFiles { { "own.txt", "the drive's own" } };

    /** The refusal of a move while one from "from" to "to" waits for the reason given. */
    static juce::String refusalWaitingFor (const juce::File& from, const juce::File& to, const juce::String& reason)
    {
        return "Failed to move content folder: an earlier move of this library, from " + from.getFullPathName() + " to " + to.getFullPathName() + ", did not finish, and " + reason
               + ". Every start tries again to finish it. To go on without it, choose the library's folder with \"Set library folder\" on the settings page (hold Shift and press Move): "
               + "once that is neither of these two folders, the next start sets the earlier move aside";
    }

    /** A start that finds another file system at the mount point of drive, where the journal's
        move began (a copy of the drive): it says so, and the journal, the setting and every file
        there stay as they are. */
    void expectStartWaitsForItsDrive (const juce::File& drive, const juce::File& setting)
    {
        const auto before = filesBelow (drive);

        {
            LogWatch log;
            restart();
            EXPECT_EQ (log.linesStartingWith ("The file system mounted at " + drive.getFullPathName() + " is not the one the library move").size(), 1)
                << log.linesStartingWith ("").joinIntoString ("\n");
        }

        EXPECT_TRUE (ProductManager::getLibraryMoveJournal ("Mirava").existsAsFile());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), setting);
        EXPECT_EQ (filesBelow (drive), before);
    }

    const char* settingsDisk = nullptr; // the variable naming the file system that holds the settings
};

// The killed run: it moves the library of the home it is given and is killed (SIGKILL) once half
// of the files have arrived, or at the change the kill variable names. A run that is not killed
// fails once the move has ended. Registered only in that run.
const bool killedChildRegistered = []
{
    if (std::getenv (killedHomeVariable) == nullptr)
        return false;

    ::testing::RegisterTest ("LibraryMoveChild", "Killed", nullptr, nullptr, __FILE__, __LINE__, []() -> ::testing::Test*
                             {
        struct Child : public ::testing::Test
        {
            void TestBody() override
            {
                ManagerInHome run (juce::File (std::getenv (killedHomeVariable)));
                auto& manager = run.manager;
                ProductManagerTestAccess::handleCatalogueReply (manager, replyWith (moveCatalogue));

                // Counted once the catalogue's checks have ended: the automatic updates' write
                // test puts a file of its own in the library for a moment.
                ASSERT_TRUE (pumpMessagesUntil ([&manager]
                                                {
                    return ProductManagerTestAccess::generalPool (manager).getNumJobs() == 0 && ! ProductManagerTestAccess::autoUpdateTriggerQueued (manager)
                           && manager.getPendingChecks() == 0; },
                                                60000));
                pumpMessagesFor (30);

                const auto total = countFilesInFolder (manager.getLibraryFolder ("Mirava"));

                auto job = std::make_unique<ProductManager::MoveContentFolderJob> (manager, "Mirava", juce::String (std::getenv (killedTargetVariable)));

                // Once every file of the old folder arrived, where asked; the changes counted begin
                // with the move's next look at that folder.
                const char* writes = std::getenv (killedAfterWritesVariable);
                const bool afterWrites = writes != nullptr;
                auto written = std::make_shared<bool> (false);

                if (afterWrites)
                {
                    const char* preset = std::getenv (killedPresetVariable);
                    job->afterEntry = [total, written, library = manager.getLibraryFolder ("Mirava"), how = juce::String (writes),
                                       bass = juce::String::fromUTF8 (preset != nullptr ? preset : "Bass")] (juce::int64 arrived)
                    {
                        if (arrived == total && ! *written)
                            *written = how == "saves anew" ? saveInPresetsAnew (library) : how == "saves again" ? saveLeadAgain (library) : writeWhileMoving (library, bass);
                    };
                }

                if (const char* at = std::getenv (killedAtVariable))
                {
                    job->beforeChange = [change = juce::String (at).upToFirstOccurrenceOf (":", false, false),
                                         count = juce::String (at).fromFirstOccurrenceOf (":", false, false).getIntValue(), seen = 0, written,
                                         counting = ! afterWrites] (const char* what) mutable
                    {
                        counting = counting || (*written && juce::String (what) == "look again");

                        if (counting && (change == "*" || change == what) && ++seen >= count)
                            ::kill (::getpid(), SIGKILL);
                    };
                }
                else
                {
                    ASSERT_GT (total, 100);
                    job->afterEntry = [total] (juce::int64 arrived)
                    {
                        if (arrived >= total / 2)
                            ::kill (::getpid(), SIGKILL);
                    };
                }

                MoveWatcher watcher (manager);
                ProductManagerTestAccess::generalPool (manager).addJob (job.release(), true);
                pumpMessagesUntil ([&watcher]
                                   { return watcher.finished; },
                                   60000);
                ADD_FAILURE() << "the move was not killed";
            }
        };

        return new Child(); });
    return true;
}();

//==============================================================================
TEST_F (LibraryMoveTest, OddNamesArriveWholeAndNothingSetAsideStays)
{
    checkOddNames (home.getHome());
}

TEST_F (LibraryMoveTest, AMoveKilledHalfwayIsPutBackAtTheNextStart)
{
    checkKilledMove (home.getHome());
}

// A clean-up tool deletes the hidden mark that the killed move left in the library: the library
// is still known as the move's by its file system and its folder.
TEST_F (LibraryMoveTest, AMoveKilledHalfwayWhoseMarkWasDeletedIsPutBackAtTheNextStart)
{
    checkKilledMove (home.getHome(), true);
}

//==============================================================================
class LibraryMoveSlow : public LibraryMoveTest
{
};

TEST_F (LibraryMoveSlow, OddNamesArriveWholeOnAnotherFileSystem)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other != juce::File())
        checkOddNames (other);
}

TEST_F (LibraryMoveSlow, AMoveKilledWhileFinishingOntoAnotherFileSystemIsFinishedAtTheNextStart)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other != juce::File())
        checkKilledWhileFinishing (other);
}

TEST_F (LibraryMoveSlow, AMoveKilledAtEveryStepOntoAnotherFileSystemIsPutBackAtTheNextStart)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other != juce::File())
        checkKilledAtEveryStep (other);
}

TEST_F (LibraryMoveSlow, AMoveKilledHalfwayOntoAnotherFileSystemIsPutBackAtTheNextStart)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other != juce::File())
        checkKilledMove (other);
}

TEST_F (LibraryMoveSlow, AMoveKilledHalfwayOntoAnotherFileSystemWhoseMarkWasDeletedIsPutBackAtTheNextStart)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other != juce::File())
        checkKilledMove (other, true);
}

// A plug-in in a running host saves a preset again while the library moves to another drive,
// after its copy was made: same size, same file. The copy must not stand for it when the source
// goes: the new folder holds what was saved last.
TEST_F (LibraryMoveSlow, APresetSavedAgainAfterItsCopyArrivesAsSaved)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    Files files;

    for (int i = 0; i < 20; ++i)
        files.emplace_back ("Presets/p" + juce::String (i).paddedLeft ('0', 2) + ".fxp", "first save of " + juce::String (i).paddedLeft ('0', 2));

    ASSERT_TRUE (put (library, files));

    // Saved long ago, as a library's presets are: the new save has a date of its own.
    for (const auto& [path, text] : files)
        ASSERT_TRUE (Sorvan::platform::setModificationTime (library.getChildFile (path), 1000000000000));

    const auto newFolder = other.getChildFile ("Moved");
    juce::File savedAgain;
    MoveWatcher watcher (*manager);

    runMove (newFolder, watcher, [&] (juce::int64 arrived)
             {
        if (arrived != 10)
            return;

        // One that arrived already, written over in place.
        for (const auto& [path, text] : files)
        {
            if (newFolder.getChildFile (path).existsAsFile())
            {
                savedAgain = library.getChildFile (path);
                juce::FileOutputStream out (savedAgain);
                out.setPosition (0);
                out.writeText (text.replace ("first", "later"), false, false, nullptr);
                return;
            }
        } });

    ASSERT_NE (savedAgain, juce::File());
    EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);

    for (const auto& [path, text] : files)
    {
        const auto expected = library.getChildFile (path) == savedAgain ? text.replace ("first", "later") : text;
        EXPECT_EQ (newFolder.getChildFile (path).loadFileAsString(), expected) << path;
    }

    EXPECT_FALSE (library.exists());
}

// While the library moves to another drive, after the old folder was walked, the user saves a new
// preset there, renames one and saves one again: all of it is in the new folder, and the renamed
// preset never under its old name.
TEST_F (LibraryMoveSlow, WhatTheUserSavesOrRenamesInTheOldFolderDuringTheMoveMovesToo)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    ASSERT_TRUE (put (library, presetsBeforeWrites));
    const auto total = countFilesInFolder (library);
    const auto newFolder = other.getChildFile ("Moved");
    bool written = false;
    MoveWatcher watcher (*manager);

    runMove (newFolder, watcher, [&] (juce::int64 arrived)
             {
        if (arrived == total && ! written)
            written = writeWhileMoving (library); });

    ASSERT_TRUE (written);
    EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectFiles (newFolder, presetsAfterWrites);
    EXPECT_EQ (countFilesInFolder (newFolder), (int) presetsAfterWrites.size()) << listAll (newFolder).joinIntoString (", ");
    EXPECT_FALSE (library.exists()) << listAll (library).joinIntoString (", ");
}

// What is added to the old folder during the move and cannot move (a named pipe, a name the new
// folder already holds) stays, and so does a preset written to all the time; the library still
// moves, and the user is told which files stay, and why.
TEST_F (LibraryMoveSlow, WhatCannotMoveFromTheOldFolderStaysAndTheUserIsToldWhich)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const Files libraryFiles { { "Presets/Bass.mvs", "bass" }, { "Presets/Busy.mvs", "busy" }, { "Samples/a.wav", "a" } };
    const auto newFolder = other.getChildFile ("Moved");
    ASSERT_TRUE (put (library, libraryFiles));
    ASSERT_TRUE (put (newFolder, { { "Presets/Taken.mvs", "the new folder's own" } }));
    const auto total = countFilesInFolder (library);
    const auto busy = library.getChildFile ("Presets/Busy.mvs");
    bool written = false;
    int writes = 0;

    LogWatch log;
    MoveWatcher watcher (*manager);

    runMove (
        newFolder,
        watcher,
        [&] (juce::int64 arrived)
        {
        if (arrived == total && ! written)
            written = ::mkfifo (library.getChildFile ("Presets/pipe").getFullPathName().toRawUTF8(), 0644) == 0
                      && library.getChildFile ("Presets/Taken.mvs").replaceWithText ("the library's own");
        },
        [&] (const char* change)
        {
        // A host that writes to its preset again after each thing the move does.
        if (written && juce::String (change) == "step")
            writes += busy.appendText ("!") ? 1 : 0;
    });

    ASSERT_TRUE (written);
    EXPECT_GT (writes, 0);
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectFiles (newFolder, { { "Presets/Bass.mvs", "bass" }, { "Samples/a.wav", "a" }, { "Presets/Taken.mvs", "the new folder's own" } });
    EXPECT_TRUE (newFolder.getChildFile ("Presets/Busy.mvs").loadFileAsString().startsWith ("busy"));
    EXPECT_EQ (listAll (library), juce::StringArray ({ "Presets", "Presets/Busy.mvs", "Presets/Taken.mvs", "Presets/pipe" }));
    EXPECT_EQ (busy.loadFileAsString(), "busy" + juce::String::repeatedString ("!", writes));

    const auto prefix = "The library moved to " + newFolder.getFullPathName() + ", and ";
    ASSERT_EQ (watcher.errors.size(), 1) << watcher.errors.joinIntoString ("\n");
    const auto told = juce::StringArray::fromLines (watcher.errors[0]);
    ASSERT_EQ (told.size(), 2) << watcher.errors[0];
    EXPECT_EQ (told[0], prefix + "1 file stays in " + library.getFullPathName() + " (Presets/Busy.mvs): changed after the copy was made, or the copy is not in place");
    EXPECT_TRUE (told[1] == prefix + "2 files stay in " + library.getFullPathName() + " (Presets/Taken.mvs, Presets/pipe): added while the library moved"
                 || told[1] == prefix + "2 files stay in " + library.getFullPathName() + " (Presets/pipe, Presets/Taken.mvs): added while the library moved")
        << told[1];

    for (const auto* name : { "Presets/Taken.mvs", "Presets/pipe" })
        EXPECT_EQ (log.linesStartingWith ("Left " + library.getChildFile (name).getFullPathName() + " in place: added while the library moved").size(), 1) << name;
}

// The user saves and renames presets in the old folder while the library moves to another drive,
// and the move is killed at each step it takes from its next look at that folder: the next start
// puts it back with the old folder as the user left it (the renamed preset under its new name
// only), or finds it ended with all of it in the new folder.
TEST_F (LibraryMoveSlow, AMoveKilledWhileItLooksAgainAtTheOldFolderIsPutBackAtTheNextStart)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other != juce::File())
        checkKilledAtEveryStep (other, true);
}

// A move onto another file system stored before its run ended is finished at the next start. A
// copy that another program wrote over meanwhile is no copy of the move's: its source stays, and
// the user is told so, not only the log.
TEST_F (LibraryMoveSlow, AFinishingAtTheStartThatKeepsFilesTellsTheUser)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const Files libraryFiles { { "Samples/a.wav", "a" }, { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };
    ASSERT_TRUE (put (library, libraryFiles));
    const auto newFolder = other.getChildFile ("Moved");
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

    {
        Sorvan::FolderMove move (library, newFolder, journal);
        ASSERT_TRUE (move.moveAll (nullptr));
        manager->setLibraryFolder ("Mirava", newFolder.getFullPathName(), false);
        settle();

        // The run ends here; another program writes over a copy, keeping its size.
    }

    const auto overwritten = newFolder.getChildFile ("readme.txt");
    ASSERT_TRUE (overwritten.deleteFile() && overwritten.replaceWithText ("other's readme"));
    ASSERT_TRUE (journal.existsAsFile());

    manager.reset();
    pumpMessagesFor (20);
    std::unique_ptr<MoveWatcher> watcher;
    makeManager (moveCatalogue, [&watcher] (ProductManager& m)
                 { watcher = std::make_unique<MoveWatcher> (m); });

    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    EXPECT_EQ (watcher->errors.joinIntoString ("\n"), "The library moved to " + newFolder.getFullPathName() + ", and 1 file stays in " + library.getFullPathName() + " (readme.txt): changed after the copy was made, or the copy is not in place");
    EXPECT_EQ (library.getChildFile ("readme.txt").loadFileAsString(), "library readme");
    EXPECT_EQ (countFilesInFolder (library), 1) << listAll (library).joinIntoString (", ");
    EXPECT_EQ (overwritten.loadFileAsString(), "other's readme");
    watcher.reset();
}

// The user moves a folder of samples out of the old library, beside it, and leaves a link in its
// place while the library moves to another drive: as the move looks at the old folder again, as
// the finishing begins, or as it begins in a run that is then killed, so that the next start
// finishes the move. The finishing goes through no link: every file the link leads to stays, the
// new folder holds the whole library, and the user is told that the link stays, and why.
TEST_F (LibraryMoveSlow, ALinkLeftWhereAFolderOfTheOldLibraryWasIsNeverFollowed)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const Files kitFiles { { "kick.wav", "kick" }, { "snare.wav", "snare" }, { "hat.wav", "hat" } };
    Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (const auto& [name, text] : kitFiles)
        libraryFiles.push_back ({ "Samples/Kits/" + name, text });

    const auto elsewhere = home.getHome().getChildFile ("Kept elsewhere"), kits = library.getChildFile ("Samples/Kits");
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

    const auto moveKitsAway = [&]
    {
        return std::rename (kits.getFullPathName().toRawUTF8(), elsewhere.getFullPathName().toRawUTF8()) == 0
               && ::symlink ("../../Kept elsewhere", kits.getFullPathName().toRawUTF8()) == 0;
    };

    const struct
    {
        const char* change;
        bool killed;
    } cases[] = { { "look again", false }, { "finish", false }, { "finish", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.change) + (c.killed ? ", killed" : ""));
        const auto newFolder = other.getChildFile (juce::String (c.change) + (c.killed ? " killed" : ""));
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && Sorvan::FolderMove::removeTree (elsewhere) && put (library, libraryFiles));
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();
        juce::StringArray told;

        if (c.killed)
        {
            const auto status = runKilledMove (newFolder, juce::String (c.change) + ":1");
            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
            ASSERT_TRUE (journal.existsAsFile());
            ASSERT_TRUE (moveKitsAway());
            told = restartAndListen();
        }
        else
        {
            MoveWatcher watcher (*manager);
            bool moved = false;
            runMove (newFolder, watcher, nullptr, [&] (const char* change)
                     {
                if (! moved && juce::String (change) == c.change)
                    moved = moveKitsAway(); });

            ASSERT_TRUE (moved);
            told = watcher.errors;
        }

        EXPECT_EQ (told.joinIntoString ("\n"), "The library moved to " + newFolder.getFullPathName() + ", and 1 file stays in " + library.getFullPathName() + " (Samples/Kits): a link where a folder of the library was, which the library move does not follow: what it leads to stays where it is (" + elsewhere.getFullPathName() + ")");
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (newFolder, libraryFiles);
        EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size()) << listAll (newFolder).joinIntoString (", ");
        expectFiles (elsewhere, kitFiles);
        EXPECT_EQ (listAll (elsewhere).size(), (int) kitFiles.size());
        EXPECT_EQ (listAll (library), juce::StringArray ({ "Samples", "Samples/Kits" }));
        EXPECT_TRUE (kits.isSymbolicLink());

        // Nothing is left for the next start to settle or tell.
        EXPECT_EQ (restartAndListen().joinIntoString ("\n"), "");
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (elsewhere, kitFiles);
    }
}

// The old folder's drive turns read-only while it is emptied (a drive the system remounts so after
// an error): its files that were not removed yet stay, and so does its mark, and the move ends
// there with the user told what stays, as it does on a drive read-only from the start. So too
// where the run was killed before or as the marks go and the drive is read-only at the next start,
// which ends it. Neither of the two starts after that waits for anything or says more, and a later
// move is not refused.
TEST_F (LibraryMoveSlow, AnOldFolderWhoseDriveTurnsReadOnlyAsItIsEmptiedEndsTheMoveAndIsTold)
{
    const auto disk = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (disk == juce::File())
        return;

    const auto libraryFiles = presetsAndSamples (6);
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    const auto remount = [disk] (const char* how)
    { return runMountCommand ({ "mount", "-o", juce::String ("remount,") + how, disk.getFullPathName() }); };

    const struct
    {
        const char* what;
        juce::String killedAt; // "": the run goes on
    } cases[] = {
        { "remounted as the run empties it", "" },
        { "killed before the marks go", "unmark:1" },
        // (Each source's removal is one change: the old folder's mark is the next.)
        { "killed as the old folder's mark goes", "remove:" + juce::String (libraryFiles.size() + 1) },
    };

    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++round;
        const auto libraryFolder = disk.getChildFile ("library " + juce::String (round));
        const auto newFolder = home.getHome().getChildFile ("new library " + juce::String (round));
        const auto mark = libraryFolder.getChildFile (".sorvan-move");
        ASSERT_TRUE (put (libraryFolder, libraryFiles));
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();
        juce::StringArray told;

        if (c.killedAt.isEmpty())
        {
            MoveWatcher watcher (*manager);
            int finishing = 0;
            bool remounted = false;
            runMove (newFolder, watcher, nullptr, [&] (const char* change)
                     {
                if (! remounted && juce::String (change) == "finish" && ++finishing == 6)
                    remounted = remount ("ro"); });

            ASSERT_TRUE (remounted);
            told = watcher.errors;
        }
        else
        {
            const auto status = runKilledMove (newFolder, c.killedAt);
            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
            ASSERT_TRUE (journal.existsAsFile() && mark.existsAsFile());
            EXPECT_EQ (journal.loadFileAsString().contains ("unmarking"), c.killedAt.startsWith ("remove")) << "killed where the case says";
            ASSERT_TRUE (remount ("ro"));
            told = restartAndListen();
        }

        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (newFolder, libraryFiles);
        EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size()) << listAll (newFolder).joinIntoString (", ");

        // What stays of the old folder is the library's as it was, and its mark; the user is told
        // of the files, or of the mark where it alone keeps that folder.
        const auto left = filesBelow (libraryFolder);
        int sources = 0;

        for (const auto& line : left)
        {
            const auto path = line.upToFirstOccurrenceOf (" = ", false, false);
            const auto known = std::find_if (libraryFiles.begin(), libraryFiles.end(), [&] (const auto& file)
                                             { return file.first == path && line == path + " = " + file.second; });
            EXPECT_TRUE (known != libraryFiles.end() || path == ".sorvan-move") << line;
            sources += known != libraryFiles.end() ? 1 : 0;
        }

        EXPECT_TRUE (mark.existsAsFile());
        EXPECT_EQ (sources > 0, c.killedAt.isEmpty()) << left.joinIntoString (", ");
        const auto stay = juce::jmax (sources, 1);
        ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
        EXPECT_TRUE (told[0].startsWith ("The library moved to " + newFolder.getFullPathName() + ", and " + juce::String (stay) + (stay == 1 ? " file stays in " : " files stay in ")
                                         + libraryFolder.getFullPathName() + " (" + (sources == 0 ? ".sorvan-move)" : "")))
            << told[0];
        EXPECT_TRUE (told[0].endsWith ("): removing failed (Read-only file system)")) << told[0];

        for (int start = 0; start < 2; ++start)
        {
            EXPECT_EQ (restartAndListen().joinIntoString ("\n"), "") << "start " << start;
            EXPECT_FALSE (journal.exists());
            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
            EXPECT_EQ (filesBelow (libraryFolder), left);
        }

        const auto later = home.getHome().getChildFile ("later library " + juce::String (round));
        MoveWatcher watcher (*manager);
        runMove (later, watcher);
        EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), later);
        expectFiles (later, libraryFiles);
        ASSERT_TRUE (remount ("rw"));
    }
}

// The disk that holds the settings is full: the new folder cannot be stored, so the old folder
// must not go. The move is put back and the setting still names the folder that holds it all.
class LibraryMoveWithFullSettingsSlow : public LibraryMoveTest
{
protected:
    void SetUp() override
    {
        settingsDisk = tmpfsVariable;
        LibraryMoveTest::SetUp();
    }
};

TEST_F (LibraryMoveWithFullSettingsSlow, ANewFolderThatCannotBeStoredPutsTheMoveBack)
{
    const auto settingsDisk = tmpfsForCurrentTest (tmpfsVariable, "1m");

    if (settingsDisk == juce::File())
        return;

    ASSERT_TRUE (Sorvan::platform::getPublicDocumentsFolder().isAChildOf (settingsDisk));
    const Files libraryFiles { { "Samples/Pads/a.wav", "pad samples" }, { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };
    ASSERT_TRUE (put (library, libraryFiles));
    const auto newFolder = home.getHome().getChildFile ("new library");
    const auto total = countFilesInFolder (library);

    LogWatch log;
    MoveWatcher watcher (*manager);

    // Once the last entry arrived, the settings' disk fills up.
    runMove (newFolder, watcher, [settingsDisk, total] (juce::int64 arrived)
             {
        if (arrived < total)
            return;

        juce::FileOutputStream filler (settingsDisk.getChildFile ("filler.bin"));
        const juce::MemoryBlock block (4096, true);

        while (filler.write (block.getData(), block.getSize()) && filler.getStatus().wasOk())
            filler.flush(); });

    EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
    EXPECT_EQ (log.linesStartingWith ("Could not store the new library folder of Mirava (" + newFolder.getFullPathName() + ")").size(), 1);
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
    expectFiles (library, libraryFiles);
    EXPECT_EQ (countFilesInFolder (newFolder), 0);
    EXPECT_FALSE (ProductManager::getLibraryMoveJournal ("Mirava").exists());
}

//==============================================================================
// External drives are mostly exFAT or FAT, which take names differing in case only for one:
// two such entries of a library would land on one file, and the move would set aside (and then
// delete) the first to make room for the second.
class LibraryMoveOntoExfatSlow : public LibraryMoveTest
{
};

TEST_F (LibraryMoveOntoExfatSlow, EntriesThatLandOnOneNameFailTheMoveAndAllGoesBack)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    struct Case
    {
        const char* what;
        Files libraryFiles, targetFiles;
        juce::String first, second; // the entries that land on one name; "" when the move completes
    };

    const Case cases[] = {
        { "two files", { { "Samples/Kick.wav", "loud kick" }, { "Samples/kick.wav", "soft kick" }, { "readme.txt", "library readme" } }, { { "own.txt", "the drive's own" } }, "Samples/Kick.wav", "Samples/kick.wav" },
        { "two folders", { { "Presets/init.mvs", "init preset" }, { "presets/init.mvs", "other init preset" }, { "presets/lead.mvs", "lead preset" } }, { { "own.txt", "the drive's own" } }, "Presets", "presets" },
        { "two files in another script", { { juce::String::fromUTF8 ("Samples/\xc3\x84rger.wav"), "upper" }, { juce::String::fromUTF8 ("Samples/\xc3\xa4rger.wav"), "lower" } }, { { "own.txt", "the drive's own" } }, juce::String::fromUTF8 ("Samples/\xc3\x84rger.wav"), juce::String::fromUTF8 ("Samples/\xc3\xa4rger.wav") },
        { "two folders in another script", { { juce::String::fromUTF8 ("\xd0\x96uk/a.wav"), "upper a" }, { juce::String::fromUTF8 ("\xd0\xb6uk/a.wav"), "lower a" } }, { { "own.txt", "the drive's own" } }, juce::String::fromUTF8 ("\xd0\x96uk"), juce::String::fromUTF8 ("\xd0\xb6uk") },
        { "two files, one name taken", { { "Kick.wav", "loud kick" }, { "kick.wav", "soft kick" } }, { { "KICK.WAV", "the drive's own kick" } }, "Kick.wav", "kick.wav" },
        { "a name of the drive's in another case", { { "Samples/Snare.wav", "snare" }, { "readme.txt", "library readme" } }, { { "SAMPLES/SNARE.WAV", "the drive's own snare" }, { "own.txt", "the drive's own" } }, "", "" },
    };

    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (library.deleteRecursively() && library.createDirectory().wasOk());
        ASSERT_TRUE (put (library, c.libraryFiles));
        const auto newFolder = drive.getChildFile ("library " + juce::String (++round));
        ASSERT_TRUE (put (newFolder, c.targetFiles));

        LogWatch log;
        MoveWatcher watcher (*manager);
        runMove (newFolder, watcher);

        if (c.first.isEmpty())
        {
            EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
            expectFiles (newFolder, c.libraryFiles);
            EXPECT_FALSE (library.exists());

            // The library is back home for the next case.
            manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
            settle();
            continue;
        }

        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
        const auto lines = log.linesStartingWith ("Two entries of the library land on one name at ");
        ASSERT_EQ (lines.size(), 1) << log.linesStartingWith ("").joinIntoString ("\n");
        EXPECT_TRUE (lines[0].contains (library.getChildFile (c.first).getFullPathName()) && lines[0].contains (library.getChildFile (c.second).getFullPathName())) << lines[0];

        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        expectFiles (library, c.libraryFiles);
        expectFiles (newFolder, c.targetFiles);
        EXPECT_EQ (listAll (newFolder).size(), (int) c.targetFiles.size()) << listAll (newFolder).joinIntoString (", ");
    }
}

//==============================================================================
// A drive pulled out part-way through a move (a lazy unmount between two steps) leaves every path
// below its mount point leading nowhere, or into the bare mount point: the move must not take that
// for steps never taken. It stops, keeps its journal and stores nothing; a start without the
// drive waits, and the first start that finds it puts the move back.
class LibraryMoveOffADriveSlow : public LibraryMoveTest
{
};

TEST_F (LibraryMoveOffADriveSlow, ADriveThatGoesAwayPartWayIsPutBackOnceItIsThereAgain)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    enum Target
    {
        folderOnTheDrive,
        folderOnTheSystemDisk,
        theDrivesMountPoint
    };

    const struct
    {
        const char* what;
        bool libraryOnTheDrive;
        Target target;
    } cases[] = {
        { "library and new folder on the drive", true, folderOnTheDrive },
        { "new folder on the drive", false, folderOnTheDrive },
        { "library on the drive", true, folderOnTheSystemDisk },
        { "new folder at the drive's mount point", false, theDrivesMountPoint },
    };

    Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (int i = 0; i < 40; ++i)
        libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i) });

    const Files targetFiles { { "Samples/Many/7.bin", "the drive's own 7" }, { "Presets/init.mvs", "the target's own preset" }, { "own.txt", "the target's own" } };
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++round;
        const auto libraryFolder = c.libraryOnTheDrive ? drive.getChildFile ("Library " + juce::String (round)) : library;
        const auto newFolder = c.target == folderOnTheDrive        ? drive.getChildFile ("New " + juce::String (round))
                               : c.target == folderOnTheSystemDisk ? home.getHome().getChildFile ("new library " + juce::String (round))
                                                                   : drive;

        for (const auto& entry : Sorvan::FolderMove::listEntries (drive))
        {
            if (entry.getFileName() != "lost+found")
            {
                ASSERT_TRUE (Sorvan::FolderMove::removeTree (entry));
            }
        }

        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library));
        ASSERT_TRUE (put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
        const auto listTarget = [newFolder]
        {
            auto paths = listAll (newFolder);
            paths.removeString ("lost+found");
            return paths;
        };

        const auto targetBefore = listTarget();
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        {
            // The watcher listens to this manager only: it goes before the manager restarts.
            LogWatch log;
            MoveWatcher watcher (*manager);
            bool away = false;
            runMove (newFolder, watcher, [&away, drive] (juce::int64 arrived)
                     {
                if (! away && arrived >= 5)
                    away = unmountLazily (drive); });

            ASSERT_TRUE (away);
            EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
            EXPECT_EQ (log.linesStartingWith ("The drive mounted at " + drive.getFullPathName() + " went away while the library moved").size(), 1)
                << log.linesStartingWith ("").joinIntoString ("\n");
        }

        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        EXPECT_TRUE (journal.existsAsFile());

        // A start without the drive touches nothing and keeps the journal; an empty mount point
        // is no drive.
        restart();
        EXPECT_TRUE (journal.existsAsFile());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        EXPECT_EQ (countFilesInFolder (drive), 0);

        ASSERT_TRUE (mountDrive (driveVariable, drive));
        restart();

        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        expectFiles (libraryFolder, libraryFiles);
        expectFiles (newFolder, targetFiles);
        EXPECT_EQ (listTarget(), targetBefore) << "the drive's own files are back under their names, nothing of the move stays";
    }
}

//==============================================================================
// The settings' disk reports an error when the folder is synced, after the new settings file took
// the old one's place: the store took effect, and every later start reads the new folder. The
// move must go on to its end, not put the library back into a folder the setting no longer names.
class LibraryMoveWithFailingSettingsSyncSlow : public LibraryMoveTest
{
protected:
    void SetUp() override
    {
        settingsDisk = failingSyncVariable;
        LibraryMoveTest::SetUp();
    }
};

TEST_F (LibraryMoveWithFailingSettingsSyncSlow, AStoreThatTookEffectThoughItsSyncFailedKeepsTheMove)
{
    const auto disk = failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (disk == juce::File())
        return;

    ASSERT_TRUE (Sorvan::platform::getPublicDocumentsFolder().isAChildOf (disk));
    const juce::File trigger (std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()));
    const Files libraryFiles { { "Samples/Pads/a.wav", "pad samples" }, { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };
    ASSERT_TRUE (put (library, libraryFiles));
    const auto newFolder = home.getHome().getChildFile ("new library");
    const auto total = countFilesInFolder (library);
    const auto settingsFile = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava/settings.json");

    LogWatch log;
    auto watcher = std::make_unique<MoveWatcher> (*manager);

    // Once the last entry arrived, syncing the settings' folder fails.
    runMove (newFolder, *watcher, [trigger, total] (juce::int64 arrived)
             {
        if (arrived >= total)
            trigger.create(); });

    ASSERT_TRUE (trigger.existsAsFile());
    ASSERT_TRUE (trigger.deleteFile());

    EXPECT_TRUE (watcher->errors.isEmpty()) << watcher->errors.joinIntoString ("\n");
    EXPECT_FALSE (log.linesStartingWith ("Saving " + settingsFile.getFullPathName() + " reported a failure, but it names the library folder "
                                         + newFolder.getFullPathName())
                      .isEmpty());
    EXPECT_EQ (manager->readLibraryFolderSetting ("Mirava"), newFolder);
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectFiles (newFolder, libraryFiles);
    EXPECT_FALSE (library.exists());
    EXPECT_FALSE (ProductManager::getLibraryMoveJournal ("Mirava").exists());

    // The watcher listens to this manager only: it goes before the manager restarts.
    watcher.reset();
    restart();
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectFiles (newFolder, libraryFiles);
}

// A file of the drive's own that a library file of the same name in another case replaces is set
// aside; when the move then fails, it comes back under its own spelling, not the library's.
TEST_F (LibraryMoveOntoExfatSlow, ADrivesOwnFileKeepsItsSpellingAfterAFailedMove)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    const Files libraryFiles { { "Samples/kick.wav", "the library's kick" }, { "readme.txt", "library readme" }, { "Presets/init.mvs", "init preset" } };
    const Files driveFiles { { "SAMPLES/KICK.WAV", "the drive's own kick" }, { "own.txt", "the drive's own" } };
    const auto newFolder = drive.getChildFile ("library");
    ASSERT_TRUE (put (library, libraryFiles) && put (newFolder, driveFiles));

    // Stopped once the library's kick took the drive's kick's place.
    auto job = std::make_unique<ProductManager::MoveContentFolderJob> (*manager, "Mirava", newFolder.getFullPathName());
    auto* raw = job.get();
    raw->afterEntry = [raw, kick = newFolder.getChildFile ("SAMPLES/KICK.WAV")] (juce::int64)
    {
        if (kick.loadFileAsString() == "the library's kick")
            raw->signalJobShouldExit();
    };

    MoveWatcher watcher (*manager);
    Access::generalPool (*manager).addJob (job.release(), true);
    ASSERT_TRUE (pumpMessagesUntil ([&watcher]
                                    { return watcher.finished; },
                                    60000));
    settle();

    EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
    expectFiles (library, libraryFiles);
    EXPECT_EQ (listAll (newFolder), juce::StringArray ({ "SAMPLES", "SAMPLES/KICK.WAV", "own.txt" }));
    expectFiles (newFolder, driveFiles);
}

// On a drive that does not tell case apart, "BIBLIOTHÈQUE/Keys" lies inside "Bibliothèque": a move
// of a library that holds another family's, spelt in another case beyond ASCII, or into another
// family's library so spelt, is refused before anything moves.
TEST_F (LibraryMoveOntoExfatSlow, AnotherFamilysLibrarySpeltInAnotherCaseIsRefused)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    const auto lower = drive.getChildFile (juce::String::fromUTF8 ("Biblioth\xc3\xa8que"));
    const auto upper = drive.getChildFile (juce::String::fromUTF8 ("BIBLIOTH\xc3\x88QUE"));
    const auto keysSettings = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/keys/settings.json");

    const struct
    {
        const char* what;
        juce::File miravaLibrary, keysLibrary, newFolder;
        juce::String error;
    } cases[] = {
        { "a library holding another's", lower, upper.getChildFile ("Keys"), drive.getChildFile ("New"), "The library folder of Mirava holds the library folder of Keys. Move that folder out of it first." },
        { "a new folder inside another's library", library, lower, upper.getChildFile ("Mirava"), "Unable to set library to: '" + upper.getChildFile ("Mirava").getFullPathName() + "'. It lies inside the library folder of Keys." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (put (c.miravaLibrary, { { "Samples/a.wav", "Mirava's a" } }));
        ASSERT_TRUE (put (c.keysLibrary, { { "Keys/k.wav", "Keys' k" } }));
        ASSERT_TRUE (keysSettings.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (keysSettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (c.keysLibrary.getFullPathName()) + "}"));
        manager->setUpFamilyFolders ("Keys");
        manager->setLibraryFolder ("Mirava", c.miravaLibrary.getFullPathName(), false);
        settle();

        const auto driveBefore = listAll (drive), libraryBefore = listAll (library);
        MoveWatcher watcher (*manager);
        runMove (c.newFolder, watcher);

        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), c.error);
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), c.miravaLibrary);
        EXPECT_EQ (manager->getLibraryFolder ("Keys"), c.keysLibrary);
        EXPECT_EQ (listAll (drive), driveBefore);
        EXPECT_EQ (listAll (library), libraryBefore);
        EXPECT_EQ (c.keysLibrary.getChildFile ("Keys/k.wav").loadFileAsString(), "Keys' k");
    }
}

namespace
{
/** Makes the kernel forget the files it holds in memory, as memory pressure does; true when it
    did. */
bool forgetCachedFiles()
{
    ::sync();
    const int handle = ::open ("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    const bool done = handle >= 0 && ::write (handle, "3", 1) == 1;

    if (handle >= 0)
        ::close (handle);

    return done;
}
} // namespace

// The exFAT driver through FUSE gives a file a new inode number whenever the kernel forgot it
// (memory pressure, here the caches dropped once the last file arrived): the copies must still be
// known as the move's own, so the old folder goes. A file of another's at a copy's place, of the
// same name, size and date, is no copy of the move's: its source stays, and the user is told.
TEST_F (LibraryMoveOntoExfatSlow, CopiesWhoseInodesTheDriverRenumberedAreStillKnownAsTheMovesOwn)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (int i = 0; i < 20; ++i)
        libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i).paddedLeft ('0', 2) });

    const struct
    {
        const char* what;
        juce::String replaced; // a copy another program put a file of its own in place of; "" for none
    } cases[] = {
        { "the copies as they were made", {} },
        { "one copy replaced by another file of the same name, size and date", "Samples/Many/7.bin" },
    };

    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && put (library, libraryFiles));
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();

        const auto newFolder = drive.getChildFile ("Moved " + juce::String (++round));
        const auto total = countFilesInFolder (library);
        ASSERT_EQ (total, 22);
        bool forgotten = false;

        LogWatch log;
        MoveWatcher watcher (*manager);
        runMove (newFolder, watcher, [&] (juce::int64 arrived)
                 {
            if (arrived < total)
                return;

            if (c.replaced.isNotEmpty())
            {
                const auto copy = newFolder.getChildFile (c.replaced);
                const auto date = Sorvan::platform::getModificationTime (copy);
                const auto size = copy.getSize();
                ASSERT_TRUE (copy.deleteFile() && copy.replaceWithText (juce::String::repeatedString ("x", (int) size)));
                ASSERT_TRUE (Sorvan::platform::setModificationTime (copy, date));
            }

            forgotten = forgetCachedFiles(); });

        ASSERT_TRUE (forgotten);
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        EXPECT_FALSE (listAll (newFolder).joinIntoString ("\n").contains (".sorvan-move")) << "nothing of the move stays";

        if (c.replaced.isEmpty())
        {
            EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
            EXPECT_EQ (log.linesStartingWith ("Left ").size(), 0) << log.linesStartingWith ("Left ").joinIntoString ("\n");
            expectFiles (newFolder, libraryFiles);
            EXPECT_FALSE (library.exists()) << listAll (library).joinIntoString (", ");
            continue;
        }

        const auto kept = library.getChildFile (c.replaced);
        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "The library moved to " + newFolder.getFullPathName() + ", and 1 file stays in " + library.getFullPathName() + " (" + c.replaced + "): changed after the copy was made, or the copy is not in place");
        EXPECT_EQ (log.linesStartingWith ("Left " + kept.getFullPathName() + " in place").size(), 1) << log.linesStartingWith ("").joinIntoString ("\n");
        EXPECT_EQ (listAll (library), juce::StringArray ({ "Samples", "Samples/Many", "Samples/Many/7.bin" }));
        EXPECT_EQ (kept.loadFileAsString(), "sample 07");
    }
}

// Stopped part-way once the driver renumbered the copies: they are known as the move's own and go
// with the put-back, and the drive's own files return; nothing of the library stays on the drive.
TEST_F (LibraryMoveOntoExfatSlow, CopiesWhoseInodesTheDriverRenumberedGoWhenTheMoveIsPutBack)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (int i = 0; i < 20; ++i)
        libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i).paddedLeft ('0', 2) });

    const Files driveFiles { { "readme.txt", "the drive's own readme" }, { "own.txt", "the drive's own" } };
    const auto newFolder = drive.getChildFile ("library");
    ASSERT_TRUE (put (library, libraryFiles) && put (newFolder, driveFiles));
    const auto driveBefore = listAll (newFolder);

    auto job = std::make_unique<ProductManager::MoveContentFolderJob> (*manager, "Mirava", newFolder.getFullPathName());
    auto* raw = job.get();
    bool forgotten = false;
    raw->afterEntry = [raw, &forgotten] (juce::int64 arrived)
    {
        if (arrived == 12)
        {
            forgotten = forgetCachedFiles();
            raw->signalJobShouldExit();
        }
    };

    LogWatch log;
    MoveWatcher watcher (*manager);
    Access::generalPool (*manager).addJob (job.release(), true);
    ASSERT_TRUE (pumpMessagesUntil ([&watcher]
                                    { return watcher.finished; },
                                    60000));
    settle();

    ASSERT_TRUE (forgotten);
    EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
    EXPECT_EQ (log.linesStartingWith ("Left ").size(), 0) << log.linesStartingWith ("Left ").joinIntoString ("\n");
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
    expectFiles (library, libraryFiles);
    EXPECT_EQ (countFilesInFolder (library), (int) libraryFiles.size());
    expectFiles (newFolder, driveFiles);
    EXPECT_EQ (listAll (newFolder), driveBefore);
}

// The exFAT driver through FUSE numbers entries anew at every mount, in the order they are looked
// up: after the drive is mounted again, a folder whose mark was deleted is not the folder of the
// recorded inode. A killed move is still put back at the next start where nothing can be lost:
// the drive is proven by its UUID (and, on one drive, by the other folder's mark), and the folder
// holds what the journal says (the new folder's copies by their checksums). The library is whole
// where the setting names it, the new folder holds its own files only, and the journal is gone.
// A copy of the drive made before the move, found at its mount point first, shares its UUID but
// holds nothing the move did: nothing of it changes, and the move waits for its own drive.
TEST_F (LibraryMoveOntoExfatSlow, AKilledMoveWhoseMarkWasDeletedIsPutBackOnceTheDriveIsMountedAgain)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    const struct
    {
        const char* what;
        bool libraryOnTheDrive; // else in the home: the move copies onto the drive
        const char* deleted;    // the entry a clean-up tool deletes, "library" or "new" folder first
        bool copyFirst;         // a copy of the drive made before the move is mounted in its place at the first start
    } cases[] = {
        { "within the drive, the library's mark deleted", true, "library/.sorvan-move", false },
        { "onto the drive, the new folder's own folder deleted", false, "new/.sorvan-move", false },
        { "within the drive, the library's mark deleted, a copy of the drive first", true, "library/.sorvan-move", true },
    };

    const auto libraryFiles = presetsAndSamples (120);

    const Files targetFiles { { "own.txt", "the drive's own" } };
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++round;
        const auto libraryFolder = c.libraryOnTheDrive ? drive.getChildFile ("Library " + juce::String (round)) : library;
        const auto newFolder = drive.getChildFile ("New library " + juce::String (round));
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && Sorvan::FolderMove::removeTree (journal)) << "a case that failed leaves no journal to the next";
        ASSERT_TRUE (put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
        const auto targetBefore = listAll (newFolder);
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        const char* device = std::getenv ((juce::String (exfatVariable) + "_DEVICE").toRawUTF8());
        ASSERT_NE (device, nullptr);
        const auto copy = drive.getSiblingFile ("copy");

        if (c.copyFirst)
        {
            ASSERT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }) && driveImage (drive).copyFileTo (copy));
            ASSERT_TRUE (runMountCommand ({ "mount.exfat-fuse", device, drive.getFullPathName() }));
        }

        const auto status = runKilledMove (newFolder);
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;

        ASSERT_TRUE (journal.existsAsFile());
        ASSERT_GT (countFilesInFolder (newFolder), (int) targetFiles.size() + 20) << "killed with much of the library moved";

        const auto deleted = (juce::String (c.deleted).startsWith ("library") ? libraryFolder : newFolder).getChildFile (".sorvan-move");
        ASSERT_TRUE (deleted.exists());
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (deleted));

        // Mounted again: every entry gets a number anew.
        const auto inodeOf = [] (const juce::File& folder)
        {
            struct stat info
            {
            };
            return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : (ino_t) 0;
        };
        const auto inodeBefore = inodeOf (newFolder);
        ASSERT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }));

        if (c.copyFirst)
        {
            juce::ChildProcess attach;
            ASSERT_TRUE (attach.start (juce::StringArray { "losetup", "-f", "--show", copy.getFullPathName() }));
            const auto copyDevice = attach.readAllProcessOutput().trim();
            ASSERT_TRUE (copyDevice.startsWith ("/dev/loop")) << copyDevice;
            ASSERT_TRUE (runMountCommand ({ "mount.exfat-fuse", copyDevice, drive.getFullPathName() }));
            expectStartWaitsForItsDrive (drive, libraryFolder);
            manager.reset();
            pumpMessagesFor (20);
            ASSERT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }) && runMountCommand ({ "losetup", "-d", copyDevice }) && copy.deleteFile());
        }

        ASSERT_TRUE (runMountCommand ({ "mount.exfat-fuse", device, drive.getFullPathName() }));
        ASSERT_NE (inodeOf (newFolder), inodeBefore);

        LogWatch log;
        makeManager (moveCatalogue);
        EXPECT_EQ (log.linesStartingWith ("Unfinished move of the library of Mirava put back into " + libraryFolder.getFullPathName()).size(), 1)
            << log.linesStartingWith ("").joinIntoString ("\n");
        EXPECT_EQ (log.linesStartingWith ("The file system mounted at").size(), 0);
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        expectFiles (libraryFolder, libraryFiles);
        EXPECT_EQ (countFilesInFolder (libraryFolder), (int) libraryFiles.size()) << "no mark of the move stays";
        EXPECT_EQ (listAll (newFolder), targetBefore) << "nothing of the library stays in the new folder";
    }
}

// A start's put-back in a process of its own, killed once every step is taken back, before the
// journal says the marks go; or, given a count, at that removal after the journal says they go.
[[maybe_unused]] const bool killedPutBackRegistered = []
{
    if (std::getenv (killedPutBackVariable) == nullptr)
        return false;

    ::testing::RegisterTest ("LibraryMoveChild", "KilledPutBack", nullptr, nullptr, __FILE__, __LINE__, []() -> ::testing::Test*
                             {
        struct Child : public ::testing::Test
        {
            void TestBody() override
            {
                const auto paths = juce::StringArray::fromLines (std::getenv (killedPutBackVariable));
                Sorvan::FolderMove::putBackInterrupted (juce::File (paths[0]), juce::File (paths[1]), [removals = paths[2].getIntValue(), unmarking = false] (const char* change) mutable
                                                        {
                    const juce::String what (change);
                    unmarking = unmarking || what == "unmark";

                    if (unmarking && (removals == 0 || (what == "remove" && --removals == 0)))
                        ::kill (::getpid(), SIGKILL); });
                ADD_FAILURE() << "the put-back was not killed";
            }
        };

        return new Child(); });
    return true;
}();

// Within the drive, the new folder's own folder (and mark) deleted after a killed move: the start
// proves that folder by its content, which its put-back then takes away. A put-back killed after
// its last step, before the marks go, still leaves the next start (the drive mounted again, its
// entries numbered anew) what it needs to know the folder: the move is put back, the library is
// whole where the setting names it, and the journal is gone.
TEST_F (LibraryMoveOntoExfatSlow, APutBackOfAFolderKnownByItsContentThatIsKilledIsFinishedAtTheNextStart)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    const auto libraryFiles = presetsAndSamples (120);

    const Files targetFiles { { "own.txt", "the drive's own" } };
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    const auto libraryFolder = drive.getChildFile ("Library");
    const auto newFolder = drive.getChildFile ("New library");
    ASSERT_TRUE (put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
    const auto targetBefore = listAll (newFolder);
    manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
    settle();

    const auto status = runKilledMove (newFolder);
    ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
    ASSERT_TRUE (journal.existsAsFile());
    ASSERT_GT (countFilesInFolder (newFolder), (int) targetFiles.size() + 20) << "killed with much of the library moved";
    ASSERT_TRUE (Sorvan::FolderMove::removeTree (newFolder.getChildFile (".sorvan-move")));

    const char* device = std::getenv ((juce::String (exfatVariable) + "_DEVICE").toRawUTF8());
    ASSERT_NE (device, nullptr);
    const auto mountAgain = [&]
    { return runMountCommand ({ "umount", drive.getFullPathName() }) && runMountCommand ({ "mount.exfat-fuse", device, drive.getFullPathName() }); };
    ASSERT_TRUE (mountAgain());

    {
        ScopedEnvironment environment;
        environment.set (killedPutBackVariable, journal.getFullPathName() + "\n" + libraryFolder.getFullPathName());
        const auto killed = runChildProcess ("LibraryMoveChild.KilledPutBack");
        ASSERT_TRUE (WIFSIGNALED (killed) && WTERMSIG (killed) == SIGKILL) << "wait status " << killed;
    }

    ASSERT_TRUE (journal.existsAsFile());
    EXPECT_EQ (countFilesInFolder (newFolder), (int) targetFiles.size() + 1) << "every step was taken back, and the new folder's mark is there again";
    ASSERT_TRUE (mountAgain());

    LogWatch log;
    makeManager (moveCatalogue);
    EXPECT_EQ (log.linesStartingWith ("The file system mounted at").size(), 0) << log.linesStartingWith ("").joinIntoString ("\n");
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
    expectFiles (libraryFolder, libraryFiles);
    EXPECT_EQ (countFilesInFolder (libraryFolder), (int) libraryFiles.size()) << "no mark of the move stays";
    EXPECT_EQ (listAll (newFolder), targetBefore) << "nothing of the move stays in the new folder";
}

//==============================================================================
// Removable drives are mounted by their label: another drive of the same label, or a backup copy
// of the drive, lands on the same mount point. A copy has the drive's UUID, names, sizes and dates.
// A start that finds it where the move's drive was must not take it for the move's own: not put
// the move back there, not finish a stored move there, not remove its files as the move's copies.
// The journal waits, and the start that finds the move's own drive puts back or finishes the move.
class LibraryMoveAnotherDriveSlow : public LibraryMoveTest
{
};

TEST_F (LibraryMoveAnotherDriveSlow, ACopyOfTheDriveAtItsMountPointIsNeverTakenForTheMovesOwn)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const struct
    {
        const char* what;
        bool libraryOnTheDrive, newFolderOnTheDrive;
        bool stored; // the drive goes at the first removal of the finished move, else part-way
    } cases[] = {
        { "library and new folder on the drive", true, true, false },
        { "new folder on the drive", false, true, false },
        { "stored, library on the drive", true, false, true },
        { "stored, new folder on the drive", false, true, true },
    };

    Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (int i = 0; i < 20; ++i)
        libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i) });

    const Files targetFiles { { "Samples/Many/7.bin", "the drive's own 7" }, { "Presets/init.mvs", "the target's own preset" }, { "own.txt", "the target's own" } };
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    const auto copy = drive.getSiblingFile ("copy");
    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++round;
        const auto libraryFolder = c.libraryOnTheDrive ? drive.getChildFile ("Library " + juce::String (round)) : library;
        const auto newFolder = c.newFolderOnTheDrive ? drive.getChildFile ("New " + juce::String (round)) : home.getHome().getChildFile ("new library " + juce::String (round));

        for (const auto& entry : Sorvan::FolderMove::listEntries (drive))
        {
            if (entry.getFileName() != "lost+found")
            {
                ASSERT_TRUE (Sorvan::FolderMove::removeTree (entry));
            }
        }

        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library));
        ASSERT_TRUE (put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
        const auto targetBefore = listAll (newFolder);
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        // The backup, made before the move.
        ASSERT_TRUE (copyDrive (driveVariable, drive, copy));

        {
            MoveWatcher watcher (*manager);
            bool away = false;

            if (c.stored)
            {
                runMove (newFolder, watcher, nullptr, [&away, drive] (const char* change)
                         {
                    if (! away && juce::String (change) == "remove")
                        away = unmountLazily (drive); });

                // Stored, with the old folder left for the drive: the user knows why it is there.
                EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "The library moved to " + newFolder.getFullPathName() + ", and what is left of " + libraryFolder.getFullPathName() + " is removed once the drive mounted at " + drive.getFullPathName() + " is there again");
            }
            else
            {
                runMove (newFolder, watcher, [&away, drive] (juce::int64 arrived)
                         {
                    if (! away && arrived >= 5)
                        away = unmountLazily (drive); });

                EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
            }

            ASSERT_TRUE (away);
        }

        const auto setting = c.stored ? newFolder : libraryFolder;
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), setting);
        EXPECT_TRUE (journal.existsAsFile());

        // The copy at the drive's mount point: nothing of it changes, the journal waits.
        ASSERT_TRUE (mountImage (copy, drive));
        expectStartWaitsForItsDrive (drive, setting);

        // The move's own drive.
        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }));
        ASSERT_TRUE (mountDrive (driveVariable, drive));
        restart();

        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), setting);

        if (c.stored)
        {
            expectFiles (newFolder, libraryFiles);
            EXPECT_EQ (newFolder.getChildFile ("own.txt").loadFileAsString(), "the target's own");
            EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size() + 1) << listAll (newFolder).joinIntoString (", ");
            EXPECT_EQ (countFilesInFolder (libraryFolder), 0) << listAll (libraryFolder).joinIntoString (", ");
            EXPECT_FALSE (listAll (newFolder).joinIntoString ("\n").contains (".sorvan-move")) << "nothing of the move stays";
        }
        else
        {
            expectFiles (libraryFolder, libraryFiles);
            EXPECT_EQ (countFilesInFolder (libraryFolder), (int) libraryFiles.size()) << "no mark of the move stays: " << listAll (libraryFolder).joinIntoString (", ");
            expectFiles (newFolder, targetFiles);
            EXPECT_EQ (listAll (newFolder), targetBefore) << "the drive's own files are back under their names, nothing of the move stays";
        }

        ASSERT_TRUE (copy.deleteFile());
    }
}

// The library's drive is swapped for a copy of it while the old folder is emptied: a backup made
// before the move, mounted at a step of the finishing, or a copy made as the marks go (it holds
// them), mounted at the removal of a mark. Nothing of the copy is removed, and the finishing waits
// for the move's own drive; the start that finds that drive finishes the move.
TEST_F (LibraryMoveAnotherDriveSlow, ACopyOfTheDriveMountedWhileTheOldFolderIsEmptiedKeepsAllItHolds)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const struct
    {
        const char* copiedAt;  // the change at which the copy is made ("" before the move)
        const char* swappedAt; // the change, from the copy on, at which it takes the drive's place
        int count;             // which of those changes
    } cases[] = { { "", "finish", 10 }, { "unmark", "remove", 1 } };

    const auto libraryFiles = presetsAndSamples (20);
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    const auto copy = drive.getSiblingFile ("copy");
    const auto libraryFolder = drive.getChildFile ("Library");
    const auto newFolder = home.getHome().getChildFile ("new library");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.swappedAt);

        for (const auto& folder : { libraryFolder, newFolder })
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (folder));

        ASSERT_TRUE (put (libraryFolder, libraryFiles));
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        bool copied = false, swapped = false;
        juce::StringArray onTheCopy;
        const auto makeCopy = [&]
        {
            copied = copyDrive (driveVariable, drive, copy);
            onTheCopy = filesBelow (drive);
        };

        if (juce::String (c.copiedAt).isEmpty())
            makeCopy();

        {
            MoveWatcher watcher (*manager);
            int seen = 0;
            runMove (newFolder, watcher, nullptr, [&] (const char* change)
                     {
                if (! copied && juce::String (change) == c.copiedAt)
                    makeCopy();
                else if (copied && ! swapped && juce::String (change) == c.swappedAt && ++seen == c.count)
                    swapped = unmountLazily (drive) && mountImage (copy, drive); });

            ASSERT_TRUE (copied && swapped);
            EXPECT_TRUE (watcher.errors.contains ("The library moved to " + newFolder.getFullPathName() + ", and what is left of " + libraryFolder.getFullPathName()
                                                  + " is removed once the drive mounted at " + drive.getFullPathName() + " is there again"))
                << watcher.errors.joinIntoString ("\n");
        }

        EXPECT_EQ (filesBelow (drive), onTheCopy) << "nothing of the copy is removed";
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        ASSERT_TRUE (journal.existsAsFile());

        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }) && mountDrive (driveVariable, drive));
        restart();

        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (newFolder, libraryFiles);
        EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size()) << listAll (newFolder).joinIntoString (", ");
        EXPECT_EQ (countFilesInFolder (libraryFolder), 0) << listAll (libraryFolder).joinIntoString (", ");
        ASSERT_TRUE (copy.deleteFile());
    }
}

// A drive pulled out part-way comes back read-only at the next start (ext4 remounted so after
// an error, a dirty NTFS): the put-back cannot rename or remove there. That can pass: the
// journal stays, nothing is settled, and the start that finds the drive writable puts it all back.
TEST_F (LibraryMoveAnotherDriveSlow, APutBackOntoADriveThatIsReadOnlyWaitsUntilItIsWritable)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const struct
    {
        const char* what;
        bool libraryOnTheDrive;
    } cases[] = {
        { "library and new folder on the drive", true },
        { "new folder on the drive", false },
    };

    Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (int i = 0; i < 10; ++i)
        libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i) });

    const Files targetFiles { { "readme.txt", "the target's own readme" }, { "own.txt", "the target's own" } };
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++round;
        const auto libraryFolder = c.libraryOnTheDrive ? drive.getChildFile ("Library " + juce::String (round)) : library;
        const auto newFolder = drive.getChildFile ("New " + juce::String (round));
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library));
        ASSERT_TRUE (put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
        const auto libraryBefore = listAll (libraryFolder), targetBefore = listAll (newFolder);
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        {
            MoveWatcher watcher (*manager);
            bool away = false;
            runMove (newFolder, watcher, [&away, drive] (juce::int64 arrived)
                     {
                if (! away && arrived >= 3)
                    away = unmountLazily (drive); });

            ASSERT_TRUE (away);
            EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
        }

        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (mountDrive (driveVariable, drive, "ro"));

        {
            LogWatch log;
            makeManager (moveCatalogue);
            const auto lines = log.linesStartingWith ("Could not ");
            ASSERT_FALSE (lines.isEmpty()) << log.linesStartingWith ("").joinIntoString ("\n");
            EXPECT_TRUE (lines[0].contains ("Read-only file system") && lines[0].endsWith ("is taken up again at the next start")) << lines[0];
        }

        EXPECT_TRUE (journal.existsAsFile());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);

        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (runMountCommand ({ "mount", "-o", "remount,rw", drive.getFullPathName() }));
        makeManager (moveCatalogue);

        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        expectFiles (libraryFolder, libraryFiles);
        expectFiles (newFolder, targetFiles);
        EXPECT_EQ (listAll (newFolder), targetBefore);

        // (The start's own jobs may make folders in the library: only files count.)
        EXPECT_EQ (countFilesInFolder (libraryFolder), (int) libraryFiles.size()) << listAll (libraryFolder).joinIntoString (", ");
    }
}

// A move onto a drive killed part-way leaves its journal; the next start cannot put it back while
// the drive is not there, or is read-only now. That start says what the move waits for, and so
// does the refusal of a later move, with the way out; once the drive is back as it was, the next
// start puts the move back. All along, the folder the setting names holds the whole library.
TEST_F (LibraryMoveAnotherDriveSlow, ALaterMoveIsRefusedWithWhatTheUnfinishedOneWaitsFor)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto libraryFiles = presetsAndSamples (20);
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    const auto newFolder = drive.getChildFile ("New"), later = home.getHome().getChildFile ("later library");

    const struct
    {
        const char* what;
        std::function<bool()> takeAway, bringBack;
        juce::String reason; // what the move waits for, up to the file that fails
    } cases[] = {
        { "the drive not there", [drive]
          { return unmountLazily (drive); },
          [drive]
          { return mountDrive (driveVariable, drive); },
          "it waits for its drive, mounted at " + drive.getFullPathName() + " as it began" },
        { "the drive read-only", [drive]
          { return runMountCommand ({ "mount", "-o", "remount,ro", drive.getFullPathName() }); },
          [drive]
          { return runMountCommand ({ "mount", "-o", "remount,rw", drive.getFullPathName() }); },
          "it waits because it could not remove " + newFolder.getFullPathName() + "/" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && Sorvan::FolderMove::removeTree (newFolder) && put (library, libraryFiles));
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();

        const auto status = runKilledMove (newFolder, "step:12");
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
        ASSERT_TRUE (journal.existsAsFile());
        ASSERT_TRUE (c.takeAway());

        // Each text names what the move waits for: the drive, or the file that fails and why.
        const auto checkTold = [&] (const juce::String& text, const juce::String& before, const juce::String& after)
        {
            const auto start = before + c.reason;
            EXPECT_TRUE (text.startsWith (start) && text.endsWith (after)) << text;

            if (c.reason.endsWith ("/"))
            {
                EXPECT_TRUE (text.fromFirstOccurrenceOf (start, false, false).upToFirstOccurrenceOf (after, false, false).endsWith (" (Read-only file system)")) << text;
            }
            else
            {
                EXPECT_EQ (text, start + after);
            }
        };

        const auto startTold = restartAndListen();
        ASSERT_EQ (startTold.size(), 1) << startTold.joinIntoString ("\n");

        if (c.reason.endsWith ("/"))
            checkTold (startTold[0], "The library move from " + library.getFullPathName() + " to " + newFolder.getFullPathName() + " did not finish, and ", ". Every start tries again; until then the library is in " + library.getFullPathName());
        else
            EXPECT_TRUE (startTold[0].contains ("is put back once the drive mounted at " + drive.getFullPathName() + " is there again")) << startTold[0];

        EXPECT_TRUE (journal.existsAsFile());

        {
            MoveWatcher watcher (*manager);
            runMove (later, watcher);
            ASSERT_EQ (watcher.errors.size(), 1) << watcher.errors.joinIntoString ("\n");
            const auto refusal = refusalWaitingFor (library, newFolder, "#");
            checkTold (watcher.errors[0], refusal.upToFirstOccurrenceOf ("#", false, false), refusal.fromFirstOccurrenceOf ("#", false, false));
        }

        // (The move's mark stays in the library while the move waits.)
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        expectFiles (library, libraryFiles);
        EXPECT_EQ (countFilesInFolder (library), (int) libraryFiles.size() + 1) << listAll (library).joinIntoString (", ");
        EXPECT_TRUE (library.getChildFile (".sorvan-move").existsAsFile());
        EXPECT_FALSE (later.exists());

        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (c.bringBack());
        EXPECT_EQ (restartAndListen().joinIntoString ("\n"), "");
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        expectFiles (library, libraryFiles);
        EXPECT_EQ (countFilesInFolder (newFolder), 0) << listAll (newFolder).joinIntoString (", ");
    }
}

// What tells drives apart: the UUID of the file system, which a copy of the drive shares, and
// which a file system without a device does not have.
TEST_F (LibraryMoveAnotherDriveSlow, AFileSystemsUuidTellsDrivesApartButNotACopy)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto uuid = Sorvan::platform::getVolumeUuid (drive.getChildFile ("not there yet/below"));
    EXPECT_EQ (uuid.length(), 36) << uuid;
    EXPECT_EQ (Sorvan::platform::getVolumeUuid (drive), uuid);

    const auto copy = drive.getSiblingFile ("copy"), other = drive.getSiblingFile ("other");
    const auto elsewhere = drive.getSiblingFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (copyDrive (driveVariable, drive, copy));
    ASSERT_TRUE (runMountCommand ({ "truncate", "-s", "32M", other.getFullPathName() }) && runMountCommand ({ "mkfs.ext4", "-q", other.getFullPathName() }));

    const struct
    {
        const char* what;
        juce::File image;
        bool same;
    } cases[] = {
        { "a copy", copy, true },
        { "another drive", other, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (mountImage (c.image, elsewhere));
        const auto found = Sorvan::platform::getVolumeUuid (elsewhere.getChildFile ("x"));
        EXPECT_EQ (found.isNotEmpty() && found == uuid, c.same) << found;
        EXPECT_EQ (found.length(), 36) << found;
        ASSERT_TRUE (runMountCommand ({ "umount", elsewhere.getFullPathName() }));
    }

    ASSERT_TRUE (runMountCommand ({ "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", elsewhere.getFullPathName() }));
    EXPECT_EQ (Sorvan::platform::getVolumeUuid (elsewhere), "");
    ASSERT_TRUE (runMountCommand ({ "umount", elsewhere.getFullPathName() }));
    copy.deleteFile();
    other.deleteFile();
}

// On btrfs every subvolume, the top one too, has a device number that no mount lists: the UUID
// is that of the device the mount holding the path was made from, the same for a subvolume below
// it and for a subfolder bind-mounted elsewhere, and another for another btrfs drive.
TEST_F (LibraryMoveAnotherDriveSlow, BtrfsDrivesAreToldApartByTheirUuidThroughSubvolumesAndBindMounts)
{
    const auto drive = driveForCurrentTest (driveVariable, 128, DriveKind::btrfs);

    if (drive == juce::File())
        return;

    const auto uuid = Sorvan::platform::getVolumeUuid (drive.getChildFile ("not there yet/below"));
    EXPECT_EQ (uuid.length(), 36) << uuid;
    ASSERT_TRUE (runMountCommand ({ "btrfs", "-q", "subvolume", "create", drive.getChildFile ("sub").getFullPathName() }));
    ASSERT_TRUE (drive.getChildFile ("sub/folder").createDirectory().wasOk());
    ASSERT_NE (Sorvan::platform::getVolumeId (drive.getChildFile ("sub")), Sorvan::platform::getVolumeId (drive)) << "a subvolume has a device number of its own";

    const auto bound = drive.getSiblingFile ("bound"), other = drive.getSiblingFile ("other");
    ASSERT_TRUE (bound.createDirectory().wasOk() && other.createDirectory().wasOk());
    ASSERT_TRUE (runMountCommand ({ "mount", "--bind", drive.getChildFile ("sub/folder").getFullPathName(), bound.getFullPathName() }));
    const auto otherImage = drive.getSiblingFile ("other.img");
    ASSERT_TRUE (runMountCommand ({ "truncate", "-s", "128M", otherImage.getFullPathName() }) && runMountCommand ({ "mkfs.btrfs", "-q", otherImage.getFullPathName() }));
    ASSERT_TRUE (mountImage (otherImage, other));

    const struct
    {
        const char* what;
        juce::File path;
        bool same;
    } cases[] = {
        { "the top", drive, true },
        { "a subvolume", drive.getChildFile ("sub/folder/x"), true },
        { "a subfolder bind-mounted elsewhere", bound.getChildFile ("x"), true },
        { "another btrfs drive", other.getChildFile ("x"), false },
    };

    for (const auto& c : cases)
    {
        const auto found = Sorvan::platform::getVolumeUuid (c.path);
        EXPECT_EQ (found.length(), 36) << c.what << ": " << found;
        EXPECT_EQ (found == uuid, c.same) << c.what << ": " << found;
    }

    EXPECT_TRUE (runMountCommand ({ "umount", bound.getFullPathName() }) && runMountCommand ({ "umount", other.getFullPathName() }));
    otherImage.deleteFile();
}

// A move off a btrfs drive, stored, whose drive goes before the old folder is removed; the user
// copies the old folder, the move's mark with it, onto another btrfs drive (cp -a), which then
// stands at the drive's mount point as the application starts. That copy is not the move's: it
// keeps its files and the move waits, to be finished by the start that finds its own drive.
TEST_F (LibraryMoveAnotherDriveSlow, ACopyOfTheOldFolderOnAnotherBtrfsDriveKeepsItsFilesAndTheMoveWaits)
{
    const auto drive = driveForCurrentTest (driveVariable, 128, DriveKind::btrfs);

    if (drive == juce::File())
        return;

    const Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "Presets/lead.mvs", "lead preset" }, { "Samples/a.wav", "a" }, { "Samples/b.wav", "b" }, { "Samples/Pads/c.wav", "c" }, { "readme.txt", "library readme" } };
    const auto libraryFolder = drive.getChildFile ("Library");
    const auto newFolder = home.getHome().getChildFile ("new library");
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    ASSERT_TRUE (put (libraryFolder, libraryFiles));
    manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
    settle();

    {
        MoveWatcher watcher (*manager);
        bool away = false;
        runMove (newFolder, watcher, nullptr, [&away, drive] (const char* change)
                 {
            if (! away && juce::String (change) == "remove")
                away = unmountLazily (drive); });

        ASSERT_TRUE (away);
    }

    ASSERT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    ASSERT_TRUE (journal.existsAsFile());
    manager.reset();
    pumpMessagesFor (20);

    // The user's copy, on another btrfs drive mounted where the move's was.
    const auto original = drive.getSiblingFile ("original"), otherImage = drive.getSiblingFile ("other.img");
    ASSERT_TRUE (original.createDirectory().wasOk());
    ASSERT_TRUE (mountDrive (driveVariable, original));
    ASSERT_TRUE (runMountCommand ({ "truncate", "-s", "128M", otherImage.getFullPathName() }) && runMountCommand ({ "mkfs.btrfs", "-q", otherImage.getFullPathName() }));
    ASSERT_TRUE (mountImage (otherImage, drive));
    ASSERT_TRUE (runMountCommand ({ "cp", "-a", original.getChildFile ("Library").getFullPathName(), drive.getFullPathName() }));
    ASSERT_TRUE (runMountCommand ({ "umount", original.getFullPathName() }));
    const auto copyBefore = filesBelow (drive);
    ASSERT_EQ (copyBefore.size(), (int) libraryFiles.size() + 1) << "the files and the mark: " << copyBefore.joinIntoString (", ");
    expectStartWaitsForItsDrive (drive, newFolder);

    // The move's own drive: the move is finished.
    manager.reset();
    pumpMessagesFor (20);
    ASSERT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }));
    ASSERT_TRUE (mountDrive (driveVariable, drive));
    restart();

    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectFiles (newFolder, libraryFiles);
    EXPECT_EQ (countFilesInFolder (libraryFolder), 0) << listAll (libraryFolder).joinIntoString (", ");
    otherImage.deleteFile();
}

//==============================================================================
// A stored move onto or off a drive that goes while the old folder is emptied (pulled out, or
// its driver killed), at a step of the finishing with some sources gone and most not: what is
// left of the old folder is neither skipped as gone nor kept as changed. The finishing stops,
// keeps its journal without the line that says the marks go, and the user is told that it waits
// for the drive; a start without the drive touches nothing and says so again, and the start that
// finds the drive finishes the move: the library whole where the setting names it, nothing of it
// left in the old folder.
class LibraryMoveDriveGoneWhileFinishingSlow : public LibraryMoveTest
{
protected:
    /** Runs a move each way between the home and the drive (the library on it, then the new
        folder), calling prepare before each, takeAway at the 15th step of the finishing, and
        bringBack after a start without the drive; each is true when it worked. */
    void checkTheFinishingWaitsForTheDrive (const juce::File& drive,
                                            const std::function<bool()>& prepare,
                                            const std::function<bool()>& takeAway,
                                            const std::function<bool()>& bringBack)
    {
        Files libraryFiles { { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

        for (int i = 0; i < 40; ++i)
            libraryFiles.push_back ({ "Samples/Many/" + juce::String (i) + ".bin", "sample " + juce::String (i) });

        const Files targetFiles { { "Presets/init.mvs", "the target's own preset" }, { "own.txt", "the target's own" } };
        const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

        for (const bool libraryOnTheDrive : { true, false })
        {
            SCOPED_TRACE (libraryOnTheDrive ? "library on the drive" : "new folder on the drive");
            ASSERT_TRUE (prepare());
            const auto libraryFolder = libraryOnTheDrive ? drive.getChildFile ("Library") : library;
            const auto newFolder = libraryOnTheDrive ? home.getHome().getChildFile ("new library") : drive.getChildFile ("New");

            for (const auto& folder : { library, libraryFolder, newFolder })
                ASSERT_TRUE (Sorvan::FolderMove::removeTree (folder));

            ASSERT_TRUE (put (libraryFolder, libraryFiles) && put (newFolder, targetFiles));
            manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
            settle();

            const auto waiting = "The library moved to " + newFolder.getFullPathName() + ", and what is left of " + libraryFolder.getFullPathName()
                                 + " is removed once the drive mounted at " + drive.getFullPathName() + " is there again";

            {
                LogWatch log;
                MoveWatcher watcher (*manager);
                int finishing = 0;
                bool away = false;
                runMove (newFolder, watcher, nullptr, [&] (const char* change)
                         {
                    if (! away && juce::String (change) == "finish" && ++finishing == 15)
                        away = takeAway(); });

                ASSERT_TRUE (away);
                // (A library on a drive that is gone cannot have its folders made: that is told too.)
                EXPECT_TRUE (watcher.errors.contains (waiting)) << watcher.errors.joinIntoString ("\n");
                EXPECT_EQ (log.linesStartingWith ("What is left of " + libraryFolder.getFullPathName() + " is removed once the drive mounted at " + drive.getFullPathName()).size(), 1)
                    << log.linesStartingWith ("").joinIntoString ("\n");
                EXPECT_EQ (log.linesStartingWith ("Left ").size(), 0) << "no source is taken for one that changed";
            }

            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
            ASSERT_TRUE (journal.existsAsFile());
            EXPECT_FALSE (journal.loadFileAsString().contains ("unmarking")) << "the marks stay until the finishing ends";

            // A start without the drive: the folder at the home is as the finishing left it.
            const auto atHome = libraryOnTheDrive ? newFolder : libraryFolder;
            const auto homeBefore = filesBelow (atHome);
            EXPECT_GT (homeBefore.size(), libraryOnTheDrive ? (int) libraryFiles.size() : 20) << "the move waits with much of the old folder left";

            manager.reset();
            pumpMessagesFor (20);
            std::unique_ptr<MoveWatcher> watcher;
            makeManager (moveCatalogue, [&watcher] (ProductManager& m)
                         { watcher = std::make_unique<MoveWatcher> (m); });
            EXPECT_TRUE (watcher->errors.contains (waiting)) << watcher->errors.joinIntoString ("\n");
            watcher.reset();
            EXPECT_TRUE (journal.existsAsFile());
            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
            EXPECT_EQ (filesBelow (atHome), homeBefore);

            manager.reset();
            pumpMessagesFor (20);
            ASSERT_TRUE (bringBack());
            restart();

            EXPECT_FALSE (journal.exists());
            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
            expectFiles (newFolder, libraryFiles);
            EXPECT_EQ (newFolder.getChildFile ("own.txt").loadFileAsString(), "the target's own");
            EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size() + 1) << listAll (newFolder).joinIntoString (", ");
            EXPECT_FALSE (listAll (newFolder).joinIntoString ("\n").contains (".sorvan-move")) << "nothing of the move stays";
            EXPECT_EQ (countFilesInFolder (libraryFolder), 0) << listAll (libraryFolder).joinIntoString (", ");
        }
    }
};

TEST_F (LibraryMoveDriveGoneWhileFinishingSlow, ADrivePulledOutWhileTheOldFolderIsEmptiedIsWaitedFor)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    checkTheFinishingWaitsForTheDrive (
        drive,
        []
        { return true; },
        [drive]
        { return unmountLazily (drive); },
        [drive]
        { return mountDrive (driveVariable, drive); });
}

TEST_F (LibraryMoveDriveGoneWhileFinishingSlow, AnExfatDriveWhoseDriverIsKilledWhileTheOldFolderIsEmptiedIsWaitedFor)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    // The driver of each mount is a child of this run, so that it can be killed; a killed one
    // leaves its mount answering ENOTCONN until it is unmounted.
    pid_t driver = 0;
    const auto mountWithItsDriver = [&driver, drive]
    {
        if (! runMountCommand ({ "umount", drive.getFullPathName() }))
            return false;

        if (driver > 0)
            ::waitpid (driver, nullptr, 0);

        driver = mountExfatWithItsDriver (exfatVariable, drive);
        return driver > 0;
    };

    // Reaped before the finishing goes on: the mount answers ENOTCONN from its next call on.
    const auto killDriver = [&driver]
    {
        const bool killed = ::kill (driver, SIGKILL) == 0 && ::waitpid (driver, nullptr, 0) == driver;
        driver = 0;
        return killed;
    };

    checkTheFinishingWaitsForTheDrive (drive, mountWithItsDriver, killDriver, mountWithItsDriver);

    EXPECT_TRUE (runMountCommand ({ "umount", drive.getFullPathName() }));

    if (driver > 0)
        ::waitpid (driver, nullptr, 0);
}

// The user saves a new preset and renames one in the old folder as the drive is pulled out while
// that folder is emptied: the start that finds the drive again finishes the move, and both stay in
// the old folder with the user told which, and why; the new folder holds the whole library.
TEST_F (LibraryMoveDriveGoneWhileFinishingSlow, PresetsWrittenAsTheDriveGoesWhileTheOldFolderIsEmptiedAreTold)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto libraryFiles = presetsAndSamples (30);
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

    for (const bool libraryOnTheDrive : { true, false })
    {
        SCOPED_TRACE (libraryOnTheDrive ? "library on the drive" : "new folder on the drive");
        const auto libraryFolder = libraryOnTheDrive ? drive.getChildFile ("Library") : library;
        const auto newFolder = libraryOnTheDrive ? home.getHome().getChildFile ("new library") : drive.getChildFile ("New");

        for (const auto& folder : { library, libraryFolder, newFolder })
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (folder));

        ASSERT_TRUE (put (libraryFolder, libraryFiles));
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        // One the finishing has not removed yet is renamed.
        juce::String renamed, renamedText;

        {
            MoveWatcher watcher (*manager);
            int finishing = 0;
            bool away = false;
            runMove (newFolder, watcher, nullptr, [&] (const char* change)
                     {
                if (away || juce::String (change) != "finish" || ++finishing != 15)
                    return;

                for (const auto& [path, text] : libraryFiles)
                    if (renamed.isEmpty() && libraryFolder.getChildFile (path).existsAsFile())
                        std::tie (renamed, renamedText) = std::tie (path, text);

                away = libraryFolder.getChildFile (renamed).moveFileTo (libraryFolder.getChildFile (renamed + " renamed"))
                       && libraryFolder.getChildFile ("Presets/Saved as the drive went.mvs").replaceWithText ("saved as the drive went") && unmountLazily (drive); });

            ASSERT_TRUE (away);
        }

        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        ASSERT_TRUE (journal.existsAsFile());

        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (mountDrive (driveVariable, drive));
        std::unique_ptr<MoveWatcher> started;
        makeManager (moveCatalogue, [&started] (ProductManager& m)
                     { started = std::make_unique<MoveWatcher> (m); });
        const auto told = started->errors.joinIntoString ("\n");
        started.reset();

        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (newFolder, libraryFiles);
        EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size()) << listAll (newFolder).joinIntoString (", ");
        expectFiles (libraryFolder, { { renamed + " renamed", renamedText }, { "Presets/Saved as the drive went.mvs", "saved as the drive went" } });
        EXPECT_EQ (countFilesInFolder (libraryFolder), 2) << listAll (libraryFolder).joinIntoString (", ");
        EXPECT_TRUE (told.startsWith ("The library moved to " + newFolder.getFullPathName() + ", and 2 files stay in " + libraryFolder.getFullPathName() + " ("))
            << told;
        EXPECT_TRUE (told.endsWith ("): added while the library moved") && told.contains ("Presets/Saved as the drive went.mvs") && told.contains (renamed + " renamed"))
            << told;
    }
}

// The user saves and renames presets in the old folder while the library moves onto or off a
// drive, and the run is killed as the move looks at that folder again, before it withdrew the copy
// of the renamed preset; the next start finds the drive gone, and the one after finds it back. The
// start without the drive changes nothing and tells the user that the move waits for it; the one
// with it puts the move back: the library whole where the setting names it, as the user left it,
// the journal gone, and the copy of the renamed preset, whose source is gone, left in the new
// folder with the user told so.
TEST_F (LibraryMoveDriveGoneWhileFinishingSlow, AMoveKilledAsItLooksAgainWaitsForItsDriveAndIsPutBack)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const Files targetFiles { { "Samples/a.wav", "the target's own a" }, { "own.txt", "the target's own" } };
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

    for (const bool libraryOnTheDrive : { true, false })
    {
        SCOPED_TRACE (libraryOnTheDrive ? "library on the drive" : "new folder on the drive");
        const auto libraryFolder = libraryOnTheDrive ? drive.getChildFile ("Library") : library;
        const auto newFolder = libraryOnTheDrive ? home.getHome().getChildFile ("new library") : drive.getChildFile ("New");

        for (const auto& folder : { library, libraryFolder, newFolder })
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (folder));

        ASSERT_TRUE (put (libraryFolder, presetsBeforeWrites) && put (newFolder, targetFiles));
        auto targetAfter = filesBelow (newFolder);
        targetAfter.add ("Presets/Bass.mvs = bass");
        targetAfter.sort (false);
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        const auto status = runKilledMove (newFolder, "look again:1", UserWrites::renamesAndSaves);
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
        ASSERT_TRUE (journal.existsAsFile());
        ASSERT_TRUE (unmountLazily (drive));

        const auto atHome = libraryOnTheDrive ? newFolder : libraryFolder;
        const auto homeBefore = filesBelow (atHome);

        EXPECT_EQ (restartAndListen().joinIntoString ("\n"), "The library move from " + libraryFolder.getFullPathName() + " to " + newFolder.getFullPathName() + " did not finish, and is put back once the drive mounted at " + drive.getFullPathName() + " is there again: until then the library is in " + libraryFolder.getFullPathName());
        EXPECT_TRUE (journal.existsAsFile());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        EXPECT_EQ (filesBelow (atHome), homeBefore);

        manager.reset();
        pumpMessagesFor (20);
        ASSERT_TRUE (mountDrive (driveVariable, drive));

        EXPECT_EQ (restartAndListen().joinIntoString ("\n"), "The library of Mirava is in " + libraryFolder.getFullPathName() + ", and 1 entry of it stays in " + newFolder.getFullPathName() + " (Presets/Bass.mvs): it could not be put back");
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), libraryFolder);
        expectFiles (libraryFolder, presetsAfterWrites);
        EXPECT_EQ (countFilesInFolder (libraryFolder), (int) presetsAfterWrites.size()) << listAll (libraryFolder).joinIntoString (", ");
        EXPECT_EQ (filesBelow (newFolder), targetAfter);
    }
}

//==============================================================================
// A move within one drive renames whole folders into the new folder. The user saves presets at
// their usual path in the old folder, which makes "Presets" anew there, and the run is killed at
// each change of the move's second look at that folder. The start knows the library's "Presets"
// in the new folder by the identity recorded for it (its inode, or where the exFAT driver numbers
// entries anew at each mount, the journal that shows the rename done) and puts it back into the
// user's, which loses nothing: the folder the setting names holds it all.
class LibraryMoveWithinADriveSlow : public LibraryMoveTest
{
};

TEST_F (LibraryMoveWithinADriveSlow, AFolderWhoseNameTheUserTookAgainGoesBackIntoItOnExt4)
{
    const auto drive = driveForCurrentTest (driveVariable, 32, DriveKind::ext4);

    if (drive != juce::File())
        checkKilledAtEachChangeOfTheSecondLook (drive, [drive]
                                                { return runMountCommand ({ "umount", drive.getFullPathName() }) && mountDrive (driveVariable, drive); });
}

TEST_F (LibraryMoveWithinADriveSlow, AFolderWhoseNameTheUserTookAgainGoesBackIntoItOnExfat)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive != juce::File())
        checkKilledAtEachChangeOfTheSecondLook (drive, [drive]
                                                { return mountExfatAgain (exfatVariable, drive); });
}

// The user renames a preset in the old folder as the library moves onto an exFAT drive, and the
// run is killed after the move journalled that the copy under the preset's old name goes, before
// it went. The drive is mounted again, which numbers every entry anew: the copy is still known as
// the move's by its size, date and checksum, and goes with the put-back, as does the copy of a
// preset saved again since. The library is whole where the setting names it, as the user left
// it, and the new folder holds its own files only.
TEST_F (LibraryMoveOntoExfatSlow, ACopyWhoseWithdrawalAKillCutShortGoesAfterTheDriveIsMountedAgain)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    const auto journal = killMoveOntoExfat (drive, "remove:1", UserWrites::renamesAndSaves);
    ASSERT_TRUE (journal.joinIntoString ("\n").contains ("\"withdrawn\""));
    ASSERT_EQ (drive.getChildFile ("New/Presets/Bass.mvs").loadFileAsString(), "bass") << "killed before the copy went";
    expectPutBackAfterMountingAgain (drive, presetsAfterWrites);
}

// The user saves a preset of the old folder again as the library moves onto an exFAT drive, and
// the run is killed as the move copies it again: once the new copy is journalled, before it takes
// the earlier copy's place. The drive is mounted again, which numbers every entry anew: the
// earlier copy, with the preset's old bytes, is still known as the move's by its size, date and
// the checksum it was written with, and goes with the put-back, as does the new one. The library
// is whole where the setting names it, as the user left it, the new folder holds its own files
// only, and there is nothing to tell.
TEST_F (LibraryMoveOntoExfatSlow, AnEarlierCopyThatAKilledCopyAgainLeftGoesAfterTheDriveIsMountedAgain)
{
    const auto drive = exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    // Killed at the first journal line of the look: the new copy's.
    const auto journal = killMoveOntoExfat (drive, "step:1", UserWrites::savesAgain);
    const auto last = juce::JSON::parse (journal[journal.size() - 1]);
    ASSERT_EQ (last["step"].toString(), "identity");
    ASSERT_EQ (last["to"].toString(), drive.getChildFile ("New/Presets/Lead.mvs").getFullPathName());
    ASSERT_EQ (drive.getChildFile ("New/Presets/Lead.mvs").loadFileAsString(), "lead") << "killed before the new copy took the earlier one's place";

    auto savedAgain = presetsBeforeWrites;
    savedAgain[1].second = "lead, saved again";
    expectPutBackAfterMountingAgain (drive, savedAgain);
}

// The user renames a preset in the old folder as the library moves onto another drive, right as
// the move journalled the copy it makes of it, and the run is killed before the copy is made. That
// step has nothing to take back: the next start puts the move back and the journal goes; the
// starts after it find nothing left, and a later move works.
TEST_F (LibraryMoveSlow, ACopyThatNeverArrivedOfAPresetRenamedMeanwhileLeavesNoJournal)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
    const Files targetFiles { { "own.txt", "the new folder's own" } };
    juce::File newFolder;
    Files renamedFiles;

    // Killed at each step until the last line the run journalled is a copy's.
    for (int step = 1; renamedFiles.empty(); ++step)
    {
        ASSERT_LT (step, 40) << "a copy is journalled";
        newFolder = other.getChildFile ("New " + juce::String (step));
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && Sorvan::FolderMove::removeTree (journal));
        ASSERT_TRUE (put (library, presetsBeforeWrites) && put (newFolder, targetFiles));
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();

        const auto status = runKilledMove (newFolder, "step:" + juce::String (step));
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
        const auto lines = juce::StringArray::fromLines (journal.loadFileAsString().trimEnd());
        const auto last = juce::JSON::parse (lines[lines.size() - 1]);

        // Not a copy's: this start puts the move back, and the next kill comes a step later.
        if (last["step"].toString() != "copied")
        {
            makeManager (moveCatalogue);
            continue;
        }

        const juce::File source (last["from"].toString()), copy (last["to"].toString());
        ASSERT_FALSE (copy.exists()) << "killed before the copy was made";
        const auto renamed = source.getSiblingFile (source.getFileNameWithoutExtension() + " renamed" + source.getFileExtension());
        ASSERT_TRUE (source.moveFileTo (renamed));

        for (const auto& [path, text] : presetsBeforeWrites)
            renamedFiles.push_back ({ library.getChildFile (path) == source ? renamed.getRelativePathFrom (library) : path, text });
    }

    for (int start = 1; start <= 3; ++start)
    {
        SCOPED_TRACE (start);
        const auto told = restartAndListen();
        EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        EXPECT_EQ (filesBelow (library), linesOf (renamedFiles));
        EXPECT_EQ (filesBelow (newFolder), linesOf (targetFiles));
    }

    const auto later = other.getChildFile ("Later");
    MoveWatcher watcher (*manager);
    runMove (later, watcher);
    EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), later);
    EXPECT_EQ (filesBelow (later), linesOf (renamedFiles));
}

// A file of the new folder that the move set aside for the library's goes back to its name when
// the move is taken back; where a copy of the library's that cannot go holds that name, it is put
// beside it under a name the user sees, never left hidden in the move's own folder, and the user
// is told where. Stopped, and killed as the move looks at the old folder again.
TEST_F (LibraryMoveSlow, AFileSetAsideWhoseNameIsHeldIsPutBesideItAndTold)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    for (const bool killed : { false, true })
    {
        SCOPED_TRACE (killed ? "killed" : "stopped");
        const auto newFolder = other.getChildFile (killed ? "New killed" : "New stopped");
        const auto told = takeBackWithTheSetAsideNameHeld (newFolder, killed ? TakenBack::killed : TakenBack::stopped);
        expectTheSetAsideFileBesideItsName (newFolder, told);
    }
}

// As above, killed as the move looks at the old folder again; the start that puts it back is
// killed in turn at each removal of the move's marks, once its journal says they go. The next
// start ends the put-back and tells what that one would have: the copy that stays in the new
// folder, and the new folder's own preset beside its name.
TEST_F (LibraryMoveSlow, WhatAPutBackKilledAsItsMarksGoLeavesIsToldByTheStartThatEndsIt)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    for (const auto how : { TakenBack::putBackKilledAt1, TakenBack::putBackKilledAt2 })
    {
        SCOPED_TRACE (how == TakenBack::putBackKilledAt1 ? "at the first removal" : "at the second removal");
        const auto newFolder = other.getChildFile (how == TakenBack::putBackKilledAt1 ? "New 1" : "New 2");
        const auto told = takeBackWithTheSetAsideNameHeld (newFolder, how);
        expectTheSetAsideFileBesideItsName (newFolder, told);
    }
}

// A preset whose name takes 232 bytes (76 Japanese characters and ".mvs") in the old folder and
// in the new one: the new folder's own, set aside for the library's, cannot go beside its name
// under that name and the 26 bytes added, past the 255 a name may have. It goes beside it under
// the longest name that fits, shortened a whole character at a time before its extension, and is
// told there. Stopped, and killed as the move looks at the old folder again.
TEST_F (LibraryMoveSlow, ASetAsideFileWhoseNameIsLongIsPutBesideItUnderAShortenedName)
{
    const auto other = tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const auto bass = juce::String::repeatedString (juce::String::fromUTF8 ("\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9"), 25) + juce::String::fromUTF8 ("\xe9\x9f\xb3");
    ASSERT_EQ ((bass + ".mvs").getNumBytesAsUTF8(), 232u);
    const auto beside = bass.dropLastCharacters (1) + " (before the library move).mvs";
    ASSERT_EQ (beside.getNumBytesAsUTF8(), 255u);

    for (const auto how : { TakenBack::stopped, TakenBack::killed })
    {
        SCOPED_TRACE (how == TakenBack::killed ? "killed" : "stopped");
        const auto newFolder = other.getChildFile (how == TakenBack::killed ? "New killed" : "New stopped");
        const auto told = takeBackWithTheSetAsideNameHeld (newFolder, how, bass);
        expectTheSetAsideFileBesideItsName (newFolder, told, bass, beside);
    }
}

// As above, the move failed: the journal's disk cannot sync the line that withdraws the renamed
// preset's copy, nor those of the put-back. The set-aside file is beside its name all the same,
// and the user is told where; the start that finds the disk working ends the put-back.
TEST_F (LibraryMoveWithFailingSettingsSyncSlow, AFileSetAsideWhoseNameIsHeldIsPutBesideItWhenTheMoveFailed)
{
    const auto disk = failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (disk == juce::File())
        return;

    const juce::File trigger (std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()));
    const auto newFolder = disk.getChildFile ("New");
    ASSERT_TRUE (put (library, presetsBeforeWrites) && put (newFolder, setAsideTargetFiles()));
    const auto total = countFilesInFolder (library);
    bool written = false;

    {
        MoveWatcher watcher (*manager);
        runMove (
            newFolder,
            watcher,
            [&] (juce::int64 arrived)
            {
            if (arrived == total && ! written)
                written = writeWhileMoving (library);
            },
            [&] (const char* change)
            {
            if (written && juce::String (change) == "look again" && ! trigger.exists())
                trigger.replaceWithText ("fsync EIO");
        });

        ASSERT_TRUE (written && trigger.existsAsFile());
        const juce::String beside = "1 file of " + newFolder.getFullPathName()
                                    + " that the library move had set aside could not have its name back, which is taken: Presets/Bass.mvs is beside it as Bass (before the library move).mvs";
        EXPECT_EQ (watcher.errors, juce::StringArray ("Failed to move content folder", beside)) << watcher.errors.joinIntoString ("\n");
    }

    // The start that ends the put-back tells what stays in the new folder, as this run could not.
    EXPECT_TRUE (ProductManager::getLibraryMoveJournal ("Mirava").existsAsFile());
    ASSERT_TRUE (trigger.deleteFile());
    const auto told = restartAndListen();
    EXPECT_EQ (told,
               juce::StringArray ("1 file of " + newFolder.getFullPathName()
                                      + " that the library move had set aside could not have its name back, which is taken: Presets/Bass.mvs is beside it as Bass (before the library move).mvs",
                                  "The library of Mirava is in " + library.getFullPathName() + ", and 1 entry of it stays in " + newFolder.getFullPathName()
                                      + " (Presets/Bass.mvs): it could not be put back"))
        << told.joinIntoString ("\n");
    EXPECT_TRUE (restartAndListen().isEmpty());
    EXPECT_FALSE (ProductManager::getLibraryMoveJournal ("Mirava").exists());
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
    EXPECT_EQ (filesBelow (library), linesOf (presetsAfterWrites));
    EXPECT_EQ (filesBelow (newFolder),
               juce::StringArray ({ "Presets/Bass (before the library move).mvs = the new folder's own bass", "Presets/Bass.mvs = bass", "own.txt = the new folder's own" }))
        << listAll (newFolder).joinIntoString (", ");
}

//==============================================================================
// A move whose new folder the user deleted after a crash leaves a journal whose entries are at
// neither end: it waits at every start, and a later move is refused, saying which move it waits
// for and what for, and the way out: setting the library without moving it lets the next start
// set that journal aside.
TEST_F (LibraryMoveTest, ALaterMoveSaysWhichUnfinishedMoveKeepsItFromStarting)
{
    const Files libraryFiles { { "Samples/a.wav", "a" }, { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };
    ASSERT_TRUE (put (library, libraryFiles));
    const auto deleted = home.getHome().getChildFile ("half-filled library"), newFolder = home.getHome().getChildFile ("new library");
    const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");

    {
        Sorvan::FolderMove move (library, deleted, journal);
        move.moveAll ([] (juce::int64 arrived)
                      { return arrived >= 1; });

        // The run ends here, and the user deletes the new folder.
    }

    ASSERT_TRUE (journal.existsAsFile());
    ASSERT_TRUE (Sorvan::FolderMove::removeTree (deleted));
    restart();
    ASSERT_TRUE (journal.existsAsFile());

    {
        MoveWatcher watcher (*manager);
        runMove (newFolder, watcher);
        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), refusalWaitingFor (library, deleted, "it waits for the folder " + deleted.getFullPathName() + ", which is not there"));
    }

    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
    EXPECT_FALSE (newFolder.exists());

    // Chosen without moving: the next start sets the journal aside, and a move works again.
    const auto chosen = home.getHome().getChildFile ("chosen library");
    ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && put (chosen, libraryFiles));
    manager->setLibraryFolder ("Mirava", chosen.getFullPathName(), false);
    settle();
    restart();
    EXPECT_FALSE (journal.exists());

    MoveWatcher watcher (*manager);
    runMove (newFolder, watcher);
    EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectFiles (newFolder, libraryFiles);
}

// A library is moved off its disk because that disk is full, or because it is mounted read-only
// (an NTFS drive not cleanly unmounted): no mark of the move fits there, and none is needed to
// move. The new folder is stored whole; the old one is emptied where it can be, and where it
// cannot the user is told why it stays.
TEST_F (LibraryMoveSlow, ALibraryOnAFullOrReadOnlyDiskIsMovedOff)
{
    const auto disk = tmpfsForCurrentTest (tmpfsVariable, "1m");

    if (disk == juce::File())
        return;

    const Files libraryFiles { { "Samples/Pads/a.wav", "a" }, { "Presets/init.mvs", "init preset" }, { "readme.txt", "library readme" } };

    for (const bool readOnly : { false, true })
    {
        SCOPED_TRACE (readOnly ? "read-only" : "full");
        const auto libraryFolder = disk.getChildFile (readOnly ? "read-only library" : "full library");
        const auto newFolder = home.getHome().getChildFile (readOnly ? "from read-only" : "from full");
        ASSERT_TRUE (put (libraryFolder, libraryFiles));
        manager->setLibraryFolder ("Mirava", libraryFolder.getFullPathName(), false);
        settle();

        if (readOnly)
        {
            ASSERT_TRUE (runMountCommand ({ "mount", "-o", "remount,ro", disk.getFullPathName() }));
        }
        else
        {
            juce::FileOutputStream filler (disk.getChildFile ("filler.bin"));
            const juce::MemoryBlock block (4096, true);

            while (filler.write (block.getData(), block.getSize()) && filler.getStatus().wasOk())
                filler.flush();
        }

        LogWatch log;
        MoveWatcher watcher (*manager);
        runMove (newFolder, watcher);

        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        expectFiles (newFolder, libraryFiles);
        EXPECT_EQ (countFilesInFolder (newFolder), (int) libraryFiles.size()) << listAll (newFolder).joinIntoString (", ");
        EXPECT_FALSE (ProductManager::getLibraryMoveJournal ("Mirava").exists());

        if (readOnly)
        {
            expectFiles (libraryFolder, libraryFiles);
            EXPECT_EQ (countFilesInFolder (libraryFolder), (int) libraryFiles.size());
            ASSERT_EQ (watcher.errors.size(), 1) << watcher.errors.joinIntoString ("\n");
            EXPECT_TRUE (watcher.errors[0].contains (libraryFolder.getFullPathName()) && watcher.errors[0].contains ("Read-only file system")) << watcher.errors[0];
            EXPECT_EQ (log.linesStartingWith (watcher.errors[0]).size(), 1) << log.linesStartingWith ("").joinIntoString ("\n");
            ASSERT_TRUE (runMountCommand ({ "mount", "-o", "remount,rw", disk.getFullPathName() }));
        }
        else
        {
            EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
            EXPECT_EQ (countFilesInFolder (libraryFolder), 0) << listAll (libraryFolder).joinIntoString (", ");
            ASSERT_TRUE (disk.getChildFile ("filler.bin").deleteFile());
        }
    }
}
