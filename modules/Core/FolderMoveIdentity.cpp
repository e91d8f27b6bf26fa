#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "Utilities.h"
#include "platform/Drives.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace
{
/** A journal line that is not a step: the marks are written, or go. */
juce::var markLine (const char* name)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("step", name);
    return juce::var (line.get());
}
} // namespace

namespace Sorvan
{
using namespace folder_move;

FolderMove::Identity FolderMove::identityOf (const juce::File& path, const Place& place)
{
    struct stat info
    {
    };

    if (path == juce::File() || ::lstat (path.getFullPathName().toRawUTF8(), &info) != 0 || (place.device != 0 && (juce::uint64) info.st_dev != place.device))
        return {};

    return { (juce::uint64) info.st_ino, (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec };
}

bool FolderMove::isRecorded (const juce::File& path, const Identity& recorded, const Place& place) const
{
    return recorded.isKnown() && identityOf (path, place) == recorded;
}

bool FolderMove::isRecordedButInode (const juce::File& path, const Identity& recorded, const Place& place)
{
    auto found = identityOf (path, place);
    found.inode = recorded.inode;
    return recorded.isKnown() && found == recorded;
}

bool FolderMove::isOwnCopy (const juce::File& path, const Step& step) const
{
    if (isRecorded (path, step.copy, targetPlace))
        return true;

    // Its inode number alone proves nothing where the driver renumbers: the bytes must be the ones
    // written, and still the source's (another file of that name, size and date holds others).
    juce::uint32 checksum = 0;
    const auto isPlainFile = [] (const juce::File& file)
    { return platform::isRegularFile (file) && ! file.isSymbolicLink(); };

    return step.written.has_value() && isRecordedButInode (path, step.copy, targetPlace) && isPlainFile (path) && isPlainFile (step.from)
           && ! platform::leadToSameFile (step.from, path) && haveSameContent (step.from, path, &checksum) && checksum == *step.written;
}

bool FolderMove::isCopyAsWritten (const juce::File& path, const Step& step) const
{
    return isWrittenCopy (path, { step.copy, step.written }, step);
}

bool FolderMove::isWrittenCopy (const juce::File& path, const WrittenCopy& copy, const Step& step) const
{
    if (isRecorded (path, copy.identity, targetPlace))
        return true;

    // Never the source itself, reached through another mount.
    return copy.written.has_value() && isRecordedButInode (path, copy.identity, targetPlace) && platform::isRegularFile (path) && ! path.isSymbolicLink()
           && ! platform::leadToSameFile (step.from, path) && checksumOfFile (path) == copy.written;
}

std::optional<bool> FolderMove::isRenamedEntry (const Step& step) const
{
    // Where the file system keeps its numbers, the entry's own proves it either way.
    if (step.original.isKnown() && platform::keepsInodeNumbers (step.to))
        return identityOf (step.to, targetPlace).inode == step.original.inode;

    // Where the driver renumbers: the run went on past the rename, or a file is of the size and
    // date it had (a rename keeps both). A folder's size and date change with what it holds.
    if (step.taken || (step.to.existsAsFile() && ! step.to.isSymbolicLink() && isRecordedButInode (step.to, step.original, targetPlace)))
        return true;

    return std::nullopt;
}

bool FolderMove::isEarlierCopy (const juce::File& path, const Step& step) const
{
    // A driver that numbers its entries anew at each mount gives it another inode than recorded.
    return std::any_of (step.earlierCopies.begin(), step.earlierCopies.end(), [&] (const WrittenCopy& copy)
                        { return isWrittenCopy (path, copy, step); });
}

bool FolderMove::isOwnMark (const juce::File& mark, bool whole) const
{
    struct stat info
    {
    };

    if (moveId.isEmpty() || mark == juce::File() || ::lstat (mark.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
        || info.st_size > moveId.length())
        return false;

    const auto text = mark.loadFileAsString();
    return whole ? text == moveId : moveId.startsWith (text);
}

bool FolderMove::writeMark (const juce::File& mark) const
{
    const int handle = ::open (mark.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);

    if (handle < 0)
        return false;

    const auto* data = moveId.toRawUTF8();
    const auto size = std::strlen (data);
    const bool done = ::write (handle, data, size) == (ssize_t) size && ::fsync (handle) == 0;
    ::close (handle);

    // Its name on the disk as well: a mark the journal promises must outlive a power loss.
    if (done && syncFolder (mark.getParentDirectory().getFullPathName().toStdString()))
        return true;

    ::unlink (mark.getFullPathName().toRawUTF8());
    return false;
}

void FolderMove::markAgain()
{
    // A folder proven by its content alone is proven by nothing once the put-back took that
    // content back: a run that ends before the marks go would leave the next start unable to
    // tell it from another. Its mark, written again before anything changes, proves it then.
    for (auto* place : { &sourcePlace, &targetPlace })
    {
        if (! place->provenByContent)
            continue;

        if (place == &targetPlace && ! ownFolder.isDirectory())
            ::mkdir (ownFolder.getFullPathName().toRawUTF8(), 0755);

        place->hasMark = writeMark (place->mark);
        place->provenByContent = false;

        if (! place->hasMark)
            Logging::logMessage ("Could not write again the mark " + place->mark.getFullPathName() + " of the library move from " + source.getFullPathName()
                                     + " to " + target.getFullPathName(),
                                 LogLevel::warning);
    }
}

bool FolderMove::writeMarks()
{
    // A mark that cannot be written (a full or read-only drive, the commonest reason to move a
    // library off it) stops nothing: that folder is known by its device and inode instead.

    targetPlace.hasMark = makeOwnFolder() && writeMark (targetPlace.mark);
    sourcePlace.hasMark = writeMark (sourcePlace.mark);
    sourcePlace.folderAt = folderAt (source);
    targetPlace.folderAt = folderAt (target);

    juce::DynamicObject::Ptr line (markLine ("marked").getDynamicObject());
    line->setProperty ("sourceMark", sourcePlace.hasMark);
    line->setProperty ("targetMark", targetPlace.hasMark);
    line->setProperty ("sourceFolder", sourcePlace.folderAt);
    line->setProperty ("targetFolder", targetPlace.folderAt);

    if (writeJournalLine (juce::var (line.get()), true))
    {
        marked = true;
        changing ("step");
        return onTheirDrives();
    }

    // No mark of a move that never began stays.
    for (auto* place : { &sourcePlace, &targetPlace })
    {
        if (place->hasMark)
            ::unlink (place->mark.getFullPathName().toRawUTF8());

        place->hasMark = false;
    }

    return false;
}

juce::String FolderMove::folderAt (const juce::File& path)
{
    struct stat info
    {
    };

    if (path == juce::File() || ::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
}

bool FolderMove::isRecordedFolder (const juce::File& folder, const Place& place, const juce::File& otherFolder, const Place& other) const
{
    const auto now = folderAt (folder);

    if (place.folderAt.isEmpty() || now.isEmpty())
        return false;

    if (now == place.folderAt)
        return true;

    // The same folder on a drive whose device number changed (plugged in again): the other
    // folder's mark proves the drive where both lie on it.
    const auto inode = [] (const juce::String& at)
    { return at.fromFirstOccurrenceOf (":", false, false); };

    return inode (now) == inode (place.folderAt) && isOwnMark (other.mark, true)
           && now.upToFirstOccurrenceOf (":", false, false) == folderAt (otherFolder).upToFirstOccurrenceOf (":", false, false);
}

bool FolderMove::onTheirDrives()
{
    if (missingDrive != juce::File())
        return false;

    for (auto [folder, place] : { std::pair (source, sourcePlace), std::pair (target, targetPlace) })
    {
        // The same device number can come back with another drive (one plugged in where this one
        // was): the mark tells them apart.
        if ((place.device != 0 && platform::getVolumeId (folder) != place.device) || (marked && place.hasMark && ! isOwnMark (place.mark, true)))
        {
            missingDrive = place.mountPoint != juce::File() ? place.mountPoint : folder;
            unaccounted = true;
            return false;
        }
    }

    return true;
}

bool FolderMove::isRenumberedFolder (const juce::File& folder, const Place& place, bool volumeProven, const juce::File& otherFolder, const Place& other) const
{
    if (platform::keepsInodeNumbers (folder))
        return false;

    // The drive: its UUID, or the other folder's mark on the same file system.
    if (! volumeProven && ! (isOwnMark (other.mark, true) && platform::getVolumeId (folder) == platform::getVolumeId (otherFolder)))
        return false;

    // The content. The old folder takes back only what stands at the new one's end of a step and
    // is missing at its own: nothing may stand at both.
    if (&place == &sourcePlace)
        return std::none_of (steps.begin(), steps.end(), [] (const Step& step)
                             { return step.kind == Step::renamed && isThere (step.from) && isThere (step.to); });

    // The new folder must hold something the move put there, as it was recorded: a copy whose
    // bytes give its checksum, an entry renamed there, or what was set aside there. (A copy of
    // the drive made before the move holds none of them.)
    return std::any_of (steps.begin(), steps.end(), [this] (const Step& step)
                        {
        switch (step.kind)
        {
            case Step::copied:
                return isThere (step.to) && isOwnCopy (step.to, step);
            case Step::renamed:
                return isThere (step.to) && ! isThere (step.from);
            case Step::setAside:
                return isThere (step.from);
            case Step::madeFolder:
            case Step::relinked:
                break;
        }

        return false; });
}

bool FolderMove::unmark()
{
    // The journal says that the marks go before they do: a start that finds them gone then
    // knows why, and does not wait for another drive.
    if (marked)
    {
        changing ("unmark");

        // What the put-back leaves in the new folder goes first: a start that ends the put-back
        // after a run ended here tells it, as this run would have.
        bool written = journalHandle >= 0;

        for (const auto& entry : stuckToTell)
        {
            juce::DynamicObject::Ptr line (markLine ("stuck").getDynamicObject());
            line->setProperty ("to", entry.getFullPathName());
            written = written && writeJournalLine (juce::var (line.get()), false);
        }

        if (! written || ! writeJournalLine (markLine ("unmarking"), true))
        {
            retryLater ("Could not write the journal " + journal.getFullPathName(), errno);
            return false;
        }

        marked = false;
        unmarking = true;
    }

    // Also marks never journalled as written: a run that ended while writing them. A copy of the
    // drive mounted in its place holds the mark too: the drives are checked before each removal.
    for (const auto& mark : { sourcePlace.mark, targetPlace.mark })
    {
        if (isOwnMark (mark, false))
        {
            changing ("remove");

            if (! onTheirDrives())
                continue;

            if (mark != sourcePlace.mark)
            {
                removeOwn (mark, false);
                continue;
            }

            // The old folder's mark on a drive that turned read-only stays, as the sources there
            // do: it proves nothing once the journal is gone, and waiting for it would keep the
            // journal, and every later move, for good.
            if (juce::File link; ! isThere (mark) || removeInside (mark, link))
                continue;

            if (const int error = errno; isDriveFailure (error))
            {
                retryLater ("Could not remove " + mark.getFullPathName(), error);
            }
            else
            {
                keptMark = mark;
                keptMarkWhy = "removing failed (" + juce::String (std::strerror (error)) + ")";
                Logging::logMessage ("Left " + mark.getFullPathName() + " in place: " + keptMarkWhy, LogLevel::warning);
            }
        }
    }

    if (onTheirDrives() && ::rmdir (ownFolder.getFullPathName().toRawUTF8()) != 0 && (errno == EROFS || errno == EIO))
        retryLater ("Could not remove " + ownFolder.getFullPathName(), errno);

    // A mark on a drive that went meanwhile is not there to remove, and stays: the journal, which
    // says the marks go, stays for the start that finds it.
    onTheirDrives();
    return ! unaccounted;
}

bool FolderMove::findsItsDrives (const juce::var& header, bool wasStored, Interrupted& result)
{
    // A drive's mount point is a folder when the drive is not mounted, and shows nothing of what
    // moved: each folder must be on the file system mounted where its own was as the move began,
    // and that must be the move's own: its UUID, and its mark where the folder is there (another
    // drive of the same label, or a copy of this one, lacks it). A folder whose mark was never
    // written (a full or read-only drive) or is gone (deleted) is the move's where it is the
    // folder recorded as the marks were written. (Journals written before the mount point was
    // recorded name no drive.)
    const bool changesSource = wasStored || std::any_of (steps.begin(), steps.end(), [] (const Step& step)
                                                         { return step.kind == Step::renamed; });

    for (auto [folder, key, volumeKey, place, otherFolder, other] : { std::tuple (source, "sourceDrive", "sourceVolume", &sourcePlace, target, &targetPlace),
                                                                      std::tuple (target, "targetDrive", "targetVolume", &targetPlace, source, &sourcePlace) })
    {
        const auto drive = pathFrom (header, key);

        if (drive != juce::File() && platform::getMountPoint (folder) != drive)
        {
            missingDrive = drive;
            return false;
        }

        // A UUID that cannot be read now proves nothing either way: the folder must then be the one
        // recorded as the marks were written, as its mark may be a copy's (another medium that
        // shows none, holding a copy of the folder).
        const auto volume = header[volumeKey].toString();
        const auto volumeNow = volume.isEmpty() ? juce::String() : platform::getVolumeUuid (folder);
        bool proven = volume.isEmpty() || volume == volumeNow
                      || (volumeNow.isEmpty() && (place->folderAt.isEmpty() || isRecordedFolder (folder, *place, otherFolder, *other)));

        if (proven && marked && folder.isDirectory() && ! (place->hasMark && isOwnMark (place->mark, true)))
        {
            // Without its mark, the old folder is not needed where the put-back changes only the
            // new one (copies whose sources stay, what was set aside there): nothing can be lost.
            const bool needed = place != &sourcePlace || changesSource;
            proven = isRecordedFolder (folder, *place, otherFolder, *other) || (place->folderAt.isEmpty() && ! place->hasMark) || ! needed;

            // Proven by its content only: a mark that had been written is written again before the
            // put-back takes that content away (markAgain).
            if (! proven && ! wasStored && isRenumberedFolder (folder, *place, volume.isNotEmpty() && volume == volumeNow, otherFolder, *other))
                proven = place->provenByContent = true;

            place->provenByContent = place->provenByContent && place->hasMark;
            sourceUnmarked = sourceUnmarked || place == &sourcePlace;
            place->hasMark = false;
        }

        if (! proven)
        {
            result.notice = "The file system mounted at " + platform::getMountPoint (folder).getFullPathName() + " is not the one the library move from "
                            + source.getFullPathName() + " to " + target.getFullPathName() + " began on: the move waits for its own drive; until then the library is in "
                            + (wasStored ? target.getFullPathName() + ", and what is not removed yet of its old folder stays in " + source.getFullPathName()
                                         : source.getFullPathName() + ", and what moved so far is " + (changesSource ? "in " : "also in ")
                                               + target.getFullPathName());
            Logging::logMessage (result.notice, LogLevel::error);
            waitingFor.addIfNotAlreadyThere ("Found another file system than its own mounted at " + platform::getMountPoint (folder).getFullPathName());
            return false;
        }

        if (drive != juce::File())
        {
            place->device = platform::getVolumeId (folder);
            place->mountPoint = drive;
            place->volume = volume;
        }
    }

    return true;
}
} // namespace Sorvan
