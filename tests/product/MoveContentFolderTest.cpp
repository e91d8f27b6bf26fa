// Moving a family's library to a new folder: on one file system and onto another one, the
// progress the dialog shows, an entry that cannot be moved, and folders that overlap.
//
// The second file system is a tmpfs mounted in a private mount namespace: that test runs itself
// again under "unshare -m" (root only, as in CI), and the inner run does the work.

#include "PrivateTmpfs.h"
#include "ProductJobsFixture.h"

#include "jobs/MoveContentFolderJob.h"

#include <cstdlib>
#include <unistd.h>

using namespace halvane::test;
using Task = ProductManager::Task;
using State = ProductManager::State;

namespace
{
const char* const moveCatalogue = R"({
  "families": ["MIRAVA"],
  "familyNames": { "MIRAVA": "Mirava" },
  "categories": { "MIRAVA": ["main"] },
  "data": { "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava" } ] } }
})";

const char* const tmpfsVariable = "HALVANE_TEST_MOVE_TMPFS";

/** The library's content: relative path to text. */
const std::pair<const char*, const char*> libraryFiles[] = {
    { "Samples/Pads/a.wav", "pad samples" },
    { "Samples/Pads/deep/b.wav", "more pad samples" },
    { "Presets/init.mvs", "init preset" },
    { ".hidden", "a hidden file" },
    { "readme.txt", "library readme" },
};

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

// An entry that can be neither moved nor copied (a folder stands where a file must go): the others
// still move, the old folder keeps what is left, and the family keeps its old folder.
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
    EXPECT_EQ (library.getChildFile ("readme.txt").loadFileAsString(), "library readme");
    EXPECT_EQ (newFolder.getChildFile ("Presets/init.mvs").loadFileAsString(), "init preset");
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

TEST_F (MoveAcrossDevicesSlow, FoldersAreCopiedWholeOntoAnotherFileSystem)
{
    const char* tmpfs = std::getenv (tmpfsVariable);

    if (tmpfs == nullptr)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a file system in a private namespace";

        runAgainWithTmpfs (tmpfsVariable, "MoveAcrossDevicesSlow.*", "16m");
        return;
    }

    fillLibrary();

    // Enough files that the progress is seen rising while they are copied.
    ASSERT_TRUE (library.getChildFile ("Samples/Many").createDirectory().wasOk());

    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (library.getChildFile ("Samples/Many/" + juce::String (i) + ".bin").replaceWithText (juce::String::repeatedString ("x", 20000)));

    const auto newFolder = juce::File (tmpfs).getChildFile ("library");
    ASSERT_TRUE (newFolder.createDirectory().wasOk());

    MoveWatcher watcher (*manager);
    move (newFolder, watcher);

    expectMovedTo (newFolder, watcher);
    EXPECT_EQ (countFilesInFolder (newFolder), 305);
}
