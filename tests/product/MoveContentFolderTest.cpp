// Moving a family's library to a new folder: on one file system and onto another one, the
// progress the dialog shows, an entry that cannot be moved, and folders that overlap.
//
// The second file system is a tmpfs mounted in a private mount namespace: that test runs itself
// again under "unshare -m" (root only, as in CI), and the inner run does the work.

#include "PrivateTmpfs.h"
#include "ProductJobsFixture.h"

#include "jobs/MoveContentFolderJob.h"

#include "platform/Drives.h"
#include "platform/Folders.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvane::test;
using Task = ProductManager::Task;
using State = ProductManager::State;

namespace
{
const char* const tmpfsVariable = "HALVANE_TEST_MOVE_TMPFS";

/** The library's content: relative path to text. */
const std::pair<const char*, const char*> libraryFiles[] = {
    { "Samples/Pads/a.wav", "pad samples" },
    { "Samples/Pads/deep/b.wav", "more pad samples" },
    { "Presets/init.mvs", "init preset" },
    { ".hidden", "a hidden file" },
    { "readme.txt", "library readme" },
};

/** Every entry below the home but the application's own folder, links not followed, by path and
    size: what a refused move must leave as it was. */
juce::StringArray listEntries (const juce::File& home)
{
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        if (! entry.getFile().isAChildOf (home.getChildFile (".config")))
            paths.add (entry.getFile().getFullPathName() + (entry.isDirectory() ? "/" : " " + juce::String (entry.getFileSize())));

    paths.sort (false);
    return paths;
}

/** Hears the task states and errors of the move. */
struct MoveWatcher : public ProductManager::Listener
{
    explicit MoveWatcher (ProductManager& m)
        : manager (m)
    {
        manager.addListener (this);
    }
    ~MoveWatcher() override { manager.removeListener (this); }

    void taskStateChanged (Task task, State state, float progress) override
    {
        EXPECT_EQ (task, Task::moveContentFolder);
        states.add ((int) state);

        if (state == State::running)
            progresses.add (progress);
    }

    void errorReported (const juce::String& message) override { errors.add (message); }

    bool finished() const { return states.contains ((int) State::finished); }

    ProductManager& manager;
    juce::Array<int> states;
    juce::Array<float> progresses;
    juce::StringArray errors;
};
} // namespace

class MoveContentFolderTest : public ProductJobsFixture
{
protected:
    void SetUp() override
    {
        ProductJobsFixture::SetUp();
        makeManager (moveCatalogue);
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
        settle();
        ASSERT_EQ (manager->getLibraryFolder ("Mirava"), library);
    }

    void fillLibrary()
    {
        for (auto& [path, text] : libraryFiles)
        {
            const auto file = library.getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (file.replaceWithText (text));
            ASSERT_TRUE (file.setLastModificationTime (juce::Time (2021, 3, 4, 5, 6)));
        }
    }

    /** Moves the library through the manager and waits for the dialog to be closed. */
    void move (const juce::File& newFolder, MoveWatcher& watcher)
    {
        manager->moveLibraryFolder ("Mirava", newFolder);
        ASSERT_TRUE (pumpMessagesUntil ([&watcher]
                                        { return watcher.finished(); },
                                        20000));
        settle();
    }

    void expectLibraryIn (const juce::File& folder)
    {
        for (auto& [path, text] : libraryFiles)
        {
            SCOPED_TRACE (path);
            EXPECT_EQ (folder.getChildFile (path).loadFileAsString(), text);
            EXPECT_EQ (folder.getChildFile (path).getLastModificationTime(), juce::Time (2021, 3, 4, 5, 6));
        }
    }

    /** started first, finished last, running in between with a rising progress of at most 1.
        (The progress thread stops with the move, so its last count may come before the last
        entry arrived.) */
    static void expectCompleteProgress (const MoveWatcher& watcher)
    {
        ASSERT_GE (watcher.states.size(), 2);
        EXPECT_EQ (watcher.states.getFirst(), (int) State::started);
        EXPECT_EQ (watcher.states.getLast(), (int) State::finished);

        for (int i = 1; i < watcher.progresses.size(); ++i)
            EXPECT_GT (watcher.progresses[i], watcher.progresses[i - 1]);

        for (auto progress : watcher.progresses)
            EXPECT_TRUE (progress > 0.0f && progress <= 1.0f) << progress;
    }

