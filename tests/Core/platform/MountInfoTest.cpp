/*
 * Tests the readers of the kernel's mountinfo and of fstab, the choice of drives from parsed
 * mounts, the lookup of the drive or mount holding a path, udev label decoding, the removable flag
 * from sysfs, and the volume sizes of the running machine. parseMountInfo turns text into entries
 * in input order and drops malformed lines. selectDrives takes those entries, a home folder and a
 * predicate telling whether a mount point is a folder, and gives Drive records. findDriveOf and
 * findMountHolding map paths onto those results. Most cases feed fixed text. The label and
 * removable tests build fake /dev and /sys trees in a private home, and the last two read this
 * machine.
 */
#include "platform/MountInfo.h"
#include "platform/Drives.h"
#include "platform/Folders.h"

#include "PrivateHome.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace
{
using namespace Sorvan::platform;

// A desktop with a separate /home, a USB stick with a blank in its name, a bind mount and the
// usual pseudo file systems; one malformed line.
const char* const desktopMounts =
    "21 26 0:20 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "22 26 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "23 26 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8000000k\n"
    "26 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "27 23 0:24 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw\n"
    "28 26 0:25 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1600000k,mode=755\n"
    "30 21 0:27 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw\n"
    "40 26 259:3 / /home rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "41 26 259:1 / /boot/efi rw,relatime shared:31 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "42 26 7:0 / /snap/core22/1033 ro,nodev,relatime shared:32 - squashfs /dev/loop0 ro\n"
    "50 28 8:17 / /media/me/MY\\040STICK rw,nosuid,nodev,relatime shared:40 - vfat /dev/sdb1 rw,uid=1000\n"
    "51 26 259:3 /me/music /srv/music rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "52 26 0:50 / /mnt/nas rw,relatime shared:41 - nfs4 nas:/export rw\n"
    "this line is not a mount\n"
    "53 26 8:33 / /mnt/data rw,relatime shared:42 - ext4 /dev/sdc1 rw\n";

TEST (MountInfo, ParsesFieldsAndEscapes)
{
    const auto entries = parseMountInfo (desktopMounts);
    // desktopMounts has fifteen lines, and dropping the one that is not a mount leaves 14 entries.
    ASSERT_EQ (entries.size(), 14u);

    // The fourth line is the root mount. Its fields are the mount id, parent id, major:minor, root
    // within the file system and mount point; optional fields run up to "-", and the type and
    // source follow it.
    const auto& root = entries[3];
    EXPECT_EQ (root.mountId, 26);
    EXPECT_EQ (root.parentId, 1);
    EXPECT_EQ (root.major, 259u);
    EXPECT_EQ (root.minor, 2u);
    EXPECT_EQ (root.root, "/");
    EXPECT_EQ (root.mountPoint, "/");
    EXPECT_EQ (root.fileSystemType, "ext4");
    EXPECT_EQ (root.source, "/dev/nvme0n1p2");

    // The source text holds a backslash with 040, which the parser turns into a blank.
    EXPECT_EQ (entries[10].mountPoint, "/media/me/MY STICK");
    EXPECT_EQ (entries[11].root, "/me/music");
    EXPECT_EQ (entries[12].source, "nas:/export");
    // Index 13 is the last line of the table, so the malformed line before it is skipped without
    // stopping or shifting the entries that follow.
    EXPECT_EQ (entries[13].mountPoint, "/mnt/data");
}

TEST (MountInfo, OptionalFieldsAndMalformedLines)
{
    // Only the first two lines survive. The second shows that any number of optional fields may
    // come before "-". The rest are dropped for a missing source, a non-numeric device, a mount
    // point that is not absolute and a missing separator; the empty line gives no entry.
    const auto entries = parseMountInfo (
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n" // no optional fields
        "2 1 8:2 / /a rw shared:1 master:2 propagate_from:3 - xfs /dev/sda2 rw\n"
        "3 1 8:3 / /b rw shared:1 - xfs\n"             // no source
        "4 1 8x3 / /c rw - xfs /dev/sda3 rw\n"         // bad device
        "5 1 8:4 / relative rw - xfs /dev/sda4 rw\n"   // not a path
        "6 1 8:5 / /d rw shared:1 ext4 /dev/sda5 rw\n" // no separator
        "\n");

    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].source, "/dev/sda1");
    EXPECT_EQ (entries[1].mountPoint, "/a");
    EXPECT_EQ (entries[1].fileSystemType, "xfs");
}

