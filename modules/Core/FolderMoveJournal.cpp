#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "ReplyReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace
{
const char* const stepNames[] = { "renamed", "copied", "madeFolder", "setAside", "relinked" };

juce::String pathText (const juce::File& file)
{
    return file == juce::File() ? juce::String() : file.getFullPathName();
}

/** How the journal writes what an entry was: "inode:size:modified". */
template <typename Identity>
juce::String identityText (const Identity& identity)
{
    return juce::String ((juce::int64) identity.inode) + ":" + juce::String (identity.size) + ":" + juce::String (identity.modified);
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
namespace folder_move
{
juce::String lowerFirst (const juce::String& reason)
{
    return reason.substring (0, 1).toLowerCase() + reason.substring (1);
}

juce::File pathFrom (const juce::var& line, const char* key)
{
    const auto text = line[key].toString();
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}
} // namespace folder_move

using namespace folder_move;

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

    // The journal's name itself on the disk, before the first step: a journal that a power loss
    // could take with it would leave steps that no start puts back.
    if (! syncFolder (journal.getParentDirectory().getFullPathName().toStdString()))
    {
        ::unlink (journal.getFullPathName().toRawUTF8());
        ::close (journalHandle);
        journalHandle = -1;
        return false;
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

    // A line that a full disk took only part of is cut off again: a line written after it, once
    // there is room, would be read as part of it and its step lost. Where it cannot be cut, no
    // line follows it.
    struct stat info
    {
    };

    if (journalTorn || ::fstat (journalHandle, &info) != 0)
        return false;

    while (left > 0)
    {
        const auto written = ::write (journalHandle, data, left);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            if (left < text.getNumBytesAsUTF8() && ::ftruncate (journalHandle, info.st_size) != 0)
                journalTorn = true;

            return false;
        }

        data += written;
        left -= (size_t) written;
    }

    return ! sync || ::fdatasync (journalHandle) == 0;
}

bool FolderMove::recordLine (const juce::var& line, bool sync)
{
    // Checked before every step: a step taken on a drive that has gone could not be taken back.
    if (! onTheirDrives())
        return false;

    if (journal == juce::File())
        return true;

    if (journalHandle < 0 || ! writeJournalLine (line, sync))
        return false;

    changing ("step");
    return true;
}

bool FolderMove::record (const Step& step)
{
    auto* line = new juce::DynamicObject();
    line->setProperty ("step", stepNames[step.kind]);
    line->setProperty ("from", pathText (step.from));
    line->setProperty ("to", pathText (step.to));
    line->setProperty ("via", pathText (step.via));
    line->setProperty ("text", step.oldText);

    // What a renamed entry was, so that a start knows it in its new place when its old name is
    // taken again.
    if (step.kind == Step::renamed && step.original.isKnown())
        line->setProperty ("entry", identityText (step.original));

    // A step that takes an entry from its place must be on the disk before the entry moves;
    // one that only makes something new leaves at worst a leftover when its line is lost.
    const bool sync = step.kind == Step::renamed || step.kind == Step::setAside || step.kind == Step::relinked;
    return recordLine (juce::var (line), sync);
}

bool FolderMove::recordCopy (Step& step, std::optional<juce::uint32> written)
{
    // Taken before the copy gets its name, so that no copy stands under a library's name without
    // them; a rename keeps all three. The original's was taken before the copy began, so that one
    // saved during the copy is not the one recorded. (An original on a file system mounted inside
    // the library is copied too, but is never taken for one of the library's own when the move
    // ends.)
    if (step.copy.isKnown())
        step.earlierCopies.push_back ({ step.copy, step.written });

    step.copy = identityOf (step.via, targetPlace);
    step.written = written;

    if (! step.original.isKnown() || ! step.copy.isKnown())
        return false;

    if (journalHandle < 0)
        return journal == juce::File();

    // Like the copy itself, something new: a lost line leaves at worst a copy that stays.
    auto* line = new juce::DynamicObject();
    line->setProperty ("step", "identity");
    line->setProperty ("from", pathText (step.from));
    line->setProperty ("to", pathText (step.to));
    line->setProperty ("original", identityText (step.original));
    line->setProperty ("copy", identityText (step.copy));

    if (step.written.has_value())
        line->setProperty ("checksum", juce::String ((juce::int64) *step.written));

    if (! writeJournalLine (juce::var (line), false))
        return false;

    changing ("step");
    return true;
}

bool FolderMove::recordBeside (const Step& step)
{
    // On the disk before the file takes that name: a start after a run that ended there still
    // says where it is.
    auto* line = new juce::DynamicObject();
    line->setProperty ("step", "beside");
    line->setProperty ("from", pathText (step.from));
    line->setProperty ("to", pathText (step.to));
    line->setProperty ("via", pathText (step.via));
    return recordLine (juce::var (line), true);
}

bool FolderMove::recordWithdrawal (const Step& step)
{
    // On the disk before the copy goes: without it, a start would find the step at neither end.
    auto* line = new juce::DynamicObject();
    line->setProperty ("step", "withdrawn");
    line->setProperty ("from", pathText (step.from));
    line->setProperty ("to", pathText (step.to));
    return recordLine (juce::var (line), true);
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

FolderMove::LeftJournal FolderMove::readLeftJournal (int handle, size_t size)
{
    LeftJournal left;
    juce::MemoryBlock bytes (size);

    while (left.size < bytes.getSize())
    {
        const auto got = ::read (handle, static_cast<char*> (bytes.getData()) + left.size, bytes.getSize() - left.size);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        left.size += (size_t) got;
    }

    const auto* data = static_cast<const char*> (bytes.getData());
    left.lines.addTokens (juce::String::fromUTF8 (data, (int) left.size), "\n", {});

    // Every line but a torn last one ends with a line break: the text after the last break is
    // a step whose line was being written, so the step was never taken.
    left.lines.remove (left.lines.size() - 1);

    left.whole = left.size;

    while (left.whole > 0 && data[left.whole - 1] != '\n')
        --left.whole;

    if (! left.lines.isEmpty())
        left.header = parseJournalLine (left.lines[0]);

    return left;
}

void FolderMove::readSteps (const juce::StringArray& lines)
{
    const auto identity = [] (const juce::var& text)
    {
        const auto parts = juce::StringArray::fromTokens (text.toString(), ":", {});

        if (parts.size() != 3 || ! parts[0].containsOnly ("0123456789") || ! parts[1].containsOnly ("0123456789") || ! parts[2].containsOnly ("0123456789"))
            return Identity {};

        return Identity { (juce::uint64) parts[0].getLargeIntValue(), parts[1].getLargeIntValue(), parts[2].getLargeIntValue() };
    };

    int lastStepLine = 0;

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto line = parseJournalLine (lines[i]);
        const auto name = line["step"].toString();

        // Not steps: the marks are there, the marks go, and what a copy was when it was made.
        if (name == "marked" || name == "unmarking")
        {
            marked = moveId.isNotEmpty() && name == "marked";
            unmarking = moveId.isNotEmpty() && name == "unmarking";

            // Which marks were written, and where the folders lay (journals of the previous
            // version name neither: both marks were written).
            if (marked)
            {
                for (auto [place, markKey, folderKey] :
                     { std::tuple (&sourcePlace, "sourceMark", "sourceFolder"), std::tuple (&targetPlace, "targetMark", "targetFolder") })
                {
                    place->hasMark = line[markKey].isVoid() || (bool) line[markKey];
                    place->folderAt = line[folderKey].toString();
                }
            }

            continue;
        }

        // (A journal of an earlier version recorded none: none is taken from it.)
        if (name == "identity" && moveId.isNotEmpty())
        {
            const auto to = pathFrom (line, "to");
            const auto copied = std::find_if (steps.rbegin(), steps.rend(), [&] (const Step& step)
                                              { return step.kind == Step::copied && step.to == to && step.from == pathFrom (line, "from"); });

            if (copied != steps.rend())
            {
                if (copied->copy.isKnown())
                    copied->earlierCopies.push_back ({ copied->copy, copied->written });

                copied->original = identity (line["original"]);
                copied->copy = identity (line["copy"]);
                copied->written.reset();

                // (Added later: a journal without it knows its copies by their inodes only.)
                const auto checksum = line["checksum"].toString();

                if (checksum.isNotEmpty() && checksum.length() <= 10 && checksum.containsOnly ("0123456789") && checksum.getLargeIntValue() <= 0xffffffffLL)
                    copied->written = (juce::uint32) checksum.getLargeIntValue();
            }

            continue;
        }

        // Not a step: the move looked at the source again, past every step before.
        if (name == "look")
            continue;

        // What a put-back left in the new folder, written as the marks were to go.
        if (name == "stuck")
        {
            if (const auto entry = pathFrom (line, "to"); entry != juce::File())
                stuckToTell.addIfNotAlreadyThere (entry);

            continue;
        }

        // A set-aside file that a put-back gave a name beside its own, which is held.
        if (name == "beside")
        {
            const auto setAside = std::find_if (steps.rbegin(), steps.rend(), [&] (const Step& step)
                                                { return step.kind == Step::setAside && step.from == pathFrom (line, "from") && step.to == pathFrom (line, "to"); });
            const auto beside = pathFrom (line, "via");

            if (setAside != steps.rend() && beside.getParentDirectory() == setAside->to.getParentDirectory() && beside != setAside->to)
                setAside->via = beside;

            continue;
        }

        // A copy whose source went before the move ended: the last copy of that source not
        // withdrawn yet (the same name may have been added and copied again since).
        if (name == "withdrawn")
        {
            const auto copied = std::find_if (steps.rbegin(), steps.rend(), [&] (const Step& step)
                                              { return step.kind == Step::copied && ! step.withdrawn && step.to == pathFrom (line, "to")
                                                       && step.from == pathFrom (line, "from"); });

            if (copied != steps.rend())
                copied->withdrawn = true;

            continue;
        }

        int kind = 0;

        while (kind < (int) std::size (stepNames) && name != stepNames[kind])
            ++kind;

        Step step { (Step::Kind) juce::jmin (kind, (int) Step::relinked), pathFrom (line, "from"), pathFrom (line, "to"), pathFrom (line, "via"), line["text"].toString(), false };

        if (kind >= (int) std::size (stepNames) || ! liesInside (step))
        {
            Logging::logMessage ("Skipped a damaged step of " + journal.getFullPathName() + ": " + lines[i].substring (0, 2000), LogLevel::error);
            continue;
        }

        if (step.kind == Step::renamed)
            step.original = identity (line["entry"]);

        steps.push_back (step);
        lastStepLine = i;
    }

    // A rename returned where the run went on past its line: it was taken, unless what follows is
    // the copy (or the folder made) that a rename that failed leaves in its place.
    for (size_t i = 0; i < steps.size(); ++i)
    {
        auto& step = steps[i];

        if (step.kind == Step::renamed && (i + 1 < steps.size() || lastStepLine + 1 < lines.size()))
            step.taken = std::none_of (steps.begin() + (std::ptrdiff_t) i + 1, steps.end(), [&step] (const Step& later)
                                       { return (later.kind == Step::copied || later.kind == Step::madeFolder) && later.to == step.to; });
    }
}

void FolderMove::reopenJournal (const LeftJournal& left)
{
    journalHandle = ::open (journal.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);

    if (journalHandle >= 0 && left.whole < left.size && ::ftruncate (journalHandle, (off_t) left.whole) != 0)
    {
        ::close (journalHandle);
        journalHandle = -1;
    }
}
} // namespace Sorvan
