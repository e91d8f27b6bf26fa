/*
 * Checks which folders isUnsuitableContentFolder refuses as a place for content, given lists of
 * drives and mount entries. The first test walks a table of home, XDG, temporary, system and
 * mounted paths. The second writes a user-dirs file and checks that the folders it names are
 * refused instead of the default names.
 */
#include "platform/ContentFolderRules.h"
#include "platform/Folders.h"

#include "PrivateHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using namespace Sorvan::platform;

// Root and mount point are the same folder, and the table refuses a drive at its root but allows
// content below it, as with /mnt/data and /mnt/data/Sorvan.
Drive drive (const juce::String& mountPoint)
{
    Drive d;
    d.root = juce::File (mountPoint);
    d.mountPoint = juce::File (mountPoint);
    return d;
}

MountEntry mount (const juce::String& point)
{
    MountEntry entry;
    entry.mountPoint = point;
    return entry;
}
} // namespace

TEST (ContentFolderRules, RefuseSystemAndUserFoldersButNotDrivesMountedBelowThem)
{
    halvane::test::PrivateHome privateHome;
    const auto home = privateHome.getHome();
    const auto temporary = getTemporaryBase();

    // Data drives mounted below closed folders, and one drive at a closed folder itself.
    const std::vector<Drive> drives { drive ("/"), drive ("/var/data"), drive ("/mnt/data"), drive ("/opt") };
    // /srv/fuse is only a mount entry, not a drive, yet is treated like /mnt/data. /opt is a drive
    // but /opt/Sorvan stays refused, while /var/data/Sorvan is allowed.
    const std::vector<MountEntry> mounts { mount ("/"), mount ("/var/data"), mount ("/mnt/data"), mount ("/opt"), mount ("/srv/fuse") };

    ASSERT_TRUE (home.getChildFile ("Music").createDirectory());
    // shared/Sorvan lies in home by its path but resolves into /usr/share, and the table expects
    // it refused.
    ASSERT_EQ (::symlink ("/usr/share", home.getChildFile ("shared").getFullPathName().toRawUTF8()), 0);

    // Music is refused itself while Music/Sorvan is allowed, yet Desktop/Sorvan and .vst/Sorvan
    // stay refused.
    const struct
    {
        juce::File folder;
        bool refused;
    } cases[] = {
        { juce::File(), true },
        { home, true },
        { home.getChildFile ("Content"), false },
        { home.getChildFile ("Music"), true },
        { home.getChildFile ("Music/Sorvan"), false },
        { home.getChildFile ("Documents"), true },
        { home.getChildFile ("Documents/Sorvan"), false },
        { home.getChildFile ("Videos"), true },
        { home.getChildFile ("Pictures"), true },
        { home.getChildFile ("Desktop"), true },
        { home.getChildFile ("Desktop/Sorvan"), true },
        { home.getChildFile (".local/share"), true },
        { home.getChildFile (".local/share/Sorvan"), false },
        { home.getChildFile (".vst/Sorvan"), true },
        { home.getChildFile (".vst3"), true },
        { home.getChildFile ("shared/Sorvan"), true }, // a link into /usr
        { temporary, true },
        { temporary.getChildFile ("Sorvan"), true },
        { juce::File ("/var/tmp/Sorvan"), true },
        { juce::File ("/var/lib/Sorvan"), true },
        { juce::File ("/var/data/Sorvan"), false },
        { juce::File ("/usr/local/Sorvan"), true },
        { juce::File ("/opt/Sorvan"), true },
        { juce::File ("/etc/Sorvan"), true },
        { juce::File ("/lib/Sorvan"), true },
        { juce::File ("/lib64/Sorvan"), true },
        { juce::File ("/libexec"), true },
        { juce::File ("/library/Sorvan"), true },
        { juce::File ("/boot/Sorvan"), true },
        { juce::File ("/dev/shm/Sorvan"), true },
        { juce::File ("/proc/Sorvan"), true },
        { juce::File ("/sys/Sorvan"), true },
        { juce::File ("/run/user/1000/Sorvan"), true },
        { juce::File ("/run/media/ada/Stick/Sorvan"), false },
        { juce::File ("/"), true },
        { juce::File ("/mnt/data"), true },
        { juce::File ("/mnt/data/Sorvan"), false },
        { juce::File ("/srv/fuse"), true },
        { juce::File ("/srv/fuse/Sorvan"), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isUnsuitableContentFolder (c.folder, drives, mounts), c.refused) << c.folder.getFullPathName();
}

TEST (ContentFolderRules, TheXdgFoldersAreThoseTheUserNamed)
{
    halvane::test::PrivateHome privateHome;
    const auto home = privateHome.getHome();
    const auto userDirs = home.getChildFile (".config/user-dirs.dirs");
    // Names Klang and Schreibtisch as the music and desktop folders; Desktop/Sorvan, refused in
    // the first test, is then allowed.
    ASSERT_TRUE (userDirs.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Klang\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));

    EXPECT_TRUE (isUnsuitableContentFolder (home.getChildFile ("Klang"), {}, {}));
    EXPECT_TRUE (isUnsuitableContentFolder (home.getChildFile ("Schreibtisch/Sorvan"), {}, {}));
    EXPECT_FALSE (isUnsuitableContentFolder (home.getChildFile ("Desktop/Sorvan"), {}, {}));
}