    /** Where runMove stops the job: after the entry that brings the files arrived to at least
        the first, half or all but one of the library's files, or by stopAll from the message
        thread while the job waits after its first entry. */
    enum class Stop
    {
        never,
        afterFirst,
        halfway,
        allButLast,
        byStopAll
    };

    /** Runs the move job on the general pool, stopped where stop says, and waits for its end. */
    void runMove (const juce::File& newFolder, Stop stop, MoveWatcher& watcher)
    {
        auto job = std::make_unique<ProductManager::MoveContentFolderJob> (*manager, "Mirava", newFolder.getFullPathName());
        auto* raw = job.get();
        const auto total = countFilesInFolder (library);
        auto waiting = std::make_shared<std::atomic<bool>> (false);

        raw->afterEntry = [raw, stop, total, waiting] (juce::int64 arrived)
        {
            const bool stopHere = (stop == Stop::afterFirst && arrived >= 1) || (stop == Stop::halfway && arrived >= total / 2)
                                  || (stop == Stop::allButLast && arrived >= total - 1);

            if (stopHere)
                raw->signalJobShouldExit();

            // Held until the message thread's stopAll asks the job to end, as quitting does.
            if (stop == Stop::byStopAll && ! waiting->exchange (true))
                for (int i = 0; i < 20000 && ! raw->shouldExit(); ++i)
                    juce::Thread::sleep (1);
        };

        Access::generalPool (*manager).addJob (job.release(), true);

        if (stop == Stop::byStopAll)
        {
            ASSERT_TRUE (pumpMessagesUntil ([waiting]
                                            { return waiting->load(); },
                                            20000));
            manager->stopAll();
        }

        ASSERT_TRUE (pumpMessagesUntil ([&watcher]
                                        { return watcher.finished(); },
                                        30000));
        settle();
    }

