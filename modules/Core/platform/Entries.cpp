#include "Entries.h"

#include "Folders.h"

#include <cerrno>
#include <cstdio>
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

/** One folder, wherever the links on the way lead. */
bool isSameFolder (const juce::File& a, const juce::File& b)
{
    return a == b || isSameEntry (resolveLinks (a), resolveLinks (b));
}

/** The target is the source itself: as a second hard link the source's name goes (what a rename
    leaves), as another spelling on a case-blind drive the entry takes it. */
RenameResult renameOntoItself (const juce::File& source, const juce::File& target)
{
    const bool sameName = source.getFileName() == target.getFileName();

    if (sameName && isSameFolder (source.getParentDirectory(), target.getParentDirectory()))
        return RenameResult::renamed;

    if (isListedAs (source) && isListedAs (target))
        return ::unlink (source.getFullPathName().toRawUTF8()) == 0 ? RenameResult::renamed : RenameResult::failed;

    return ::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0 ? RenameResult::renamed : RenameResult::failed;
}

RenameResult whenTaken (const juce::File& source, const juce::File& target)
{
    return isSameEntry (source, target) ? renameOntoItself (source, target) : RenameResult::taken;
}
} // namespace

RenameResult renameWithoutReplacing (const juce::File& source, const juce::File& target)
{
    struct stat sourceInfo = {};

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

            struct stat made = {};

            if (statEntry (target, made) && made.st_dev == sourceInfo.st_dev && made.st_ino == sourceInfo.st_ino)
                ::unlink (to.toRawUTF8());

            return RenameResult::failed;
        }

        if (errno == EEXIST)
            return whenTaken (source, target);
    }

    // No hard links either (exFAT, FAT, a folder): a rename after the check; only a name taken
    // in the moment between the two could still be lost.
    struct stat targetInfo = {};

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
