#pragma once

#include "MountInfo.h"

#include <functional>
#include <map>
#include <vector>

/*  The drives that Windows shows as letters, taken from the mount table: every file system on a
    block device (except loop devices, which hold images such as snaps, and the boot and EFI
    partitions under /boot, which have no letter on Windows either), the root whatever its
    type (a container's overlay is its system drive), and the file system that holds the home
    folder whatever its type. Pseudo file systems (proc, sysfs, tmpfs, cgroup, ...) and network
    mounts are not drives. A file system mounted at several places (bind mounts, subvolumes)
    counts once. The root comes first, the rest in mount order.

    The user cannot write at the top of the root or of /home, so the drive that holds the home
    folder is shown as the home folder: content offered "on that drive" lands in the home folder.
*/
namespace Sorvan::platform
{
struct Drive
{
    juce::File root; // shown and offered: the mount point, or the home folder for its drive
    juce::File mountPoint;
    juce::String source;       // the device ("/dev/sda1")
    juce::String label;        // "" when the file system has none
    juce::uint64 deviceId = 0; // the file system's device number: the same for every path on it
    juce::int64 totalBytes = 0;
    bool removable = false; // a removable medium: USB stick, memory card, optical disc
};

/** Chooses the drives from the mount table as described above; isFolder says whether a mount
    point is a folder (a bind-mounted file is no drive). */
std::vector<Drive> selectDrives (const std::vector<MountEntry>& mounts,
                                 const juce::File& home,
                                 const std::function<bool (const juce::String&)>& isFolder);

/** The machine's drives, with labels, total sizes and the removable flag filled in. */
std::vector<Drive> getDrives();

/** The drive whose mount point holds the file (the deepest one); nullptr when none does. */
const Drive* findDriveOf (const std::vector<Drive>& drives, const juce::File& file);

/** Decodes udev's "\xHH" escapes of a link name in /dev/disk/by-label ("My\x20Disk"). */
juce::String decodeUdevName (const juce::String& name);

/** The labels that the links in folder (normally /dev/disk/by-label) give, keyed by the
    resolved path of the device each link points to. */
std::map<juce::String, juce::String> readDeviceLabels (const juce::File& folder);

/** Whether the block device (or the disk a partition belongs to) reports a removable medium,
    read below sysFolder (normally /sys) from dev/block/<major>:<minor>. */
bool isRemovableDevice (juce::uint32 major, juce::uint32 minor, const juce::File& sysFolder);

/** The total size of the file system that holds the file, or of the nearest existing folder
    above it; 0 when it cannot be read. */
juce::int64 getVolumeTotalSize (const juce::File& file);

/** The bytes the user may still write on that file system; 0 when it cannot be read. */
juce::int64 getVolumeFreeSpace (const juce::File& file);

/** The identity (device number) of that file system; 0 when it cannot be read. Paths with one
    non-zero identity lie on one volume, whatever their free space says. */
juce::uint64 getVolumeId (const juce::File& file);

/** The folder at which the file system that holds the file (or the nearest existing folder above
    it) is mounted: the highest folder above it on the same file system, links resolved first.
    Where a drive is not mounted, its mount point lies on the file system below, so the answer
    changes; unlike the device number it stays the same when the drive is mounted again.
    juce::File() when nothing can be read. */
juce::File getMountPoint (const juce::File& file);

/** The mount that holds a path whose links are resolved: from the root down, at each level the
    mount below the one found whose mount point holds the path (on whole folder names), the
    latest where several do, as it hides the others. The kernel's own answer, mountId, wins
    where it is listed (-1: none). nullptr when no mount holds the path. */
const MountEntry* findMountHolding (const std::vector<MountEntry>& mounts, const juce::String& resolvedPath, int mountId = -1);

/** The UUID of the file system that holds the file (or the nearest existing folder above it),
    as its superblock gives it: the same whenever and wherever the drive is mounted, and another
    for another drive, though a copy of a drive's image shares it. The device is the one the
    mount that holds the path was made from (findMountHolding): the file's device number names
    no mount on btrfs, whose every subvolume has a number of its own. Read from udev's links
    (/dev/disk/by-uuid), else from the device itself where it can be read. "" for a file system
    without one (tmpfs, most network mounts) or when it cannot be read. */
juce::String getVolumeUuid (const juce::File& file);

/** The file system a folder was set on: the mount point of the mount that held it, and its
    UUID ("" where it has none or it could not be read). An empty mount point records nothing. */
struct FileSystemRecord
{
    juce::File mountPoint;
    juce::String volume;

    bool isKnown() const { return mountPoint != juce::File(); }
    bool operator== (const FileSystemRecord&) const = default;
};

/** The record of the file system that holds the file (or the nearest existing folder above it)
    now, as findMountHolding finds its mount; nothing recorded when the mount table cannot be read. */
FileSystemRecord recordFileSystemOf (const juce::File& file);

/** Whether the folder lies on the file system recorded for it. That is the file system mounted
    where the recorded one was, with the recorded UUID: an unmounted drive leaves its mount point
    to the file system below, whatever an empty folder there says. A UUID that cannot be read
    now proves nothing either way, and neither does another one where the folder itself stands
    there (a drive copied onto a new one). A folder that another mount holds now (a separate
    /home made since) counts where it stands there and the recorded file system is still mounted
    where it was. True where nothing was recorded or the mount table cannot be read: a proof
    that cannot be had stops nothing. */
bool isOnRecordedFileSystem (const juce::File& folder, const FileSystemRecord& record);

/** Whether the file system that holds the file (or the nearest existing folder above it) keeps
    its inode numbers from one mount to the next: false for a driver that numbers entries as it
    looks them up (FAT, exFAT, FUSE); true where the mount cannot be read. */
bool keepsInodeNumbers (const juce::File& file);
} // namespace Sorvan::platform
