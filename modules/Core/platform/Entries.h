#pragma once

#include <juce_core/juce_core.h>

/*  Entries on disk as the file system knows them (one entry is what isSameEntry says): a rename
    that never replaces what is at its new name, the removal of a folder that was emptied, and
    the removal of an entry that never reaches outside the folder it lies in. Links are never
    followed at the last step of a path: a link is an entry of its own.
*/
namespace Sorvan::platform
{
enum class RenameResult
{
    renamed,
    taken, ///< another entry has the new name: nothing changed
    failed
};

/** Gives the entry at source (a file, a link or a folder) the name target, but never in place of
    another entry: where the file system offers no such rename, a hard link that refuses a taken
    name, else a rename after a check. A target that is the source itself under another spelling
    (another letter case on a case-blind drive) takes the new spelling. */
RenameResult renameWithoutReplacing (const juce::File& source, const juce::File& target);

/** Removes the folder when it is a real folder and empty; a link (whatever lies behind it), a
    file or a folder that holds anything stays. True when it went. */
bool removeEmptyFolder (const juce::File& folder);

enum class RemovalResult
{
    removed,      ///< nothing of it is left (or nothing was there)
    linkOnTheWay, ///< a link stands where a folder on the way was: nothing was removed
    failed        ///< errno says why; what could not go stays
};

/** Removes the entry at a path below base, and for a real folder everything below it, going
    from base only through the real folders on the way: a link that stands in place of one of
    them (a folder moved elsewhere, a link left in its place) is not followed, nothing is
    removed, and linkOnTheWay (where given) is set to it. base itself is reached as its path
    leads. The entry, where it is a link, goes as a link. An entry not below base fails
    (EINVAL). */
RemovalResult removeBelow (const juce::File& base, const juce::File& entry, juce::File* linkOnTheWay = nullptr);
} // namespace Sorvan::platform
