#include "Drives.h"

#include "Folders.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
juce::String resolvePath (const juce::String& path)
{
    char* resolved = ::realpath (path.toRawUTF8(), nullptr);

    if (resolved == nullptr)
        return {};

    auto result = juce::String::fromUTF8 (resolved);
    std::free (resolved);
    return result;
}

// Small kernel files (sysfs) report a size they do not have, so read to the end.
juce::String readSmallFile (const juce::File& file)
{
    const int handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (handle < 0)
        return {};

    char buffer[256];
    ssize_t count;

    do
        count = ::read (handle, buffer, sizeof (buffer));
    while (count < 0 && errno == EINTR);

    ::close (handle);
    return count > 0 ? juce::String::fromUTF8 (buffer, (int) count) : juce::String();
}

bool isOnBlockDevice (const MountEntry& entry)
{
    return entry.source.startsWith ("/dev/") && ! entry.source.startsWith ("/dev/loop");
}

// Boot and EFI partitions get no drive letter on Windows either.
bool isBootPartition (const MountEntry& entry)
{
    return entry.mountPoint == "/boot" || entry.mountPoint.startsWith ("/boot/");
}

bool contains (const juce::String& folder, const juce::String& path)
{
    return folder == "/" || path == folder || path.startsWith (folder + "/");
}

