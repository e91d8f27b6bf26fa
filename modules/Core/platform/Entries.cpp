#include "Entries.h"

#include "Folders.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

/** A handle closed as it goes out of scope, keeping errno as the last call left it. */
struct Handle
{
    explicit Handle (int h)
        : fd (h)
    {
    }

    ~Handle() { reset (-1); }

    void reset (int h)
    {
        if (fd >= 0)
        {
            const int error = errno;
            ::close (fd);
            errno = error;
        }

        fd = h;
    }

    int fd;

    JUCE_DECLARE_NON_COPYABLE (Handle)
};

/** Removes name in the folder open as parent, and for a real folder everything below it first,
    each relative to a folder opened without following links; true when nothing of it is left. */
bool removeAt (int parent, const char* name)
{
    struct stat info = {};

    if (::fstatat (parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return ::unlinkat (parent, name, 0) == 0 || errno == ENOENT;

    const Handle folder (::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (folder.fd < 0)
        return false;

    // The names first: what a removal does to a listing under way is not defined.
    std::vector<std::string> names;
    const int listed = ::dup (folder.fd);

    if (auto* listing = listed < 0 ? nullptr : ::fdopendir (listed))
    {
        while (auto* item = ::readdir (listing))
            if (std::string (item->d_name) != "." && std::string (item->d_name) != "..")
                names.emplace_back (item->d_name);

        ::closedir (listing);
    }
    else if (listed >= 0)
    {
        ::close (listed);
    }

    for (const auto& child : names)
        removeAt (folder.fd, child.c_str());

    return ::unlinkat (parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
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

RemovalResult removeBelow (const juce::File& base, const juce::File& entry, juce::File* linkOnTheWay)
{
    if (base == juce::File() || ! entry.isAChildOf (base))
    {
        errno = EINVAL;
        return RemovalResult::failed;
    }

    const auto parts = juce::StringArray::fromTokens (entry.getRelativePathFrom (base), "/", {});

    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == "." || part == "..")
        {
            errno = EINVAL;
            return RemovalResult::failed;
        }
    }

    // Search rights are all a folder on the way needs, as for a path: O_PATH asks for no more.
    Handle folder (::open (base.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto reached = base;

    if (folder.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? RemovalResult::removed : RemovalResult::failed;

    for (int i = 0; i < parts.size() - 1; ++i)
    {
        const auto* name = parts[i].toRawUTF8();
        reached = reached.getChildFile (parts[i]);
        const int next = ::openat (folder.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (next < 0)
        {
            // What stands there says why: a link is not followed, and a file or nothing means
            // the entry is not there.
            const int error = errno;
            struct stat info = {};

            if (::fstatat (folder.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? RemovalResult::removed : RemovalResult::failed;

            if (S_ISLNK (info.st_mode))
            {
                if (linkOnTheWay != nullptr)
                    *linkOnTheWay = reached;

                return RemovalResult::linkOnTheWay;
            }

            if (! S_ISDIR (info.st_mode))
                return RemovalResult::removed;

            errno = error;
            return RemovalResult::failed;
        }

        folder.reset (next);
    }

    return removeAt (folder.fd, parts[parts.size() - 1].toRawUTF8()) ? RemovalResult::removed : RemovalResult::failed;
}
} // namespace Sorvan::platform
