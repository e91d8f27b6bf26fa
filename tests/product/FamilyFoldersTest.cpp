// Family folders: the default library folder on the drives the machine has, the settings file of
// each family, write-access tests, moving user folders and VST2 plug-ins, the deep-verified flag,
// and which drives count as there. Drives, mounts and elevation are put in by each test.

#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "AtomicFile.h"
#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "Logging.h"
#include "MessagePump.h"
#include "Plugin.h"
#include "PrivateHome.h"
#include "PrivateTmpfs.h"
#include "ServerLogin.h"
#include "Utilities.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <thread>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using Sorvan::platform::Drive;
using Sorvan::platform::MountEntry;

namespace
{
constexpr juce::int64 gigabyte = 1000LL * 1000 * 1000;

struct Recorder : public ProductManager::Listener
{
    void foldersChanged() override { ++folderChanges; }
    void familyLoaded (const juce::String& family) override { loaded.add (family); }
    void errorReported (const juce::String& message) override { errors.add (message); }

    int folderChanges = 0;
    juce::StringArray loaded, errors;
};

Drive drive (const juce::File& root, bool removable = false)
{
    Drive d;
    d.root = root;
    d.mountPoint = root;
    d.removable = removable;
    return d;
}

/** Writes the text, making the folders above the file first. */
bool put (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}

MountEntry mount (const juce::String& point)
{
    MountEntry entry;
    entry.mountPoint = point;
    return entry;
}

class FamilyFoldersTest : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        userFolder.createDirectory();
        manager = std::make_unique<ProductManager> (login, settings);
        manager->addListener (&recorder);

        manager->system.drives = [this]
        { return drives; };
        manager->system.freeSpace = [this] (const juce::File& root)
        { return freeSpace[root.getFullPathName()]; };
        manager->system.mounts = [this]
        { return mounts; };
        manager->system.fstabMountPoints = []
        { return std::vector<juce::String>(); };
        manager->system.elevatedSession = [this]() -> ElevatedSession&
        { return session; };
    }

    void TearDown() override
    {
        manager.reset();
        pumpMessagesFor (10);
    }

    juce::File path (const juce::String& relative) const { return home.getHome().getChildFile (relative); }

    static juce::File settingsFileOf (const juce::String& family)
    {
        return Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/" + family.toLowerCase() + "/settings.json");
    }

    static juce::var settingOf (const juce::String& family, const juce::String& key)
    {
        return juce::JSON::parse (settingsFileOf (family).loadFileAsString()).getProperty (key, {});
    }

    static void writeSettings (const juce::String& family, const juce::String& json)
    {
        settingsFileOf (family).getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFileOf (family).replaceWithText (json));
    }

    juce::String placeholderOf (const juce::String& family) { return manager->getPlaceholderPath (family); }

    PrivateHome home;
    juce::File userFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    Sorvan::ServerLogin login { userFolder, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { userFolder.getChildFile ("settings.json") };
    int launches = 0;
    ElevatedSession session { std::make_unique<RefusingLauncher> (launches), juce::File ("/nonexistent") };

    std::vector<Drive> drives;
    std::map<juce::String, juce::int64> freeSpace;
    std::vector<MountEntry> mounts { mount ("/") };

    std::unique_ptr<ProductManager> manager;
    Recorder recorder;
};
} // namespace

