#pragma once

#include <juce_core/juce_core.h>

#include "platform/Folders.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Sorvan
{
/** Moves everything inside one folder into another in steps that can all be taken back, so
    that a move which fails, is stopped or is killed part-way leaves nothing split, lost or
    half-written.

    Within one file system entries are renamed, a whole folder at once where the target has no
    folder of that name; across file systems files are copied (with their dates) under a
    temporary name and renamed into place, and their sources stay until complete() once the
    whole copy is in place. A folder already at the target is merged into; a file already there
    is set aside into a hidden folder that the move makes and owns at the target's top, not
    deleted, until the move is complete. What the move placed itself is never set aside: two
    entries that land on one name (on a file system that does not tell case apart) fail the
    move.

    Every entry is moved, whatever its name: only "." and ".." are not entries.

    Symbolic links move as links, never as what they lead to, and dead ones move like any other
    entry. A link keeps leading to the same place: one that leads into the moved folder leads to
    the same entry in its new place, and a relative one that leads outside it gets the absolute
    path it led to.

    With a journal, each step is written to it before it is taken, so that a move whose process
    ended part-way can be put back by putBackInterrupted at the next start. Such a move also
    leaves a mark on each of its folders' file systems, a file holding the move's own random id
    (in the source's top, under the name of the move's own folder, and inside that folder), and
    the journal names each file system by its UUID: a drive at the same mount point that lacks
    the mark (another drive of the same label, a copy of the drive) is never taken for the
    move's own, though a copy shares the UUID. A mark that cannot be written (a full or
    read-only drive) stops nothing, and a folder whose mark is missing is known by the device
    and inode the journal recorded for it. Only what the journal says the move made or copied
    is ever removed, known by the identity (inode, size, modification time) it had when the
    copy was made; where a driver gave it another inode number since (exFAT through FUSE), by
    its size, its date, and bytes that are still the source's and give the checksum they were
    written with.

    One thread runs one move.

    Before moveAll ends, the source is looked at again, until a look finds nothing new (within a
    bound): what was added to it or saved again since it was walked moves too, and a copy whose
    source went from it meanwhile (renamed or deleted there) is removed, so that the target never
    shows a file under a name the source no longer has. What is added and cannot move stays, and
    complete() says so.

    Its parts, one source file each: moving the entries (FolderMoveCopy.cpp), looking at the
    source again (FolderMoveLookAgain.cpp), the journal (FolderMoveJournal.cpp), the proofs that a drive, folder or copy is the move's own
    (FolderMoveIdentity.cpp), the finishing (FolderMoveFinish.cpp) and the put-back
    (FolderMovePutBack.cpp). */
class FolderMove
{
public:
    /** Asked after each entry that arrived (a file, a link, or a folder renamed whole), with the
        number of files that have arrived so far; true stops the move. */
    using StopCheck = std::function<bool (juce::int64 filesArrived)>;

    /** Told before each change the move makes on the disk: "step" (each step of moveAll, its
        journal line written, and the lines on its marks and on what a copy is), "link"
        (between the two halves of a link's replacement), "look again" (each new look at the
        source before moveAll ends), "copy again" (a source saved again since its copy was made),
        "finish" (as complete takes up each step, before it looks at what the step left),
        "unmark" (before the journal says the marks go),
        "remove" (each removal of complete or of a mark) and "journal" (the journal's removal).
        Tests end the run there, change the source, or take a drive away. */
    using ChangeCheck = std::function<void (const char* change)>;

    /** journal: the file the steps are written to before they are taken, juce::File() for
        none. It must not exist yet. */
    FolderMove (const juce::File& source, const juce::File& target, const juce::File& journal = {});
    ~FolderMove();

    /** Moves the source's entries until all have arrived (true), or one cannot be moved or the
        stop check stops it (false). A folder whose entries cannot be read cannot be moved, nor
        can a named pipe, socket or device that only a copy could take to the target, nor two
        entries that would land on one name. Without a journal that can be written nothing
        moves. After false, putBack() takes back what was done. */
    bool moveAll (const StopCheck& shouldStop);

    /** After moveAll failed on an entry: that entry and where it was to go; juce::File() when the
        move was stopped or did not fail. */
    juce::File getFailedEntry() const noexcept { return failedEntry; }
    juce::File getFailedTarget() const noexcept { return failedTarget; }

    /** After moveAll failed: why, as a line for the log; "" when it was stopped or did not
        fail. */
    juce::String getFailureText() const { return failureText; }

    /** Takes back every step of moveAll, the last first: renamed entries go back, copies and the
        folders the move made are removed, files set aside return. Returns the entries holding
        moved content that stay at the target because they could not go back (empty when all
        did); each failure to put something back is logged. Nothing is taken back while a folder
        is not on the drive it was on when the move began (see isUnaccounted). */
    juce::Array<juce::File> putBack();

    /** True once a folder of the move was found off the drive it was on when the move began (a
        drive pulled out or unmounted, another one in its place), an entry was found at neither
        end of its step, or a change failed for a reason that can pass (a read-only or busy
        drive, an I/O error): what the move did cannot all be accounted for now, so the journal
        stays (removeJournal leaves it) for a start that finds everything in place. */
    bool isUnaccounted() const noexcept { return unaccounted; }

    /** The drive that went away, as the folder it was mounted at; juce::File() when none did. */
    juce::File getMissingDrive() const noexcept { return missingDrive; }

    /** After putBack(): for the user, where the target's own files that the move had set aside
        are, when they could not have their names back (a copy of the library's that could not go
        holds them) and are beside them under others (shortened to a length the file system
        takes), or in the move's own folder where no name beside them could be had; "" when all
        are under their names. */
    juce::String getPutBackText() const { return putBackText; }

    /** While the move cannot be accounted for (isUnaccounted, or a put-back that left its
        journal): what it waits for, for the user: its drive, a folder that is not there, or the
        change that failed and why; "" when that is not known. */
    juce::String getWaitingReason() const;

    /** What a start tells the user while the move from "from" to "to" waits for reason
        (getWaitingReason), the library being in libraryFolder meanwhile. */
    static juce::String describeWait (const juce::File& from, const juce::File& to, const juce::String& reason, const juce::File& libraryFolder);

    /** After moveAll succeeded: removes what the move set aside, and nothing else of the
        target, then the sources whose copies are in place and the source's folders that this
        leaves empty (links are removed, not followed). A source or a copy that is not the one
        the journal recorded stays. The drives are checked before each removal, and wherever a
        source looks gone or not as copied: one that went away, or a failure that is not one
        file's (a drive that cannot read, a FUSE driver that ended), stops it before the journal
        says the marks go, and the journal stays for the start that finds the drives
        (isUnaccounted). A source that cannot be removed (a read-only drive) stays, and
        getKeptText says so, as it does for what was added to the source too late to move.
        False when some of the source stays. */
    bool complete();

    /** After complete() left files of the source in place: for the user, a line for each reason
        that says how many stayed where, naming the first few, or that the rest waits for a
        drive; "" when none stayed. */
    juce::String getKeptText() const { return keptText; }

    ChangeCheck beforeChange;

    /** Removes the journal: once the move's outcome is recorded (the new folder stored, or all
        put back and settled), and never while isUnaccounted. */
    void removeJournal();

    /** The two folders that a journal left behind names, source first; two juce::File() for
        one that cannot be read; nothing when there is no journal. */
    static std::optional<std::pair<juce::File, juce::File>> readJournalFolders (const juce::File& journal);

    /** How many files an entry stands for: those below a folder (links not followed), else 1. */
    static juce::int64 countFiles (const juce::File& entry);

    /** A folder's entries, every name but "." and ".." (the framework's listing skips every name
        made of dots only); links are listed, not followed. */
    static juce::Array<juce::File> listEntries (const juce::File& folder);

    /** Removes an entry and, for a real folder, everything below it; links are removed, never
        followed. True when nothing of it is left. */
    static bool removeTree (const juce::File& entry);

    /** What a journal that a move left behind held, and what became of it. */
    struct Interrupted
    {
        enum Outcome
        {
            none,          // no journal, one whose move is under way, whose folders are not there (or not on their drives) or whose entries are not all found, or one ended before its first step
            putBack,       // the move was put back (stuck: what could not go back)
            wasStored,     // the move had been stored: the journal is removed, nothing else changes
            notThisLibrary // damaged, or for another folder: set aside unused
        };

        Outcome outcome = none;
        juce::File source, target;
        juce::Array<juce::File> stuck;
        juce::String notice; // for the user: what stays of the old folder, or where the library is while the move waits for its own folders

        // Outcome none with the journal kept: what the move waits for (getWaitingReason).
        juce::String waitsFor;
    };

    /** Puts back a move whose process ended before the move did, from its journal. library is
        the folder the family's setting names now: when it is the journal's source, the move is
        put back and the journal removed; when it is the journal's target, the new folder had
        been stored, and the move is finished as complete() does before the journal goes. A
        journal that names neither, or cannot be read, is renamed aside (".unused") and nothing
        is touched. Only steps whose paths lie inside the journal's two folders are taken back;
        a torn last line is a step never taken. A journal whose folders are not there, or not on
        the drives mounted where theirs were as the move began (a drive not plugged in, an empty
        mount point, another file system there), stays for a later start, and so does one with
        an entry found at neither end of its step or a change that failed for a reason that can
        pass. A folder without its mark (never written, or deleted) counts as the move's where
        it is the folder the journal recorded, on the device recorded or on the one the other
        folder's mark proves; on a drive that numbers its entries anew at every mount (exFAT
        through FUSE), a move that was not stored also counts it so where the drive is proven
        (its UUID, or the other folder's mark) and the folder holds what the journal recorded
        (isRenumberedFolder); where it is not, a move that was not stored and moved nothing by
        renaming is put back all the same (only the new folder changes), and any other waits,
        with a notice that says where the library is. Without the old folder's mark, a copy goes
        only where the old folder's file is the one copied or holds the copy's bytes; else it
        stays (stuck). A drive whose UUID was recorded and cannot be read now is the move's only
        where its folder is the one recorded (its mark may be a copy's). A put-back whose run
        ended once its journal said the marks go is ended, with what that run would have told:
        the entries it left in the new folder (stuck, as the journal lists them) and where the
        set-aside files are (notice). Journals of earlier versions, which name no file system and
        no copy's identity, are checked by their mount points only, and remove no copy and no
        copy's source. */
    static Interrupted putBackInterrupted (const juce::File& journal, const juce::File& library, const ChangeCheck& beforeChange = nullptr);

private:
    enum class Outcome
    {
        arrived,
        failed,
        stopped
    };

    /** What a file was when the move copied it: its file system is the folder's. */
    struct Identity
    {
        juce::uint64 inode = 0;
        juce::int64 size = -1, modified = 0; // size -1: not known; modified in nanoseconds

        bool isKnown() const noexcept { return size >= 0; }
        bool operator== (const Identity&) const = default;
    };

    /** A copy as the move wrote it: what it was, and the CRC-32C of its bytes (none for a link,
        or where a journal of an earlier version recorded none). */
    struct WrittenCopy
    {
        Identity identity {};
        std::optional<juce::uint32> written {};
    };

    struct Step
    {
        enum Kind
        {
            renamed,    // from was renamed to to
            copied,     // to was made as a copy of from (or a new link), through via; from stays
            madeFolder, // to was made as an empty folder
            setAside,   // what stood at to was renamed to from, in the move's own folder
            relinked    // the link at to was rewritten, through a new link at via; oldText is what it held
        };

        Kind kind;
        juce::File from, to, via;
        juce::String oldText;
        bool taken = true;                         // false for a step read from a journal: it may never have been taken (a rename whose line others follow was)
        Identity original {}, copy {};             // copied: what from was before the copy began, and to once it was made; renamed: what from was as it was renamed
        std::optional<juce::uint32> written {};    // copied: the CRC-32C of the copy's bytes as they were written
        bool withdrawn = false;                    // copied: from went from the source before the move ended, and the copy goes with it
        std::vector<WrittenCopy> earlierCopies {}; // copied: what to was before the source was copied again
    };

    /** Where a folder lies: the device number of its file system, where that is mounted, its
        UUID and the move's mark on it. */
    struct Place
    {
        juce::uint64 device = 0; // 0: not known, not checked
        juce::File mountPoint;
        juce::String volume; // the UUID; "" where there is none
        juce::File mark;
        bool hasMark = false;         // the mark was written (a full or read-only drive takes none)
        juce::String folderAt;        // the folder's device and inode as the marks were written; "" not known
        bool provenByContent = false; // at a start: its mark, written once, is gone, and only its content proved it (isRenumberedFolder)
    };

    /** What stands at path now, when it lies on the file system of place. */
    static Identity identityOf (const juce::File& path, const Place& place);

    /** Whether the entry of a copied step is the one the journal recorded: at which end, and
        as it was. */
    bool isRecorded (const juce::File& path, const Identity& recorded, const Place& place) const;

    /** Whether what stands at path is as recorded in all but its inode number, which some
        drivers (exFAT through FUSE) change whenever the kernel forgot the file. */
    static bool isRecordedButInode (const juce::File& path, const Identity& recorded, const Place& place);

    /** Whether what stands at path (the copied step's place, or its via) is the move's own copy:
        the one the journal recorded; or, where its inode number changed, one of the recorded
        size and date whose bytes are the source's and give the checksum they were written with.
        Never the source itself. */
    bool isOwnCopy (const juce::File& path, const Step& step) const;

    /** Whether what stands at path is a copy the move made of a copied step's source before it
        copied that source again (a run that ended before the new copy took its place left it),
        known as isCopyAsWritten knows the last one. */
    bool isEarlierCopy (const juce::File& path, const Step& step) const;

    /** Whether the file is the move's mark: it holds the move's id (or, as left by a run that
        ended while writing it, the start of it). */
    bool isOwnMark (const juce::File& mark, bool whole) const;

    /** Writes the move's mark as a new file, on the disk; false where it cannot be written. */
    bool writeMark (const juce::File& mark) const;

    /** Before a put-back changes anything: writes again the mark of a folder that only its
        content proved (provenByContent), so that a start after a run that ended part-way still
        finds it the move's own. */
    void markAgain();

    /** Writes the marks on both file systems where they can be written, and journals which are
        there and where each folder lies; false when the journal cannot take that (nothing of
        the marks stays then). */
    bool writeMarks();

    /** The device and inode of what stands at path, as the journal records a folder; "" when it
        cannot be read. */
    static juce::String folderAt (const juce::File& path);

    /** Whether a folder whose mark is not there (never written, or deleted) is still the move's:
        it is the folder recorded as the marks were written, on the device it was on then or on
        the one that other's mark proves now. */
    bool isRecordedFolder (const juce::File& folder, const Place& place, const juce::File& otherFolder, const Place& other) const;

    /** Whether a folder whose mark is not there, on a file system that numbers its entries anew
        at each mount (exFAT through FUSE) so that isRecordedFolder cannot tell, is still the
        move's for a put-back: its drive is proven (volumeProven: the UUID recorded; else the
        other folder's mark on the same file system), and its content agrees with the journal
        (the new folder holds something the move put there as recorded, a copy by its checksum;
        no entry of the old folder stands at both ends of its step). */
    bool isRenumberedFolder (const juce::File& folder, const Place& place, bool volumeProven, const juce::File& otherFolder, const Place& other) const;

    /** Once every step is put back or finished: journals that the marks go, then removes them
        and the move's own folder. False when a change failed that can pass, or a drive went. */
    bool unmark();

    /** Records that a change failed for a reason that can pass: the journal stays for the next
        start. */
    void retryLater (const juce::String& what, int error);

    /** Removes what the move made, set aside or copied; false when it stays (a failure that can
        pass is recorded; rightsMayPass: a lack of rights counts as one). */
    bool removeOwn (const juce::File& entry, bool rightsMayPass);

    /** Removes an entry of the source or the target (and all below it), going from that folder
        through real folders only: a link put in place of one of them leads outside the move's
        folders, and what it leads to stays. False where the entry stays (errno says why; ELOOP
        with link set to the link on the way, which is logged). */
    bool removeInside (const juce::File& entry, juce::File& link) const;

    /** Whether source and target are still on the file systems they were on when the move
        began; when one is not, the move is unaccounted and the drive is missingDrive. */
    bool onTheirDrives();

    /** Whether what complete() saw of a copied step (its source gone or not as copied, its copy
        not in place) was seen on the move's own drives, both ends answering; where not, the
        move is unaccounted. */
    bool seenOnItsDrives (const Step& step);

    /** Stops complete() for a failure that is not one file's (a drive gone, replaced or
        failing): the journal stays, without the line that says the marks go, for the start
        that finds the drives; the user is told (getKeptText). False. */
    bool waitForItsDrives();

    /** For the user: the move is stored, and what is left of the old folder waits for the drive
        that went (or for the next start). */
    juce::String getWaitingText() const;

    /** Marks an entry that is at neither end of its step. */
    void lost (const Step& step);

    void changing (const char* change) const;

    /** Puts a link holding text in place of the link at path, made first under the name via. */
    bool replaceLink (const juce::File& path, const juce::String& text, const juce::File& via) const;

    Outcome moveEntry (const juce::File& entry, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop);
    Outcome moveFolderContents (const juce::File& folder, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop);
    Outcome arrived (juce::int64 files, const StopCheck& shouldStop);
    Outcome fail (const juce::File& entry, const juce::File& destination);

    /** Writes a step to the journal before it is taken; false when it cannot be written. */
    bool record (const Step& step);

    /** Writes a line of a step to the journal, while both folders are on their drives; false when
        it cannot be written. */
    bool recordLine (const juce::var& line, bool sync);
    bool openJournal();
    bool writeJournalLine (const juce::var& line, bool sync);

    enum class Renamed
    {
        yes,
        no,        // another file system, or the rename failed: the entry is to be copied
        unrecorded // the journal could not take the step
    };

    /** On one file system, renames the entry to the destination after journalling the step. */
    Renamed renameRecorded (const juce::File& entry, const juce::File& destination);

    /** Makes room at the destination for an entry that replaces what stands there. */
    bool setAside (const juce::File& destination);

    /** Makes the move's own folder once, journalled; false when it cannot be made. */
    bool makeOwnFolder();

    /** A fresh name in the move's own folder, which is made on first use. */
    juce::File nextOwnName();

    /** Takes what the copied step's source and its copy (still under the step's via) are, and
        journals it with the checksum its bytes were written with (none for a link); false when
        either cannot be read or the journal cannot be written. */
    bool recordCopy (Step& step, std::optional<juce::uint32> written = {});

    /** Copies the copied step's file source to its via, keeping the checksum of what was
        written, and journals the copy (recordCopy); false when either fails. */
    bool copyRecorded (Step& step);

    /** Remembers that the library's entry now stands at destination. */
    void placed (const juce::File& destination, const juce::File& entry);

    /** The library entry that the move placed at what stands at destination (the same path, or
        one that differs in case only and is not shown to be another entry), else
        juce::File(). */
    juce::File placedAt (const juce::File& destination) const;

    /** Takes back one step; what holds moved content and cannot go back is added to stuck. Every
        check is made again, so a step taken back before, or never taken, is left alone. */
    void undo (Step& step, juce::Array<juce::File>& stuck);

    /** Logs what could not go back, as errno says why; one that failed for a reason that can pass
        is left to the next start, and one that holds content is added to stuck (where given). */
    void notPutBack (const juce::File& what, const juce::File& where, juce::Array<juce::File>* stuck);

    /** For a renamed step whose old name holds something again (the user saved there): whether
        what stands at its new name is the entry it renamed, by the identity recorded for it;
        nothing where that cannot be proven either way (a driver that renumbers, a folder). */
    std::optional<bool> isRenamedEntry (const Step& step) const;

    /** Puts the entries of a folder the move renamed into the folder that stands at its old name
        again, each where its name is free there (a folder into a folder of its name, alike); one
        that meets another entry of its name stays, added to stuck. True when the moved folder is
        emptied and gone. */
    bool mergeBack (const juce::File& moved, const juce::File& home, juce::Array<juce::File>& stuck);

    /** Whether what stands at path is a copied step's copy as the move wrote it: the one
        recorded, or, where its inode number changed, one of the recorded size and date whose
        bytes give the checksum they were written with (its source may be gone). */
    bool isCopyAsWritten (const juce::File& path, const Step& step) const;

    /** Whether what stands at path is the copy of a copied step's source recorded as copy: that
        entry, or, where its inode number changed, one of its size and date whose bytes give the
        checksum they were written with. Never the source itself. */
    bool isWrittenCopy (const juce::File& path, const WrittenCopy& copy, const Step& step) const;

    /** Gives a file the move set aside (a setAside step's from) its name back, or, where that is
        held, a visible name beside it, journalled first (the step's via), and says where. */
    void returnSetAside (Step& step);

    /** Journals the name beside its own that a set-aside file gets at the put-back. */
    bool recordBeside (const Step& step);

    /** Sets the put-back's text for the user from the set-aside files put beside their names. */
    void tellPutBeside();

    /** After a put-back whose run ended once its journal said the marks go: what that run would
        have told, from the journal (what stays in the new folder) and from where the set-aside
        files are. */
    void tellWhatThePutBackLeft (Interrupted& result);

    /** Whether a step read from a journal names only paths inside the move's folders. */
    bool liesInside (const Step& step) const;

    /** A journal left behind, as read at a start. */
    struct LeftJournal
    {
        juce::StringArray lines;    // every whole line: a torn last one is a step never taken
        juce::var header;           // the first line, parsed; void where it is not one
        size_t size = 0, whole = 0; // the bytes read, and those up to the last line break
    };

    /** Reads the journal that handle is open on (size bytes, as it stood when locked). */
    static LeftJournal readLeftJournal (int handle, size_t size);

    /** Takes from a journal left behind the steps, the lines on the marks and what each copy
        was, after its header; a damaged step is logged and skipped. */
    void readSteps (const juce::StringArray& lines);

    /** Whether the two folders of a journal left behind are on the drives their move began on
        and are the move's own (its UUIDs and marks, else the folders recorded); where one is
        not, result's notice says where the library is meanwhile. The places learn the drives'
        device numbers. */
    bool findsItsDrives (const juce::var& header, bool wasStored, Interrupted& result);

    /** Opens the journal left behind for the lines written as the marks go, with a torn last
        line cut off: a line appended to it would be lost with it. */
    void reopenJournal (const LeftJournal& left);

    /** Finishes a stored move, puts back one that was not, or leaves its journal for a later
        start, once the journal is read and its drives are looked at. */
    Interrupted settleInterrupted (Interrupted result, bool wasStored, bool onTheirDrives);

    /** Whether a copied step's source is as it was copied, copying it again where it was saved
        since; false (the source kept, a WARN line naming it) where it keeps changing or the copy
        fails, and where the copy is the source itself. */
    bool copiedAsItIs (Step& step);

    /** Copies a copied step's source again over its copy, journalled; false when it fails (the
        earlier copy stays). */
    bool copyAgain (Step& step);

    /** Looks at the source again until a look finds nothing new, at most a few times: moves what
        was added, copies again what was saved again, and withdraws the copies whose sources went.
        An entry that cannot move stays in the source; only a stop, or a failure that leaves the
        move unaccounted, ends it otherwise. */
    Outcome moveWhatChanged (const StopCheck& shouldStop);

    /** The copied steps not withdrawn, by their sources' paths. */
    using Copies = std::map<juce::String, size_t>;

    /** One look at a folder of the source and the folder it went to; found is set when anything
        moved, was copied again or was withdrawn. */
    Outcome lookAgain (const juce::File& folder,
                       const juce::File& destination,
                       const juce::String& relativePath,
                       const Copies& copies,
                       const StopCheck& shouldStop,
                       bool& found);

    /** Moves an entry added to the source since it was walked; one that cannot move has its steps
        taken back and stays (a WARN line says why). */
    Outcome moveAdded (const juce::File& entry, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop, bool& found);

    /** Removes the copy of a source that went from the source, journalled first; false when the
        journal cannot take it. A copy not known as the move's own stays (logged). */
    bool withdraw (Step& step);

    /** Journals that a copied step's copy is withdrawn, on the disk before it goes. */
    bool recordWithdrawal (const Step& step);

    /** Removes the source's folders that the move left empty, and says what stays in them
        (tellKept): the files kept, with why, and any other there, added too late to move. */
    void removeEmptiedSource (const juce::Array<juce::File>& kept, const juce::String& why, juce::Array<juce::File> unreadable);

    /** The first link on the way from the source to the file, where a link stands in place of a
        folder; juce::File() where none does. */
    juce::File linkOnTheWay (const juce::File& file) const;

    /** Sets keptText from the files that stay in the source: those complete() kept, with why, the
        rest of staying (added too late to move), and what could not be read there (a folder
        closed to the user). */
    void tellKept (const juce::Array<juce::File>& kept, const juce::String& why, const juce::Array<juce::File>& staying, const juce::Array<juce::File>& unreadable);

    /** What a link found at relativePath in the source must hold to lead to the same place from
        the target. */
    juce::String linkTextAfterMove (const juce::String& relativePath, const juce::String& text) const;

    /** Rewrites the links inside a folder that was renamed whole where they would no longer
        lead to the same place; false when one could not be rewritten. */
    bool relinkRenamedFolder (const juce::File& movedFolder, const juce::String& relativePath);

    const juce::File source, target, resolvedSource, journal;
    Place sourcePlace, targetPlace;
    juce::String moveId; // "" without a journal, or for one of an earlier version
    bool marked = false, unmarking = false;
    bool sourceUnmarked = false; // a put-back's old folder lacks its mark: a copy goes only where that folder still holds what was copied
    juce::File missingDrive;
    bool unaccounted = false;
    juce::StringArray waitingFor;                             // what keeps the move from ending now, for the user: the changes that failed for a reason that can pass, entries found at neither end
    juce::Array<std::pair<juce::File, juce::File>> putBeside; // set-aside files whose names are held: their names, and where they are
    juce::Array<juce::File> stuckToTell;                      // what a put-back left in the new folder, journalled as the marks go
    juce::String putBackText;
    juce::File ownFolder; // where set-aside entries and copies under way go; made on first use
    bool ownFolderMade = false, sameFileSystem = false;
    int ownNames = 0;
    int journalHandle = -1;
    bool journalTorn = false; // a line was written in part and could not be cut off: no line may follow it
    std::vector<Step> steps;

    // The old folder's mark where it cannot be removed (a drive turned read-only), and why: it
    // stays, and is told.
    juce::File keptMark;
    juce::String keptMarkWhy;

    // Target paths with their case folded, each with the exact paths the move placed there and the
    // library entries they came from.
    std::map<juce::String, std::vector<std::pair<juce::String, juce::File>>> placedPaths;

    juce::int64 filesArrived = 0;
    juce::File failedEntry, failedTarget;
    juce::String failureText, keptText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderMove)
};
} // namespace Sorvan