    /** A library of many files, a dead link among them, stored as the family's folder. */
    void makeLargeLibrary (int extraFiles)
    {
        library.deleteRecursively();
        ASSERT_TRUE (library.createDirectory().wasOk());
        fillLibrary();
        ASSERT_TRUE (library.getChildFile ("Samples/Many").createDirectory().wasOk());

        for (int i = 0; i < extraFiles; ++i)
            ASSERT_TRUE (library.getChildFile ("Samples/Many/" + juce::String (i) + ".bin").replaceWithText (juce::String::repeatedString ("x", 2000)));

        ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile ("Unplugged"), "/media/halvane-absent-drive/Samples"));

        if (manager->getLibraryFolder ("Mirava") != library)
        {
            manager->setLibraryFolder ("Mirava", library.getFullPathName(), false);
            settle();
        }
    }

    void expectLargeLibraryIn (const juce::File& folder, int extraFiles)
    {
        expectLibraryIn (folder);

        for (int i = 0; i < extraFiles; ++i)
            ASSERT_EQ (folder.getChildFile ("Samples/Many/" + juce::String (i) + ".bin").getSize(), 2000) << i;

        EXPECT_EQ (folder.getChildFile ("Unplugged").getNativeLinkedTarget(), "/media/halvane-absent-drive/Samples");
    }

    /** Stops and failures of a move to a folder below base (on this file system or another):
        whatever happens, every file ends readable in the folder the family's setting names, and
        a move that did not complete leaves none of the library's files at the target. A full
        target is tried where a fillTarget is given: it fills base up to a little free space. A
        named pipe in the library moves by a rename on one file system and stops a move onto
        another, where it cannot be copied. */
    void checkStopsAndFailures (const juce::File& base, int extraFiles, std::function<void()> fillTarget)
    {
        enum class Failure
        {
            none,
            entryInTheWay,
            targetFull,
            namedPipe
        };

        struct Case
        {
            const char* what;
            Stop stop;
            Failure failure;
        };

        std::vector<Case> cases {
            { "stopped after the first entry", Stop::afterFirst, Failure::none },
            { "stopped halfway", Stop::halfway, Failure::none },
            { "stopped with all but the last file arrived", Stop::allButLast, Failure::none },
            { "stopped by stopAll", Stop::byStopAll, Failure::none },
            { "an entry that cannot be copied", Stop::never, Failure::entryInTheWay },
            { "a dead link moves like any entry", Stop::never, Failure::none },
            { "a named pipe", Stop::never, Failure::namedPipe },
        };

        const bool oneFileSystem = Sorvan::platform::getVolumeId (base) == Sorvan::platform::getVolumeId (library);

        if (fillTarget != nullptr)
            cases.push_back ({ "a target that fills up", Stop::never, Failure::targetFull });

        int round = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            makeLargeLibrary (extraFiles);
            const auto newFolder = base.getChildFile ("target " + juce::String (++round));
            ASSERT_TRUE (newFolder.createDirectory().wasOk());
            ASSERT_TRUE (newFolder.getChildFile ("already there.txt").replaceWithText ("not the library's"));
            ASSERT_TRUE (newFolder.getChildFile ("Presets").createDirectory().wasOk());
            ASSERT_TRUE (newFolder.getChildFile ("Presets/init.mvs").replaceWithText ("the target's own preset"));

            if (c.failure == Failure::entryInTheWay)
            {
                ASSERT_TRUE (newFolder.getChildFile ("readme.txt/in the way").create().wasOk());
            }

            if (c.failure == Failure::targetFull)
                fillTarget();

            if (c.failure == Failure::namedPipe)
            {
                ASSERT_EQ (::mkfifo (library.getChildFile ("Samples/pipe").getFullPathName().toRawUTF8(), 0600), 0);
            }

            MoveWatcher watcher (*manager);
            runMove (newFolder, c.stop, watcher);

            const bool completes = c.stop == Stop::never && (c.failure == Failure::none || (c.failure == Failure::namedPipe && oneFileSystem));
            const auto holder = manager->getLibraryFolder ("Mirava");
            EXPECT_EQ (holder, completes ? newFolder : library);
            expectLargeLibraryIn (holder, extraFiles);
            EXPECT_EQ (newFolder.getChildFile ("already there.txt").loadFileAsString(), "not the library's");
            EXPECT_EQ (watcher.errors.joinIntoString ("\n"), completes ? "" : "Failed to move content folder");
            EXPECT_EQ (watcher.states.getLast(), (int) State::finished);

            if (c.failure == Failure::namedPipe)
            {
                EXPECT_TRUE (holder.getChildFile ("Samples/pipe").exists());
            }

            if (! completes)
            {
                // Only what was there before (and the entry in the way) is left at the target,
                // and a file the move replaced is back.
                EXPECT_EQ (countFilesInFolder (newFolder), c.failure == Failure::entryInTheWay ? 3 : 2);
                EXPECT_EQ (newFolder.getChildFile ("Presets/init.mvs").loadFileAsString(), "the target's own preset");
                EXPECT_FALSE (newFolder.getChildFile ("Unplugged").isSymbolicLink());
            }
            else
            {
                EXPECT_FALSE (library.exists());
                EXPECT_EQ (countFilesInFolder (newFolder), extraFiles + (c.failure == Failure::namedPipe ? 8 : 7)) << "the replaced file is gone, nothing set aside stays";
            }

            newFolder.deleteRecursively();
        }
    }

    /** Registers another family whose library folder is stored as folder. */
    void addFamily (const juce::String& family, const juce::File& folder)
    {
        const auto file = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/" + family.toLowerCase() + "/settings.json");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (folder.getFullPathName()) + "}"));
        manager->setUpFamilyFolders (family);
        settle();
    }

    /** Links of every kind in the library, moved to newFolder: each arrives as a link that leads
        where it led before, what it leads to outside the library stays, and dead links move
        too. */
    void checkLinksMove (const juce::File& newFolder)
    {
        fillLibrary();
        const auto shared = home.getHome().getChildFile ("Shared Samples");
        ASSERT_TRUE (shared.getChildFile ("s.wav").create().wasOk());
        ASSERT_TRUE (shared.getChildFile ("s.wav").replaceWithText ("shared sample"));

        struct Link
        {
            const char* path;
            juce::String text, textAfterwards;
            const char* readThrough; // "" for a dead link
            const char* content;
        };

        const auto sharedPath = shared.getFullPathName();
        const std::vector<Link> links {
            { "Shared", "../Shared Samples", sharedPath, "Shared/s.wav", "shared sample" },
            { "Presets/shared.wav", "../../Shared Samples/s.wav", sharedPath + "/s.wav", "Presets/shared.wav", "shared sample" },
            { "Absolute shared", sharedPath, sharedPath, "Absolute shared/s.wav", "shared sample" },
            { "Samples/pad.wav", "Pads/a.wav", "Pads/a.wav", "Samples/pad.wav", "pad samples" },
            { "Pads", "Samples/Pads", "Samples/Pads", "Pads/a.wav", "pad samples" },
            { "Absolute pads", library.getChildFile ("Samples/Pads").getFullPathName(), newFolder.getChildFile ("Samples/Pads").getFullPathName(), "Absolute pads/a.wav", "pad samples" },
            { "Samples/Pads/round trip.txt", "../../../library/readme.txt", newFolder.getChildFile ("readme.txt").getFullPathName(), "Samples/Pads/round trip.txt", "library readme" },
            { "Unplugged", "/media/halvane-absent-drive/Samples", "/media/halvane-absent-drive/Samples", "", "" },
            { "Samples/gone.wav", "missing.wav", "missing.wav", "", "" },
        };

        for (const auto& link : links)
            ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile (link.path), link.text)) << link.path;

        ASSERT_TRUE (newFolder.createDirectory().wasOk());

        MoveWatcher watcher (*manager);
        move (newFolder, watcher);

        expectMovedTo (newFolder, watcher);
        EXPECT_EQ (shared.getChildFile ("s.wav").loadFileAsString(), "shared sample") << "what a link leads to is not the library's";

        for (const auto& link : links)
        {
            SCOPED_TRACE (link.path);
            const auto moved = newFolder.getChildFile (link.path);
            EXPECT_TRUE (moved.isSymbolicLink());
            EXPECT_EQ (moved.getNativeLinkedTarget(), link.textAfterwards);

            if (juce::String (link.readThrough).isNotEmpty())
            {
                EXPECT_EQ (newFolder.getChildFile (link.readThrough).loadFileAsString(), link.content);
            }
        }
    }

    void expectMovedTo (const juce::File& newFolder, const MoveWatcher& watcher)
    {
        expectLibraryIn (newFolder);
        EXPECT_FALSE (library.exists());
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
        EXPECT_EQ (manager->getPlaceholderPath ("Mirava"), newFolder.getFullPathName());
        EXPECT_TRUE (watcher.errors.isEmpty()) << watcher.errors.joinIntoString ("\n");
        expectCompleteProgress (watcher);
    }
};