//==============================================================================
TEST_F (FamilyFoldersTest, DefaultLibraryFolderComesFromTheRoomiestFixedDrive)
{
    const auto small = path ("small"), large = path ("large"), stick = path ("stick");
    drives = { drive (small), drive (large), drive (stick, true) };
    freeSpace = { { small.getFullPathName(), 100 * gigabyte }, { large.getFullPathName(), 500 * gigabyte }, { stick.getFullPathName(), 1000 * gigabyte } };

    const auto contentDrives = manager->listContentDrives();
    ASSERT_EQ (contentDrives.size(), 2u);
    EXPECT_EQ (contentDrives[0].first, large.getChildFile ("Sorvan").getFullPathName());
    EXPECT_EQ (contentDrives[1].second, 100 * gigabyte);

    manager->setUpFamilyFolders ("Mirava");
    const auto miravaLibrary = large.getChildFile ("Sorvan/Mirava library");
    EXPECT_EQ (placeholderOf ("Mirava"), miravaLibrary.getFullPathName());
    EXPECT_EQ (settingOf ("Mirava", "library_folder").toString(), miravaLibrary.getFullPathName());
    EXPECT_EQ (recorder.loaded, juce::StringArray ("Mirava"));

    // Once that folder exists, the next family's library goes beside it.
    ASSERT_TRUE (miravaLibrary.createDirectory());
    manager->setUpFamilyFolders ("Brennet");
    EXPECT_EQ (placeholderOf ("Brennet"), large.getChildFile ("Sorvan/Brennet library").getFullPathName());
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Brennet", "Mirava" }));
}

TEST_F (FamilyFoldersTest, WithoutADriveAFamilyHasNoFolderAndNoPlaceholder)
{
    drives = { drive (path ("stick"), true) };

    manager->setUpFamilyFolders ("Brennet");

    EXPECT_EQ (placeholderOf ("Brennet"), "");
    EXPECT_FALSE (settingsFileOf ("Brennet").existsAsFile());
    EXPECT_EQ (manager->expandPath ("$brennet$/Samples/a.mvs"), "") << "never a path at the root";
    EXPECT_EQ (recorder.loaded, juce::StringArray ("Brennet"));
}

TEST_F (FamilyFoldersTest, StoredFoldersAndTheFlagshipsRegistryValue)
{
    drives = { drive (path ("disk")) };
    const auto stored = path ("music/Brennet");
    writeSettings ("Brennet", "{\"library_folder\": " + juce::JSON::toString (stored.getFullPathName()) + "}");

    manager->setUpFamilyFolders ("Brennet");
    EXPECT_EQ (placeholderOf ("Brennet"), stored.getFullPathName());

    // The flagship without a stored folder takes the registry's and stores it.
    const auto fromRegistry = path ("registry/Mirava");
    ASSERT_TRUE (writeRegistryString ("Sorvan", "Mirava", "ContentPath", fromRegistry.getFullPathName().toStdString()));
    manager->setUpFamilyFolders ("Mirava");
    EXPECT_EQ (placeholderOf ("Mirava"), fromRegistry.getFullPathName());
    EXPECT_EQ (settingOf ("Mirava", "library_folder").toString(), fromRegistry.getFullPathName());

    // Setting its folder writes both, and announces it.
    const auto chosen = path ("chosen/Mirava");
    const auto changes = recorder.folderChanges;
    manager->setLibraryFolder ("Mirava", chosen.getFullPathName(), true);
    EXPECT_EQ (settingOf ("Mirava", "library_folder").toString(), chosen.getFullPathName());
    EXPECT_EQ (readRegistryString ("Sorvan", "Mirava", "ContentPath", ""), chosen.getFullPathName().toStdString());
    EXPECT_TRUE (chosen.isDirectory()) << "created with the library folders";
    EXPECT_EQ (recorder.folderChanges, changes + 1);

    // An empty or relative folder is no folder: nothing is stored and the placeholder stays.
    for (auto* notAFolder : { "", "relative/Mirava" })
    {
        manager->setLibraryFolder ("Mirava", notAFolder, false);
        EXPECT_EQ (placeholderOf ("Mirava"), chosen.getFullPathName());
    }
}

