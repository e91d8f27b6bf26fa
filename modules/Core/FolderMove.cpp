/*
 * Helpers shared by the move's parts, plus FolderMove's smaller members: errno tests, checks on
 * what stands at a path, and link-safe listing, counting and removal of entries. canPass decides
 * whether a failed change is left to the next start (retryLater, which marks the move unaccounted)
 * or only logged as a warning; removeOwn applies it after removeInside fails. The destructor
 * closes the journal descriptor when one is open.
 */
#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "Logging.h"
#include "Utilities.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan
{
namespace folder_move
{
bool isDriveFailure (int error)
{
    // Errors of a drive that cannot read or has gone, rather than of one file.
    return error == EIO || error == ENOTCONN || error == ENODEV || error == ESTALE;
}

bool canPass (int error, bool rightsMayPass)
{
    // Failures that can pass: a read-only, busy or failing drive, and a lack of rights only where
    // rightsMayPass allows it.
    return error == EROFS || error == EBUSY || isDriveFailure (error) || (rightsMayPass && (error == EACCES || error == EPERM));
}

bool isThere (const juce::File& path)
{
    // exists() follows links, so a dead link would seem absent; isSymbolicLink still finds it.
    return path.exists() || path.isSymbolicLink();
}

bool isGone (const juce::File& path)
{
    struct stat info
    {
    };

    // Gone only when lstat fails with ENOENT or ENOTDIR; any other failure (EIO, EACCES) leaves it
    // unknown, so the result is false.
    return ::lstat (path.getFullPathName().toRawUTF8(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool isRealFolder (const juce::File& path)
{
    return path.isDirectory() && ! path.isSymbolicLink();
}

bool renameEntry (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

juce::File temporaryLinkName (const juce::File& path)
{
    // A free hidden name in the same folder, e.g. ".x.link" for "x", numbered by the framework
    // when that name is taken.
    return path.getParentDirectory().getNonexistentChildFile ("." + path.getFileName() + ".link", {}, false);
}

void removeIfLink (const juce::File& path)
{
    // An empty path is never unlinked, and a real file or folder at path stays.
    if (path != juce::File() && path.isSymbolicLink())
        ::unlink (path.getFullPathName().toRawUTF8());
}
} // namespace folder_move

using namespace folder_move;

FolderMove::FolderMove (const juce::File& sourceFolder, const juce::File& targetFolder, const juce::File& journalFile)
    : source (sourceFolder)
    , target (targetFolder)
    , resolvedSource (platform::resolveLinks (sourceFolder))
    , journal (journalFile)
{
}

FolderMove::~FolderMove()
{
    if (journalHandle >= 0)
        ::close (journalHandle);
}

juce::int64 FolderMove::countFiles (const juce::File& entry)
{
    // A link counts as one file even when it leads to a folder, because isRealFolder rejects
    // links.
    if (! isRealFolder (entry))
        return 1;

    juce::int64 count = 0;

    for (const auto& child : listEntries (entry))
        count += isRealFolder (child) ? countFiles (child) : (child.isDirectory() ? 0 : 1);

    return count;
}

juce::Array<juce::File> FolderMove::listEntries (const juce::File& folder)
{
    juce::Array<juce::File> entries;
    // An empty File, or a folder opendir cannot open, gives an empty listing.
    auto* listing = folder == juce::File() ? nullptr : ::opendir (folder.getFullPathName().toRawUTF8());

    if (listing == nullptr)
        return entries;

    // A name is bytes, not always UTF-8. One that is not gets U+FFFD for each bad sequence: the
    // entry is still listed (and, leading nowhere, cannot be moved, so the move fails rather than
    // leaving it behind), and the framework's own conversion, which writes past its buffer on
    // some such bytes, never sees it.
    while (auto* item = ::readdir (listing))
        if (std::strcmp (item->d_name, ".") != 0 && std::strcmp (item->d_name, "..") != 0)
            entries.add (folder.getChildFile (juce::String (utf8ToWide (item->d_name).c_str())));

    ::closedir (listing);
    return entries;
}

bool FolderMove::removeTree (const juce::File& entry)
{
    struct stat info
    {
    };
    const auto path = entry.getFullPathName();

    if (entry == juce::File() || ::lstat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT;

    // lstat does not follow links, so a link, even to a folder, is unlinked and never descended
    // into.
    if (! S_ISDIR (info.st_mode))
        return ::unlink (path.toRawUTF8()) == 0;

    for (const auto& child : listEntries (entry))
        removeTree (child);

    return ::rmdir (path.toRawUTF8()) == 0;
}

void FolderMove::changing (const char* change) const
{
    if (beforeChange != nullptr)
        beforeChange (change);
}

void FolderMove::retryLater (const juce::String& what, int error)
{
    unaccounted = true;
    // Each reason is kept once for the user; the log still gets a line at every call.
    waitingFor.addIfNotAlreadyThere (what + " (" + juce::String (std::strerror (error)) + ")");
    Logging::logMessage (what + " (" + juce::String (std::strerror (error)) + "): the library move from " + source.getFullPathName() + " to "
                             + target.getFullPathName() + " is taken up again at the next start",
                         LogLevel::error);
}

bool FolderMove::removeOwn (const juce::File& entry, bool rightsMayPass)
{
    juce::File link;

    // Nothing standing there already counts as removed.
    if (! isThere (entry) || removeInside (entry, link))
        return true;

    // removeInside met a link on the way and has logged it, so only false is returned.
    if (link != juce::File())
        return false;

    // errno is taken at once, before building log text can change it.
    if (const int error = errno; canPass (error, rightsMayPass))
        retryLater ("Could not remove " + entry.getFullPathName(), error);
    else
        Logging::logMessage ("Could not remove " + entry.getFullPathName() + ": " + juce::String (std::strerror (error)), LogLevel::warning);

    return false;
}

void FolderMove::lost (const Step& step)
{
    // An entry at neither end leaves the move unaccounted, so the journal stays for a later start.
    unaccounted = true;
    waitingFor.addIfNotAlreadyThere ("Found neither " + step.from.getFullPathName() + " nor " + step.to.getFullPathName());
    Logging::logMessage ("Found neither " + step.from.getFullPathName() + " nor " + step.to.getFullPathName() + " of a library move",
                         LogLevel::error);
}
} // namespace Sorvan