//==============================================================================
TEST_F (MoveContentFolderTest, OnOneFileSystemEverythingMovesAndTheFamilySwitches)
{
    fillLibrary();
    const auto newFolder = home.getHome().getChildFile ("new library");
    ASSERT_TRUE (newFolder.createDirectory().wasOk());

    // A file of the same name in the new folder is replaced; a folder of the same name is merged.
    ASSERT_TRUE (newFolder.getChildFile ("readme.txt").replaceWithText ("old readme"));
    ASSERT_TRUE (newFolder.getChildFile ("Samples/Other/c.wav").create().wasOk());

    MoveWatcher watcher (*manager);
    move (newFolder, watcher);

    expectMovedTo (newFolder, watcher);
    EXPECT_TRUE (newFolder.getChildFile ("Samples/Other/c.wav").existsAsFile());
}

TEST_F (MoveContentFolderTest, AnEmptyLibraryMovesToo)
{
    const auto newFolder = home.getHome().getChildFile ("empty target");
    ASSERT_TRUE (newFolder.createDirectory().wasOk());

    MoveWatcher watcher (*manager);
    move (newFolder, watcher);

    EXPECT_FALSE (library.exists());
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), newFolder);
    expectCompleteProgress (watcher);
}

// An entry that can be neither moved nor copied (a folder stands where a file must go): what had
// moved goes back, and the family keeps its old folder with everything in it.
TEST_F (MoveContentFolderTest, AnEntryThatCannotMoveKeepsTheOldFolder)
{
    fillLibrary();
    const auto newFolder = home.getHome().getChildFile ("blocked");
    ASSERT_TRUE (newFolder.getChildFile ("readme.txt/in the way").create().wasOk());

    LogWatch log;
    MoveWatcher watcher (*manager);
    move (newFolder, watcher);

    EXPECT_EQ (log.count ("Failed to copy " + library.getChildFile ("readme.txt").getFullPathName() + " to "
                              + newFolder.getChildFile ("readme.txt").getFullPathName(),
                          Sorvan::LogLevel::error),
               1);
    EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "Failed to move content folder");
    EXPECT_EQ (watcher.states.getLast(), (int) State::finished);
    expectLibraryIn (library);
    EXPECT_FALSE (newFolder.getChildFile ("Presets").exists());
    EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
}