TEST_F (FamilyFoldersTest, FamilyNamesWithPathPartsAreRefused)
{
    drives = { drive (path ("disk")) };

    for (auto* name : { "../evil", "a/b", "..", "", "~root" })
    {
        SCOPED_TRACE (name);
        manager->setUpFamilyFolders (name);
        manager->setLibraryFolder (name, path ("x").getFullPathName(), false);
        manager->setDeepVerified (name);
    }

    EXPECT_TRUE (manager->getFamilies().empty());
    EXPECT_EQ (Access::placeholders (*manager).size(), 2u) << "only $tmp$ and $app$";
    EXPECT_FALSE (Sorvan::platform::getPublicDocumentsFolder().getChildFile ("evil").exists());
    EXPECT_FALSE (Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/settings.json").exists());
}

//==============================================================================
TEST_F (FamilyFoldersTest, WriteAccessTestLeavesNoFolderBehind)
{
    const auto library = path ("library");
    ASSERT_TRUE (library.getChildFile ("Samples").createDirectory());

    EXPECT_TRUE (ProductManager::hasWriteAccess (library));
    EXPECT_TRUE (library.getChildFile ("Samples").isDirectory()) << "an existing sub-folder stays";

    EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing else, hidden or not";

    EXPECT_FALSE (ProductManager::hasWriteAccess (path ("missing")));

    // A file, or a dangling link, in place of a sub-folder fails the test.
    ASSERT_TRUE (library.getChildFile ("Skins").create());
    EXPECT_FALSE (ProductManager::hasWriteAccess (library));
    ASSERT_TRUE (library.getChildFile ("Skins").deleteFile());
    ASSERT_TRUE (path ("nowhere").createSymbolicLink (library.getChildFile ("Skins"), false));
    EXPECT_FALSE (ProductManager::hasWriteAccess (library));
}

// A download makes its sub-folder and writes into it while a write test of the library runs on
// another thread: the test must never take away the folder the download just made.
TEST_F (FamilyFoldersTest, WriteAccessTestNeverRemovesAFolderAWriterMade)
{
    const auto library = path ("library");
    ASSERT_TRUE (library.createDirectory());
    const auto presets = library.getChildFile ("Presets");
    const std::vector<char> bytes (2048, 'x');

    std::atomic<bool> writing { true };
    std::thread tester ([&]
                        {
        while (writing.load())
            ProductManager::hasWriteAccess (library); });

    int failedWrites = 0;

    for (int i = 0; i < 500; ++i)
    {
        presets.createDirectory();

        // A download checks what it received between making the folder and writing the file.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

        if (! overwriteContentFile (presets.getChildFile ("Init.fxp"), bytes.data(), bytes.size()))
            ++failedWrites;

        presets.deleteRecursively();
    }

    writing = false;
    tester.join();
    EXPECT_EQ (failedWrites, 0);
}

TEST_F (FamilyFoldersTest, AccessTexts)
{
    EXPECT_EQ (ProductManager::getAccessText (0), "no access at all");
    EXPECT_EQ (ProductManager::getAccessText (8 | 7), "normal");
    EXPECT_EQ (ProductManager::getAccessText (2), "write only (no list or read)");
    EXPECT_EQ (ProductManager::getAccessText (5), "list / read (no write access)");
}

// A library folder that cannot be made even with administrator rights is reported as missing.
TEST_F (FamilyFoldersTest, ALibraryThatCannotBeMadeIsReported)
{
    const auto blocker = path ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));
    const auto target = blocker.getChildFile ("Mirava library");

    manager->moveLibraryFolder ("Mirava", target);

    EXPECT_EQ (recorder.errors, juce::StringArray ("Library folder not found: \n" + target.getFullPathName()));
    EXPECT_EQ (launches, 1) << "the elevated helper was asked";
    EXPECT_EQ (Access::generalPool (*manager).getNumJobs(), 0);

    // createLibraryFolders without elevation never asks and reports success.
    recorder.errors.clear();
    Access::placeholders (*manager)["$mirava$"] = target.getFullPathName();
    manager->setUpFamilyFolders ("Mirava");
    Access::placeholders (*manager)["$mirava$"] = target.getFullPathName();
    launches = 0;
    EXPECT_TRUE (manager->createLibraryFolders (true));
    EXPECT_EQ (launches, 0);

    // With elevation refused, it says so.
    EXPECT_FALSE (manager->createLibraryFolders (false));
    EXPECT_EQ (launches, 1);
    ASSERT_EQ (recorder.errors.size(), 1);
    EXPECT_TRUE (recorder.errors[0].startsWith ("Library folder not found: \n"));
}