TEST (MountInfo, DecodesOctalEscapes)
{
    const struct
    {
        const char* field;
        const char* expected;
    } cases[] = {
        { "/media/a\\040b", "/media/a b" },
        { "tab\\011newline\\012back\\134slash", "tab\tnewline\nback\\slash" },
        { "/m\\303\\274nchen", "/m\xc3\xbcnchen" }, // UTF-8 bytes given as escapes
        { "/x\\04", "/x\\04" },                     // too short: kept
        { "/x\\09a", "/x\\09a" },                   // not octal: kept
        { "/x\\", "/x\\" },
    };

    // A backslash followed by exactly three octal digits becomes that byte, and the decoded bytes
    // are read as UTF-8. An escape that is too short, holds a non-octal digit or is a lone
    // trailing backslash stays as written.
    for (auto& c : cases)
        EXPECT_EQ (decodeMountInfoField (c.field), juce::String::fromUTF8 (c.expected)) << c.field;
}

// The folders a file-system table mounts at: comments, swap and malformed lines give none, and a
// blank in a mount point comes as the kernel's escape.
TEST (FstabMountPoints, AreReadInTheTablesOrder)
{
    // The second field of each line is the mount point, and fields may be split by blanks or tabs.
    // Comment lines (indented ones too), empty lines, the two swap lines, a line with one field
    // and a relative mount point give nothing. A trailing comment after the fields does not
    // disturb the line, and the noauto share still counts.
    const char* const table =
        "# /etc/fstab: static file system information.\n"
        "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
        "\n"
        "UUID=2c3d\t/home\text4\tdefaults\t0\t2\n"
        "UUID=4e5f none swap sw 0 0\n"
        "/swapfile swap swap defaults 0 0\n"
        "LABEL=Samples /home/ada/Sample\\040Disk ext4 defaults,nofail 0 2 # the second disk\n"
        "   # an indented comment\n"
        "only-one-field\n"
        "/dev/sdc1 relative/place ext4 defaults 0 0\n"
        "nas:/export /mnt/nas nfs4 noauto,user 0 0\n";

    EXPECT_EQ (parseFstabMountPoints (table),
               (std::vector<juce::String> { "/", "/home", "/home/ada/Sample Disk", "/mnt/nas" }));
    // A table that holds only a comment gives an empty list.
    EXPECT_TRUE (parseFstabMountPoints ("# UNCONFIGURED FSTAB FOR BASE SYSTEM\n").empty());
}

// Flattens drives to their root paths, so a whole selection, order included, is compared in one
// EXPECT_EQ.
std::vector<juce::String> rootsOf (const std::vector<Drive>& drives)
{
    std::vector<juce::String> roots;

    for (auto& drive : drives)
        roots.push_back (drive.root.getFullPathName());

    return roots;
}

// Accepts every path, so only the mount table decides which mounts become drives.
bool anyFolder (const juce::String&)
{
    return true;
}

TEST (SelectDrives, KeepsBlockDevicesAndShowsTheHomeDrivesRootAsHome)
{
    // Expected: "/", the /home drive shown with the home folder as its root, the stick and
    // /mnt/data. The sysfs, proc, devtmpfs, tmpfs, cgroup2, EFI, squashfs and nfs4 mounts are
    // dropped, and so is /srv/music, which repeats device 259:3.
    const auto drives = selectDrives (parseMountInfo (desktopMounts), juce::File ("/home/me"), anyFolder);

    // Pseudo file systems, the EFI partition, the loop image and the network share are no
    // drives; the bind mount of /home's file system at /srv/music counts once.
    EXPECT_EQ (rootsOf (drives), (std::vector<juce::String> { "/", "/home/me", "/media/me/MY STICK", "/mnt/data" }));

    // root moves to the home folder, but mountPoint keeps the real mount at /home. deviceId is
    // makedev of the line's major and minor, here 259 and 3.
    EXPECT_EQ (drives[1].mountPoint, juce::File ("/home"));
    EXPECT_EQ (drives[1].source, "/dev/nvme0n1p3");
    EXPECT_EQ (drives[1].deviceId, (juce::uint64) makedev (259, 3));
    EXPECT_EQ (drives[2].source, "/dev/sdb1");
}

