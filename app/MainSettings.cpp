/*
 * Holds the settings file's path lock around each access to the shared document, but only while a
 * file is bound. Readers hand off to the core's typed getters. Changes are saved before the lock
 * is released. Missing keys are filled with defaults in one locked pass.
 */
#include "MainSettings.h"

#include "SettingsKeys.h"

#include <AtomicFile.h>
#include <SettingsReaders.h>
#include <platform/Folders.h>
#include <platform/PluginFolders.h>

#include <optional>

namespace MainSettings
{
namespace
{
/** The path lock of the settings file; nothing to lock while no file is bound. */
class Lock
{
public:
    explicit Lock (const Sorvan::JsonFile& settings)
    {
        // A default-constructed juce::File means no file is bound, so no lock is taken and the
        // document is used unlocked.
        if (settings.file != juce::File())
            lock.emplace (settings.file);
    }

private:
    std::optional<Sorvan::ScopedPathLock> lock;
};

juce::String folderText (const juce::File& folder)
{
    // An unset folder gives empty text rather than a path.
    return folder == juce::File() ? juce::String() : folder.getFullPathName();
}
} // namespace

void read (const Sorvan::JsonFile& settings, const std::function<void (const Sorvan::JsonFile&)>& reader)
{
    const Lock lock (settings);
    reader (settings);
}

bool change (Sorvan::JsonFile& settings, const std::function<void (Sorvan::JsonFile&)>& changer)
{
    const Lock lock (settings);
    changer (settings);
    // The save runs while the lock is still held, so no other holder can change the document
    // between this change and its save.
    return settings.save();
}

bool write (Sorvan::JsonFile& settings, const char* key, const juce::var& value)
{
    // The key is a JSON pointer path, and a failed save comes back as false through change.
    return change (settings, [&] (Sorvan::JsonFile& file)
                   { setJsonPointer (file.data, key, value); });
}

bool getBool (const Sorvan::JsonFile& settings, const char* key, bool fallback)
{
    const Lock lock (settings);
    return getSettingBool (settings, key, fallback);
}

int getInt (const Sorvan::JsonFile& settings, const char* key, int fallback)
{
    const Lock lock (settings);
    return getSettingInt (settings, key, fallback);
}

juce::int64 getInt64 (const Sorvan::JsonFile& settings, const char* key, juce::int64 fallback)
{
    const Lock lock (settings);
    return getSettingInt64 (settings, key, fallback);
}

juce::String getString (const Sorvan::JsonFile& settings, const char* key, const juce::String& fallback)
{
    const Lock lock (settings);
    return getSettingAsString (settings, key, fallback);
}

juce::String getDefaultUserPath()
{
    return folderText (Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan").getChildFile ("User Content"));
}

juce::String getDefaultVst2Path()
{
    return folderText (Sorvan::platform::getPluginFolder (Sorvan::platform::PluginFolder::vst2));
}

void writeMissingDefaults (Sorvan::JsonFile& settings)
{
    const Lock lock (settings);

    // All defaults, including both folder lookups, are computed on every call, even when every key
    // already exists.
    const std::pair<const char*, juce::var> defaults[] = {
        { SettingsKeys::userPath, getDefaultUserPath() },
        { SettingsKeys::vst2Path, getDefaultVst2Path() },
        { SettingsKeys::confirmDestructive, true },
        { SettingsKeys::notifications, true },
        { SettingsKeys::autoUpdate, true },
    };

    auto changed = false;

    for (const auto& [key, value] : defaults)
    {
        // Only an absent (void) value counts as missing, so a key stored as false or as an empty
        // string is kept.
        if (getJsonPointer (settings.data, key, {}).isVoid())
        {
            setJsonPointer (settings.data, key, value);
            changed = true;
        }
    }

    // A file with every key present is not rewritten, and the result of save is not checked here.
    if (changed)
        settings.save();
}
} // namespace MainSettings
