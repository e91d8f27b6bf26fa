#include "CleanupMiravaContentJob.h"

#include "Logging.h"
#include "platform/Entries.h"

#include <unordered_map>

namespace
{
const juce::String factoryFolderName ("Factory Presets");

// Category codes of older libraries and the codes that replace them.
std::unordered_map<juce::String, juce::String> makeCodeMap()
{
    return { { "FL", "WW" }, { "DS", "DL" }, { "BS", "BA" }, { "BT", "AR" }, { "CB", "BL" }, { "DK", "DR" }, { "KB", "SY" }, { "VC", "VO" }, { "WB", "BA" } };
}

std::unordered_map<juce::String, juce::String> makeVolumeMap()
{
    return { { " Vol.1", "" }, { "Vol.2", "2" }, { "Vol.3", "3" } };
}

juce::Array<juce::File> visibleFolders (const juce::File& parent)
{
    return parent.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles, false, "*", juce::File::FollowSymlinks::yes);
}

/** Renames a preset or a folder of the library. These folders are the user's too: an entry that
    already has the new name is the user's own and stays, and so does the one to be renamed, under
    its old name; no name is made up in its place. Only an empty folder of the new name may give
    way to a folder. */
void renameKeepingTakenNames (const juce::File& entry, const juce::File& target, bool emptyFolderGivesWay = false)
{
    using Sorvan::platform::RenameResult;
    auto result = Sorvan::platform::renameWithoutReplacing (entry, target);

    if (result == RenameResult::taken && emptyFolderGivesWay && Sorvan::platform::removeEmptyFolder (target))
        result = Sorvan::platform::renameWithoutReplacing (entry, target);

    if (result == RenameResult::taken)
        Sorvan::Logging::logMessage ("Not renamed, the name is taken: " + entry.getFullPathName() + " > " + target.getFullPathName(), Sorvan::LogLevel::info);
}

void gatherFactoryPresets (const juce::String& presetsFolder, const juce::StringArray& presetPaths)
{
    juce::StringArray missing, seen;

    for (auto& entry : presetPaths)
    {
        const auto category = entry.upToFirstOccurrenceOf ("/", false, false);

        // Each category is looked up once: a library without it skips all its entries.
        if (missing.contains (category))
            continue;

        if (! juce::File (presetsFolder + category).isDirectory())
        {
            missing.add (category);
            continue;
        }

        seen.addIfNotAlreadyThere (category);

        auto source = entry, target = entry;

        if (entry.endsWithChar ('*'))
        {
            source = entry.dropLastCharacters (1);
            target = source + " SL";
        }

        target = factoryFolderName + "/" + target.fromFirstOccurrenceOf ("/", false, false);

        // A missing source is no error: the library may already be in the current layout.
        juce::File (presetsFolder + source + ".fxp").moveFileTo (juce::File (presetsFolder + target + ".fxp"));
    }

    // Only folders that are empty now go; a link the user made to a folder stays.
    for (auto& category : seen)
        Sorvan::platform::removeEmptyFolder (juce::File (presetsFolder + category));
}

void shortenVolumeSuffixes (const juce::String& presetsFolder)
{
    const auto volumes = makeVolumeMap();

    for (auto& folder : visibleFolders (juce::File (presetsFolder)))
    {
        // Only the folder's own name: a parent folder whose name carries a volume mark must not
        // move the folder out of the library.
        const auto name = folder.getFileName();
        auto shortened = name;

        for (auto& [from, to] : volumes)
            shortened = shortened.replace (from, to, true);

        // A folder there already that holds anything, or a link, cannot be replaced: both stay.
        if (shortened.isNotEmpty() && ! shortened.equalsIgnoreCase (name))
            renameKeepingTakenNames (folder, juce::File (presetsFolder + shortened), true);
    }
}

// "XP Ambient BS Deep Sub.fxp" names its category in the second word: "BS [Ambient] Deep Sub.fxp".
// A name of fewer than three words has no name part left to keep the extension, so it stays.
juce::String rewriteCrossoverName (const juce::String& name)
{
    juce::StringArray words;
    words.addTokens (name.substring (3), " ", "");
    words.removeEmptyStrings();

    if (words.size() < 3)
        return name;

    return words[1].toUpperCase() + " [" + words[0] + "] " + words.joinIntoString (" ", 2);
}

juce::String normalisedPresetName (juce::String name, const std::unordered_map<juce::String, juce::String>& codes)
{
    name = name.substring (0, 2).toUpperCase() + name.substring (2);

    if (name.startsWith ("XP"))
        name = rewriteCrossoverName (name);

    if (name.startsWithIgnoreCase ("SYN "))
        name = "SY" + name.substring (3);
    else if (name.startsWithIgnoreCase ("DRM "))
        name = "DR" + name.substring (3);

    if (const auto code = codes.find (name.substring (0, 2).toUpperCase()); code != codes.end())
        name = code->second + name.substring (2);

    // "AR Groove (128 BPM).fxp" becomes "AR Groove 128 BPM.fxp".
    if (name.matchesWildcard ("*(*BPM)*", false))
    {
        const auto open = name.lastIndexOfChar ('(');
        name = name.substring (0, open) + name.substring (open + 1);
        const auto close = name.lastIndexOfChar (')');
        name = name.substring (0, close) + name.substring (close + 1);
    }

    return name;
}

void normalisePresetNames (const juce::String& presetsFolder)
{
    const auto codes = makeCodeMap();

    for (auto& folder : visibleFolders (juce::File (presetsFolder)))
    {
        for (auto& file : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.fxp"))
        {
            const auto target = presetsFolder + folder.getFileName() + "/" + normalisedPresetName (file.getFileName(), codes);

            // A change of letter case alone is left as it is.
            if (! target.equalsIgnoreCase (file.getFullPathName()))
                renameKeepingTakenNames (file, juce::File (target));
        }
    }
}
} // namespace

void deleteSkinArchive (const juce::File& skinsFolder, const juce::String& skinName)
{
    const auto archive = skinsFolder.getChildFile (skinName + ".zip");

    if (archive.existsAsFile())
        archive.deleteFile();
}

void cleanUpMiravaFactoryContent (const juce::String& presetsFolder, const juce::StringArray& presetPaths, const juce::StringArray& skinNames)
{
    // Every path is this text with a name appended: it must be a library's folder, never "" or "/".
    if (! juce::File::isAbsolutePath (presetsFolder) || ! presetsFolder.endsWithChar ('/') || presetsFolder == "/")
        return;

    // A library that is not there (a drive not plugged in, an empty mount point) is not made
    // here: that would put a library where none belongs.
    const auto libraryFolder = juce::File (presetsFolder).getParentDirectory();

    if (! libraryFolder.isDirectory())
        return;

    juce::File (presetsFolder + factoryFolderName).createDirectory();

    gatherFactoryPresets (presetsFolder, presetPaths);
    shortenVolumeSuffixes (presetsFolder);
    normalisePresetNames (presetsFolder);

    for (auto& skin : skinNames)
        deleteSkinArchive (libraryFolder.getChildFile ("Skins"), skin);
}

ProductManager::CleanupMiravaContentJob::CleanupMiravaContentJob (juce::String folder)
    : GuardedJob ("CleanupMiravaContentJob")
    , presetsFolder (std::move (folder))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::CleanupMiravaContentJob::run()
{
    cleanUpMiravaFactoryContent (presetsFolder);
    return jobHasFinished;
}
