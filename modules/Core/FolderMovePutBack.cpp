#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "Logging.h"
#include "Utilities.h"
#include "platform/Drives.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
void logNotPutBack (const juce::File& what, const juce::File& where)
{
    Sorvan::Logging::logMessage ("Could not put back " + what.getFullPathName() + " to " + where.getFullPathName(), Sorvan::LogLevel::error);
}

/** Inside base, also once the links on the way are resolved. */
bool isBelow (const juce::File& path, const juce::File& base)
{
    if (! path.isAChildOf (base))
        return false;

    const auto resolvedBase = Sorvan::platform::resolveLinks (base);
    const auto resolvedParent = Sorvan::platform::resolveLinks (path.getParentDirectory());
    return resolvedParent == resolvedBase || resolvedParent.isAChildOf (resolvedBase);
}
/** Held until the journal is gone: the lock of a move under way, or of a put-back. */
struct JournalHandle
{
    ~JournalHandle()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int fd = -1;
};

/** Opens and locks a journal left behind (the handle stays -1 where it cannot be opened); false
    where there is none, or its move (or another put-back) holds it, or removed it meanwhile. */
bool lockLeftJournal (const juce::File& journalFile, JournalHandle& handle)
{
    struct stat info
    {
    };

    if (journalFile == juce::File() || ::lstat (journalFile.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    handle.fd = ::open (journalFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);

    if (handle.fd < 0 && errno == ENOENT)
        return false;

    if (handle.fd >= 0 && ::flock (handle.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;

    // Its move (or another put-back) may have removed the journal between the open and the lock:
    // once its move is stored, library may be the folder it named before, and putting that move
    // back would hand its content to the old folder's removal. Only a journal still under its
    // name is left unfinished.
    struct stat named
    {
    };

    return handle.fd < 0
           || (::fstat (handle.fd, &info) == 0 && ::lstat (journalFile.getFullPathName().toRawUTF8(), &named) == 0 && named.st_dev == info.st_dev
               && named.st_ino == info.st_ino);
}

/** The name beside to that a set-aside file of its name gets: "Bass (before the library move).mvs",
    numbered from 2. Where that would pass the longest name the folder's file system takes, the
    name before the extension is shortened, a whole character at a time. */
juce::File besideName (const juce::File& to, int n)
{
    // Names are bytes to the kernel: 255 of them on every file system here, fewer on some.
    struct statvfs info
    {
    };

    const auto longest = ::statvfs (to.getParentDirectory().getFullPathName().toRawUTF8(), &info) == 0 && info.f_namemax > 0
                             ? juce::jmin ((size_t) info.f_namemax, (size_t) NAME_MAX)
                             : (size_t) NAME_MAX;
    const auto suffix = " (before the library move" + (n > 1 ? " " + juce::String (n) : juce::String()) + ")";
    auto name = to.getFileNameWithoutExtension();
    auto extension = to.getFileExtension();

    // An extension that leaves no room is shortened with the rest of the name.
    if (suffix.getNumBytesAsUTF8() + extension.getNumBytesAsUTF8() >= longest)
    {
        name = to.getFileName();
        extension = {};
    }

    while (name.isNotEmpty() && name.getNumBytesAsUTF8() + suffix.getNumBytesAsUTF8() + extension.getNumBytesAsUTF8() > longest)
        name = name.dropLastCharacters (1);

    return to.getSiblingFile (name + suffix + extension);
}

/** A journal that is damaged or for another folder is renamed aside, unused. */
Sorvan::FolderMove::Interrupted setAsideUnused (const juce::File& journalFile, Sorvan::FolderMove::Interrupted result)
{
    result.outcome = Sorvan::FolderMove::Interrupted::notThisLibrary;
    const auto unused = journalFile.getSiblingFile (journalFile.getFileName() + ".unused");
    ::unlink (unused.getFullPathName().toRawUTF8());
    Sorvan::folder_move::renameEntry (journalFile, unused);
    return result;
}
} // namespace

namespace Sorvan
{
using namespace folder_move;

void FolderMove::notPutBack (const juce::File& what, const juce::File& where, juce::Array<juce::File>* stuck)
{
    // A change that fails for a reason that can pass (a drive that came back read-only) is tried
    // again at the next start; only what can never go back is left where it is.
    if (const int error = errno; canPass (error, true))
    {
        retryLater ("Could not put back " + what.getFullPathName() + " to " + where.getFullPathName(), error);
        return;
    }

    logNotPutBack (what, where);

    if (stuck != nullptr)
        stuck->add (what);
}

void FolderMove::undo (Step& step, juce::Array<juce::File>& stuck)
{
    switch (step.kind)
    {
        case Step::renamed:
        {
            // Gone from the target and home: lost, or on a drive that is not there. Gone from the
            // target only: never taken, or taken back already.
            if (! isThere (step.to))
            {
                if (! isThere (step.from))
                    lost (step);

                break;
            }

            if (! isThere (step.from))
            {
                if (! renameEntry (step.to, step.from))
                    notPutBack (step.to, step.from, &stuck);

                break;
            }

            // Its old name holds something again (the user saved there since). What stands at the
            // new name goes back into it where it is the entry renamed and both are folders;
            // something else there was never moved (or is the target's own, set aside and
            // returned). Never over what stands in the old place: an entry that cannot be told
            // either way stays, and is named.
            const auto renamedEntry = isRenamedEntry (step);

            if (renamedEntry == false)
                break;

            if (renamedEntry == true && isRealFolder (step.to) && isRealFolder (step.from))
            {
                mergeBack (step.to, step.from, stuck);
                break;
            }

            logNotPutBack (step.to, step.from);
            stuck.add (step.to);
            break;
        }

        case Step::copied:
            if (step.via != juce::File())
                removeOwn (step.via, true); // a copy under way

            // Its source went from the old folder before the move ended (renamed or deleted there):
            // only the copy is left to go, where it is still the one the move made. One that cannot
            // be told for it stays, and is named.
            if (step.withdrawn)
            {
                if (isThere (step.to) && (isCopyAsWritten (step.to, step) || isEarlierCopy (step.to, step)))
                {
                    removeOwn (step.to, true);
                }
                else if (isThere (step.to))
                {
                    Logging::logMessage ("Left " + step.to.getFullPathName() + " in place: not known as the copy the library move made", LogLevel::warning);
                    stuck.add (step.to);
                }

                break;
            }

            // Its copy never arrived, or went: nothing of it is at the target to take back, wherever
            // the user took its source meanwhile. Only a drive that cannot tell leaves it for later.
            if (! isThere (step.to))
            {
                if (! isThere (step.from) && ! (isGone (step.to) && onTheirDrives()))
                    lost (step);

                break;
            }

            // Only the move's own copy goes, known by what it was when it was made, and only while
            // its original is still in the source: anything else at its place holds content that
            // is nowhere else, or is not the move's. Without the old folder's mark, that folder
            // may be another (a backup restored in its place, perhaps under the old inode
            // number): its file must be the one copied, or hold the copy's bytes.
            // (A copy made again whose run ended before it took its place left the earlier one.)
            if (! isThere (step.from) || ! (isCopyAsWritten (step.to, step) || isEarlierCopy (step.to, step))
                || (sourceUnmarked && ! isRecorded (step.from, step.original, sourcePlace)
                    && (step.from.isSymbolicLink() || step.to.isSymbolicLink() || ! haveSameContent (step.from, step.to))))
            {
                Logging::logMessage ("Left " + step.to.getFullPathName() + " in place: not known as the copy of " + step.from.getFullPathName()
                                         + " that the library move made",
                                     LogLevel::warning);

                // A copy made again whose run ended before it took its place left the earlier one:
                // one not known as either is told, not left in the new folder unseen.
                if (! isThere (step.from) || sourceUnmarked || ! step.earlierCopies.empty())
                    stuck.add (step.to);
            }
            else
            {
                removeOwn (step.to, true);
            }
            break;

        case Step::madeFolder:
            // Only when empty: what could not go back stays in it.
            if (::rmdir (step.to.getFullPathName().toRawUTF8()) != 0 && (errno == EROFS || errno == EIO))
                retryLater ("Could not remove " + step.to.getFullPathName(), errno);
            break;

        case Step::setAside:
            returnSetAside (step);
            break;

        case Step::relinked:
            removeIfLink (step.via);

            if (step.to.isSymbolicLink() && step.to.getNativeLinkedTarget() != step.oldText
                && ! replaceLink (step.to, step.oldText, step.via != juce::File() ? step.via : temporaryLinkName (step.to)))
            {
                if (const int error = errno; canPass (error, true))
                    retryLater ("Could not restore the link " + step.to.getFullPathName() + " to " + step.oldText, error);
                else
                    Logging::logMessage ("Could not restore the link " + step.to.getFullPathName() + " to " + step.oldText, LogLevel::error);
            }
            break;
    }
}

bool FolderMove::mergeBack (const juce::File& moved, const juce::File& home, juce::Array<juce::File>& stuck)
{
    // Nothing here was the target's: the move renamed the folder to a free name.
    bool emptied = true;

    for (const auto& entry : listEntries (moved))
    {
        const auto there = home.getChildFile (entry.getFileName());

        if (! isThere (there))
        {
            if (! renameEntry (entry, there))
            {
                notPutBack (entry, there, &stuck);
                emptied = false;
            }
        }
        else if (isRealFolder (entry) && isRealFolder (there))
        {
            emptied = mergeBack (entry, there, stuck) && emptied;
        }
        else
        {
            logNotPutBack (entry, there);
            stuck.add (entry);
            emptied = false;
        }
    }

    if (! emptied)
        return false;

    if (::rmdir (moved.getFullPathName().toRawUTF8()) == 0)
        return true;

    if (canPass (errno, true))
        retryLater ("Could not remove " + moved.getFullPathName(), errno);

    return false;
}

void FolderMove::returnSetAside (Step& step)
{
    // Put beside its name by an earlier put-back whose run ended: it has its name back once that is
    // free, and is told where it is until then.
    if (! isThere (step.from))
    {
        if (step.via != juce::File() && isThere (step.via))
        {
            if (isThere (step.to) || ! renameEntry (step.via, step.to))
                putBeside.add ({ step.to, step.via });
        }
        else if (! isThere (step.to))
        {
            lost (step);
        }

        return;
    }

    if (! isThere (step.to))
    {
        if (! renameEntry (step.from, step.to))
            notPutBack (step.from, step.to, nullptr);

        return;
    }

    // Its name is held (by a copy of the library's that could not go, or by what the user saved
    // there since): it goes beside it under a name the user sees, never stays hidden in the move's
    // own folder.
    if (step.via == juce::File() || isThere (step.via))
    {
        step.via = besideName (step.to, 1);

        for (int n = 2; isThere (step.via); ++n)
            step.via = besideName (step.to, n);
    }

    // A journal that cannot take the line (a disk that fails its sync) leaves the name to this
    // run's telling only; a drive that went leaves the file where it is.
    if (! recordBeside (step) && ! onTheirDrives())
        return;

    if (renameEntry (step.from, step.via))
    {
        putBeside.add ({ step.to, step.via });
        return;
    }

    // Where no name beside it can be had, it stays in the move's own folder, and is told there.
    const int error = errno;
    notPutBack (step.from, step.via, nullptr);

    if (! canPass (error, true))
        putBeside.add ({ step.to, step.from });
}

juce::Array<juce::File> FolderMove::putBack()
{
    juce::Array<juce::File> stuck;

    // Off its drive, a folder shows nothing of what moved: every step would look never taken.
    if (! onTheirDrives())
    {
        Logging::logMessage ("The library move from " + source.getFullPathName() + " to " + target.getFullPathName()
                                 + " is put back once the drive mounted at " + missingDrive.getFullPathName() + " is there again",
                             LogLevel::error);
        return stuck;
    }

    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        undo (*step, stuck);

    tellPutBeside();
    stuckToTell = stuck;

    if (! unaccounted && unmark())
        steps.clear();

    return stuck;
}

void FolderMove::tellPutBeside()
{
    if (putBeside.isEmpty())
        return;

    juce::StringArray names;

    for (int i = 0; i < juce::jmin (putBeside.size(), 5); ++i)
    {
        const auto& [name, place] = putBeside.getReference (i);
        names.add (name.getRelativePathFrom (target)
                   + (place.getParentDirectory() == name.getParentDirectory() ? " is beside it as " + place.getFileName()
                                                                              : " is in " + place.getFullPathName()));
    }

    if (putBeside.size() > names.size())
        names.add ("and " + juce::String (putBeside.size() - names.size()) + " more");

    const bool one = putBeside.size() == 1;
    putBackText = juce::String (putBeside.size()) + (one ? " file of " : " files of ") + target.getFullPathName() + " that the library move had set aside "
                  + (one ? "could not have its name back, which is taken: " : "could not have their names back, which are taken: ") + names.joinIntoString (", ");
    Logging::logMessage (putBackText, LogLevel::warning);
}

void FolderMove::tellWhatThePutBackLeft (Interrupted& result)
{
    for (const auto& entry : stuckToTell)
        if (isBelow (entry, target) && isThere (entry))
            result.stuck.addIfNotAlreadyThere (entry);

    // A set-aside file is beside its name, or where no name beside it could be had, still in the
    // move's own folder.
    for (auto& step : steps)
    {
        if (step.kind != Step::setAside)
            continue;

        if (isThere (step.from))
            putBeside.add ({ step.to, step.from });
        else if (step.via != juce::File() && isThere (step.via))
            returnSetAside (step);
    }

    tellPutBeside();
    result.notice = getPutBackText();
}

bool FolderMove::liesInside (const Step& step) const
{
    const auto ownEntry = [this] (const juce::File& f)
    { return f.getParentDirectory() == ownFolder && isBelow (f, target); };

    switch (step.kind)
    {
        case Step::renamed:
            return isBelow (step.from, source) && isBelow (step.to, target);

        case Step::copied:
            return isBelow (step.from, source) && isBelow (step.to, target) && (step.via == juce::File() || ownEntry (step.via));

        case Step::madeFolder:
            return step.to == target || isBelow (step.to, target);

        case Step::setAside:
            return ownEntry (step.from) && isBelow (step.to, target);

        case Step::relinked:
            return isBelow (step.to, target)
                   && (step.via == juce::File() || (step.via.getParentDirectory() == step.to.getParentDirectory() && step.via != step.to));
    }

    return false;
}

FolderMove::Interrupted FolderMove::putBackInterrupted (const juce::File& journalFile, const juce::File& library, const ChangeCheck& beforeChange)
{
    Interrupted result;
    JournalHandle handle;

    if (! lockLeftJournal (journalFile, handle))
        return result;

    // A journal far larger than any library's steps is not one.
    struct stat info
    {
    };

    if (handle.fd < 0 || ::fstat (handle.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > ((juce::int64) 1 << 30))
        return setAsideUnused (journalFile, result);

    const auto left = readLeftJournal (handle.fd, (size_t) info.st_size);

    // Ended before its header was whole: no step was taken.
    if (left.lines.isEmpty())
    {
        ::unlink (journalFile.getFullPathName().toRawUTF8());
        return result;
    }

    result.source = pathFrom (left.header, "source");
    result.target = pathFrom (left.header, "target");
    const auto own = pathFrom (left.header, "own");

    if (result.source == juce::File() || result.target == juce::File() || own.getParentDirectory() != result.target
        || ! own.getFileName().startsWith (ownFolderPrefix) || result.source == result.target || result.source.isAChildOf (result.target)
        || result.target.isAChildOf (result.source))
        return setAsideUnused (journalFile, result);

    const bool wasStored = library == result.target;

    if (! wasStored && library != result.source)
        return setAsideUnused (journalFile, result);

    FolderMove move (result.source, result.target, journalFile);
    move.ownFolder = own;
    move.beforeChange = beforeChange;

    // Journals of earlier versions name no file system and leave no mark.
    move.moveId = left.header["id"].toString();

    if (move.moveId.isNotEmpty())
    {
        move.sourcePlace.mark = result.source.getChildFile (own.getFileName());
        move.targetPlace.mark = own.getChildFile (markName);
    }

    move.readSteps (left.lines);
    const bool onTheirDrives = move.findsItsDrives (left.header, wasStored, result);
    move.reopenJournal (left);
    auto settled = move.settleInterrupted (result, wasStored, onTheirDrives);
    settled.waitsFor = settled.outcome == Interrupted::none ? move.getWaitingReason() : juce::String();
    return settled;
}

FolderMove::Interrupted FolderMove::settleInterrupted (Interrupted result, bool wasStored, bool onTheirDrives)
{
    const auto settled = [&] (Interrupted::Outcome outcome)
    {
        // Kept for a start that finds every entry, or that can make the changes that failed: the
        // user is told what it waits for at every start, or the journal that keeps later moves
        // from starting looks left for good.
        if (isUnaccounted())
        {
            if (outcome == Interrupted::putBack && ! waitingFor.isEmpty())
            {
                const auto waiting = describeWait (source, target, getWaitingReason(), source);
                Logging::logMessage (waiting, LogLevel::error);
                result.notice = result.notice.isEmpty() ? waiting : result.notice + "\n" + waiting;
            }

            return result;
        }

        result.outcome = outcome;
        ::unlink (journal.getFullPathName().toRawUTF8());
        return result;
    };

    // A folder on a drive that is not there at this start (not plugged in, or not mounted yet)
    // cannot take its entries back: the journal then waits for a start that finds it, or its
    // steps would be forgotten with the library split or the target's own files set aside. A
    // target whose steps are all copies holds nothing that is not home already.
    const auto onlyCopiesAtTarget = std::none_of (steps.begin(), steps.end(), [] (const Step& step)
                                                  { return step.kind == Step::renamed || step.kind == Step::setAside; });

    // Every step was taken back or finished, and the marks were going: only they, the move's own
    // folder and the old folder's emptied folders are left to remove.
    if (unmarking && onTheirDrives)
    {
        // The run that ended there never said what stays of the old folder: a source the
        // finishing kept, or a file added too late to move. (Not of a drive that went meanwhile.)
        const bool unmarked = unmark();

        if (unmarked && ! wasStored)
            tellWhatThePutBackLeft (result);

        if (unmarked && wasStored && isThere (source))
        {
            juce::Array<juce::File> kept;

            for (const auto& step : steps)
                if (step.kind == Step::copied && ! step.withdrawn && isThere (step.from))
                    kept.add (step.from);

            removeEmptiedSource (kept, "the library move could not remove them: the log says why", {});
            result.notice = getKeptText();
        }

        return settled (wasStored ? Interrupted::wasStored : Interrupted::putBack);
    }

    // A move that was stored is finished: what it left of the old folder, and what it set aside,
    // goes. The target must be there for that, the source only where anything of it is left.
    if (wasStored && onTheirDrives && target.isDirectory())
    {
        complete();
        result.notice = getKeptText();
        return settled (Interrupted::wasStored);
    }

    if (wasStored || ! onTheirDrives || ! source.isDirectory() || ! (target.isDirectory() || onlyCopiesAtTarget))
    {
        Logging::logMessage ("Unfinished library move waits for its folders to be there: " + source.getFullPathName() + " to " + target.getFullPathName(),
                             LogLevel::warning);

        // A stored move's old folder, still there at every start without its drive, is not
        // left for good, nor are the copies of one that was not stored: the user is told what
        // the move waits for.
        if (result.notice.isEmpty() && missingDrive != juce::File())
            result.notice = wasStored ? getWaitingText()
                                      : "The library move from " + source.getFullPathName() + " to " + target.getFullPathName()
                                            + " did not finish, and is put back once the drive mounted at " + missingDrive.getFullPathName()
                                            + " is there again: until then the library is in " + source.getFullPathName();

        return result;
    }

    markAgain();
    result.stuck = putBack();
    result.notice = getPutBackText();
    return settled (Interrupted::putBack);
}
} // namespace Sorvan
