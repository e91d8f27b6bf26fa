// A library folder on a drive mounted at a folder of the user's own (not below /media or /mnt):
// when that drive is not mounted, its mount point is an empty folder on the disk below, and
// nothing may be made, downloaded or moved there. Each test runs again as root in a private
// mount namespace with a small ext4 drive of its own.

#include "ProductManagerTestAccess.h"

#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "PrivateTmpfs.h"
#include "ServerLogin.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using product::Instance;

namespace
{
const char* const driveVariable = "HALVANE_TEST_LIBRARY_DRIVE";

// Mirava: main 1001 and expansion 1002. Each lists one file of 1000 bytes in its library.
const char* const catalogueJson = R"({
  "families": ["MIRAVA"],
  "familyNames": { "MIRAVA": "Mirava" },
  "categories": { "MIRAVA": ["main", "exp"] },
  "data": {
    "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava" } ],
                "exp":  [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Dusk" } ] }
  }
})";

struct Recorder : public ProductManager::Listener,
                  public juce::ActionListener
{
    void errorReported (const juce::String& message) override { errors.add (message); }
    void actionListenerCallback (const juce::String& message) override { actions.add (message); }

    juce::StringArray errors, actions;
};

/** Every entry below the folder, as paths relative to it. */
juce::String listBelow (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        names.add (entry.getRelativePathFrom (folder));

    names.sort (false);
    return names.joinIntoString (", ");
}

class LibraryDriveSlow : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void TearDown() override
    {
        manager.reset();
        pumpMessagesFor (10);
    }

    /** A start: a new product manager that takes in the catalogue and sets up its family's
        folders as a start does, then waits until the work that set-up queued has ended. */
    void start()
    {
        manager.reset();
        pumpMessagesFor (10);
        recorder = {};
        manager = std::make_unique<ProductManager> (login, settings);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setAutoUpdate (false);

        auto reply = Sorvan::DownloadManager::DownloadResult();
        reply.succeeded = true;
        reply.body.append (catalogueJson, strlen (catalogueJson));
        Access::handleCatalogueReply (*manager, reply);
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return recorder.actions.contains ("data_loaded"); },
                                        10000));
        settle();

        for (auto id : manager->getProductIds())
        {
            auto list = std::make_shared<product::FileList>();
            list->files.emplace_back ("$mirava$/Samples/file" + std::to_string (id), 1000, 0, 0);
            list->totalLength = 1000;
            Access::setFileList (*manager, id, std::move (list));
        }

        manager->getProduct (1001).state = Instance::notInstalled;
        manager->getProduct (1002).state = Instance::outdated;
    }

    void settle()
    {
        pumpMessagesUntil ([this]
                           { return manager->arePoolsIdle() && manager->getPendingChecks() == 0; },
                           10000);
        pumpMessagesFor (20);
    }

    int queuedDownloads() { return Access::downloadPool (*manager).getNumJobs(); }

    /** Sets the library onto the drive as the settings page does, with a preset in it, and ends
        that run. */
    void setLibraryOnto (const juce::File& library)
    {
        start();
        manager->setLibraryFolder ("Mirava", library.getFullPathName(), true);
        settle();
        ASSERT_TRUE (library.getChildFile ("Presets/Mine.mvs").create().wasOk());
        manager.reset();
        pumpMessagesFor (10);
    }

    /** A start with the drive away: nothing is made at its mount point, the family's drive
        counts as missing, and no download, automatic update or move of its library goes there. */
    void expectDriveMissing (const juce::File& mountPoint, const juce::File& library, const juce::String& drive)
    {
        const auto before = listBelow (mountPoint);
        start();

        EXPECT_EQ (manager->checkContentDrivesAsSetUp().families.joinIntoString (", "), "Mirava");
        EXPECT_EQ (manager->checkContentDrives().families.joinIntoString (", "), "Mirava");
        EXPECT_FALSE (manager->checkContentFoldersAsSetUp());
        EXPECT_FALSE (manager->checkContentFolders());
        EXPECT_TRUE (manager->createLibraryFolders (true));

        manager->queueDownload (1001, true);
        manager->autoUpdateProducts();
        settle();
        EXPECT_EQ (queuedDownloads(), 0);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_TRUE (recorder.errors.contains ("Content drive not available for Mirava (" + drive + "). Please reconnect external drive."))
            << recorder.errors.joinIntoString ("\n");

        const auto elsewhere = home.getHome().getChildFile ("elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory().wasOk());
        manager->moveLibraryFolder ("Mirava", elsewhere);
        settle();
        EXPECT_EQ (manager->getLibraryFolder ("Mirava").getFullPathName(), library.getFullPathName());
        EXPECT_EQ (listBelow (elsewhere), "");
        EXPECT_EQ (listBelow (mountPoint), before) << "made at the mount point";
    }

    /** A start with the drive there: its library is used as before. */
    void expectDriveThere (const juce::File& library)
    {
        start();
        EXPECT_TRUE (manager->checkContentDrivesAsSetUp().ok);
        EXPECT_TRUE (manager->checkContentDrives().ok);
        EXPECT_TRUE (manager->checkContentFolders());
        EXPECT_TRUE (library.isDirectory());

        manager->queueDownload (1001, false);
        EXPECT_EQ (manager->getQueueSize(), 1) << recorder.errors.joinIntoString ("\n");
        manager->cancelDownload (1001, false);
        settle();
    }

    PrivateHome home;
    juce::File userFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    Sorvan::ServerLogin login { userFolder, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { userFolder.getChildFile ("settings.json") };
    std::unique_ptr<ProductManager> manager;
    Recorder recorder;
};
} // namespace

