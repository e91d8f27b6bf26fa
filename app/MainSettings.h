#pragma once

#include <JsonFile.h>

#include <functional>

/** The one way the shell reads and writes the main settings file.

    The file's document is also changed by product management's legacy passes on the installer
    pool, which hold the file's path lock (Sorvan::ScopedPathLock) around their read, change and
    save. Every read, change and save here holds the same lock, so no thread sees the document
    half changed and no change is lost. Any thread.
*/
namespace MainSettings
{
/** Runs the reader with the document locked; the reader must not keep references into it. */
void read (const Sorvan::JsonFile& settings, const std::function<void (const Sorvan::JsonFile&)>& reader);

/** Changes the document and saves the file, all with the lock held; false when saving failed. */
bool change (Sorvan::JsonFile& settings, const std::function<void (Sorvan::JsonFile&)>& changer);

/** Stores one value and saves the file. */
bool write (Sorvan::JsonFile& settings, const char* key, const juce::var& value);

/** The typed readers of the core (getSettingBool and the others), with the lock held. */
bool getBool (const Sorvan::JsonFile& settings, const char* key, bool fallback);
int getInt (const Sorvan::JsonFile& settings, const char* key, int fallback);
juce::int64 getInt64 (const Sorvan::JsonFile& settings, const char* key, juce::int64 fallback);
juce::String getString (const Sorvan::JsonFile& settings, const char* key, const juce::String& fallback);

/** Writes the defaults of the keys that product management needs ("/userpath", "/vst2path",
    "/confirmDestructive", "/notifications", "/autoupdate") where they are missing, and saves
    the file when one was missing. */
void writeMissingDefaults (Sorvan::JsonFile& settings);

/** The default of "/userpath": documents/Sorvan/User Content. */
juce::String getDefaultUserPath();

/** The default of "/vst2path": the plug-in folder layer's VST2 folder. */
juce::String getDefaultVst2Path();
} // namespace MainSettings