// The job itself refuses folders that are one folder (however spelt) or lie inside each other:
// a move into itself cannot work, and deleting the old folder would take the library with it.
TEST_F (MoveContentFolderTest, OverlappingFoldersAreRefusedAndNothingMoves)
{
    fillLibrary();
    const auto link = home.getHome().getChildFile ("link to library");
    ASSERT_TRUE (library.createSymbolicLink (link, true));
    const auto inside = library.getChildFile ("Samples/Moved here");
    ASSERT_TRUE (inside.createDirectory().wasOk());

    struct Case
    {
        const char* what;
        juce::File newFolder;
        const char* error;
    };

    const Case cases[] = {
        { "the same folder", library, "Failed to move content folder: the new folder is the current one" },
        { "the same folder through a link", link, "Failed to move content folder: the new folder is the current one" },
        { "inside the old folder", inside, "Failed to move content folder: the new folder lies inside the current one" },
        { "inside it through a link", link.getChildFile ("Samples/Moved here"), "Failed to move content folder: the new folder lies inside the current one" },
        { "around the old folder", library.getParentDirectory(), "Failed to move content folder: the current folder lies inside the new one" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MoveWatcher watcher (*manager);
        move (c.newFolder, watcher);

        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), c.error);
        EXPECT_EQ (watcher.states, juce::Array<int> ({ (int) State::started, (int) State::finished }));
        expectLibraryIn (library);
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
    }
}

// Two families never share a library folder, nor does one lie inside another's: the job refuses
// such a target, and a library that holds another family's, before anything moves.
TEST_F (MoveContentFolderTest, OtherFamiliesLibrariesAreRefusedAndNothingMoves)
{
    fillLibrary();
    const auto brennet = home.getHome().getChildFile ("Sounds/Brennet library");
    ASSERT_TRUE (brennet.getChildFile ("readme.txt").create().wasOk());
    ASSERT_TRUE (brennet.getChildFile ("Mirava library").createDirectory().wasOk());
    ASSERT_TRUE (brennet.getChildFile ("readme.txt").replaceWithText ("Brennet's readme"));
    addFamily ("Brennet", brennet);

    const auto refused = [] (const juce::File& folder, const juce::String& why)
    { return "Unable to set library to: '" + folder.getFullPathName() + "'. " + why; };

    const struct
    {
        const char* what;
        juce::File newFolder;
        juce::String error;
    } cases[] = {
        { "another family's library", brennet, refused (brennet, "It is the library folder of Brennet.") },
        { "inside another family's library", brennet.getChildFile ("Mirava library"), refused (brennet.getChildFile ("Mirava library"), "It lies inside the library folder of Brennet.") },
        { "around another family's library", brennet.getParentDirectory(), refused (brennet.getParentDirectory(), "It holds the library folder of Brennet.") },
    };

    const auto expectNothingChanged = [&]
    {
        expectLibraryIn (library);
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        EXPECT_EQ (manager->getLibraryFolder ("Brennet"), brennet);
        EXPECT_EQ (brennet.getChildFile ("readme.txt").loadFileAsString(), "Brennet's readme");
        EXPECT_EQ (countFilesInFolder (brennet.getParentDirectory()), 1);
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MoveWatcher watcher (*manager);
        move (c.newFolder, watcher);

        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), c.error);
        expectNothingChanged();
    }

    // A library that holds another family's would take it along.
    const auto inner = library.getChildFile ("Cirrus library");
    ASSERT_TRUE (inner.getChildFile ("c.wav").create().wasOk());
    addFamily ("Cirrus", inner);
    const auto elsewhere = home.getHome().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    MoveWatcher watcher (*manager);
    move (elsewhere, watcher);
    EXPECT_EQ (watcher.errors.joinIntoString ("\n"), "The library folder of Mirava holds the library folder of Cirrus. Move that folder out of it first.");
    expectNothingChanged();
    EXPECT_TRUE (inner.getChildFile ("c.wav").existsAsFile());
    EXPECT_EQ (manager->getLibraryFolder ("Cirrus"), inner);
}