TEST_F (LibraryDriveSlow, ALibraryWhoseDriveIsNotMountedIsNeverMadeAtItsMountPoint)
{
    const auto drive = driveForCurrentTest (driveVariable, 16, DriveKind::ext4);

    if (drive == juce::File())
        return;

    ASSERT_FALSE (drive.getFullPathName().startsWith ("/media/") || drive.getFullPathName().startsWith ("/mnt/"));
    const auto library = drive.getChildFile ("Mirava library");
    setLibraryOnto (library);

    ASSERT_TRUE (unmountLazily (drive));
    ASSERT_TRUE (drive.isDirectory());

    // Twice: a second start finds what the first one left.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        expectDriveMissing (drive, library, "the drive mounted at " + drive.getFullPathName());
    }

    manager.reset();
    ASSERT_TRUE (mountDrive (driveVariable, drive));
    expectDriveThere (library);
    EXPECT_TRUE (library.getChildFile ("Presets/Mine.mvs").existsAsFile());
}

// What may stand at the library drive's mount point, or hold the library, instead.
TEST_F (LibraryDriveSlow, OnlyTheFileSystemTheLibraryWasSetOnCounts)
{
    const auto drive = driveForCurrentTest (driveVariable, 16, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto work = drive.getParentDirectory();
    const auto other = work.getChildFile ("other.img"), bound = work.getChildFile ("bound");

    const struct
    {
        const char* what;
        std::function<juce::File()> arrange; // the library folder, set where it is
        std::function<bool()> takeAway, bringBack;
        bool missing;
    } cases[] = {
        { "another drive mounted where the library's was", [&]
          { return drive.getChildFile ("Mirava library"); },
          [&]
          {
        return unmountLazily (drive) && runMountCommand ({ "truncate", "-s", "8M", other.getFullPathName() })
               && runMountCommand ({ "mkfs.ext4", "-q", other.getFullPathName() }) && mountImage (other, drive);
         },
          [&]
          { return unmountLazily (drive) && mountDrive (driveVariable, drive); },
          true },
        { "a bind mount of a folder of the drive, not bound", [&]
          {
              EXPECT_TRUE (drive.getChildFile ("shared").createDirectory().wasOk() && bound.createDirectory().wasOk());
              EXPECT_TRUE (runMountCommand ({ "mount", "--bind", drive.getChildFile ("shared").getFullPathName(), bound.getFullPathName() }));
              return bound.getChildFile ("Mirava library"); },
          [&]
          { return unmountLazily (bound); },
          [&]
          { return runMountCommand ({ "mount", "--bind", drive.getChildFile ("shared").getFullPathName(), bound.getFullPathName() }); },
          true },
        { "a library on the home folder's file system, with the drive away", [&]
          { return home.getHome().getChildFile ("Mirava library"); },
          [&]
          { return unmountLazily (drive); },
          [&]
          { return mountDrive (driveVariable, drive); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto library = c.arrange();
        setLibraryOnto (library);
        ASSERT_TRUE (c.takeAway());

        if (c.missing)
            expectDriveMissing (library.getParentDirectory(), library, "the drive mounted at " + library.getParentDirectory().getFullPathName());
        else
            expectDriveThere (library);

        manager.reset();
        ASSERT_TRUE (c.bringBack());
        expectDriveThere (library);
        EXPECT_TRUE (library.getChildFile ("Presets/Mine.mvs").existsAsFile());
        manager.reset();
    }
}

// A setting written before the file system was recorded with it keeps working, and gets its
// record once its folder is there; a folder chosen anew records its own.
TEST_F (LibraryDriveSlow, ASettingWithoutARecordGetsOneWhereItsFolderIsThere)
{
    const auto drive = driveForCurrentTest (driveVariable, 16, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto library = drive.getChildFile ("Mirava library");
    ASSERT_TRUE (library.getChildFile ("Presets/Mine.mvs").create().wasOk());
    const auto familySettings = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava/settings.json");
    ASSERT_TRUE (familySettings.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (familySettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + "}"));

    expectDriveThere (library);
    EXPECT_EQ (manager->describeLibraryDrive ("Mirava"), "the drive mounted at " + drive.getFullPathName());
    manager.reset();

    ASSERT_TRUE (unmountLazily (drive));
    expectDriveMissing (drive, library, "the drive mounted at " + drive.getFullPathName());

    // Chosen anew while the drive is away: the folder is the user's choice, on the disk it is on.
    const auto chosen = home.getHome().getChildFile ("chosen library");
    manager->setLibraryFolder ("Mirava", chosen.getFullPathName(), true);
    settle();
    EXPECT_TRUE (manager->checkContentDrives().ok);
    manager.reset();
    expectDriveThere (chosen);

    ASSERT_TRUE (mountDrive (driveVariable, drive));
    EXPECT_TRUE (library.getChildFile ("Presets/Mine.mvs").existsAsFile());
}

// A library whose folder a mount now holds (its file system carried onto a drive mounted over
// its old place) follows it there. With that drive away again, the folder the disk below still
// holds at the old place is no library: the start takes the drive for missing.
TEST_F (LibraryDriveSlow, ALibraryCarriedOntoADriveMountedOverItsPlaceFollowsIt)
{
    const auto drive = driveForCurrentTest (driveVariable, 16, DriveKind::ext4);

    if (drive == juce::File())
        return;

    const auto place = drive.getParentDirectory().getChildFile ("place"), library = place.getChildFile ("Mirava library");
    const auto carried = drive.getChildFile ("carried");
    ASSERT_TRUE (place.createDirectory().wasOk());
    setLibraryOnto (library);

    ASSERT_TRUE (library.copyDirectoryTo (carried.getChildFile ("Mirava library")));
    ASSERT_TRUE (runMountCommand ({ "mount", "--bind", carried.getFullPathName(), place.getFullPathName() }));
    expectDriveThere (library);
    manager.reset();

    ASSERT_TRUE (unmountLazily (place));
    ASSERT_TRUE (library.getChildFile ("Presets/Mine.mvs").existsAsFile()) << "the old folder, on the disk below";
    expectDriveMissing (place, library, "the drive mounted at " + place.getFullPathName());
}
