#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace Sorvan
{
/** Moves everything inside one folder into another in steps that can all be taken back, so
    that a move which fails or is stopped part-way leaves nothing split, lost or half-written.

    Within one file system entries are renamed, a whole folder at once where the target has no
    folder of that name; across file systems files are copied (with their dates) and their
    sources stay until complete() once the whole copy is in place. A folder already at the target
    is merged into; a file already there is set aside, not deleted, until the move is complete.

    Symbolic links move as links, never as what they lead to, and dead ones move like any other
    entry. A link keeps leading to the same place: one that leads into the moved folder leads to
    the same entry in its new place, and a relative one that leads outside it gets the absolute
    path it led to.

    One thread runs one move. */
class FolderMove
{
public:
    /** Asked after each entry that arrived (a file, a link, or a folder renamed whole), with the
        number of files that have arrived so far; true stops the move. */
    using StopCheck = std::function<bool (juce::int64 filesArrived)>;

    FolderMove (const juce::File& source, const juce::File& target);

    /** Moves the source's entries until all have arrived (true), or one cannot be moved or the
        stop check stops it (false). A folder whose entries cannot be read cannot be moved, nor
        can a named pipe, socket or device that only a copy could take to the target. After
        false, putBack() takes back what was done. */
    bool moveAll (const StopCheck& shouldStop);

    /** After moveAll failed on an entry: that entry and where it was to go; juce::File() when the
        move was stopped or did not fail. */
    juce::File getFailedEntry() const noexcept { return failedEntry; }
    juce::File getFailedTarget() const noexcept { return failedTarget; }

    /** Takes back every step of moveAll, the last first: renamed entries go back, copies and the
        folders the move made are removed, files set aside return. Returns the entries holding
        moved content that stay at the target because they could not go back (empty when all
        did); each failure to put something back is logged. */
    juce::Array<juce::File> putBack();

    /** After moveAll succeeded: removes the files that were set aside and then the source folder
        with what it still holds (links are removed, not followed). False when some of it
        stays. */
    bool complete();

    /** How many files an entry stands for: those below a folder (links not followed), else 1. */
    static juce::int64 countFiles (const juce::File& entry);

private:
    enum class Outcome
    {
        arrived,
        failed,
        stopped
    };

    struct Step
    {
        enum Kind
        {
            renamed,    // from was renamed to to
            copied,     // to was made as a copy (or a new link), its source stays
            madeFolder, // to was made as an empty folder
            setAside,   // what stood at to was renamed to from
            relinked    // the link at to was rewritten; oldText is what it held
        };

        Kind kind;
        juce::File from, to;
        juce::String oldText;
    };

    Outcome moveEntry (const juce::File& entry, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop);
    Outcome moveFolderContents (const juce::File& folder, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop);
    Outcome arrived (juce::int64 files, const StopCheck& shouldStop);
    Outcome fail (const juce::File& entry, const juce::File& destination);

    /** Makes room at the destination for an entry that replaces what stands there. */
    bool setAside (const juce::File& destination);

    /** What a link found at relativePath in the source must hold to lead to the same place from
        the target. */
    juce::String linkTextAfterMove (const juce::String& relativePath, const juce::String& text) const;

    /** Rewrites the links inside a folder that was renamed whole where they would no longer
        lead to the same place; false when one could not be rewritten. */
    bool relinkRenamedFolder (const juce::File& movedFolder, const juce::String& relativePath);

    const juce::File source, target, resolvedSource;
    std::vector<Step> steps;
    juce::int64 filesArrived = 0;
    juce::File failedEntry, failedTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderMove)
};
} // namespace Sorvan