// The job refuses, before anything moves, a target that is a user folder or the folder of the
// family's settings, a target reached through a link inside the library, and a library that
// holds a folder another setting names: the family's own user folder, or another family's
// library stored through a link in it.
TEST_F (MoveContentFolderTest, FoldersOtherSettingsNameAreRefusedAndNothingMoves)
{
    fillLibrary();
    const auto userBase = home.getHome().getChildFile ("Sorvan User Content");
    ASSERT_TRUE (manager->setUserFolder (userBase.getFullPathName(), false));
    const auto userFolder = userBase.getChildFile ("mirava");
    ASSERT_EQ (manager->readUserFolderSetting ("Mirava"), userFolder);

    const auto drive = home.getHome().getChildFile ("Drive");
    ASSERT_TRUE (drive.getChildFile ("Mirava library").createDirectory().wasOk());
    ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile ("Drive"), drive.getFullPathName()));
    const auto sounds = home.getHome().getChildFile ("Sounds");
    ASSERT_TRUE (sounds.getChildFile ("Brennet library/b.wav").create().wasOk());
    const auto elsewhere = home.getHome().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    const auto refused = [] (const juce::File& folder, const juce::String& why)
    { return "Unable to set library to: '" + folder.getFullPathName() + "'. " + why; };
    const auto userFolderInLibrary = library.getChildFile ("User Content");
    const auto brennetThroughLibrary = library.getChildFile ("Sounds link/Brennet library");
    const auto settingsFolder = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava");

    const auto holds = [] (const juce::String& folder)
    { return "The library folder of Mirava holds " + folder + ". Move that folder out of it first."; };
    const auto userFolderIntoLibrary = [&]
    { ASSERT_TRUE (manager->setUserFolder (userFolderInLibrary.getFullPathName(), false)); };
    const auto brennetThroughLink = [&]
    {
        ASSERT_TRUE (manager->setUserFolder (userBase.getFullPathName(), false));
        ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile ("Sounds link"), sounds.getFullPathName()));
        addFamily ("Brennet", brennetThroughLibrary);
    };

    const struct
    {
        const char* what;
        std::function<void()> arrange;
        juce::File newFolder;
        juce::String error;
    } cases[] = {
        { "the family's own user folder", [] {}, userFolder, refused (userFolder, "It is the user folder of Mirava.") },
        { "a folder reached through a link in the library", [] {}, library.getChildFile ("Drive/Mirava library"), "Failed to move content folder: the new folder lies inside the current one" },
        { "the family's settings folder", [] {}, settingsFolder, refused (settingsFolder, "It is the settings folder of Mirava.") },
        { "a library holding its user folder", userFolderIntoLibrary, elsewhere, holds ("the user folder of Mirava") },
        { "a library holding another's, stored through a link in it", brennetThroughLink, elsewhere, holds ("the library folder of Brennet") },
    };

    ASSERT_TRUE (userFolder.getChildFile ("Presets/init.mvs").create().wasOk());
    ASSERT_TRUE (userFolder.getChildFile ("Presets/init.mvs").replaceWithText ("my own init"));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.arrange();
        const auto userSetting = manager->readUserFolderSetting ("Mirava");
        const auto brennetSetting = manager->getLibraryFolder ("Brennet");
        const auto before = listEntries (home.getHome());

        MoveWatcher watcher (*manager);
        move (c.newFolder, watcher);

        EXPECT_EQ (watcher.errors.joinIntoString ("\n"), c.error);
        expectLibraryIn (library);
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        EXPECT_EQ (manager->readUserFolderSetting ("Mirava"), userSetting);
        EXPECT_EQ (manager->getLibraryFolder ("Brennet"), brennetSetting);
        EXPECT_EQ (listEntries (home.getHome()), before);
        EXPECT_TRUE (library.getChildFile ("Drive").isSymbolicLink());
        EXPECT_EQ (userFolder.getChildFile ("Presets/init.mvs").loadFileAsString(), "my own init");
        EXPECT_FALSE (elsewhere.getChildFile ("Presets").exists());
    }

    EXPECT_TRUE (brennetThroughLibrary.getChildFile ("b.wav").existsAsFile());
}

