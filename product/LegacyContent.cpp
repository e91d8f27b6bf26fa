/*
 * Moves and renames legacy presets and user content into the folders newer product versions use.
 * Three passes go through runFlaggedPass, each done at most once per family: a settings flag keyed
 * by prefix and lower-cased family records it, and the work runs only when the product's family
 * and version match one of the pass's thresholds. Every pass, and moveUserContentToNewFolder,
 * holds one shared lock. Preset moves never overwrite an existing file, and merges copy only over
 * an older target.
 */
#include "LegacyContent.h"

#include "AtomicFile.h"
#include "Logging.h"
#include "SettingsReaders.h"
#include "Utilities.h"

#include <optional>

namespace legacy
{
namespace
{
// One lock for all four passes: they move files between the same folders, from the message
// thread and from the installer pool.
juce::CriticalSection& passLock()
{
    // A function-local static, so the lock exists on first use whatever order the program's
    // statics are initialised in.
    static juce::CriticalSection lock;
    return lock;
}

void logInfo (const juce::String& text)
{
    Sorvan::Logging::logMessage (text, Sorvan::LogLevel::info);
}

void logError (const juce::String& text)
{
    Sorvan::Logging::logMessage (text, Sorvan::LogLevel::error);
}

/** The files directly in the folder, by name so that a clash of two presets always resolves the
    same way. */
juce::Array<juce::File> listFilesIn (const juce::File& folder)
{
    // Not recursive. Sorting by name means that when two files map to one new name, the one
    // earlier in this order always tries the plain name first, and the later one takes a numbered
    // sibling.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName() < b.getFileName(); });
    return files;
}

juce::String presetName (const juce::String& name)
{
    // "Default" becomes "0Default.mvfxp"; any other name just gains the extension, e.g. "Warm"
    // gives "Warm.mvfxp".
    return (name == "Default" ? juce::String ("0Default") : name) + ".mvfxp";
}

/** Moves a preset into its new folder under its new name. Two legacy files can map to one new
    name, and the new folder may hold the user's own presets already: an existing file is never
    replaced, the preset takes a free name beside it instead. */
void movePreset (const juce::File& file, const juce::File& targetFolder, const juce::String& newName)
{
    auto target = targetFolder.getChildFile (newName);

    // JUCE's numbered sibling in brackets, e.g. a taken "Warm.mvfxp" gives a name like "Warm
    // (2).mvfxp".
    if (target.exists())
        target = target.getNonexistentSibling (true);

    logInfo (file.getFullPathName() + " >> " + target.getFullPathName());
    // The type folder may not exist yet; creating it is repeated before every move and does
    // nothing once it is there.
    targetFolder.createDirectory();
    moveFileKeepingData (file, target);
}

/** Runs the work of a flagged pass once per family: the product must be of the family at the
    threshold version or newer, and the flag must not be set yet. The flag is set afterwards,
    whatever single moves did. */
void runFlaggedPass (const product::Info& info,
                     Sorvan::JsonFile& settings,
                     const juce::String& flagPrefix,
                     std::initializer_list<std::pair<const char*, const char*>> familyThresholds,
                     const std::function<void()>& work)
{
    // E.g. prefix "/rename/" and family "MIRAVA" give the JSON pointer "/rename/mirava", so each
    // family keeps its own flag.
    const auto key = flagPrefix + juce::String (info.FAMILY).toLowerCase();

    bool applies = false;

    // Only a pair naming the product's own family counts: in the merge pass, a BRENNET product is
    // tested against "2.0.5" alone.
    for (auto& [family, threshold] : familyThresholds)
        if (info.FAMILY == family && compareVersions (threshold, info.VERSION) >= 0)
            applies = true;

    if (! applies)
        return;

    // Taken before the flag is read, so that two threads cannot both see the flag unset and run
    // the same work twice.
    const juce::ScopedLock sl (passLock());

    // The main settings file is shared with the message thread: the path lock keeps the flag's
    // read, change and save in one piece.
    std::optional<Sorvan::ScopedPathLock> fileLock;

    // Only settings backed by a file take the path lock.
    if (settings.file != juce::File())
        fileLock.emplace (settings.file);

    if (getSettingBool (settings, key.toRawUTF8(), false))
        return;

    work();

    // Set whether or not single moves failed, so a file that failed to move is not tried again by
    // this pass.
    setJsonPointer (settings.data, key, true);

    // A failed save is only logged; the flag stays set in the data held in memory.
    if (! settings.save())
        logError ("Could not save " + key + " in " + settings.file.getFullPathName());
}

/** The folder's child, or nothing when the folder is not known: an empty folder never becomes
    a path at the root. */
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    // E.g. childOf (File(), "FX Presets") is File(), so the pass functions below return at once
    // for it.
    return folder == juce::File() ? juce::File() : folder.getChildFile (name);
}
} // namespace

