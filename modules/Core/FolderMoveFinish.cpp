#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "Utilities.h"
#include "platform/Entries.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan
{
namespace folder_move
{
bool removeEmptiedFolders (const juce::File& folder, juce::Array<juce::File>* staying, juce::Array<juce::File>* unreadable)
{
    // What a folder closed to the user holds is not known: it stays, and is told as a whole.
    if (! platform::canListFolder (folder))
    {
        if (unreadable != nullptr && isThere (folder))
            unreadable->add (folder);

        return false;
    }

    bool empty = true;

    for (const auto& child : Sorvan::FolderMove::listEntries (folder))
    {
        const bool real = isRealFolder (child);

        if (! real && staying != nullptr)
            staying->add (child);

        empty = real && removeEmptiedFolders (child, staying, unreadable) && empty;
    }

    return empty && ::rmdir (folder.getFullPathName().toRawUTF8()) == 0;
}
} // namespace folder_move

using namespace folder_move;

bool FolderMove::complete()
{
    // The sources go only while their copies are known to be at the target.
    if (! onTheirDrives())
        return waitForItsDrives();

    // Only what the steps name: what the move set aside, halves of link replacements, copies
    // under way, and the sources of copies that are in place, each as it was when copied; then
    // the folders of the source that this leaves empty. Anything else stays (and keeps its
    // folder). The drives are checked again before each removal: one that went away leaves the
    // same paths leading to another file system.
    const auto remove = [this] (const juce::File& entry)
    {
        if (! isThere (entry))
            return;

        changing ("remove");

        if (onTheirDrives())
            removeOwn (entry, false);
    };

    // A source that cannot be removed (a read-only drive) stays, and so does the move's outcome:
    // its copy is where the setting says. Told once, with the first reason.
    juce::Array<juce::File> kept, unreadable;
    juce::String why;

    for (auto& step : steps)
    {
        changing ("finish");

        if (step.kind == Step::setAside)
            remove (step.from);

        // A copy made again, whose renaming into place a kill cut short, takes its place: it is
        // the one the journal recorded, and on the disk before its source goes.
        bool inPlace = true;

        if (step.kind == Step::copied && ! step.withdrawn && step.via != juce::File() && isOwnCopy (step.via, step) && onTheirDrives())
            inPlace = renameEntry (step.via, step.to) && syncFolder (step.to.getParentDirectory().getFullPathName().toStdString());

        if (step.kind == Step::copied && step.via != juce::File())
            remove (step.via);

        // A source that is gone, or not as copied, or a copy not in place, is one file's only
        // while the drives show it: a drive that went shows every later one so. (A withdrawn
        // copy's source went before the move ended: what stands there now is new.)
        if (step.kind == Step::copied && ! step.withdrawn && ! unaccounted)
        {
            if (! isThere (step.from))
            {
                // Removed by an earlier run, where the drives show it so; one the user closed a
                // folder above (it cannot be seen, but is not gone) stays.
                if (seenOnItsDrives (step) && ! isGone (step.from))
                    unreadable.add (step.from);
            }
            else if (inPlace && isOwnCopy (step.to, step) && copiedAsItIs (step))
            {
                changing ("remove");
                juce::File link;

                // One reached through a link put on the way (its folder moved elsewhere) is not
                // the old folder's: it stays, told by that link.
                if (onTheirDrives() && ! removeInside (step.from, link))
                {
                    if (link != juce::File())
                    {
                        kept.add (step.from);
                    }
                    else if (const int error = errno; isDriveFailure (error))
                    {
                        retryLater ("Could not remove " + step.from.getFullPathName(), error);
                    }
                    else
                    {
                        why = why.isEmpty() ? "removing failed (" + juce::String (std::strerror (error)) + ")" : why;
                        kept.add (step.from);
                    }
                }
            }
            else if (seenOnItsDrives (step))
            {
                Logging::logMessage ("Left " + step.from.getFullPathName() + " in place: it is not the file the library move copied to "
                                         + step.to.getFullPathName() + ", or that copy is not in place",
                                     LogLevel::warning);
                why = why.isEmpty() ? juce::String ("changed after the copy was made, or the copy is not in place") : why;
                kept.add (step.from);
            }
        }

        if (step.kind == Step::relinked)
            removeIfLink (step.via);

        if (unaccounted)
            return waitForItsDrives();
    }

    // Everything the steps showed was shown by the move's own drives only while they are still
    // there: once the journal says the marks go, no start takes up what is left of the source.
    if (! onTheirDrives())
        return waitForItsDrives();

    if (! unmark())
    {
        tellKept (kept, why, {}, unreadable);
        return waitForItsDrives();
    }

    steps.clear();

    // What else keeps a folder of the source was added to it too late to move: told as well.
    if (isThere (source))
    {
        changing ("remove");

        if (! onTheirDrives())
        {
            tellKept (kept, why, {}, unreadable);
            return waitForItsDrives();
        }

        removeEmptiedSource (kept, why, unreadable);
        return ! isThere (source);
    }

    tellKept (kept, why, {}, unreadable);
    return true;
}

bool FolderMove::removeInside (const juce::File& entry, juce::File& link) const
{
    switch (platform::removeBelow (entry.isAChildOf (source) ? source : target, entry, &link))
    {
        case platform::RemovalResult::removed:
            return true;

        case platform::RemovalResult::linkOnTheWay:
            Logging::logMessage ("Left " + entry.getFullPathName() + " in place: " + link.getFullPathName()
                                     + " on the way to it is a link, which the library move does not follow",
                                 LogLevel::warning);
            errno = ELOOP;
            return false;

        case platform::RemovalResult::failed:
            break;
    }

    return false;
}

void FolderMove::removeEmptiedSource (const juce::Array<juce::File>& kept, const juce::String& why, juce::Array<juce::File> unreadable)
{
    juce::Array<juce::File> staying, closed;
    removeEmptiedFolders (source, &staying, &closed);

    // A closed folder is told by the files of the move found in it, else by itself.
    for (const auto& folder : closed)
        if (! std::any_of (unreadable.begin(), unreadable.end(), [&folder] (const juce::File& file)
                           { return file.isAChildOf (folder); }))
            unreadable.add (folder);

    tellKept (kept, why, staying, unreadable);
}

bool FolderMove::seenOnItsDrives (const Step& step)
{
    if (! onTheirDrives())
        return false;

    // A drive still mounted may fail all the same: an entry it cannot tell of is not gone.
    for (const auto& path : { step.from, step.to })
    {
        struct stat info
        {
        };

        if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        {
            if (const int error = errno; isDriveFailure (error))
            {
                retryLater ("Could not read " + path.getFullPathName(), error);
                return false;
            }
        }
    }

    return true;
}

bool FolderMove::waitForItsDrives()
{
    // A change that failed on a drive that has gone since says which drive the user must bring.
    if (missingDrive == juce::File())
        onTheirDrives();

    unaccounted = true;

    if (missingDrive != juce::File())
        Logging::logMessage ("What is left of " + source.getFullPathName() + " is removed once the drive mounted at " + missingDrive.getFullPathName()
                                 + " is there again",
                             LogLevel::error);

    // What stays of the old folder after the marks went is told already; the rest of it is the
    // user's to know, or it looks left for good.
    if (keptText.isEmpty())
        keptText = getWaitingText();

    return false;
}

juce::String FolderMove::getWaitingReason() const
{
    if (missingDrive != juce::File())
        return "it waits for its drive, mounted at " + missingDrive.getFullPathName() + " as it began";

    if (! waitingFor.isEmpty())
        return "it waits because it " + lowerFirst (waitingFor[0]);

    for (const auto& folder : { source, target })
        if (! folder.isDirectory())
            return "it waits for the folder " + folder.getFullPathName() + ", which is not there";

    return {};
}

juce::String FolderMove::describeWait (const juce::File& from, const juce::File& to, const juce::String& reason, const juce::File& libraryFolder)
{
    return "The library move from " + from.getFullPathName() + " to " + to.getFullPathName() + " did not finish, and " + reason
           + ". Every start tries again; until then the library is in " + libraryFolder.getFullPathName();
}

juce::String FolderMove::getWaitingText() const
{
    return "The library moved to " + target.getFullPathName() + ", and what is left of " + source.getFullPathName()
           + (missingDrive != juce::File() ? " is removed once the drive mounted at " + missingDrive.getFullPathName() + " is there again"
                                           : " could not be removed yet: the next start tries again");
}

bool FolderMove::copiedAsItIs (Step& step)
{
    // A copy that is its source itself (reached through another mount) is no copy; a link's copy
    // leads where the link led, and is the link itself only as one entry.
    if (step.from.isSymbolicLink() ? platform::isSameEntry (step.from, step.to) : platform::leadToSameFile (step.from, step.to))
        return false;

    for (int attempt = 0;; ++attempt)
    {
        if (isRecorded (step.from, step.original, sourcePlace))
            return true;

        // Through FUSE a file may get a new inode whenever the kernel forgot it: one that differs
        // from its record only there is the file copied where the content says so.
        if (isRecordedButInode (step.from, step.original, sourcePlace) && haveSameContent (step.from, step.to))
            return true;

        // A file saved again after its copy was made (a preset of the same size) is copied again
        // before it goes; anything else that changed, or a file that keeps changing, stays.
        if (attempt == 3 || ! step.original.isKnown() || step.via == juce::File() || step.from.isSymbolicLink()
            || ! platform::isRegularFile (step.from))
            return false;

        changing ("copy again");

        if (! copyAgain (step))
            return false;
    }
}

bool FolderMove::copyAgain (Step& step)
{
    const auto copied = step.original;
    step.original = identityOf (step.from, {});

    if (! copyRecorded (step) || ! renameEntry (step.via, step.to))
    {
        // The copy in place is still of the source as it was (a full drive took no new one): the
        // source as saved since must never be taken for the one copied.
        step.original = copied;
        step.via.deleteFile();
        return false;
    }

    // The new copy's name on the disk before its source goes.
    return syncFolder (step.to.getParentDirectory().getFullPathName().toStdString());
}

juce::File FolderMove::linkOnTheWay (const juce::File& file) const
{
    juce::File reached = source;

    for (const auto& part : juce::StringArray::fromTokens (file.getParentDirectory().getRelativePathFrom (source), "/", {}))
    {
        reached = reached.getChildFile (part);

        if (reached.isSymbolicLink())
            return reached;
    }

    return {};
}

void FolderMove::tellKept (const juce::Array<juce::File>& kept,
                           const juce::String& why,
                           const juce::Array<juce::File>& staying,
                           const juce::Array<juce::File>& unreadable)
{
    // A file reached through a link put where a folder of the library was is not in the old
    // folder: it is told by that link, with where it leads, which stays as it is.
    juce::Array<juce::File> keptHere, links;
    std::set<juce::String> behindLinks;

    for (const auto& file : kept)
    {
        if (const auto link = file.isAChildOf (source) ? linkOnTheWay (file) : juce::File(); link != juce::File())
        {
            if (behindLinks.insert (link.getFullPathName()).second)
                links.add (link);
        }
        else
        {
            keptHere.add (file);
        }
    }

    const auto reason = why.isNotEmpty() ? why : juce::String ("the library move could not remove them: the log says why");
    std::set<juce::String> keptPaths;

    for (const auto& file : keptHere)
        keptPaths.insert (file.getFullPathName());

    juce::Array<juce::File> added;

    for (const auto& file : staying)
    {
        if (keptPaths.count (file.getFullPathName()) > 0 || behindLinks.count (file.getFullPathName()) > 0 || file == sourcePlace.mark)
            continue;

        // A link where the library has a folder now (a start that read no step below it, as it
        // leads outside the old folder, found it so too).
        if (file.isSymbolicLink() && isRealFolder (target.getChildFile (file.getRelativePathFrom (source))))
        {
            behindLinks.insert (file.getFullPathName());
            links.add (file);
            Logging::logMessage ("Left " + file.getFullPathName() + " in place: a link where a folder of the library was", LogLevel::warning);
            continue;
        }

        added.add (file);
        Logging::logMessage ("Left " + file.getFullPathName() + " in place: added while the library moved", LogLevel::warning);
    }

    // How many stay where, why, and the first few by name: a folder may keep thousands.
    const auto line = [this] (const juce::Array<juce::File>& files, const juce::String& lineReason)
    {
        juce::StringArray names;

        for (int i = 0; i < juce::jmin (files.size(), 5); ++i)
            names.add (files[i].getRelativePathFrom (source));

        if (files.size() > names.size())
            names.add ("and " + juce::String (files.size() - names.size()) + " more");

        return "The library moved to " + target.getFullPathName() + ", and " + juce::String (files.size()) + (files.size() == 1 ? " file stays" : " files stay")
               + " in " + source.getFullPathName() + " (" + names.joinIntoString (", ") + "): " + lineReason;
    };

    juce::StringArray lines;

    if (! keptHere.isEmpty())
        lines.add (line (keptHere, reason));

    if (! links.isEmpty())
        lines.add (line (links,
                         links.size() == 1 ? "a link where a folder of the library was, which the library move does not follow: what it leads to stays where it is ("
                                                 + platform::resolveLinks (links[0]).getFullPathName() + ")"
                                           : juce::String ("links where folders of the library were, which the library move does not follow: what they lead to stays where it is")));

    if (! added.isEmpty())
        lines.add (line (added, "added while the library moved"));

    if (! unreadable.isEmpty())
        lines.add (line (unreadable, "they could not be read"));

    // A mark the drive would not let go (read-only) is told where nothing else keeps the old
    // folder: the user would take it for gone.
    if (lines.isEmpty() && keptMark != juce::File())
        lines.add (line ({ keptMark }, keptMarkWhy));

    keptText = lines.joinIntoString ("\n");

    if (keptText.isNotEmpty())
        Logging::logMessage (keptText, LogLevel::warning);
}
} // namespace Sorvan