TEST_F (MoveContentFolderTest, LinksMoveAsLinksAndStillLeadWhereTheyLed)
{
    checkLinksMove (home.getHome().getChildFile ("moved library"));
}

TEST_F (MoveContentFolderTest, StopsAndFailuresPutEverythingBack)
{
    checkStopsAndFailures (home.getHome().getChildFile ("targets"), 40, nullptr);
}

// What cannot be put back stays where it is, the family's setting names the folder that holds
// more of the library, every entry left in the other folder is logged by its path, and the user is
// told which stay there.
TEST_F (MoveContentFolderTest, WhatCannotGoBackLeavesTheSettingWithTheLargerPart)
{
    const struct
    {
        const char* blocked; // the entry whose way back is blocked
        bool settingMoves;
        const char* leftEntry; // one of the entries then logged, in the folder not chosen
    } cases[] = {
        { "Samples", true, "Presets" },        // most of the library
        { "readme.txt", false, "readme.txt" }, // one file
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blocked);
        makeLargeLibrary (20);
        const auto newFolder = home.getHome().getChildFile (juce::String ("split ") + c.blocked);
        ASSERT_TRUE (newFolder.createDirectory().wasOk());

        auto job = std::make_unique<ProductManager::MoveContentFolderJob> (*manager, "Mirava", newFolder.getFullPathName());
        auto* raw = job.get();
        const auto entry = library.getChildFile (c.blocked);

        // Once the entry has arrived, something takes its old place and the move is stopped.
        raw->afterEntry = [raw, entry, arrived = newFolder.getChildFile (c.blocked)] (juce::int64)
        {
            if (arrived.exists() && ! entry.exists())
            {
                entry.replaceWithText ("took its place");
                raw->signalJobShouldExit();
            }
        };

        LogWatch log;
        MoveWatcher watcher (*manager);
        Access::generalPool (*manager).addJob (job.release(), true);
        ASSERT_TRUE (pumpMessagesUntil ([&watcher]
                                        { return watcher.finished(); },
                                        20000));
        settle();

        const auto kept = c.settingMoves ? newFolder : library;
        const auto other = c.settingMoves ? library : newFolder;

        // The user is told where the rest is, not only the log.
        ASSERT_EQ (watcher.errors.size(), 2) << watcher.errors.joinIntoString ("\n");
        EXPECT_EQ (watcher.errors[0], "Failed to move content folder");
        EXPECT_TRUE (watcher.errors[1].startsWith ("The library of Mirava is in " + kept.getFullPathName() + ", and ")) << watcher.errors[1];
        EXPECT_TRUE (watcher.errors[1].contains (" in " + other.getFullPathName() + " (") && watcher.errors[1].contains (c.leftEntry)) << watcher.errors[1];
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), kept);
        EXPECT_EQ (manager->getPlaceholderPath ("Mirava"), kept.getFullPathName());

        // Nothing is lost: the blocked entry is whole at the target, the rest back home.
        const auto blockedFile = juce::String (c.blocked) == "Samples" ? "Samples/Pads/deep/b.wav" : "readme.txt";
        EXPECT_EQ (newFolder.getChildFile (blockedFile).loadFileAsString(), juce::String (c.blocked) == "Samples" ? "more pad samples" : "library readme");

        EXPECT_EQ (library.getChildFile ("Presets/init.mvs").loadFileAsString(), "init preset");

        const auto leftLines = log.linesStartingWith ("Library entry of Mirava left outside " + kept.getFullPathName() + ": ");
        EXPECT_FALSE (leftLines.isEmpty());

        for (const auto& line : leftLines)
            EXPECT_TRUE (line.fromFirstOccurrenceOf (": ", false, false).startsWith (other.getFullPathName() + "/")) << line;

        EXPECT_TRUE (leftLines.contains ("Library entry of Mirava left outside " + kept.getFullPathName() + ": " + other.getChildFile (c.leftEntry).getFullPathName()))
            << leftLines.joinIntoString ("\n");

        // The next case starts from the library alone.
        newFolder.deleteRecursively();
    }
}

