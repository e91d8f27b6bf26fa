/*
 * Takes and tests the exclusive flock that marks a running instance. tryEnter makes the folder if
 * needed, checks that the folder and the opened file are this user's own, then tries the lock
 * without waiting and keeps the descriptor in fd until exit or the destructor lets it go.
 * isHeldByAnyProcess probes the same file from outside with a shared try.
 */
#include "InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
int openLockFile (const juce::File& file, int flags)
{
    // O_NOFOLLOW makes the open fail when a link stands in the file's place, and O_CLOEXEC keeps a
    // child process from inheriting the descriptor, and with it the lock.
    return ::open (file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool isOwnedByThisUser (const struct stat& info)
{
    return info.st_uid == ::geteuid();
}

// Someone else who may write in the folder could swap the lock file for one of their own.
bool isOwnFolder (const juce::File& folder)
{
    struct stat info
    {
    };

    return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
           && isOwnedByThisUser (info) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A missing folder is made closed to everyone else: it is the one that holds the account files.
void makeFolderIfMissing (const juce::File& folder)
{
    if (folder.exists())
        return;

    // createDirectory makes any missing parents. The mkdir result is not checked: tryEnter's
    // isOwnFolder test right after decides whether the folder can be used.
    folder.getParentDirectory().createDirectory();
    ::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU);
}
} // namespace

InstanceLock::InstanceLock (juce::File lockFolder)
    : folder (std::move (lockFolder))
{
}

InstanceLock::~InstanceLock()
{
    exit();
}

InstanceLock::Result InstanceLock::tryEnter()
{
    if (fd >= 0)
        return Result::acquired;

    if (folder == juce::File())
        return Result::failed;

    makeFolderIfMissing (folder);

    if (! isOwnFolder (folder))
        return Result::failed;

    const auto file = openLockFile (getFile(), O_RDWR | O_CREAT);

    if (file < 0)
        return Result::failed;

    struct stat info
    {
    };

    // fstat checks the file that was actually opened, not whatever the path names by now.
    if (::fstat (file, &info) != 0 || ! S_ISREG (info.st_mode) || ! isOwnedByThisUser (info))
    {
        ::close (file);
        return Result::failed;
    }

    if (::flock (file, LOCK_EX | LOCK_NB) != 0)
    {
        // errno is saved first, since close may change it.
        const auto error = errno;
        ::close (file);
        return error == EWOULDBLOCK ? Result::heldElsewhere : Result::failed;
    }

    fd = file;
    return Result::acquired;
}

void InstanceLock::exit()
{
    if (fd < 0)
        return;

    ::flock (fd, LOCK_UN);
    ::close (fd);
    fd = -1;
}

bool InstanceLock::isHeldByAnyProcess (const juce::File& lockFolder)
{
    const auto file = openLockFile (lockFolder.getChildFile (fileName), O_RDONLY);

    if (file < 0)
        return false;

    // A shared try fails with EWOULDBLOCK only while another open file holds the lock exclusively.
    // When the try succeeds, the close below lets the lock go again.
    const auto held = ::flock (file, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (file);
    return held;
}
} // namespace Sorvan::platform