bool isFolderPath (const juce::String& path)
{
    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

// The device number of the file system that holds path, as that file system answers now: a
// FUSE drive whose driver ended keeps answering from the kernel's cache for a while (until its
// attributes time out) as though it were there, which a forced sync does not.
std::optional<dev_t> currentDevice (const juce::String& path)
{
    struct statx info
    {
    };

    if (::statx (AT_FDCWD, path.toRawUTF8(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &info) != 0)
        return std::nullopt;

    return makedev (info.stx_dev_major, info.stx_dev_minor);
}

// The file, or the nearest existing folder above it; juce::File() when nothing is known. A path
// on a drive that does not answer (its FUSE driver ended) is not there.
juce::File nearestExisting (const juce::File& file)
{
    auto folder = file;

    while (folder != juce::File() && ! currentDevice (folder.getFullPathName()).has_value() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return folder;
}

bool statVolume (const juce::File& file, struct statvfs& info)
{
    const auto folder = nearestExisting (file);
    return folder != juce::File() && ::statvfs (folder.getFullPathName().toRawUTF8(), &info) == 0;
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;

    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;

    return -1;
}
} // namespace

std::vector<Drive> selectDrives (const std::vector<MountEntry>& mounts,
                                 const juce::File& home,
                                 const std::function<bool (const juce::String&)>& isFolder)
{
    // A later mount on the same point hides the earlier one; the root goes first.
    std::vector<const MountEntry*> visible;

    for (auto& entry : mounts)
    {
        auto hidden = std::find_if (visible.begin(), visible.end(), [&] (auto* other)
                                    { return other->mountPoint == entry.mountPoint; });

        if (hidden != visible.end())
            *hidden = &entry;
        else
            visible.push_back (&entry);
    }

    std::stable_partition (visible.begin(), visible.end(), [] (auto* entry)
                           { return entry->mountPoint == "/"; });

    const auto homePath = home == juce::File() ? juce::String() : home.getFullPathName();
    const MountEntry* homeMount = nullptr;

    if (homePath.isNotEmpty())
        for (auto* entry : visible)
            if (contains (entry->mountPoint, homePath) && (homeMount == nullptr || entry->mountPoint.length() > homeMount->mountPoint.length()))
                homeMount = entry;

    std::vector<Drive> drives;

    for (auto* entry : visible)
    {
        const bool isHome = entry == homeMount;

        if (! isHome && entry->mountPoint != "/" && (! isOnBlockDevice (*entry) || isBootPartition (*entry) || ! isFolder (entry->mountPoint)))
            continue;

        Drive drive;
        drive.mountPoint = juce::File (entry->mountPoint);
        drive.root = isHome ? home : drive.mountPoint;
        drive.source = entry->source;
        drive.deviceId = (juce::uint64) makedev (entry->major, entry->minor);

        auto same = std::find_if (drives.begin(), drives.end(), [&] (auto& other)
                                  { return other.deviceId == drive.deviceId; });

        if (same == drives.end())
            drives.push_back (drive);
        else if (isHome)
            *same = drive;
    }

    return drives;
}

std::vector<Drive> getDrives()
{
    auto home = getHomeFolder();

    if (home != juce::File())
        if (auto resolved = resolvePath (home.getFullPathName()); resolved.isNotEmpty())
            home = juce::File (resolved);

    auto drives = selectDrives (parseMountInfo (readMountInfo()), home, isFolderPath);
    const auto labels = readDeviceLabels (juce::File ("/dev/disk/by-label"));

    for (auto& drive : drives)
    {
        if (drive.source.startsWithChar ('/'))
            if (auto label = labels.find (resolvePath (drive.source)); label != labels.end())
                drive.label = label->second;

        drive.totalBytes = getVolumeTotalSize (drive.mountPoint);

        // The mount table gives btrfs and the like an anonymous number; the device node has the real one.
        auto device = (dev_t) drive.deviceId;
        struct stat info {};

        if (drive.source.startsWithChar ('/') && ::stat (drive.source.toRawUTF8(), &info) == 0 && S_ISBLK (info.st_mode))
            device = info.st_rdev;

        drive.removable = isRemovableDevice (major (device), minor (device), juce::File ("/sys"));
    }

    return drives;
}

const Drive* findDriveOf (const std::vector<Drive>& drives, const juce::File& file)
{
    if (file == juce::File())
        return nullptr;

    const auto path = file.getFullPathName();
    const Drive* found = nullptr;

    for (auto& drive : drives)
    {
        const auto mountPoint = drive.mountPoint.getFullPathName();

        if (contains (mountPoint, path) && (found == nullptr || mountPoint.length() > found->mountPoint.getFullPathName().length()))
            found = &drive;
    }

    return found;
}

juce::String decodeUdevName (const juce::String& name)
{
    const auto bytes = name.toStdString();
    std::string decoded;

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x')
        {
            const int high = hexValue (bytes[i + 2]), low = hexValue (bytes[i + 3]);

            if (high >= 0 && low >= 0)
            {
                decoded += (char) (high * 16 + low);
                i += 3;
                continue;
            }
        }

        decoded += bytes[i];
    }

    return juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
}

std::map<juce::String, juce::String> readDeviceLabels (const juce::File& folder)
{
    std::map<juce::String, juce::String> labels;
    DIR* listing = ::opendir (folder.getFullPathName().toRawUTF8());

    if (listing == nullptr)
        return labels;

    while (auto* item = ::readdir (listing))
    {
        const auto name = juce::String::fromUTF8 (item->d_name);

        if (name == "." || name == "..")
            continue;

        if (auto device = resolvePath (folder.getChildFile (name).getFullPathName()); device.isNotEmpty())
            labels[device] = decodeUdevName (name);
    }

    ::closedir (listing);
    return labels;
}

bool isRemovableDevice (juce::uint32 major, juce::uint32 minor, const juce::File& sysFolder)
{
    const auto link = sysFolder.getChildFile ("dev/block/" + juce::String (major) + ":" + juce::String (minor));
    const auto resolved = resolvePath (link.getFullPathName());

    if (resolved.isEmpty())
        return false;

    // A partition carries no removable flag of its own: its disk does.
    juce::File device (resolved);

    if (device.getChildFile ("partition").exists())
        device = device.getParentDirectory();

    return readSmallFile (device.getChildFile ("removable")).trim() == "1";
}

juce::int64 getVolumeTotalSize (const juce::File& file)
{
    struct statvfs info {};
    return statVolume (file, info) ? (juce::int64) info.f_blocks * (juce::int64) info.f_frsize : 0;
}

juce::int64 getVolumeFreeSpace (const juce::File& file)
{
    struct statvfs info {};
    return statVolume (file, info) ? (juce::int64) info.f_bavail * (juce::int64) info.f_frsize : 0;
}

juce::uint64 getVolumeId (const juce::File& file)
{
    const auto existing = nearestExisting (file);
    const auto device = existing == juce::File() ? std::nullopt : currentDevice (existing.getFullPathName());
    return device.has_value() ? (juce::uint64) *device : 0;
}

juce::File getMountPoint (const juce::File& file)
{
    auto folder = nearestExisting (resolveLinks (file));
    const auto device = folder == juce::File() ? std::nullopt : currentDevice (folder.getFullPathName());

    if (! device.has_value())
        return {};

    for (;;)
    {
        const auto parent = folder.getParentDirectory();

        if (parent == folder || currentDevice (parent.getFullPathName()) != device)
            return folder;

        folder = parent;
    }
}

const MountEntry* findMountHolding (const std::vector<MountEntry>& mounts, const juce::String& resolvedPath, int mountId)
{
    if (mountId >= 0)
        for (const auto& entry : mounts)
            if (entry.mountId == mountId)
                return &entry;

    const auto isListed = [&mounts] (int id)
    { return std::any_of (mounts.begin(), mounts.end(), [id] (const MountEntry& entry)
                          { return entry.mountId == id; }); };

    // The tops are the mounts whose parent this table does not list (the root of this namespace).
    // No path passes through more mounts than there are, even where a table repeats an id.
    const MountEntry* found = nullptr;

    for (size_t depth = 0; depth <= mounts.size(); ++depth)
    {
        const MountEntry* below = nullptr;

        for (const auto& entry : mounts)
        {
            const bool under = found == nullptr ? ! isListed (entry.parentId) || entry.parentId == entry.mountId
                                                : entry.parentId == found->mountId && entry.mountId != found->mountId;

            if (under && contains (entry.mountPoint, resolvedPath))
                below = &entry;
        }

        if (below == nullptr)
            return found;

        found = below;
    }

    return found;
}

namespace
{
/** The mount that holds the file (or the nearest existing folder above it), as the kernel says
    where it can; std::nullopt when nothing can be read. */
std::optional<MountEntry> getMountHolding (const juce::File& file)
{
    const auto existing = nearestExisting (file);
    const auto path = existing == juce::File() ? juce::String() : resolvePath (existing.getFullPathName());

    if (path.isEmpty())
        return std::nullopt;

    struct statx info {};
    const bool known = ::statx (AT_FDCWD, path.toRawUTF8(), 0, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID) != 0;
    const auto mounts = parseMountInfo (readMountInfo());
    const auto* mount = findMountHolding (mounts, path, known ? (int) info.stx_mnt_id : -1);
    return mount != nullptr ? std::optional (*mount) : std::nullopt;
}

/** The UUID of the file system mounted from the mount's device; "" where there is none. */
juce::String getVolumeUuidOf (const std::optional<MountEntry>& mount)
{
    // The device the mount was made from is the file system's (every mount of one file system
    // names the same device).
    const auto device = mount.has_value() && mount->source.startsWith ("/dev/") ? resolvePath (mount->source) : juce::String();

    if (device.isEmpty())
        return {};

    if (const auto uuids = readDeviceLabels (juce::File ("/dev/disk/by-uuid")); uuids.count (device) > 0)
        return uuids.at (device);

    // No udev links (a container, a loop device set up by hand): the superblock itself, which
    // only a user who may read the device can see.
    auto* probe = blkid_new_probe_from_filename (device.toRawUTF8());

    if (probe == nullptr)
        return {};

    juce::String uuid;
    const char* value = nullptr;
    blkid_probe_enable_superblocks (probe, 1);
    blkid_probe_set_superblocks_flags (probe, BLKID_SUBLKS_UUID);

    if (blkid_do_safeprobe (probe) == 0 && blkid_probe_lookup_value (probe, "UUID", &value, nullptr) == 0 && value != nullptr)
        uuid = juce::String::fromUTF8 (value);

    blkid_free_probe (probe);
    return uuid;
}
} // namespace

juce::String getVolumeUuid (const juce::File& file)
{
    return getVolumeUuidOf (getMountHolding (file));
}

FileSystemRecord recordFileSystemOf (const juce::File& file)
{
    const auto mount = getMountHolding (file);

    if (! mount.has_value() || ! juce::File::isAbsolutePath (mount->mountPoint))
        return {};

    return { juce::File (mount->mountPoint), getVolumeUuidOf (mount) };
}

bool isOnRecordedFileSystem (const juce::File& folder, const FileSystemRecord& record)
{
    if (! record.isKnown())
        return true;

    const auto mounts = parseMountInfo (readMountInfo());
    const auto holding = getMountHolding (folder);

    if (mounts.empty() || ! holding.has_value())
        return true;

    const auto otherVolume = [&record] (const MountEntry& mount)
    {
        const auto volume = getVolumeUuidOf (mount);
        return record.volume.isNotEmpty() && volume.isNotEmpty() && volume != record.volume;
    };

    if (juce::File (holding->mountPoint) == record.mountPoint)
        return ! otherVolume (*holding) || folder.isDirectory();

    // The folder lies on another mount now. It was carried there (a separate /home made since,
    // a drive mounted over the folder's old place that holds it) only where the recorded file
    // system is still mounted where it was; else what stands at the path is on the disk below.
    const auto visible = std::find_if (mounts.rbegin(), mounts.rend(), [&record] (const MountEntry& mount)
                                       { return juce::File (mount.mountPoint) == record.mountPoint; });

    return folder.isDirectory() && visible != mounts.rend() && ! otherVolume (*visible);
}

bool keepsInodeNumbers (const juce::File& file)
{
    // The FAT family's drivers (the kernel's, and the FUSE drivers of exFAT and others) number an
    // entry as they look it up; any FUSE driver may, unless it passes the disk's own numbers on.
    const auto mount = getMountHolding (file);

    if (! mount.has_value())
        return true;

    const auto type = mount->fileSystemType;
    return ! (type == "fuse" || type == "fuseblk" || type.startsWith ("fuse.") || type == "vfat" || type == "msdos" || type == "exfat");
}
} // namespace Sorvan::platform
