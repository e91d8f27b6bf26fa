#include "RenameList.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "Placeholders.h"
#include "Utilities.h"
#include "platform/Folders.h"

#include <vector>

namespace
{
using MovedFiles = std::vector<std::pair<juce::String, juce::String>>;

/** Moves one file to its new name, or deletes it when the new name exists already (the file is
    there under its new name). A pair is recorded only for a file that really moved, so the lists
    never point at a file that is not there. */
void moveRenamedFile (const juce::File& source, const juce::File& target, MovedFiles& moved)
{
    if (target.existsAsFile())
    {
        source.deleteFile();
        return;
    }

    target.getParentDirectory().createDirectory();

    if (moveFileKeepingData (source, target))
        moved.emplace_back (source.getFullPathName(), target.getFullPathName());
}

void moveRenamedFolder (const juce::File& source, const juce::File& target, MovedFiles& moved)
{
    if (! source.isDirectory())
        return;

    for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (file.existsAsFile())
            moveRenamedFile (file, target.getChildFile (file.getRelativePathFrom (source)), moved);

    source.getChildFile (".DS_Store").deleteFile();
    source.getChildFile ("Thumbs.db").deleteFile();

    // Only an emptied folder goes; sub-folders left behind keep it.
    source.deleteFile();
}

/** The text by which the preset lists name a preset: its path below "/Presets/", without
    ".fxp", closed by a double quotation mark. */
juce::String presetKey (const juce::String& path)
{
    const auto presets = path.lastIndexOfIgnoreCase ("/Presets/");
    auto key = presets < 0 ? path : path.substring (presets + 9);
    const auto extension = key.indexOfIgnoreCase (".fxp");

    if (extension >= 0)
        key = key.substring (0, extension);

    return key + "\"";
}

struct PresetList
{
    juce::File file;
    juce::StringArray lines;
    bool changed = false;
};

void rewritePresetLists (const juce::File& userFolder, const MovedFiles& moved)
{
    std::vector<PresetList> lists;

    for (auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
        lists.push_back ({ userFolder.getChildFile (name), {}, false });

    // The instrument and other threads of ours may rewrite these files too: each list is read,
    // changed and replaced under its path lock, and replaced whole, never half-written.
    std::vector<std::unique_ptr<Sorvan::ScopedPathLock>> locks;

    for (auto& list : lists)
    {
        locks.push_back (std::make_unique<Sorvan::ScopedPathLock> (list.file));

        if (list.file.existsAsFile())
            list.lines = juce::StringArray::fromLines (list.file.loadFileAsString());
    }

    for (auto& [source, target] : moved)
    {
        if (! juce::File (source).getFileExtension().equalsIgnoreCase (".fxp"))
            continue;

        const auto oldKey = presetKey (source);
        const auto newKey = presetKey (target);

        for (auto& list : lists)
        {
            for (auto& line : list.lines)
            {
                if (line.contains (oldKey))
                {
                    line = line.replace (oldKey, newKey);
                    list.changed = true;
                }
            }
        }
    }

    for (auto& list : lists)
        if (list.changed)
            overwriteFileWithText (list.file, list.lines.joinIntoString ("\n"), false, false, nullptr);
}
} // namespace

void applyRenameList (const juce::String& oldPath,
                      const juce::String& newPath,
                      const std::unordered_map<juce::String, juce::String>& placeholders,
                      const std::function<juce::File (const juce::String& family)>& userFolderOf)
{
    // Both paths are server text: each must lie inside its own placeholder's folder, or the
    // entry could delete or move anything the user can reach.
    const auto source = resolveServerPath (placeholders, oldPath);
    const auto target = resolveServerPath (placeholders, newPath);

    if (source.isEmpty() || target.isEmpty())
        return;

    // A target that is its source, spelt differently or reached through a link, would delete the
    // only copy; one inside its source would move a folder into itself at every load.
    const auto from = Sorvan::platform::resolveLinks (juce::File (source));
    const auto to = Sorvan::platform::resolveLinks (juce::File (target));

    if (from == to || to.isAChildOf (from))
    {
        Sorvan::Logging::logMessage ("Rename skipped, the new path is or lies inside the old one: " + oldPath + " > " + newPath,
                                     Sorvan::LogLevel::warning);
        return;
    }

    MovedFiles moved;

    if (oldPath.endsWithChar ('/'))
        moveRenamedFolder (juce::File (source), juce::File (target), moved);
    else if (juce::File (source).existsAsFile())
        moveRenamedFile (juce::File (source), juce::File (target), moved);

    if (moved.empty())
        return;

    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    const auto userFolder = oldPath.containsChar ('$') && userFolderOf != nullptr ? userFolderOf (family) : juce::File();

    // Without a user folder there are no lists: an empty folder would put them at the root.
    if (userFolder != juce::File())
        rewritePresetLists (userFolder, moved);
}