//==============================================================================
// Which paths lie on a drive that is there. Below /media, /run/media and /mnt only a file system
// mounted below that folder counts; elsewhere any file system that holds the path does.
TEST_F (FamilyFoldersTest, AvailableDrives)
{
    mounts = { mount ("/"), mount ("/home"), mount ("/media/ada/USB"), mount ("/run/media/ada/Disk"), mount ("/mnt") };

    struct Case
    {
        const char* path;
        bool available;
    };

    const Case cases[] = {
        { "/home/ada/Sorvan/Mirava library", true },
        { "/opt/content", true },
        { "/media/ada/USB/Mirava library", true },
        { "/media/ada/Unplugged/Mirava library", false },
        { "/run/media/ada/Disk/x", true },
        { "/run/media/ada/Gone/x", false },
        { "/mnt/x", false }, // /mnt itself is mounted, but not below it
    };

    for (auto& c : cases)
        EXPECT_EQ (manager->isOnAvailableDrive (juce::File (c.path)), c.available) << c.path;

    EXPECT_FALSE (manager->isOnAvailableDrive (juce::File()));

    mounts.clear();
    EXPECT_FALSE (manager->isOnAvailableDrive (juce::File ("/home/ada"))) << "no file system holds it";
}

// A drive the machine's file-system table mounts at a folder of the user's own (an fstab line
// with nofail) is missing while it is not mounted, wherever that folder is: a library folder no
// record speaks for yet is judged by it.
TEST_F (FamilyFoldersTest, AFileSystemTheTableMountsThatIsNotMountedIsAMissingDrive)
{
    mounts = { mount ("/"), mount ("/home") };
    manager->system.fstabMountPoints = []
    { return std::vector<juce::String> { "/", "/home", "/home/ada/Sample Disk", "/srv/disk" }; };

    struct Case
    {
        const char* path;
        bool available;
    };

    const Case cases[] = {
        { "/home/ada/Sample Disk/Mirava library", false },
        { "/home/ada/Sample Disk", false },
        { "/srv/disk/Brennet library/Samples", false },
        { "/home/ada/Sample Disks/Mirava library", true }, // a folder whose name only begins alike
        { "/home/ada/Sorvan/Mirava library", true },
        { "/srv/other", true },
    };

    for (auto& c : cases)
        EXPECT_EQ (manager->isOnAvailableDrive (juce::File (c.path)), c.available) << c.path;

    // Mounted, both drives are there again.
    mounts.push_back (mount ("/home/ada/Sample Disk"));
    mounts.push_back (mount ("/srv/disk"));

    for (auto& c : cases)
        EXPECT_TRUE (manager->isOnAvailableDrive (juce::File (c.path))) << c.path;
}

// Nothing is made under the mount point of a drive that is not plugged in.
TEST_F (FamilyFoldersTest, NothingIsCreatedUnderAnEmptyMountPoint)
{
    const auto unplugged = juce::File ("/mnt").getNonexistentChildFile ("halvane-unplugged", {});
    const auto library = unplugged.getChildFile ("Mirava library");
    writeSettings ("Mirava", "{\"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + "}");

    manager->setUpFamilyFolders ("Mirava");
    EXPECT_TRUE (manager->createLibraryFolders (false));
    EXPECT_FALSE (manager->checkContentFolders());
    manager->moveLibraryFolder ("Mirava", library);

    EXPECT_FALSE (unplugged.exists());
    EXPECT_EQ (launches, 0);

    const auto result = manager->checkContentDrives();
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.families, juce::StringArray ("Mirava"));
    EXPECT_TRUE (manager->checkRelocatedFolders().ok);
}

