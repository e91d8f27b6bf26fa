// User files moved onto another file system that runs out of space: what fits arrives whole and
// leaves its source, what does not fit stays where it was and leaves nothing half-written behind.
//
// The second file system is a 1 MB tmpfs mounted in a private mount namespace: the test runs
// itself again under "unshare -m" (root only, as in CI), and the inner run does the work.

#include "PrivateTmpfs.h"
#include "ProductManagerTestAccess.h"

#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ServerLogin.h"
#include "Utilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace halvane::test;

namespace
{
const char* const tmpfsVariable = "HALVANE_TEST_TMPFS";

juce::MemoryBlock bytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);

    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (block.getData())[i] = (char) random.nextInt (256);

    return block;
}

bool put (const juce::File& file, const juce::MemoryBlock& content)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (content.getData(), content.getSize());
}

juce::MemoryBlock load (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

TEST (CrossDeviceSlow, UserFilesMovedOntoAFullFileSystemAreNeverLost)
{
    const char* tmpfs = std::getenv (tmpfsVariable);

    if (tmpfs == nullptr)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a file system in a private namespace";

        runAgainWithTmpfs (tmpfsVariable, "CrossDeviceSlow.*", "1m");
        return;
    }

    // The inner run, with the tmpfs mounted.
    const juce::File small (tmpfs);
    PrivateHome home;
    const auto disk = home.getHome().getChildFile ("disk");

    // The framework's own drive list leaves RAM drives out.
    const auto userFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    userFolder.createDirectory();
    Sorvan::ServerLogin login (userFolder, "halvane", "https://127.0.0.1:9");
    Sorvan::JsonFile settings (userFolder.getChildFile ("settings.json"));
    auto manager = std::make_unique<ProductManager> (login, settings);

    for (auto& [folder, free] : manager->listContentDrives())
        EXPECT_FALSE (juce::File (folder).isAChildOf (small)) << folder;

    // A single file: a move across file systems that fits, and one that does not.
    const auto fits = bytes (100 * 1000, 1), tooLarge = bytes (2 * 1000 * 1000, 2);
    ASSERT_TRUE (put (disk.getChildFile ("fits.bin"), fits));
    ASSERT_TRUE (put (disk.getChildFile ("large.bin"), tooLarge));

    EXPECT_TRUE (moveFileKeepingData (disk.getChildFile ("fits.bin"), small.getChildFile ("fits.bin")));
    EXPECT_EQ (load (small.getChildFile ("fits.bin")), fits);
    EXPECT_FALSE (disk.getChildFile ("fits.bin").exists());

    EXPECT_FALSE (moveFileKeepingData (disk.getChildFile ("large.bin"), small.getChildFile ("large.bin")));
    EXPECT_EQ (load (disk.getChildFile ("large.bin")), tooLarge);
    EXPECT_FALSE (small.getChildFile ("large.bin").exists()) << "no partial copy is left";
    small.getChildFile ("fits.bin").deleteFile();

    // A family's user folder moved onto the small file system.
    manager->setUserFolder (disk.getChildFile ("user").getFullPathName(), false);
    manager->setUpFamilyFolders ("Mirava");
    const auto oldFolder = disk.getChildFile ("user/mirava");
    ASSERT_TRUE (put (oldFolder.getChildFile ("likes.csv"), fits));
    ASSERT_TRUE (put (oldFolder.getChildFile ("User samples/long.wav"), tooLarge));

    manager->setUserFolder (small.getChildFile ("user").getFullPathName(), true);

    const auto newFolder = small.getChildFile ("user/mirava");
    EXPECT_EQ (load (newFolder.getChildFile ("likes.csv")), fits);
    EXPECT_FALSE (oldFolder.getChildFile ("likes.csv").exists());
    EXPECT_EQ (load (oldFolder.getChildFile ("User samples/long.wav")), tooLarge) << "what did not fit stays";
    EXPECT_FALSE (newFolder.getChildFile ("User samples/long.wav").exists());

    manager.reset();
    Sorvan::shutdownDesktopNotifications();
    pumpMessagesFor (10);
}