// clang-format off
std::map<juce::String, juce::String> legacyEffectCodes()
{
    // Each code ends with a blank, because a file's code is its name up to and including its first
    // blank: "CH Warm.mfx" has the code "CH ".
    return { { "CH ", "chorus" },            { "FL ", "flanger" },          { "PH ", "phaser" },
             { "EN ", "ensemble" },          { "DG ", "degrader" },         { "DS ", "distortion" },
             { "AP ", "analog_phaser_a" },   { "ST ", "stereo_widener" },   { "RM ", "ringmod" },
             { "GA ", "gate" },              { "CO ", "compressor" },       { "TB ", "talkbox" },
             { "LM ", "limiter" },           { "OD ", "overdrive" },        { "NS ", "noise" },
             { "RZ ", "razor" },             { "MA ", "magnetic" },         { "WM ", "wide_mono" },
             { "FZ ", "fuzzer" },            { "TU ", "tube" },             { "WW ", "wah_wah" },
             { "RT ", "rotary" },            { "ACH ", "analog_chorus" },   { "AE1 ", "analog_ensemble_a" },
             { "AE2 ", "analog_ensemble_b" }, { "AFL ", "analog_flanger" }, { "AP2 ", "analog_phaser_b" },
             { "ACO ", "analog_compressor" }, { "TOL ", "gain" },           { "PUN ", "puncher" },
             { "ANA ", "analyzer" } };
}

const juce::StringArray& effectTypeExtensions()
{
    // "analog_phaser a" with a blank and "ring_mod" are spelt as the old presets spell them.
    static const juce::StringArray extensions {
        ".chorus",         ".flanger",         ".phaser",            ".ensemble",          ".degrader",
        ".distortion",     ".analog_phaser a", ".stereo_widener",    ".ring_mod",          ".gate",
        ".compressor",     ".talkbox",         ".limiter",           ".overdrive",         ".noise",
        ".razor",          ".magnetic",        ".wide_mono",         ".fuzzer",            ".tube",
        ".wah_wah",        ".rotary",          ".analog_chorus",     ".analog_ensemble_a", ".analog_ensemble_b",
        ".analog_flanger", ".analog_phaser_b", ".analog_compressor", ".gain",              ".puncher",
        ".analyzer",       ".eq",              ".trancegate",        ".filter",            ".delay",
        ".reverb",         ".impulse",         ".glitch",            ".otter",             ".boost",
        ".follower",       ".ducker",          ".vinylizer",         ".bucket_delay",      ".vowel_filter",
        ".particle",       ".hex_eq",          ".shape"
    };
    return extensions;
}
// clang-format on

//==============================================================================
void moveEffectPresetFiles (const std::map<juce::String, juce::String>& codes,
                            const juce::StringArray& extensions,
                            const juce::File& folder,
                            const juce::String& prefix)
{
    if (folder == juce::File())
        return;

    for (const auto& file : listFilesIn (folder))
    {
        const auto name = file.getFileName();
        const auto extension = file.getFileExtension();

        if (extension.equalsIgnoreCase (".mfx") || extension.equalsIgnoreCase (".insert"))
        {
            const auto blank = name.indexOfChar (' ');
            // E.g. "CH Warm Pad.mfx": the blank is at index 2, the code is "CH ", and its folder
            // is "chorus". A name with no blank gives an empty code and the file is skipped.
            const auto code = blank < 0 ? juce::String() : name.substring (0, blank + 1);
            const auto entry = codes.find (code);

            if (code.isEmpty() || entry == codes.end())
                continue;

            // "CH Warm Pad" loses its code, leaving "Warm Pad"; "CH Warm.v2" becomes "Warm.v2" and
            // then "Warm" at the first dot.
            auto newName = file.getFileNameWithoutExtension().substring (code.length());

            if (newName.containsChar ('.'))
                newName = newName.upToFirstOccurrenceOf (".", false, false);

            // The prefix puts user presets one level deeper: "FX Presets/chorus" inside "User
            // presets", but "chorus" directly inside the library's "FX Presets".
            movePreset (file, folder.getChildFile (prefix + entry->second), newName + ".mvfxp");
        }
        else if (const auto index = extensions.indexOf (extension, true); index >= 0)
        {
            movePreset (file, folder.getChildFile (prefix + extension.substring (1)), presetName (file.getFileNameWithoutExtension()));
        }
    }
}

void moveTranceGatePresetFiles (const juce::File& folder, const juce::String& prefix)
{
    if (folder == juce::File())
        return;

    // Trance gate presets all go into one "trancegate" folder, taking the same names as the typed
    // presets.
    for (const auto& file : listFilesIn (folder))
        if (file.getFileExtension().equalsIgnoreCase (".mtp"))
            movePreset (file, folder.getChildFile (prefix + "trancegate"), presetName (file.getFileNameWithoutExtension()));
}