//==============================================================================
class UserFolderTest : public FamilyFoldersTest
{
protected:
    void SetUp() override
    {
        FamilyFoldersTest::SetUp();
        drives = { drive (path ("disk")) };
        manager->setUserFolder (oldBase.getFullPathName(), false);
        manager->setUpFamilyFolders ("Mirava");
        ASSERT_TRUE (oldBase.getChildFile ("mirava").isDirectory());

        // The family's first run, queued with its new library, writes its settings too.
        pumpMessagesUntil ([this]
                           { return Access::generalPool (*manager).getNumJobs() == 0 && manager->getPendingChecks() == 0; });
    }

    juce::File oldBase = path ("Documents/Sorvan user");
    juce::File newBase = path ("elsewhere/user");
};

TEST_F (UserFolderTest, MovingKeepsEveryFileAndTidiesOnlyWhatItEmptied)
{
    const auto oldFolder = oldBase.getChildFile ("mirava");
    const auto newFolder = newBase.getChildFile ("mirava");

    ASSERT_TRUE (put (oldFolder.getChildFile ("likes.csv"), "same"));
    ASSERT_TRUE (put (newFolder.getChildFile ("likes.csv"), "same"));
    ASSERT_TRUE (put (oldFolder.getChildFile ("User presets/pad.fxp"), "mine"));
    ASSERT_TRUE (put (newFolder.getChildFile ("User presets/pad.fxp"), "theirs"));
    ASSERT_TRUE (put (oldFolder.getChildFile ("User samples/deep/a.wav"), "wave"));
    ASSERT_TRUE (put (oldFolder.getChildFile ("User samples/thumbs.db"), "litter"));
    ASSERT_TRUE (oldBase.getParentDirectory().getChildFile ("Unrelated empty").createDirectory());
    ASSERT_TRUE (oldBase.getChildFile ("other family").createDirectory());

    manager->setUserFolder (newBase.getFullPathName(), true);

    EXPECT_EQ (newFolder.getChildFile ("likes.csv").loadFileAsString(), "same");
    EXPECT_EQ (newFolder.getChildFile ("User presets/pad.fxp").loadFileAsString(), "theirs");
    EXPECT_EQ (newFolder.getChildFile ("User presets/pad(2).fxp").loadFileAsString(), "mine");
    EXPECT_EQ (newFolder.getChildFile ("User samples/deep/a.wav").loadFileAsString(), "wave");

    EXPECT_FALSE (oldFolder.exists()) << "emptied by the move";
    EXPECT_TRUE (oldBase.getChildFile ("other family").isDirectory()) << "not ours to tidy";
    EXPECT_TRUE (oldBase.isDirectory()) << "the old base still holds something";
    EXPECT_TRUE (oldBase.getParentDirectory().getChildFile ("Unrelated empty").isDirectory());
    EXPECT_EQ (settingOf ("Mirava", "user_folder").toString(), newFolder.getFullPathName());
}

// A link the user made in the old folder (to samples kept on another drive) is theirs: the tidying
// after the move neither removes it nor clears what lies behind it.
TEST_F (UserFolderTest, TidyingLeavesTheUsersFolderLinks)
{
    const auto oldFolder = oldBase.getChildFile ("mirava");
    const auto kept = path ("other drive/recordings");

    ASSERT_TRUE (put (kept.getChildFile ("Thumbs.db"), "the user's"));
    ASSERT_TRUE (path ("other drive/empty").createDirectory());
    ASSERT_TRUE (kept.createSymbolicLink (oldFolder.getChildFile ("Recordings"), false));
    ASSERT_TRUE (path ("other drive/empty").createSymbolicLink (oldFolder.getChildFile ("Empty"), false));

    manager->setUserFolder (newBase.getFullPathName(), true);

    EXPECT_TRUE (oldFolder.getChildFile ("Recordings").isSymbolicLink());
    EXPECT_TRUE (oldFolder.getChildFile ("Empty").isSymbolicLink());
    EXPECT_EQ (kept.getChildFile ("Thumbs.db").loadFileAsString(), "the user's");
}

TEST_F (UserFolderTest, TheSameBaseWritesNothing)
{
    const auto file = settingsFileOf ("Mirava");
    ASSERT_TRUE (file.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0)));
    const auto before = file.loadFileAsString();

    manager->setUserFolder (oldBase.getFullPathName(), true);

    EXPECT_EQ (file.getLastModificationTime(), juce::Time (2001, 0, 1, 0, 0));
    EXPECT_EQ (file.loadFileAsString(), before);
}

