#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <unordered_map>

/** Moves a file or folder that the catalogue renamed, and rewrites the references to moved
    ".fxp" presets in the user's preset lists ("likes.csv", "history.csv", "bookmarks.csv") of
    the family that the old path's placeholder names. An old path ending in "/" names a folder.

    Both paths come from the server: each must stay inside the folder of its own placeholder, or
    the entry moves nothing. An entry whose target is its source (links resolved) or lies inside it
    is skipped and logged; one whose target is the same entry on disk under another spelling (a
    change of case on a drive that cannot tell case apart) renames that entry in place. A target
    that exists already is kept and the source deleted, unless it is the source itself. Failures
    are silent; a second application of an entry finds nothing to move. userFolderOf gives a
    family's user folder, juce::File() when it has none. Message thread. */
void applyRenameList (const juce::String& oldPath,
                      const juce::String& newPath,
                      const std::unordered_map<juce::String, juce::String>& placeholders,
                      const std::function<juce::File (const juce::String& family)>& userFolderOf);