void mergeHashNamedFolders (const juce::File& folder)
{
    if (folder == juce::File())
        return;

    // Only direct subfolders whose names are exactly 32 characters long are merged; symlinked
    // folders are not followed.
    for (const auto& hashFolder : folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (hashFolder.getFileName().length() != 32)
            continue;

        for (const auto& source : hashFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            // The path inside the hash folder is kept: "<folder>/<hash>/a/b.wav" goes to
            // "<folder>/a/b.wav".
            const auto target = folder.getChildFile (source.getRelativePathFrom (hashFolder));
            target.getParentDirectory().createDirectory();

            // When two hash folders hold the same file, the newest copy ends up in place; the
            // sources are copied, not moved, so they stay.
            if (target.existsAsFile() && source.getLastModificationTime() <= target.getLastModificationTime())
            {
                logInfo ("No need to copy " + source.getFullPathName() + " to " + target.getFullPathName());
                continue;
            }

            if (source.copyFileTo (target))
                logInfo ("Copy " + source.getFullPathName() + " to " + target.getFullPathName());
            else
                logError ("Copy failed " + source.getFullPathName() + " to " + target.getFullPathName());
        }
    }
}

//==============================================================================
void convertLegacyEffectPresets (const product::Info& info, Sorvan::JsonFile& settings, const Folders& folders)
{
    // Library presets go straight into "FX Presets/<type>", and presets from "User presets" go
    // into "User presets/FX Presets/<type>".
    runFlaggedPass (info, settings, "/rename/", { { "MIRAVA", "5.3.0" } }, [&folders]
                    {
                        // Built once and shared by both folders' calls.
                        const auto codes = legacyEffectCodes();
                        moveEffectPresetFiles (codes, effectTypeExtensions(), childOf (folders.library, "FX Presets"), {});
                        moveEffectPresetFiles (codes, effectTypeExtensions(), childOf (folders.user, "User presets"), "FX Presets/"); });
}

void convertLegacyTranceGatePresets (const product::Info& info, Sorvan::JsonFile& settings, const Folders& folders)
{
    // The flag is separate from the effect pass, so a product past "5.3.0" but below the trance
    // gate threshold can take the one pass without the other.
    runFlaggedPass (info, settings, "/rename_tg/", { { "MIRAVA", "5.3.7" } }, [&folders]
                    {
                        moveTranceGatePresetFiles (childOf (folders.library, "FX Presets"), {});
                        moveTranceGatePresetFiles (childOf (folders.user, "User presets"), "FX Presets/"); });
}

void mergeLegacyContent (const product::Info& info, Sorvan::JsonFile& settings, const Folders& folders)
{
    // Two sources: "<documents>/Sorvan/<family in lower case>" and the user folder itself; with no
    // documents folder, childOf yields an empty folder and only the user folder is merged.
    runFlaggedPass (info, settings, "/merge/", { { "MIRAVA", "4.5.5" }, { "BRENNET", "2.0.5" } }, [&info, &folders]
                    {
                        mergeHashNamedFolders (childOf (childOf (folders.documents, "Sorvan"), juce::String (info.FAMILY).toLowerCase()));
                        mergeHashNamedFolders (folders.user); });
}

void moveUserContentToNewFolder (const product::Info& info, const juce::String& userFolderBase, const juce::File& documents)
{
    // Uses the same version test as the flagged passes, with "4.5.0", but has no settings flag: it
    // runs every time it applies, moving whatever is still left in the old folder.
    if (info.FAMILY != "MIRAVA" || compareVersions ("4.5.0", info.VERSION) < 0)
        return;

    // Without either folder there is nothing to move from or to.
    if (! juce::File::isAbsolutePath (userFolderBase) || documents == juce::File())
        return;

    // Shares the passes' lock, since it moves files in the same folders.
    const juce::ScopedLock sl (passLock());

    logInfo ("Installing Mirava 4.5.0 or later, moving user content to new folder");

    const auto source = documents.getChildFile ("Sorvan").getChildFile ("mirava");
    const auto destination = juce::File (userFolderBase).getChildFile ("mirava");
    static const juce::StringArray userFileNames { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };

    for (const auto& file : source.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto parentName = file.getParentDirectory().getFileName();

        // Keeps a file named in the list, matched without regard to case, or a file whose direct
        // parent is "User presets" or "User samples"; a file in a subfolder of those is skipped.
        if (! userFileNames.contains (file.getFileName(), true) && ! parentName.equalsIgnoreCase ("User presets")
            && ! parentName.equalsIgnoreCase ("User samples"))
            continue;

        const auto target = destination.getChildFile (file.getRelativePathFrom (source));
        logInfo ("Attempting to move user file: " + file.getFullPathName() + " to " + target.getFullPathName());

        const auto parent = target.getParentDirectory();

        // Only logged: the move below is still attempted.
        if (! parent.createDirectory())
            logError ("Could not create folder: " + parent.getFullPathName());

        // A non-empty target is kept and its source left in place; an empty one is deleted and
        // replaced by the move.
        if (target.exists())
        {
            if (target.getSize() > 0)
            {
                logError ("Destination already exists with size " + juce::String (target.getSize()) + " and date "
                          + target.getLastModificationTime().toString (true, true, true, false));
                continue;
            }

            target.deleteFile();
            logInfo ("Destination already exists but is 0 bytes, replacing");
        }

        // On failure the source stays where it was and is tried again on the next run.
        if (! moveFileKeepingData (file, target))
            logError ("Could not move file: " + file.getFullPathName() + " to " + target.getFullPathName());
    }
}
} // namespace legacy
