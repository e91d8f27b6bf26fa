#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "Utilities.h"
#include "platform/Drives.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
/** 128 random bits as hex: no other move, and no copy of a drive made before this move, holds
    them. */
juce::String newMoveId()
{
    unsigned char bytes[16] {};
    size_t got = 0;

    while (got < sizeof (bytes))
    {
        const auto n = ::getrandom (bytes + got, sizeof (bytes) - got, 0);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return {};

        got += (size_t) n;
    }

    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

/** Whether a relative link text, read from a folder depth levels below the moved folder,
    passes through a folder above it on its way. */
bool leavesMovedFolder (const juce::String& text, int depth)
{
    for (const auto& part : juce::StringArray::fromTokens (text, "/", {}))
    {
        if (part.isEmpty() || part == ".")
            continue;

        depth += part == ".." ? -1 : 1;

        if (depth < 0)
            return true;
    }

    return false;
}

/** Whether a folder holds entries of both names, spelt exactly so: then they are two entries,
    whatever the file system takes for one name. */
bool listsBoth (const juce::File& folder, const juce::String& a, const juce::String& b)
{
    auto* listing = ::opendir (folder.getFullPathName().toRawUTF8());

    if (listing == nullptr)
        return false;

    bool foundA = false, foundB = false;

    while (auto* item = ::readdir (listing))
    {
        foundA = foundA || std::strcmp (item->d_name, a.toRawUTF8()) == 0;
        foundB = foundB || std::strcmp (item->d_name, b.toRawUTF8()) == 0;
    }

    ::closedir (listing);
    return foundA && foundB;
}

/** The name under which the entry at path stands in its folder: path's own when the folder lists
    it so, else the one name the folder lists that a case-blind drive takes for it. */
juce::File spellingOnDisk (const juce::File& path)
{
    const auto name = path.getFileName();
    juce::File found;

    for (const auto& entry : Sorvan::FolderMove::listEntries (path.getParentDirectory()))
    {
        if (entry.getFileName() == name)
            return path;

        if (found == juce::File() && Sorvan::platform::caseBlindPath (entry.getFileName()) == Sorvan::platform::caseBlindPath (name))
            found = path.getParentDirectory().getChildFile (entry.getFileName());
    }

    return found != juce::File() ? found : path;
}
} // namespace

