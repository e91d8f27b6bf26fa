#pragma once

#include <juce_core/juce_core.h>

/** What the parts of FolderMove (copying, journal, identity, finishing, put-back) share. */
namespace Sorvan::folder_move
{
// The move's own folder at the target's top: no entry of the library can land in it.
inline constexpr const char* ownFolderPrefix = ".sorvan-move";

// The mark inside the move's own folder; the source's mark is named as that folder.
inline constexpr const char* markName = "mark";

/** Whether a call failed because the drive failed, not the entry: it cannot read or write, is
    gone from under its mount (a FUSE driver that ended, a device removed) or no longer knows
    the entry's handle. */
bool isDriveFailure (int error);

/** Whether a change that failed for this reason may work at a later start: a drive mounted
    read-only, busy, or failing (isDriveFailure). Some drivers report a drive remounted
    read-only after an error as a lack of rights: where a change that fails leaves the library
    split (a put-back), that counts too. */
bool canPass (int error, bool rightsMayPass);

bool isThere (const juce::File& path);

/** Whether the entry went: its drive says there is none. One it cannot read (an I/O error, a
    folder above it closed to the user) is still there, and its copy may be the only one that
    can be read. */
bool isGone (const juce::File& path);

bool isRealFolder (const juce::File& path);

// A plain rename: never a copy in disguise, so that every step is known to be one step.
bool renameEntry (const juce::File& from, const juce::File& to);

/** The name under which a link that replaces the one at path is made before it takes path's
    place: a name not in use beside it. */
juce::File temporaryLinkName (const juce::File& path);

void removeIfLink (const juce::File& path);

/** Removes the folder and the folders below it that hold nothing else, deepest first; true when
    the folder went. What keeps a folder in place (a file, a link) is added to staying, and a
    folder that cannot be listed (closed to the user) to unreadable. */
bool removeEmptiedFolders (const juce::File& folder, juce::Array<juce::File>* staying = nullptr, juce::Array<juce::File>* unreadable = nullptr);

/** What the move waits for, as the user reads it inside a sentence ("Found neither …" becomes
    "found neither …"). */
juce::String lowerFirst (const juce::String& reason);

/** A path that a journal line gives under key; juce::File() where it gives none, or not an
    absolute one. */
juce::File pathFrom (const juce::var& line, const char* key);
} // namespace Sorvan::folder_move