TEST (MoveContentFolder, CountsFilesWithoutFollowingLinks)
{
    PrivateHome home;
    const auto folder = home.getHome().getChildFile ("count");
    ASSERT_TRUE (folder.getChildFile ("a/b/c.txt").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("a/.d").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("e.txt").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("empty").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("a").createSymbolicLink (folder.getChildFile ("linked"), true));

    EXPECT_EQ (countFilesInFolder (folder), 3);
    EXPECT_EQ (countFilesInFolder (folder.getChildFile ("missing")), 0);
}

//==============================================================================
// Onto another file system, folders cannot be renamed: they are copied file by file with their
// dates, and the old folder goes only once everything arrived.
class MoveAcrossDevicesSlow : public MoveContentFolderTest
{
};

/** The other file system of the inner run, a fresh tmpfs. In the outer run juce::File(): the
    current test runs again in a private mount namespace and passes when it passed there, or is
    skipped without the root rights that mounting needs. */
juce::File getOtherFileSystem()
{
    return tmpfsForCurrentTest (tmpfsVariable, "16m");
}

TEST_F (MoveAcrossDevicesSlow, FoldersAreCopiedWholeOntoAnotherFileSystem)
{
    const auto other = getOtherFileSystem();

    if (other == juce::File())
        return;

    fillLibrary();

    // Enough files that the progress is seen rising while they are copied.
    ASSERT_TRUE (library.getChildFile ("Samples/Many").createDirectory().wasOk());

    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (library.getChildFile ("Samples/Many/" + juce::String (i) + ".bin").replaceWithText (juce::String::repeatedString ("x", 20000)));

    const auto newFolder = other.getChildFile ("library");
    ASSERT_TRUE (newFolder.createDirectory().wasOk());

    MoveWatcher watcher (*manager);
    move (newFolder, watcher);

    expectMovedTo (newFolder, watcher);
    EXPECT_EQ (countFilesInFolder (newFolder), 305);
}

// Stopped (also as quitting stops it, with 1,500 files under way) or failing part-way onto another
// file system, the copies go again and the library stays whole where its setting points.
TEST_F (MoveAcrossDevicesSlow, StopsAndFailuresPutEverythingBack)
{
    const auto other = getOtherFileSystem();

    if (other == juce::File())
        return;

    ASSERT_NE (Sorvan::platform::getVolumeId (other), Sorvan::platform::getVolumeId (library));

    checkStopsAndFailures (other, 1500, [other]
                           {
        // Leaves room for a part of the library only.
        juce::FileOutputStream filler (other.getChildFile ("filler.bin"));
        const juce::MemoryBlock block (65536, true);

        while (Sorvan::platform::getVolumeFreeSpace (other) > 1000000 && filler.write (block.getData(), block.getSize()))
            filler.flush(); });
}

TEST_F (MoveAcrossDevicesSlow, LinksMoveAsLinksAndStillLeadWhereTheyLed)
{
    const auto other = getOtherFileSystem();

    if (other == juce::File())
        return;

    checkLinksMove (other.getChildFile ("library"));
}