TEST_F (UserFolderTest, ABaseInsideAFamilyFolderIsRefused)
{
    struct Case
    {
        juce::File from, to; // bases
    };

    const Case cases[] = {
        { oldBase, oldBase.getChildFile ("mirava/inner") }, // the new folder inside the old one
        { path ("nest/mirava/base"), path ("nest") },       // the old folder inside the new one
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.to.getFullPathName());
        manager->setUserFolder (c.from.getFullPathName(), true);
        const auto oldFolder = c.from.getChildFile ("mirava");
        ASSERT_TRUE (put (oldFolder.getChildFile ("keep.txt"), "x"));
        recorder.errors.clear();

        manager->setUserFolder (c.to.getFullPathName(), true);

        EXPECT_EQ (recorder.errors.size(), 1);
        EXPECT_TRUE (oldFolder.getChildFile ("keep.txt").existsAsFile());
        EXPECT_EQ (settingOf ("Mirava", "user_folder").toString(), oldFolder.getFullPathName());
    }
}

//==============================================================================
// A user folder moved on a real drive. "The same folder" is what the file system says: on a
// drive that tells case apart "sorvan user", "Kullanici" and "Presets." are folders of their own
// and the presets move there; exFAT through FUSE takes "sorvan user" for "Sorvan user" (nothing
// may be moved onto itself, which deleted every preset as its own copy) but keeps the dotless i
// and a final dot apart.
const char* const userDriveVariable = "HALVANE_TEST_USER_FOLDER_DRIVE";

class UserFolderOnADriveSlow : public UserFolderTest
{
protected:
    using Files = std::vector<std::pair<juce::String, juce::String>>;

    const Files presets {
        { "User presets/Pad.fxp", "the pad" },
        { "User presets/.hidden.fxp", "a hidden one" },
        { juce::String::fromUTF8 ("User presets/D\xc4\xb1\xc5\x9f.fxp"), "a dotless i" },
        { "Deep/..../x.fxp", "below a folder of dots" },
        { "likes.csv", "\"Pad\"" },
    };

    void putPresets (const juce::File& folder)
    {
        for (const auto& [name, text] : presets)
            ASSERT_TRUE (put (folder.getChildFile (name), text)) << name;
    }

    void expectPresets (const juce::File& folder)
    {
        for (const auto& [name, text] : presets)
            EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), text) << folder.getChildFile (name).getFullPathName();
    }

    void checkSpellings (const juce::File& drive, bool caseBlind)
    {
        const struct
        {
            const char *from, *to;
            bool oneFolderOnExfat;
        } cases[] = {
            { "Sorvan user", "sorvan user", true },
            { "Kullan\xc4\xb1\x63\xc4\xb1", "Kullanici", false },
            { "Presets", "Presets.", false },
        };

        for (const auto& c : cases)
        {
            const auto from = drive.getChildFile (juce::String::fromUTF8 (c.from)), to = drive.getChildFile (juce::String::fromUTF8 (c.to));
            const auto oldFolder = from.getChildFile ("mirava"), newFolder = to.getChildFile ("mirava");
            SCOPED_TRACE (from.getFullPathName() + " to " + to.getFullPathName());

            manager->setUserFolder (from.getFullPathName(), false);
            putPresets (oldFolder);

            // A name that is not UTF-8, where the drive takes one: the move cannot name it, so
            // it stays where it is.
            const auto odd = oldFolder.getFullPathName().toStdString() + "/odd\xff.fxp";
            const auto fd = ::open (odd.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);

            if (fd >= 0)
                ::close (fd);

            const bool oneFolder = caseBlind && c.oneFolderOnExfat;
            const auto driveBefore = drive.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size();

            ASSERT_TRUE (manager->setUserFolder (to.getFullPathName(), true));

            expectPresets (newFolder);
            EXPECT_EQ (settingOf ("Mirava", "user_folder").toString(), newFolder.getFullPathName());

            if (oneFolder)
            {
                EXPECT_EQ (drive.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), driveBefore) << "nothing moved onto itself";
            }
            else
            {
                EXPECT_FALSE (oldFolder.getChildFile ("User presets/Pad.fxp").exists()) << "moved";
            }

            if (fd >= 0)
            {
                EXPECT_EQ (::access (odd.c_str(), F_OK), 0) << "the name that is not UTF-8 stays";
                ::unlink (odd.c_str());
            }

            from.deleteRecursively();
            to.deleteRecursively();
        }
    }
};

