#include "FolderMove.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "ReplyReader.h"
#include "Utilities.h"
#include "platform/Drives.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace
{
// The move's own folder at the target's top: no entry of the library can land in it.
const char* const ownFolderPrefix = ".sorvan-move";

// The mark inside the move's own folder; the source's mark is named as that folder.
const char* const markName = "mark";

/** Whether a change that failed for this reason may work at a later start: a drive mounted
    read-only, busy, or failing to read or write. Some drivers report a drive remounted
    read-only after an error as a lack of rights: where a change that fails leaves the library
    split (a put-back), that counts too. */
bool canPass (int error, bool rightsMayPass)
{
    return error == EROFS || error == EBUSY || error == EIO || (rightsMayPass && (error == EACCES || error == EPERM));
}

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

bool isThere (const juce::File& path)
{
    return path.exists() || path.isSymbolicLink();
}

bool isRealFolder (const juce::File& path)
{
    return path.isDirectory() && ! path.isSymbolicLink();
}

// A plain rename: never a copy in disguise, so that every step is known to be one step.
bool renameEntry (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

/** The name under which a link that replaces the one at path is made before it takes path's
    place: a name not in use beside it. */
juce::File temporaryLinkName (const juce::File& path)
{
    return path.getParentDirectory().getNonexistentChildFile ("." + path.getFileName() + ".link", {}, false);
}

void removeIfLink (const juce::File& path)
{
    if (path != juce::File() && path.isSymbolicLink())
        ::unlink (path.getFullPathName().toRawUTF8());
}

/** Removes the folder and the folders below it that hold nothing else, deepest first; true when
    the folder went. */
bool removeEmptiedFolders (const juce::File& folder)
{
    bool empty = true;

    for (const auto& child : Sorvan::FolderMove::listEntries (folder))
        empty = isRealFolder (child) && removeEmptiedFolders (child) && empty;

    return empty && ::rmdir (folder.getFullPathName().toRawUTF8()) == 0;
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

void logNotPutBack (const juce::File& what, const juce::File& where)
{
    Sorvan::Logging::logMessage ("Could not put back " + what.getFullPathName() + " to " + where.getFullPathName(), Sorvan::LogLevel::error);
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

/** Inside base, also once the links on the way are resolved. */
bool isBelow (const juce::File& path, const juce::File& base)
{
    if (! path.isAChildOf (base))
        return false;

    const auto resolvedBase = Sorvan::platform::resolveLinks (base);
    const auto resolvedParent = Sorvan::platform::resolveLinks (path.getParentDirectory());
    return resolvedParent == resolvedBase || resolvedParent.isAChildOf (resolvedBase);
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

const char* const stepNames[] = { "renamed", "copied", "madeFolder", "setAside", "relinked" };

/** A journal line that is not a step: the marks are written, or go. */
juce::var markLine (const char* name)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("step", name);
    return juce::var (line.get());
}

juce::String pathText (const juce::File& file)
{
    return file == juce::File() ? juce::String() : file.getFullPathName();
}

juce::File pathFrom (const juce::var& line, const char* key)
{
    const auto text = line[key].toString();
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

/** One line of a journal as an object; a void var for a line that is not one flat object (the
    depth is checked first: the framework's parser recurses for each level). */
juce::var parseJournalLine (const juce::String& line)
{
    if (! line.startsWithChar ('{'))
        return {};

    int depth = 0;
    bool inText = false, escaped = false;

    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inText)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;

            continue;
        }

        if (c == '"')
            inText = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;

        if (depth > 1)
            return {};
    }

    juce::var parsed;

    if (! Sorvan::parseJson (line, parsed).wasOk() || parsed.getDynamicObject() == nullptr)
        return {};

    return parsed;
}
} // namespace

namespace Sorvan
{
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

    if (! S_ISDIR (info.st_mode))
        return ::unlink (path.toRawUTF8()) == 0;

    for (const auto& child : listEntries (entry))
        removeTree (child);

    return ::rmdir (path.toRawUTF8()) == 0;
}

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

    const Step renamed { Step::renamed, entry, destination, {}, {} };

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

bool FolderMove::recordCopy (Step& step)
{
    // Taken before the copy gets its name, so that no copy stands under a library's name without
    // them; a rename keeps all three. The original's was taken before the copy began, so that one
    // saved during the copy is not the one recorded. (An original on a file system mounted inside
    // the library is copied too, but is never taken for one of the library's own when the move
    // ends.)
    step.copy = identityOf (step.via, targetPlace);

    if (! step.original.isKnown() || ! step.copy.isKnown())
        return false;

    if (journalHandle < 0)
        return journal == juce::File();

    const auto text = [] (const Identity& identity)
    { return juce::String ((juce::int64) identity.inode) + ":" + juce::String (identity.size) + ":" + juce::String (identity.modified); };

    // Like the copy itself, something new: a lost line leaves at worst a copy that stays.
    auto* line = new juce::DynamicObject();
    line->setProperty ("step", "identity");
    line->setProperty ("from", pathText (step.from));
    line->setProperty ("to", pathText (step.to));
    line->setProperty ("original", text (step.original));
    line->setProperty ("copy", text (step.copy));

    if (step.written.has_value())
        line->setProperty ("checksum", juce::String ((juce::int64) *step.written));

    if (! writeJournalLine (juce::var (line), false))
        return false;

    changing ("step");
    return true;
}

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

bool FolderMove::copyRecorded (Step& step)
{
    juce::uint32 written = 0;

    if (! copyFileKeepingData (step.from, step.via, &written))
        return false;

    step.written = written;
    return recordCopy (step);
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

bool FolderMove::writeMarks()
{
    // A mark that cannot be written (a full or read-only drive, the commonest reason to move a
    // library off it) stops nothing: that folder is known by its device and inode instead.
    const auto write = [this] (const juce::File& mark)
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
    };

    targetPlace.hasMark = makeOwnFolder() && write (targetPlace.mark);
    sourcePlace.hasMark = write (sourcePlace.mark);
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

bool FolderMove::unmark()
{
    // The journal says that the marks go before they do: a start that finds them gone then
    // knows why, and does not wait for another drive.
    if (marked)
    {
        if (journalHandle < 0 || ! writeJournalLine (markLine ("unmarking"), true))
        {
            retryLater ("Could not write the journal " + journal.getFullPathName(), errno);
            return false;
        }

        marked = false;
        unmarking = true;
    }

    // Also marks never journalled as written: a run that ended while writing them.
    for (const auto& mark : { sourcePlace.mark, targetPlace.mark })
    {
        if (isOwnMark (mark, false))
        {
            changing ("remove");
            removeOwn (mark, false);
        }
    }

    if (::rmdir (ownFolder.getFullPathName().toRawUTF8()) != 0 && (errno == EROFS || errno == EIO))
        retryLater ("Could not remove " + ownFolder.getFullPathName(), errno);

    return ! unaccounted;
}

void FolderMove::retryLater (const juce::String& what, int error)
{
    unaccounted = true;
    Logging::logMessage (what + " (" + juce::String (std::strerror (error)) + "): the library move from " + source.getFullPathName() + " to "
                             + target.getFullPathName() + " is taken up again at the next start",
                         LogLevel::error);
}

bool FolderMove::removeOwn (const juce::File& entry, bool rightsMayPass)
{
    if (! isThere (entry) || removeTree (entry))
        return true;

    if (const int error = errno; canPass (error, rightsMayPass))
        retryLater ("Could not remove " + entry.getFullPathName(), error);
    else
        Logging::logMessage ("Could not remove " + entry.getFullPathName() + ": " + juce::String (std::strerror (error)), LogLevel::warning);

    return false;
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

//==============================================================================
bool FolderMove::openJournal()
{
    if (! journal.getParentDirectory().createDirectory().wasOk())
        return false;

    // Written and locked under a name of its own, and only then given the journal's name: whoever
    // finds the journal finds it whole and locked for as long as the move runs (a catalogue that
    // arrives meanwhile must not put back a move under way). Never over a journal left behind:
    // that one's move is not put back yet.
    const auto fresh = journal.getSiblingFile (journal.getFileName() + ".new");
    ::unlink (fresh.getFullPathName().toRawUTF8());
    journalHandle = ::open (fresh.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (journalHandle < 0)
        return false;

    juce::DynamicObject::Ptr header (new juce::DynamicObject());
    header->setProperty ("source", source.getFullPathName());
    header->setProperty ("target", target.getFullPathName());
    header->setProperty ("own", ownFolder.getFullPathName());
    header->setProperty ("sourceDrive", pathText (sourcePlace.mountPoint));
    header->setProperty ("targetDrive", pathText (targetPlace.mountPoint));
    header->setProperty ("id", moveId);
    header->setProperty ("sourceVolume", sourcePlace.volume);
    header->setProperty ("targetVolume", targetPlace.volume);

    const bool ready = ::flock (journalHandle, LOCK_EX | LOCK_NB) == 0 && writeJournalLine (juce::var (header.get()), true)
                       && ::link (fresh.getFullPathName().toRawUTF8(), journal.getFullPathName().toRawUTF8()) == 0;
    ::unlink (fresh.getFullPathName().toRawUTF8());

    if (! ready)
    {
        ::close (journalHandle);
        journalHandle = -1;
        return false;
    }

    // The journal's name itself on the disk, before the first step.
    const int folderHandle = ::open (journal.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderHandle >= 0)
    {
        ::fsync (folderHandle);
        ::close (folderHandle);
    }

    return true;
}

bool FolderMove::writeJournalLine (const juce::var& line, bool sync)
{
    // One line per step, in one write: a run that ends mid-write leaves a torn last line only.
    // ASCII with escapes, so that no name (not even one holding a line break) can split it.
    const auto text = juce::JSON::toString (line, juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none).withEncoding (juce::JSON::Encoding::ascii)) + "\n";
    const auto* data = text.toRawUTF8();
    auto left = std::strlen (data);

    while (left > 0)
    {
        const auto written = ::write (journalHandle, data, left);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        left -= (size_t) written;
    }

    return ! sync || ::fdatasync (journalHandle) == 0;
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

void FolderMove::lost (const Step& step)
{
    unaccounted = true;
    Logging::logMessage ("Found neither " + step.from.getFullPathName() + " nor " + step.to.getFullPathName() + " of a library move",
                         LogLevel::error);
}

bool FolderMove::record (const Step& step)
{
    // Checked before every step: a step taken on a drive that has gone could not be taken back.
    if (! onTheirDrives())
        return false;

    if (journal == juce::File())
        return true;

    if (journalHandle < 0)
        return false;

    auto* line = new juce::DynamicObject();
    line->setProperty ("step", stepNames[step.kind]);
    line->setProperty ("from", pathText (step.from));
    line->setProperty ("to", pathText (step.to));
    line->setProperty ("via", pathText (step.via));
    line->setProperty ("text", step.oldText);

    // A step that takes an entry from its place must be on the disk before the entry moves;
    // one that only makes something new leaves at worst a leftover when its line is lost.
    const bool sync = step.kind == Step::renamed || step.kind == Step::setAside || step.kind == Step::relinked;

    if (! writeJournalLine (juce::var (line), sync))
        return false;

    changing ("step");
    return true;
}

void FolderMove::changing (const char* change) const
{
    if (beforeChange != nullptr)
        beforeChange (change);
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

void FolderMove::removeJournal()
{
    // Only this move's own: a journal that kept it from starting is another move's to put back.
    // One whose steps are not all accounted for waits for a start that finds them.
    if (journalHandle < 0 || unaccounted)
        return;

    changing ("journal");
    ::unlink (journal.getFullPathName().toRawUTF8());
    ::close (journalHandle);
    journalHandle = -1;
}

//==============================================================================
void FolderMove::undo (const Step& step, juce::Array<juce::File>& stuck)
{
    // A change that fails for a reason that can pass (a drive that came back read-only) is tried
    // again at the next start; only what can never go back is left where it is.
    const auto notPutBack = [this, &stuck] (const juce::File& what, const juce::File& where, bool holdsContent)
    {
        if (const int error = errno; canPass (error, true))
        {
            retryLater ("Could not put back " + what.getFullPathName() + " to " + where.getFullPathName(), error);
            return;
        }

        logNotPutBack (what, where);

        if (holdsContent)
            stuck.add (what);
    };

    switch (step.kind)
    {
        case Step::renamed:
            // Gone from the target and home: lost, or on a drive that is not there. Gone from the
            // target only: never taken, or taken back already.
            if (! isThere (step.to))
            {
                if (! isThere (step.from))
                    lost (step);

                break;
            }

            // A step read from a journal whose entry is home already was never taken (something
            // else stands at the target), or was taken back by an earlier put-back.
            if (! step.taken && isThere (step.from))
                break;

            // Never over something that appeared in the old place meanwhile.
            if (isThere (step.from))
            {
                logNotPutBack (step.to, step.from);
                stuck.add (step.to);
            }
            else if (! renameEntry (step.to, step.from))
            {
                notPutBack (step.to, step.from, true);
            }
            break;

        case Step::copied:
            if (step.via != juce::File())
                removeOwn (step.via, true); // a copy under way

            if (! isThere (step.to))
            {
                if (! isThere (step.from))
                    lost (step);

                break;
            }

            // Only the move's own copy goes, known by what it was when it was made, and only while
            // its original is still in the source: anything else at its place holds content that
            // is nowhere else, or is not the move's. Without the old folder's mark, that folder
            // may be another (a backup restored in its place, perhaps under the old inode
            // number): its file must be the one copied, or hold the copy's bytes.
            if (! isThere (step.from) || ! isOwnCopy (step.to, step)
                || (sourceUnmarked && ! isRecorded (step.from, step.original, sourcePlace)
                    && (step.from.isSymbolicLink() || step.to.isSymbolicLink() || ! haveSameContent (step.from, step.to))))
            {
                Logging::logMessage ("Left " + step.to.getFullPathName() + " in place: not known as the copy of " + step.from.getFullPathName()
                                         + " that the library move made",
                                     LogLevel::warning);

                if (! isThere (step.from) || sourceUnmarked)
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
            if (! isThere (step.from))
            {
                if (! isThere (step.to))
                    lost (step);

                break;
            }

            if (isThere (step.to))
                logNotPutBack (step.from, step.to);
            else if (! renameEntry (step.from, step.to))
                notPutBack (step.from, step.to, false);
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

    if (! unaccounted && unmark())
        steps.clear();

    return stuck;
}

bool FolderMove::complete()
{
    const auto waitForTheDrive = [this]
    {
        Logging::logMessage ("What is left of " + source.getFullPathName() + " is removed once the drive mounted at "
                                 + missingDrive.getFullPathName() + " is there again",
                             LogLevel::error);
        return false;
    };

    // The sources go only while their copies are known to be at the target.
    if (! onTheirDrives())
        return waitForTheDrive();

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
    juce::int64 kept = 0;
    juce::String why;

    for (auto& step : steps)
    {
        if (step.kind == Step::setAside)
            remove (step.from);

        // A copy made again, whose renaming into place a kill cut short, takes its place: it is
        // the one the journal recorded, and on the disk before its source goes.
        bool inPlace = true;

        if (step.kind == Step::copied && step.via != juce::File() && isOwnCopy (step.via, step) && onTheirDrives())
            inPlace = renameEntry (step.via, step.to) && syncFolder (step.to.getParentDirectory().getFullPathName().toStdString());

        if (step.kind == Step::copied && step.via != juce::File())
            remove (step.via);

        if (step.kind == Step::copied && isThere (step.from) && ! unaccounted)
        {
            if (inPlace && isOwnCopy (step.to, step) && copiedAsItIs (step))
            {
                changing ("remove");

                if (onTheirDrives() && ! removeTree (step.from))
                {
                    why = why.isEmpty() ? "removing failed (" + juce::String (std::strerror (errno)) + ")" : why;
                    ++kept;
                }
            }
            else
            {
                Logging::logMessage ("Left " + step.from.getFullPathName() + " in place: it is not the file the library move copied to "
                                         + step.to.getFullPathName() + ", or that copy is not in place",
                                     LogLevel::warning);
                why = why.isEmpty() ? juce::String ("changed after the copy was made, or the copy is not in place") : why;
                ++kept;
            }
        }

        if (step.kind == Step::relinked)
            removeIfLink (step.via);

        if (unaccounted)
            return missingDrive != juce::File() ? waitForTheDrive() : false;
    }

    if (kept > 0)
    {
        keptText = "The library moved to " + target.getFullPathName() + ", and " + juce::String (kept) + (kept == 1 ? " file stays" : " files stay") + " in "
                   + source.getFullPathName() + ": " + why;
        Logging::logMessage (keptText, LogLevel::warning);
    }

    if (! unmark())
        return false;

    steps.clear();

    if (isThere (source))
    {
        changing ("remove");

        if (! onTheirDrives())
            return waitForTheDrive();

        removeEmptiedFolders (source);
    }

    return ! isThere (source);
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
        step.original = identityOf (step.from, {});

        if (! copyRecorded (step) || ! renameEntry (step.via, step.to))
        {
            step.via.deleteFile();
            return false;
        }

        // The new copy's name on the disk before its source goes.
        if (! syncFolder (step.to.getParentDirectory().getFullPathName().toStdString()))
            return false;
    }
}

//==============================================================================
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
    struct stat info
    {
    };

    if (journalFile == juce::File() || ::lstat (journalFile.getFullPathName().toRawUTF8(), &info) != 0)
        return result;

    // Held until the journal is gone: the lock of a move under way, or of a put-back.
    struct Handle
    {
        ~Handle()
        {
            if (fd >= 0)
                ::close (fd);
        }

        int fd = -1;
    } handle;

    handle.fd = ::open (journalFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);

    if (handle.fd < 0 && errno == ENOENT)
        return result;

    if (handle.fd >= 0 && ::flock (handle.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return result;

    // Its move (or another put-back) may have removed the journal between the open and the lock:
    // once its move is stored, library may be the folder it named before, and putting that move
    // back would hand its content to the old folder's removal. Only a journal still under its
    // name is left unfinished.
    struct stat named
    {
    };

    if (handle.fd >= 0
        && (::fstat (handle.fd, &info) != 0 || ::lstat (journalFile.getFullPathName().toRawUTF8(), &named) != 0 || named.st_dev != info.st_dev
            || named.st_ino != info.st_ino))
        return result;

    const auto setAsideUnused = [&]
    {
        result.outcome = Interrupted::notThisLibrary;
        const auto unused = journalFile.getSiblingFile (journalFile.getFileName() + ".unused");
        ::unlink (unused.getFullPathName().toRawUTF8());
        renameEntry (journalFile, unused);
        return result;
    };

    // A journal far larger than any library's steps is not one.
    if (handle.fd < 0 || ::fstat (handle.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > ((juce::int64) 1 << 30))
        return setAsideUnused();

    juce::MemoryBlock bytes ((size_t) info.st_size);
    size_t done = 0;

    while (done < bytes.getSize())
    {
        const auto got = ::read (handle.fd, static_cast<char*> (bytes.getData()) + done, bytes.getSize() - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        done += (size_t) got;
    }

    juce::StringArray lines;
    lines.addTokens (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) done), "\n", {});

    // Every line but a torn last one ends with a line break: the text after the last break is
    // a step whose line was being written, so the step was never taken.
    lines.remove (lines.size() - 1);

    // Ended before its header was whole: no step was taken.
    if (lines.isEmpty())
    {
        ::unlink (journalFile.getFullPathName().toRawUTF8());
        return result;
    }

    const auto header = lines.isEmpty() ? juce::var() : parseJournalLine (lines[0]);
    result.source = pathFrom (header, "source");
    result.target = pathFrom (header, "target");
    const auto own = pathFrom (header, "own");

    if (result.source == juce::File() || result.target == juce::File() || own.getParentDirectory() != result.target
        || ! own.getFileName().startsWith (ownFolderPrefix) || result.source == result.target || result.source.isAChildOf (result.target)
        || result.target.isAChildOf (result.source))
        return setAsideUnused();

    const bool wasStored = library == result.target;

    if (! wasStored && library != result.source)
        return setAsideUnused();

    FolderMove move (result.source, result.target, journalFile);
    move.ownFolder = own;
    move.beforeChange = beforeChange;

    // Journals of earlier versions name no file system and leave no mark.
    move.moveId = header["id"].toString();

    if (move.moveId.isNotEmpty())
    {
        move.sourcePlace.mark = result.source.getChildFile (own.getFileName());
        move.targetPlace.mark = own.getChildFile (markName);
    }

    const auto identity = [] (const juce::var& text)
    {
        const auto parts = juce::StringArray::fromTokens (text.toString(), ":", {});

        if (parts.size() != 3 || ! parts[0].containsOnly ("0123456789") || ! parts[1].containsOnly ("0123456789") || ! parts[2].containsOnly ("0123456789"))
            return Identity {};

        return Identity { (juce::uint64) parts[0].getLargeIntValue(), parts[1].getLargeIntValue(), parts[2].getLargeIntValue() };
    };

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto line = parseJournalLine (lines[i]);
        const auto name = line["step"].toString();

        // Not steps: the marks are there, the marks go, and what a copy was when it was made.
        if (name == "marked" || name == "unmarking")
        {
            move.marked = move.moveId.isNotEmpty() && name == "marked";
            move.unmarking = move.moveId.isNotEmpty() && name == "unmarking";

            // Which marks were written, and where the folders lay (journals of the previous
            // version name neither: both marks were written).
            if (move.marked)
            {
                for (auto [place, markKey, folderKey] : { std::tuple (&move.sourcePlace, "sourceMark", "sourceFolder"),
                                                          std::tuple (&move.targetPlace, "targetMark", "targetFolder") })
                {
                    place->hasMark = line[markKey].isVoid() || (bool) line[markKey];
                    place->folderAt = line[folderKey].toString();
                }
            }

            continue;
        }

        // (A journal of an earlier version recorded none: none is taken from it.)
        if (name == "identity" && move.moveId.isNotEmpty())
        {
            const auto to = pathFrom (line, "to");
            const auto copied = std::find_if (move.steps.rbegin(), move.steps.rend(), [&] (const Step& step)
                                              { return step.kind == Step::copied && step.to == to && step.from == pathFrom (line, "from"); });

            if (copied != move.steps.rend())
            {
                copied->original = identity (line["original"]);
                copied->copy = identity (line["copy"]);

                // (Added later: a journal without it knows its copies by their inodes only.)
                const auto checksum = line["checksum"].toString();

                if (checksum.isNotEmpty() && checksum.length() <= 10 && checksum.containsOnly ("0123456789") && checksum.getLargeIntValue() <= 0xffffffffLL)
                    copied->written = (juce::uint32) checksum.getLargeIntValue();
            }

            continue;
        }

        int kind = 0;

        while (kind < (int) std::size (stepNames) && name != stepNames[kind])
            ++kind;

        const Step step { (Step::Kind) juce::jmin (kind, (int) Step::relinked), pathFrom (line, "from"), pathFrom (line, "to"), pathFrom (line, "via"), line["text"].toString(), false };

        if (kind >= (int) std::size (stepNames) || ! move.liesInside (step))
        {
            Logging::logMessage ("Skipped a damaged step of " + journalFile.getFullPathName() + ": " + lines[i].substring (0, 2000), LogLevel::error);
            continue;
        }

        move.steps.push_back (step);
    }

    // A folder on a drive that is not there at this start (not plugged in, or not mounted yet)
    // cannot take its entries back: the journal then waits for a start that finds it, or its
    // steps would be forgotten with the library split or the target's own files set aside. A
    // target whose steps are all copies holds nothing that is not home already.
    const auto onlyCopiesAtTarget = std::none_of (move.steps.begin(), move.steps.end(), [] (const Step& step)
                                                  { return step.kind == Step::renamed || step.kind == Step::setAside; });

    // A drive's mount point is a folder when the drive is not mounted, and shows nothing of what
    // moved: each folder must be on the file system mounted where its own was as the move began,
    // and that must be the move's own: its UUID, and its mark where the folder is there (another
    // drive of the same label, or a copy of this one, lacks it). A folder whose mark was never
    // written (a full or read-only drive) or is gone (deleted) is the move's where it is the
    // folder recorded as the marks were written. (Journals written before the mount point was
    // recorded name no drive.)
    const bool changesSource = wasStored || std::any_of (move.steps.begin(), move.steps.end(), [] (const Step& step)
                                                         { return step.kind == Step::renamed; });
    bool onTheirDrives = true;

    for (auto [folder, key, volumeKey, place, otherFolder, other] :
         { std::tuple (result.source, "sourceDrive", "sourceVolume", &move.sourcePlace, result.target, &move.targetPlace),
           std::tuple (result.target, "targetDrive", "targetVolume", &move.targetPlace, result.source, &move.sourcePlace) })
    {
        const auto drive = pathFrom (header, key);

        if (drive != juce::File() && platform::getMountPoint (folder) != drive)
        {
            onTheirDrives = false;
            break;
        }

        // A UUID that cannot be read now proves nothing either way: the folder must then be the one
        // recorded as the marks were written, as its mark may be a copy's (another medium that
        // shows none, holding a copy of the folder).
        const auto volume = header[volumeKey].toString();
        const auto volumeNow = volume.isEmpty() ? juce::String() : platform::getVolumeUuid (folder);
        bool proven = volume.isEmpty() || volume == volumeNow
                      || (volumeNow.isEmpty() && (place->folderAt.isEmpty() || move.isRecordedFolder (folder, *place, otherFolder, *other)));

        if (proven && move.marked && folder.isDirectory() && ! (place->hasMark && move.isOwnMark (place->mark, true)))
        {
            // Without its mark, the old folder is not needed where the put-back changes only the
            // new one (copies whose sources stay, what was set aside there): nothing can be lost.
            const bool needed = place != &move.sourcePlace || changesSource;
            proven = move.isRecordedFolder (folder, *place, otherFolder, *other) || (place->folderAt.isEmpty() && ! place->hasMark) || ! needed;
            move.sourceUnmarked = move.sourceUnmarked || place == &move.sourcePlace;
            place->hasMark = false;
        }

        if (! proven)
        {
            onTheirDrives = false;
            result.notice = "The file system mounted at " + platform::getMountPoint (folder).getFullPathName() + " is not the one the library move from "
                            + result.source.getFullPathName() + " to " + result.target.getFullPathName()
                            + " began on: the move waits for its own drive; until then the library is in "
                            + (wasStored ? result.target.getFullPathName() + ", and what is not removed yet of its old folder stays in " + result.source.getFullPathName()
                                         : result.source.getFullPathName() + ", and what moved so far is also in " + result.target.getFullPathName());
            Logging::logMessage (result.notice, LogLevel::error);
            break;
        }

        if (drive != juce::File())
        {
            place->device = platform::getVolumeId (folder);
            place->mountPoint = drive;
            place->volume = volume;
        }
    }

    // Written to as the marks go, once a torn last line (a step never taken) is cut off: a line
    // appended to it would be lost with it.
    auto whole = done;

    while (whole > 0 && static_cast<const char*> (bytes.getData())[whole - 1] != '\n')
        --whole;

    move.journalHandle = ::open (journalFile.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);

    if (move.journalHandle >= 0 && whole < done && ::ftruncate (move.journalHandle, (off_t) whole) != 0)
    {
        ::close (move.journalHandle);
        move.journalHandle = -1;
    }

    const auto settled = [&] (Interrupted::Outcome outcome)
    {
        // Kept for a start that finds every entry, or that can make the changes that failed.
        if (move.isUnaccounted())
            return result;

        result.outcome = outcome;
        ::unlink (journalFile.getFullPathName().toRawUTF8());
        return result;
    };

    // Every step was taken back or finished, and the marks were going: only they, the move's own
    // folder and the old folder's emptied folders are left to remove.
    if (move.unmarking && onTheirDrives)
    {
        move.unmark();

        if (wasStored && isThere (result.source))
            removeEmptiedFolders (result.source);

        return settled (wasStored ? Interrupted::wasStored : Interrupted::putBack);
    }

    // A move that was stored is finished: what it left of the old folder, and what it set aside,
    // goes. The target must be there for that, the source only where anything of it is left.
    if (wasStored && onTheirDrives && result.target.isDirectory())
    {
        move.complete();
        result.notice = move.getKeptText();
        return settled (Interrupted::wasStored);
    }

    if (wasStored || ! onTheirDrives || ! result.source.isDirectory() || ! (result.target.isDirectory() || onlyCopiesAtTarget))
    {
        Logging::logMessage ("Unfinished library move waits for its folders to be there: " + result.source.getFullPathName() + " to "
                                 + result.target.getFullPathName(),
                             LogLevel::warning);
        return result;
    }

    result.stuck = move.putBack();
    return settled (Interrupted::putBack);
}

std::optional<std::pair<juce::File, juce::File>> FolderMove::readJournalFolders (const juce::File& journal)
{
    struct stat info
    {
    };

    if (journal == juce::File() || ::lstat (journal.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    // The header is the first line; 64 kB hold any two paths.
    juce::MemoryBlock start;

    if (S_ISREG (info.st_mode))
        if (juce::FileInputStream in (journal); in.openedOk())
            in.readIntoMemoryBlock (start, 65536);

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (start.getData()), (int) start.getSize());
    const auto header = parseJournalLine (text.upToFirstOccurrenceOf ("\n", false, false));
    return std::pair (pathFrom (header, "source"), pathFrom (header, "target"));
}
} // namespace Sorvan
