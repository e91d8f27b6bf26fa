#include "RenameList.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "Placeholders.h"
#include "Utilities.h"
#include "platform/Entries.h"
#include "platform/Folders.h"

#include <cstdio>
#include <vector>

namespace
{
using MovedFiles = std::vector<std::pair<juce::String, juce::String>>;

/** Gives one entry on disk the spelling of target, its second name on a drive that cannot tell
    case apart: a plain rename, or through a free name where the drive keeps the old spelling.
    Only a change of case is made so: a second name that folds otherwise may stand for another
    entry of the folder, which a rename would replace. */
bool renameInPlace (const juce::File& source, const juce::File& target)
{
    const auto rename = [] (const juce::File& from, const juce::File& to)
    { return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0; };

    if (Sorvan::platform::caseBlindPath (source.getFullPathName()) != Sorvan::platform::caseBlindPath (target.getFullPathName()))
    {
        Sorvan::Logging::logMessage ("Rename skipped, the drive takes the new name for an entry it cannot show: " + source.getFullPathName() + " > "
                                         + target.getFullPathName(),
                                     Sorvan::LogLevel::warning);
        return false;
    }

    if (rename (source, target) && Sorvan::platform::isListedAs (target))
        return true;

    const auto via = source.getParentDirectory().getNonexistentChildFile ("." + source.getFileName() + ".renaming", {}, false);

    if (! rename (source, via))
        return false;

    if (rename (via, target))
        return true;

    rename (via, source);
    return false;
}

/** Moves one file to its new name, or deletes it when the new name exists already (the file is
    there under its new name). A new name that is the file itself under another spelling renames
    it in place; one that reaches it through a link leaves both alone. A pair is recorded only for
    a file that really moved, so the lists never point at a file that is not there. */
void moveRenamedFile (const juce::File& source, const juce::File& target, MovedFiles& moved)
{
    if (Sorvan::platform::isSameEntry (source, target))
    {
        if (! Sorvan::platform::isListedAs (target) && renameInPlace (source, target))
            moved.emplace_back (source.getFullPathName(), target.getFullPathName());

        return;
    }

    if (target.existsAsFile())
    {
        if (Sorvan::platform::leadToSameFile (source, target))
            Sorvan::Logging::logMessage ("Rename skipped, the new name leads to the file itself: " + source.getFullPathName() + " > " + target.getFullPathName(),
                                         Sorvan::LogLevel::warning);
        else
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

    // The folder itself under another spelling: renamed whole, every file below it kept.
    if (Sorvan::platform::isSameEntry (source, target))
    {
        if (Sorvan::platform::isListedAs (target) || ! renameInPlace (source, target))
            return;

        for (const auto& file : target.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            const auto relative = file.getRelativePathFrom (target);
            moved.emplace_back (source.getChildFile (relative).getFullPathName(), file.getFullPathName());
        }

        return;
    }

    for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (file.existsAsFile())
            moveRenamedFile (file, target.getChildFile (file.getRelativePathFrom (source)), moved);

    source.getChildFile (".DS_Store").deleteFile();
    source.getChildFile ("Thumbs.db").deleteFile();

    // Only an emptied real folder goes; sub-folders left behind keep it, and a link stays.
    Sorvan::platform::removeEmptyFolder (source);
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

    // An entry applied before finds nothing to move.
    if (source.isEmpty() || target.isEmpty() || ! juce::File (source).exists())
        return;

    // A target that is its source reached through a link would delete the only copy; one inside
    // its source would move a folder into itself at every load. One entry that only gets another
    // spelling is renamed in place.
    const auto relation = Sorvan::platform::relateFolders (juce::File (target), juce::File (source));
    const bool secondSpelling = Sorvan::platform::isSameEntry (juce::File (source), juce::File (target));

    if (relation == Sorvan::platform::FolderRelation::inside
        || Sorvan::platform::resolveLinks (juce::File (source)) == Sorvan::platform::resolveLinks (juce::File (target))
        || (relation == Sorvan::platform::FolderRelation::same && ! secondSpelling))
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