TEST_F (UserFolderOnADriveSlow, SpellingsOfAFolderOnADriveThatTellsCaseApart)
{
    const auto drive = driveForCurrentTest (userDriveVariable, 16, DriveKind::ext4);

    if (drive != juce::File())
        checkSpellings (drive, false);
}

TEST_F (UserFolderOnADriveSlow, SpellingsOfAFolderOnExfat)
{
    const auto drive = exfatForCurrentTest (userDriveVariable, 16);

    if (drive != juce::File())
        checkSpellings (drive, true);
}

// The new user folder is the old one reached another way: a bind mount of the base, of the
// presets' folder only, the partition mounted a second time, a link to the base, or links to the
// presets in the new folder. Each file found "already at the target with the same content" is
// itself there, and was deleted as its own copy.
TEST_F (UserFolderOnADriveSlow, AFolderReachedAnotherWayKeepsEveryPreset)
{
    const auto drive = driveForCurrentTest (userDriveVariable, 16, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto from = drive.getChildFile ("Sorvan user");
    const auto other = path ("other"), second = path ("second"), link = path ("link");
    ASSERT_TRUE (second.createDirectory().wasOk());

    const auto pad = from.getFullPathName() + "/mirava/User presets/Pad.fxp";
    const auto linkedPad = other.getFullPathName() + "/mirava/User presets/Pad.fxp";

    const struct
    {
        const char* what;
        juce::StringArray setUp, undo; // commands
        juce::File to;
    } cases[] = {
        { "the base bound at a second path", { "mount", "--bind", from.getFullPathName(), other.getFullPathName() }, { "umount", other.getFullPathName() }, other },
        { "the presets' folder bound below the new base",
          { "mount", "--bind", from.getFullPathName() + "/mirava/User presets", other.getFullPathName() + "/mirava/User presets" },
          { "umount", other.getFullPathName() + "/mirava/User presets" },
          other },
        { "the partition mounted a second time",
          { "mount", std::getenv ((juce::String (userDriveVariable) + "_DEVICE").toRawUTF8()), second.getFullPathName() },
          { "umount", second.getFullPathName() },
          second.getChildFile ("Sorvan user") },
        { "a link to the base", { "ln", "-s", from.getFullPathName(), link.getFullPathName() }, { "rm", link.getFullPathName() }, link },
        { "a link to a preset in the new folder", { "ln", "-s", pad, linkedPad }, { "rm", linkedPad }, other },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager->setUserFolder (from.getFullPathName(), false);
        putPresets (from.getChildFile ("mirava"));
        ASSERT_TRUE (other.getChildFile ("mirava/User presets").createDirectory().wasOk());
        ASSERT_TRUE (runMountCommand (c.setUp));

        ASSERT_TRUE (manager->setUserFolder (c.to.getFullPathName(), true));

        expectPresets (c.to.getChildFile ("mirava"));
        EXPECT_EQ (settingOf ("Mirava", "user_folder").toString(), c.to.getChildFile ("mirava").getFullPathName());

        ASSERT_TRUE (runMountCommand (c.undo));
        from.deleteRecursively();
        other.deleteRecursively();
    }
}

//==============================================================================
TEST_F (FamilyFoldersTest, Vst2PluginsMoveWithTheirFolder)
{
    manager->setUpFamilyFolders ("Mirava");
    manager->setUpFamilyFolders ("Brennet");

    const auto oldFolder = path ("vst-old"), newFolder = path ("vst-new");
    ASSERT_TRUE (put (oldFolder.getChildFile ("Mirava.dll"), "plug-in"));
    ASSERT_TRUE (put (oldFolder.getChildFile ("Brennet.dll"), "old"));
    ASSERT_TRUE (put (newFolder.getChildFile ("Brennet.dll"), "already there"));

    manager->setVst2Folder (oldFolder.getFullPathName(), false);
    manager->setVst2Folder (newFolder.getFullPathName(), true);

    EXPECT_EQ (newFolder.getChildFile ("Mirava.dll").loadFileAsString(), "plug-in");
    EXPECT_FALSE (oldFolder.getChildFile ("Mirava.dll").exists());
    EXPECT_EQ (newFolder.getChildFile ("Brennet.dll").loadFileAsString(), "already there");
    EXPECT_TRUE (oldFolder.getChildFile ("Brennet.dll").existsAsFile());
    EXPECT_EQ (launches, 0) << "plain rights were enough";
}

// The settings page sets the folder on the message thread while verifications, installers and
// uninstalls read it on the pools. Each setting is a text of its own, freed when the next one
// replaces it: a copy taken without the lock reads freed memory, which the sanitizer build sees.
TEST_F (FamilyFoldersTest, Vst2FolderCanChangeWhileJobsReadIt)
{
    product::Info info;
    info.FAMILY = "MIRAVA";
    info.HAS_VST2 = true;

    const juce::String folders[] = { path ("vst-a").getFullPathName(), path ("vst-b").getFullPathName() };
    manager->setVst2Folder (folders[0], false);

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, strangers { 0 };

    std::thread reader ([&]
                        {
        while (! done)
        {
            const auto folder = manager->makePlugin (info).vst2Folder;

            if (folder != folders[0] && folder != folders[1])
                ++strangers;

            ++reads;
        } });

    for (int i = 0; i < 2000 || reads < 100; ++i)
        manager->setVst2Folder (juce::String (folders[i % 2].toRawUTF8()), false);

    done = true;
    reader.join();
    EXPECT_EQ (strangers.load(), 0);
}

//==============================================================================
TEST_F (FamilyFoldersTest, DeepVerifiedFlag)
{
    EXPECT_FALSE (manager->isDeepVerified ("Mirava"));

    writeSettings ("Brennet", R"({"deep_verified": true})");
    EXPECT_TRUE (manager->isDeepVerified ("Brennet"));

    manager->setDeepVerified ("Mirava");
    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
    EXPECT_TRUE ((bool) settingOf ("Mirava", "deep_verified"));

    // The in-memory flag holds even when the file loses it.
    ASSERT_TRUE (settingsFileOf ("Mirava").replaceWithText ("{}"));
    EXPECT_TRUE (manager->isDeepVerified ("Mirava"));
}

// The first-run job sets the flag on a pool thread while the message thread changes the library:
// neither may lose the other's key.
TEST_F (FamilyFoldersTest, ConcurrentChangesKeepEveryKey)
{
    drives = { drive (path ("disk")) };
    manager->setUpFamilyFolders ("Mirava");
    std::atomic<bool> go { false };

    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE (settingsFileOf ("Mirava").replaceWithText ("{}"));
        go = false;

        std::thread worker ([this, &go]
                            {
                                while (! go) {}
                                for (int i = 0; i < 5; ++i)
                                    manager->setDeepVerified ("Mirava"); });

        go = true;

        for (int i = 0; i < 5; ++i)
            manager->setLibraryFolder ("Mirava", path ("lib" + juce::String (i)).getFullPathName(), false);

        worker.join();

        const auto stored = juce::JSON::parse (settingsFileOf ("Mirava").loadFileAsString());
        ASSERT_TRUE ((bool) stored["deep_verified"]) << "round " << round;
        ASSERT_EQ (stored["library_folder"].toString(), path ("lib4").getFullPathName()) << "round " << round;
    }
}