namespace Sorvan
{
using namespace folder_move;

bool FolderMove::moveAll (const StopCheck& shouldStop)
{
    // A name neither folder holds at its top, in any case: no entry of the library can land in
    // the move's own folder, nor can the move's folder stand on one of the target's.
    juce::StringArray topNames;

    for (const auto& folder : { source, target })
        for (const auto& entry : listEntries (folder))
            topNames.add (entry.getFileName());

    auto ownName = juce::String (ownFolderPrefix);

    for (int i = 2; topNames.contains (ownName, true); ++i)
        ownName = ownFolderPrefix + juce::String ("-") + juce::String (i);

    ownFolder = target.getChildFile (ownName);

    // Where the folders lie as the move begins (a target still to be made lies where its parent
    // does): a drive that goes away meanwhile leaves the same paths leading elsewhere, or nowhere.
    // With a journal, each file system also gets the move's mark where it can be written, which
    // no other drive at that mount point has, not even a copy of this one.
    for (auto [folder, place] : { std::pair (source, &sourcePlace), std::pair (target, &targetPlace) })
        *place = { platform::getVolumeId (folder), platform::getMountPoint (folder), journal != juce::File() ? platform::getVolumeUuid (folder) : juce::String(), {}, false, {} };

    if (journal != juce::File())
    {
        moveId = newMoveId();
        sourcePlace.mark = source.getChildFile (ownFolder.getFileName());
        targetPlace.mark = ownFolder.getChildFile (markName);

        if (moveId.isEmpty() || ! openJournal())
        {
            fail (source, target);
            failureText = "Could not write the journal of the move: " + journal.getFullPathName();
            return false;
        }
    }

    if (! target.isDirectory())
    {
        if (! record ({ Step::madeFolder, {}, target, {}, {} }) || ! target.createDirectory().wasOk())
            return fail (source, target) == Outcome::arrived;

        steps.push_back ({ Step::madeFolder, {}, target, {}, {} });
    }

    if (journal != juce::File() && ! writeMarks())
    {
        fail (source, target);
        failureText = missingDrive != juce::File() ? "The drive mounted at " + missingDrive.getFullPathName() + " went away as the library move from "
                                                         + source.getFullPathName() + " to " + target.getFullPathName() + " began"
                                                   : "Could not write the journal of the move: " + journal.getFullPathName();
        return false;
    }

    // Across file systems no rename can work: none is tried (nor written to the journal).
    struct stat sourceInfo
    {
    }, targetInfo {};
    sameFileSystem = ::stat (source.getFullPathName().toRawUTF8(), &sourceInfo) == 0 && ::stat (target.getFullPathName().toRawUTF8(), &targetInfo) == 0
                     && sourceInfo.st_dev == targetInfo.st_dev;

    auto outcome = moveFolderContents (source, target, {}, shouldStop);

    // What the user saved, renamed or deleted in the source while it was walked.
    if (outcome == Outcome::arrived)
        outcome = moveWhatChanged (shouldStop);

    // What moved is on the disk before the setting can name it and the sources go: the copies,
    // and the renames too (the settings may live on another disk, whose writes keep no order with
    // this one's). A disk that reports it could not write them fails the move.
    if (outcome == Outcome::arrived)
    {
        const int folderHandle = ::open (target.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool written = folderHandle >= 0 && ::syncfs (folderHandle) == 0;

        if (folderHandle >= 0)
            ::close (folderHandle);

        if (! written)
        {
            fail (source, target);
            failureText = "Could not write the moved content to the disk of " + target.getFullPathName();
            outcome = Outcome::failed;
        }
    }

    // Whatever stopped the move, a drive that went away is what it waits for.
    if (! onTheirDrives())
    {
        outcome = Outcome::failed;
        fail (source, target);
        failureText = "The drive mounted at " + missingDrive.getFullPathName() + " went away while the library moved from " + source.getFullPathName()
                      + " to " + target.getFullPathName() + "; what moved is put back once the drive is there again";
    }

    return outcome == Outcome::arrived;
}

FolderMove::Outcome FolderMove::moveFolderContents (const juce::File& folder, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop)
{
    // A folder that cannot be read lists as empty: taken at its word, the move would end as
    // complete with the folder's content left behind in the source.
    if (folder.isDirectory() && ! platform::canListFolder (folder))
        return fail (folder, destination);

    for (const auto& child : listEntries (folder))
    {
        if (relativePath.isEmpty() && child == sourcePlace.mark)
            continue;

        const auto name = child.getFileName();
        const auto outcome = moveEntry (child, destination.getChildFile (name), relativePath.isEmpty() ? name : relativePath + "/" + name, shouldStop);

        if (outcome != Outcome::arrived)
            return outcome;
    }

    return Outcome::arrived;
}

FolderMove::Outcome FolderMove::moveEntry (const juce::File& entry, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop)
{
    const bool taken = isThere (destination);

    // What stands there came from the library itself: setting it aside would lose it.
    if (taken)
    {
        if (const auto earlier = placedAt (destination); earlier != juce::File())
        {
            fail (entry, destination);
            failureText = "Two entries of the library land on one name at " + destination.getFullPathName() + ": " + earlier.getFullPathName() + " and "
                          + entry.getFullPathName();
            return Outcome::failed;
        }
    }

    const bool folderInTheWay = isRealFolder (destination);

    // Checked first: a link to a folder answers as a folder, a dead one as nothing at all.
    if (entry.isSymbolicLink())
    {
        if (folderInTheWay || (taken && ! setAside (destination)))
            return fail (entry, destination);

        const auto bytes = platform::readLinkBytes (entry);

        if (! bytes.has_value())
            return fail (entry, destination);

        // A link's text is bytes, not always UTF-8: one that keeps its text is copied byte for
        // byte, and one whose text cannot be spelled cannot be rewritten either. Made under a
        // name of the move's own, as a file's copy is.
        const auto text = juce::String::fromUTF8 (bytes->data(), (int) bytes->size());
        const auto wanted = linkTextAfterMove (relativePath, text);
        const auto exact = textFromStrictUtf8 (bytes->data(), bytes->size()).has_value();
        const auto via = nextOwnName();
        Step step { Step::copied, entry, destination, via, {} };
        step.original = identityOf (entry, {});

        if (via == juce::File() || ! record (step)
            || ! (wanted == text ? platform::createLinkFromBytes (via, *bytes) : exact && platform::createLink (via, wanted))
            || ! recordCopy (step) || ! renameEntry (via, destination))
        {
            removeIfLink (via);
            return fail (entry, destination);
        }

        steps.push_back (step);
        placed (destination, entry);
        return arrived (1, shouldStop);
    }

    if (entry.isDirectory())
    {
        if (! taken)
        {
            const auto renamed = renameRecorded (entry, destination);

            if (renamed == Renamed::unrecorded)
                return fail (entry, destination);

            if (renamed == Renamed::yes)
            {
                if (! relinkRenamedFolder (destination, relativePath))
                    return fail (entry, destination);

                return arrived (countFiles (destination), shouldStop);
            }

            // Another file system: the folder is made and filled entry by entry.
            const Step made { Step::madeFolder, {}, destination, {}, {} };

            if (! record (made) || ! destination.createDirectory().wasOk())
                return fail (entry, destination);

            steps.push_back (made);
        }
        else if (! folderInTheWay)
        {
            return fail (entry, destination);
        }

        placed (destination, entry);
        return moveFolderContents (entry, destination, relativePath, shouldStop);
    }

    if (! entry.existsAsFile() || folderInTheWay || (taken && ! setAside (destination)))
        return fail (entry, destination);

    const auto renamed = renameRecorded (entry, destination);

    if (renamed == Renamed::unrecorded)
        return fail (entry, destination);

    if (renamed == Renamed::yes)
        return arrived (1, shouldStop);

    // Another file system: the copy is made under a name of the move's own and renamed into
    // place whole, so that a run that ends mid-copy never leaves a part of a file under its name.
    const auto via = nextOwnName();
    Step copied { Step::copied, entry, destination, via, {} };
    copied.original = identityOf (entry, {});

    if (via == juce::File() || ! record (copied) || ! copyRecorded (copied) || ! renameEntry (via, destination))
    {
        if (via != juce::File())
            via.deleteFile();

        return fail (entry, destination);
    }

    steps.push_back (copied);
    placed (destination, entry);
    return arrived (1, shouldStop);
}

FolderMove::Outcome FolderMove::arrived (juce::int64 files, const StopCheck& shouldStop)
{
    filesArrived += files;
    return shouldStop != nullptr && shouldStop (filesArrived) ? Outcome::stopped : Outcome::arrived;
}

FolderMove::Outcome FolderMove::fail (const juce::File& entry, const juce::File& destination)
{
    failedEntry = entry;
    failedTarget = destination;
    failureText = "Failed to copy " + entry.getFullPathName() + " to " + destination.getFullPathName();
    return Outcome::failed;
}

void FolderMove::placed (const juce::File& destination, const juce::File& entry)
{
    const auto path = destination.getFullPathName();
    placedPaths[Sorvan::platform::caseBlindPath (path)].emplace_back (path, entry);
}

juce::File FolderMove::placedAt (const juce::File& destination) const
{
    const auto path = destination.getFullPathName();
    const auto found = placedPaths.find (Sorvan::platform::caseBlindPath (path));

    if (found == placedPaths.end())
        return {};

    for (const auto& [placedPath, entry] : found->second)
    {
        if (placedPath == path)
            return entry;

        // Spelt differently: two entries only where the first folder on the way that they name
        // differently holds both names. Inode numbers cannot tell (through FUSE each spelling of
        // one entry gets its own); without the proof, it is taken for the same entry.
        const auto a = juce::StringArray::fromTokens (juce::File (placedPath).getRelativePathFrom (target), "/", {});
        const auto b = juce::StringArray::fromTokens (destination.getRelativePathFrom (target), "/", {});
        auto folder = target;
        bool distinct = false;

        for (int i = 0; i < juce::jmin (a.size(), b.size()); ++i)
        {
            if (a[i] != b[i])
            {
                distinct = listsBoth (folder, a[i], b[i]);
                break;
            }

            folder = folder.getChildFile (a[i]);
        }

        if (! distinct)
            return entry;
    }

    return {};
}

FolderMove::Renamed FolderMove::renameRecorded (const juce::File& entry, const juce::File& destination)
{
    if (! sameFileSystem)
        return Renamed::no;

    // What the entry is, in the journal: a start that finds its old name taken again knows it in
    // its new place by that.
    Step renamed { Step::renamed, entry, destination, {}, {} };
    renamed.original = identityOf (entry, {});

    if (! record (renamed))
        return Renamed::unrecorded;

    if (! renameEntry (entry, destination))
        return Renamed::no;

    steps.push_back (renamed);
    placed (destination, entry);
    return Renamed::yes;
}

bool FolderMove::makeOwnFolder()
{
    if (! ownFolderMade)
    {
        const Step made { Step::madeFolder, {}, ownFolder, {}, {} };

        if (! record (made) || ! ownFolder.createDirectory().wasOk())
            return false;

        steps.push_back (made);
        ownFolderMade = true;
    }

    return true;
}

juce::File FolderMove::nextOwnName()
{
    return makeOwnFolder() ? ownFolder.getChildFile (juce::String (++ownNames)) : juce::File();
}

bool FolderMove::copyRecorded (Step& step)
{
    juce::uint32 written = 0;

    if (! copyFileKeepingData (step.from, step.via, &written))
        return false;

    return recordCopy (step, written);
}

bool FolderMove::setAside (const juce::File& destination)
{
    // It returns under its own name: on a drive that does not tell case apart the library's
    // spelling finds it too, and would rename it on its way back.
    const auto standing = spellingOnDisk (destination);
    const auto aside = nextOwnName();
    const Step step { Step::setAside, aside, standing, {}, {} };

    if (aside == juce::File() || ! record (step) || ! renameEntry (standing, aside))
        return false;

    steps.push_back (step);
    return true;
}

juce::String FolderMove::linkTextAfterMove (const juce::String& relativePath, const juce::String& text) const
{
    const auto parentPath = relativePath.containsChar ('/') ? relativePath.upToLastOccurrenceOf ("/", false, false) : juce::String();
    const auto linkFolder = parentPath.isEmpty() ? resolvedSource : resolvedSource.getChildFile (parentPath);

    // A relative link that stays inside the moved folder moves with it and still works.
    if (! juce::File::isAbsolutePath (text) && ! leavesMovedFolder (text, juce::StringArray::fromTokens (parentPath, "/", {}).size()))
        return text;

    const auto leadsTo = juce::File::isAbsolutePath (text) ? juce::File (text) : linkFolder.getChildFile (text);

    for (const auto& base : { source, resolvedSource })
        if (leadsTo == base || leadsTo.isAChildOf (base))
            return target.getChildFile (leadsTo.getRelativePathFrom (base)).getFullPathName();

    return juce::File::isAbsolutePath (text) ? text : leadsTo.getFullPathName();
}

bool FolderMove::relinkRenamedFolder (const juce::File& movedFolder, const juce::String& relativePath)
{
    for (const auto& entry : listEntries (movedFolder))
    {
        const auto entryPath = relativePath + "/" + entry.getFileName();

        if (isRealFolder (entry))
        {
            if (! relinkRenamedFolder (entry, entryPath))
                return false;

            continue;
        }

        if (! entry.isSymbolicLink())
            continue;

        const auto bytes = platform::readLinkBytes (entry);

        if (! bytes.has_value())
            return false;

        const auto text = juce::String::fromUTF8 (bytes->data(), (int) bytes->size());
        const auto wanted = linkTextAfterMove (entryPath, text);

        if (wanted == text)
            continue;

        // Its old text could not be put back as it was.
        if (! textFromStrictUtf8 (bytes->data(), bytes->size()).has_value())
            return false;

        // The temporary name is in the journal: a run that ends between the two halves of the
        // replacement leaves a link there that the put-back (or the finishing) removes.
        const Step step { Step::relinked, {}, entry, temporaryLinkName (entry), text };

        if (! record (step) || ! replaceLink (entry, wanted, step.via))
            return false;

        steps.push_back (step);
    }

    return true;
}

bool FolderMove::replaceLink (const juce::File& path, const juce::String& text, const juce::File& via) const
{
    // Made under the temporary name, then renamed over the old link in one step, so that the path
    // never stands empty. What an ended run left under that name goes first.
    removeIfLink (via);

    if (platform::createLink (via, text))
    {
        changing ("link");

        if (renameEntry (via, path))
            return true;
    }

    const int error = errno;
    removeIfLink (via);
    errno = error;
    return false;
}
} // namespace Sorvan
