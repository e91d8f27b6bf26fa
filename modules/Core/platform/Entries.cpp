#include "Entries.h"

#include "Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
bool statEntry (const juce::File& entry, struct stat& info)
{
    return entry != juce::File() && ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0;
}

/** True when the entry's folder lists its name byte for byte; a case-blind drive also finds an
    entry under spellings that its folder does not list. */
bool isListed (const juce::File& entry)
{
    auto* listing = ::opendir (entry.getParentDirectory().getFullPathName().toRawUTF8());

    if (listing == nullptr)
        return false;

    const auto name = entry.getFileName();
    bool found = false;

    while (auto* item = ::readdir (listing))
    {
        if (std::strcmp (item->d_name, name.toRawUTF8()) == 0)
        {
            found = true;
            break;
        }
    }

    ::closedir (listing);
    return found;
}

/** Folders hold entries wherever a link on the way leads: the same folder is the same one
    behind the links. */
bool isSameFolder (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    }, second {};

    if (a == b)
        return true;

    if (::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino)
        return true;

    return isSameEntry (a, b);
}

/** The target is the source itself: as a second hard link the source's name goes (what a rename
    leaves), as another spelling on a case-blind drive the entry takes it. */
RenameResult renameOntoItself (const juce::File& source, const juce::File& target)
{
    const bool sameName = source.getFileName() == target.getFileName();

    if (sameName && isSameFolder (source.getParentDirectory(), target.getParentDirectory()))
        return RenameResult::renamed;

    if (isListed (source) && isListed (target))
        return ::unlink (source.getFullPathName().toRawUTF8()) == 0 ? RenameResult::renamed : RenameResult::failed;

    return ::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0 ? RenameResult::renamed : RenameResult::failed;
}

RenameResult whenTaken (const juce::File& source, const juce::File& target)
{
    return isSameEntry (source, target) ? renameOntoItself (source, target) : RenameResult::taken;
}
} // namespace

bool isSameEntry (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    }, second {};

    if (! statEntry (a, first) || ! statEntry (b, second) || first.st_dev != second.st_dev)
        return false;

    if (first.st_ino == second.st_ino)
        return true;

    // A FUSE driver (exFAT's here) may give each spelling of one name an inode of its own: then
    // only one of them is the name the folder lists, and both are in one folder.
    const auto parent = a.getParentDirectory(), otherParent = b.getParentDirectory();

    if (parent == a || otherParent == b || ! isSameFolder (parent, otherParent))
        return false;

    if (a.getFileName() == b.getFileName())
        return true;

    return caseBlindPath (a.getFileName()) == caseBlindPath (b.getFileName()) && ! (isListed (a) && isListed (b));
}

RenameResult renameWithoutReplacing (const juce::File& source, const juce::File& target)
{
    struct stat sourceInfo
    {
    };

    if (target == juce::File() || ! statEntry (source, sourceInfo))
        return RenameResult::failed;

    const auto from = source.getFullPathName(), to = target.getFullPathName();

    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return RenameResult::renamed;

    if (errno == EEXIST)
        return whenTaken (source, target);

    // EINVAL: a file system without that flag (NFS, the FUSE drivers of exFAT and NTFS).
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return RenameResult::failed;

    // A hard link is refused when its name is taken: the source's name goes once it stands.
    if (! S_ISDIR (sourceInfo.st_mode))
    {
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            if (::unlink (from.toRawUTF8()) == 0)
                return RenameResult::renamed;

            struct stat made
            {
            };

            if (statEntry (target, made) && made.st_dev == sourceInfo.st_dev && made.st_ino == sourceInfo.st_ino)
                ::unlink (to.toRawUTF8());

            return RenameResult::failed;
        }

        if (errno == EEXIST)
            return whenTaken (source, target);
    }

    // No hard links either (exFAT, FAT, a folder): a rename after the check; only a name taken
    // in the moment between the two could still be lost.
    struct stat targetInfo
    {
    };

    if (statEntry (target, targetInfo))
        return whenTaken (source, target);

    if (errno != ENOENT)
        return RenameResult::failed;

    return ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0 ? RenameResult::renamed : RenameResult::failed;
}

bool removeEmptyFolder (const juce::File& folder)
{
    // rmdir neither follows a link at the path's end nor removes a folder that holds anything.
    return folder != juce::File() && ::rmdir (folder.getFullPathName().toRawUTF8()) == 0;
}
} // namespace Sorvan::platform