TEST (SelectDrives, HomeOnTheRootDrive)
{
    const auto drives = selectDrives (parseMountInfo ("26 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                      "27 26 8:2 / /data rw - ext4 /dev/sda2 rw\n"),
                                      juce::File ("/home/me"),
                                      anyFolder);

    // When home lies on the root file system, the root drive itself is shown as /home/me, first in
    // table order, while its mountPoint stays "/".
    EXPECT_EQ (rootsOf (drives), (std::vector<juce::String> { "/home/me", "/data" }));
    EXPECT_EQ (drives[0].mountPoint, juce::File ("/"));
}

TEST (SelectDrives, ContainerRootAndHomeOnPseudoFileSystems)
{
    // A container: the root is an overlay, files bind-mounted from the host's disk, and the home
    // folder on a tmpfs. The root and the home's file system are drives whatever their type.
    const char* const containerMounts =
        "600 500 0:60 / / rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
        "601 600 0:61 / /proc rw - proc proc rw\n"
        "602 600 8:1 /var/lib/docker/containers/abc/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "603 600 8:1 /var/lib/docker/containers/abc/hostname /etc/hostname rw - ext4 /dev/sda1 rw\n"
        "604 600 8:1 /srv/shared /shared rw - ext4 /dev/sda1 rw\n"
        "605 600 0:62 / /tmp rw - tmpfs tmpfs rw\n";

    // The bind mounts of single files at /etc/hosts and /etc/hostname read as non-folders, so
    // device 8:1 is first represented by /shared. proc is still dropped.
    const auto isFolder = [] (const juce::String& path)
    { return ! path.startsWith ("/etc/"); };

    const auto drives = selectDrives (parseMountInfo (containerMounts), juce::File ("/tmp/home"), isFolder);
    // The overlay root and the tmpfs holding home are kept despite their types, in table order.
    EXPECT_EQ (rootsOf (drives), (std::vector<juce::String> { "/", "/shared", "/tmp/home" }));
    EXPECT_EQ (drives[0].source, "overlay");
}

TEST (SelectDrives, LaterMountHidesTheEarlierOneAndHomeWinsADuplicate)
{
    const char* const mounts =
        "1 0 0:1 / / rw - rootfs rootfs rw\n"
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "21 20 8:2 / /mnt/old rw - ext4 /dev/sda2 rw\n"
        "22 20 8:3 / /mnt/old rw - ext4 /dev/sda3 rw\n"
        "23 20 8:4 / /data rw - ext4 /dev/sda4 rw\n"
        "24 20 8:4 /users /users rw - ext4 /dev/sda4 rw\n";

    // rootfs and ext4 both at "/": the later one (sda1) is the drive. /mnt/old is mounted twice
    // and the later sda3 hides sda2. sda4 appears at /data and /users; the mount holding home
    // wins, so /data is dropped.
    const auto drives = selectDrives (parseMountInfo (mounts), juce::File ("/users/me"), anyFolder);
    EXPECT_EQ (rootsOf (drives), (std::vector<juce::String> { "/", "/mnt/old", "/users/me" }));
    EXPECT_EQ (drives[0].source, "/dev/sda1");
    EXPECT_EQ (drives[1].source, "/dev/sda3");
    EXPECT_EQ (drives[2].mountPoint, juce::File ("/users"));
}

TEST (SelectDrives, WithoutHomeOrMounts)
{
    // No mounts give no drives.
    EXPECT_TRUE (selectDrives ({}, juce::File ("/home/me"), anyFolder).empty());

    // With an empty home nothing is moved to a home folder, so /home keeps its mount point as its
    // root.
    const auto drives = selectDrives (parseMountInfo (desktopMounts), juce::File(), anyFolder);
    EXPECT_EQ (rootsOf (drives), (std::vector<juce::String> { "/", "/home", "/media/me/MY STICK", "/mnt/data" }));
}

TEST (SelectDrives, FindsTheDeepestDriveOfAPath)
{
    // findDriveOf picks the deepest drive whose mount point equals the path or is an ancestor of
    // it on whole names. "/homework" therefore falls to "/", not "/home".
    const auto drives = selectDrives (parseMountInfo (desktopMounts), juce::File ("/home/me"), anyFolder);

    const struct
    {
        const char* path;
        const char* mountPoint;
    } cases[] = {
        { "/home/me/Sorvan", "/home" },
        { "/home", "/home" },
        { "/homework", "/" },
        { "/media/me/MY STICK/x", "/media/me/MY STICK" },
        { "/srv/music", "/" }, // a duplicate mount is no drive: its paths count as the root's
        { "/", "/" },
    };

    for (auto& c : cases)
    {
        const auto* drive = findDriveOf (drives, juce::File (c.path));
        ASSERT_NE (drive, nullptr) << c.path;
        EXPECT_EQ (drive->mountPoint, juce::File (c.mountPoint)) << c.path;
    }

    // An empty path or an empty drive list gives nullptr.
    EXPECT_EQ (findDriveOf (drives, juce::File()), nullptr);
    EXPECT_EQ (findDriveOf ({}, juce::File ("/x")), nullptr);
}

// The mount that holds a path names the device whose UUID tells drives apart. btrfs gives every
// subvolume a device number that no mount lists, so the path decides: on whole folder names,
// through bind mounts of subfolders, nested mounts, one mounted over another's folder, and stacks.
TEST (MountHolding, IsFoundByThePathFromTheRootDown)
{
    // In the cases below, a mountId of -1 means the kernel gave no answer, so the path alone
    // decides. It is matched on whole names, and of mounts at one point the later one is on top. A
    // later mount of /mnt/a (7) hides the earlier /mnt/a/b (6), and /mnt/stack/in sits on the top
    // of the /mnt/stack stack (9).
    const auto mounts = parseMountInfo (
        "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
        "2 1 259:3 / /home rw - ext4 /dev/nvme0n1p3 rw\n"
        "3 1 0:41 / /mnt/data rw - btrfs /dev/sdc1 rw,subvolid=5,subvol=/\n"
        "4 1 0:41 /sub /srv/sub rw - btrfs /dev/sdc1 rw,subvolid=256,subvol=/sub\n"
        "5 2 7:0 / /home/me/usb rw - fuseblk /dev/loop0 rw\n"
        "6 1 8:33 / /mnt/a/b rw - ext4 /dev/sdd1 rw\n"
        "7 1 8:49 / /mnt/a rw - ext4 /dev/sde1 rw\n"
        "8 1 8:65 / /mnt/stack rw - ext4 /dev/sdf1 rw\n"
        "9 8 8:81 / /mnt/stack rw - ext4 /dev/sdg1 rw\n"
        "10 1 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
        "11 1 8:97 / /mnt/datax rw - ext4 /dev/sdh1 rw\n"
        "12 9 8:113 / /mnt/stack/in rw - ext4 /dev/sdi1 rw\n");
    ASSERT_EQ (mounts.size(), 12u);

    const struct
    {
        const char* path;
        int mountId;  // the kernel's answer, -1 for none
        int expected; // 0: no mount
    } cases[] = {
        { "/", -1, 1 },
        { "/etc/x", -1, 1 },
        { "/home", -1, 2 },
        { "/home/me/file", -1, 2 },
        { "/homeless/x", -1, 1 },        // whole names only
        { "/mnt/data/sub/deep", -1, 3 }, // a subvolume below the mount
        { "/mnt/datax/y", -1, 11 },
        { "/srv/sub/x", -1, 4 },       // a bind mount of a subfolder
        { "/home/me/usb/x", -1, 5 },   // nested
        { "/mnt/a/b/x", -1, 7 },       // the later mount of /mnt/a hides /mnt/a/b
        { "/mnt/stack/x", -1, 9 },     // the top of a stack
        { "/mnt/stack/in/x", -1, 12 }, // a mount on the top of a stack
        { "/mnt/nas/x", -1, 10 },
        { "/anywhere", 4, 4 },      // the kernel's answer wins
        { "/home/me/file", 99, 2 }, // unless the table does not list it
    };

    for (const auto& c : cases)
    {
        const auto* found = findMountHolding (mounts, c.path, c.mountId);
        // 0 stands for nullptr, so a single comparison covers both found and not found.
        EXPECT_EQ (found == nullptr ? 0 : found->mountId, c.expected) << c.path;
    }

    // With an empty table nothing is found; the kernel's id argument is left out here.
    EXPECT_EQ (findMountHolding ({}, "/x"), nullptr);
    // Ids 2, 3, 2 form a cycle through the parent links. The lookup must still end and give some
    // mount, not loop forever.
    EXPECT_NE (findMountHolding (parseMountInfo ("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /a rw - ext4 /dev/sda2 rw\n"
                                                 "3 2 8:3 / /a/b rw - ext4 /dev/sda3 rw\n2 3 8:4 / /a/b/c rw - ext4 /dev/sda4 rw\n"),
                                 "/a/b/c/d"),
               nullptr)
        << "a table that repeats an id ends";
    // The only mount is /home with parent 1, which the table does not list. It serves as the top
    // for paths below it, but /etc lies outside it and gets nullptr.
    EXPECT_EQ (findMountHolding (parseMountInfo ("2 1 259:3 / /home rw - ext4 /dev/sda3 rw\n"), "/etc"), nullptr) << "no mount holds it";
    EXPECT_EQ (findMountHolding (parseMountInfo ("2 1 259:3 / /home rw - ext4 /dev/sda3 rw\n"), "/home/x")->mountId, 2) << "a top other than the root";
}

TEST (DriveLabels, DecodesUdevNamesAndMapsDevices)
{
    const struct
    {
        const char* name;
        const char* expected;
    } cases[] = {
        { "My\\x20Disk", "My Disk" },
        { "a\\x2fb", "a/b" },
        { "M\\xc3\\xbcnchen", "M\xc3\xbcnchen" },
        { "plain_LABEL-1.0", "plain_LABEL-1.0" },
        { "odd\\x2", "odd\\x2" },
        { "odd\\xZZ", "odd\\xZZ" },
    };

    // \x with two hex digits becomes that byte, and the bytes are read as UTF-8. A short or
    // non-hex escape stays as written.
    for (auto& c : cases)
        EXPECT_EQ (decodeUdevName (c.name), juce::String::fromUTF8 (c.expected)) << c.name;

    halvane::test::PrivateHome home;
    const auto devices = home.getRoot().getChildFile ("dev");
    const auto byLabel = devices.getChildFile ("disk/by-label");
    ASSERT_TRUE (byLabel.createDirectory());
    ASSERT_TRUE (devices.getChildFile ("sdb1").replaceWithText (""));
    ASSERT_TRUE (devices.getChildFile ("dm-0").replaceWithText (""));
    ASSERT_TRUE (devices.getChildFile ("sdb1").createSymbolicLink (byLabel.getChildFile ("MY\\x20STICK"), true));
    ASSERT_TRUE (devices.getChildFile ("dm-0").createSymbolicLink (byLabel.getChildFile ("system"), true));
    // The "stale" label points at a device file that was never made.
    ASSERT_TRUE (devices.getChildFile ("gone").createSymbolicLink (byLabel.getChildFile ("stale"), true));

    // The map goes from each label link's resolved target path to the decoded label, so "stale",
    // whose target does not resolve, is left out and two labels remain.
    const auto labels = readDeviceLabels (byLabel);
    EXPECT_EQ (labels.size(), 2u);
    EXPECT_EQ (labels.at (devices.getChildFile ("sdb1").getFullPathName()), "MY STICK");
    EXPECT_EQ (labels.at (devices.getChildFile ("dm-0").getFullPathName()), "system");
    // A missing by-label folder gives an empty map.
    EXPECT_TRUE (readDeviceLabels (home.getRoot().getChildFile ("missing")).empty());
}

TEST (DriveRemovable, ReadsTheFlagOfTheDiskOfAPartition)
{
    // The sysfs layout: dev/block/<major>:<minor> links to the device, a partition lies inside
    // its disk's folder and has a "partition" file; the disk has "removable".
    halvane::test::PrivateHome home;
    const auto sys = home.getRoot().getChildFile ("sys");
    const auto usbDisk = sys.getChildFile ("devices/pci0000:00/usb1/1-1/block/sdb");
    const auto ssd = sys.getChildFile ("devices/pci0000:00/nvme/nvme0/block/nvme0n1");

    ASSERT_TRUE (usbDisk.getChildFile ("sdb1").createDirectory());
    ASSERT_TRUE (ssd.getChildFile ("nvme0n1p2").createDirectory());
    usbDisk.getChildFile ("removable").replaceWithText ("1\n");
    usbDisk.getChildFile ("sdb1/partition").replaceWithText ("1\n");
    ssd.getChildFile ("removable").replaceWithText ("0\n");
    ssd.getChildFile ("nvme0n1p2/partition").replaceWithText ("2\n");

    // dev/block holds one link per major:minor: 8:17 is the partition sdb1, 8:16 the whole sdb
    // disk and 259:2 the SSD partition.
    const auto links = sys.getChildFile ("dev/block");
    ASSERT_TRUE (links.createDirectory());
    ASSERT_TRUE (usbDisk.getChildFile ("sdb1").createSymbolicLink (links.getChildFile ("8:17"), true));
    ASSERT_TRUE (usbDisk.createSymbolicLink (links.getChildFile ("8:16"), true));
    ASSERT_TRUE (ssd.getChildFile ("nvme0n1p2").createSymbolicLink (links.getChildFile ("259:2"), true));

    // A partition takes the flag from its parent disk's folder, and a disk reads its own. 0:55 has
    // no link, so it counts as not removable.
    EXPECT_TRUE (isRemovableDevice (8, 17, sys));
    EXPECT_TRUE (isRemovableDevice (8, 16, sys));
    EXPECT_FALSE (isRemovableDevice (259, 2, sys));
    EXPECT_FALSE (isRemovableDevice (0, 55, sys));
}

TEST (Drives, ThisMachineShowsTheHomeDrive)
{
    const auto drives = getDrives();
    ASSERT_FALSE (drives.empty());

    // The home folder is resolved through links, so it compares with the drive root that
    // selectDrives derived from the real mount table.
    const auto home = juce::File (getHomeFolder().getFullPathName()).getLinkedTarget();
    const auto* homeDrive = findDriveOf (drives, home);
    ASSERT_NE (homeDrive, nullptr);
    // The drive that holds home must show home itself as its root.
    EXPECT_EQ (homeDrive->root.getFullPathName(), home.getFullPathName());

    for (auto& drive : drives)
    {
        EXPECT_TRUE (drive.mountPoint.isDirectory()) << drive.mountPoint.getFullPathName();
        EXPECT_GT (drive.totalBytes, 0) << drive.mountPoint.getFullPathName();
    }
}

TEST (Drives, VolumeSizesOfAFolderAndOfAPathNotYetMade)
{
    const auto home = getHomeFolder();
    const auto total = getVolumeTotalSize (home);
    const auto free = getVolumeFreeSpace (home);

    EXPECT_GT (total, 0);
    EXPECT_GT (free, 0);
    EXPECT_LE (free, total);
    // A path that does not exist yet must report the same total as the home folder it would be
    // made under; an empty File gives 0 for both sizes.
    EXPECT_EQ (getVolumeTotalSize (home.getChildFile ("not/made/yet")), total);
    EXPECT_EQ (getVolumeTotalSize (juce::File()), 0);
    EXPECT_EQ (getVolumeFreeSpace (juce::File()), 0);
}
} // namespace
