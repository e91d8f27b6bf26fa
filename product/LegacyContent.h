#pragma once

#include "JsonFile.h"
#include "Product.h"

#include <map>

/*  The flagship's legacy content passes: they bring presets and user files that older versions of
    an instrument left on disk into the layout that its newer versions expect. They only move,
    rename or copy files, log each one, and never replace a file that is already there.

    The passes run on the message thread after a catalogue and on the installer pool after an
    installer: all four share one lock, and a flagged pass holds it from reading its flag in the
    main settings file to saving it set.
*/
namespace legacy
{
/** The folders one product's passes work in; an empty one is skipped. */
struct Folders
{
    juce::File library;   // the family's library folder
    juce::File user;      // the family's user folder
    juce::File documents; // the public documents folder
};

/** The folder of each legacy effect code: the two or three letters and the blank that begin a
    legacy preset's file name. */
std::map<juce::String, juce::String> legacyEffectCodes();

/** The extensions of effect-type presets, each moved to a folder of its own name. */
const juce::StringArray& effectTypeExtensions();

/** From MIRAVA 5.3.0, once per family: effect presets in "FX Presets" of the library and in
    "User presets" of the user folder go to one folder per effect as ".mvfxp". */
void convertLegacyEffectPresets (const product::Info& info, Sorvan::JsonFile& settings, const Folders& folders);

/** From MIRAVA 5.3.7, once per family: trance-gate presets (".mtp") of the same two folders go
    to "trancegate" as ".mvfxp". */
void convertLegacyTranceGatePresets (const product::Info& info, Sorvan::JsonFile& settings, const Folders& folders);

/** From MIRAVA 4.5.5 or BRENNET 2.0.5, once per family: the content of 32-character folders in
    the family's documents folder and user folder is copied up into those folders. */
void mergeLegacyContent (const product::Info& info, Sorvan::JsonFile& settings, const Folders& folders);

/** From MIRAVA 4.5.0, on every call: the user's own files in the old shared documents folder
    move below the user-folder base. */
void moveUserContentToNewFolder (const product::Info& info, const juce::String& userFolderBase, const juce::File& documents);

/** Moves the effect presets directly in folder to folder's child (prefix + effect folder). */
void moveEffectPresetFiles (const std::map<juce::String, juce::String>& codes,
                            const juce::StringArray& extensions,
                            const juce::File& folder,
                            const juce::String& prefix);

/** Moves the ".mtp" presets directly in folder to folder's child (prefix + "trancegate"). */
void moveTranceGatePresetFiles (const juce::File& folder, const juce::String& prefix);

/** Copies the files below each 32-character sub-folder of folder up into folder, unless the
    copy there is as new or newer. Nothing is deleted. */
void mergeHashNamedFolders (const juce::File& folder);
} // namespace legacy
