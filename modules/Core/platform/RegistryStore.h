#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Sorvan::platform
{
/** String values of the Windows registry, kept in a JSON file.

    The file holds one object per key, named by the key path (its parts joined by single
    backslashes, without a leading or trailing one), each mapping value names to texts:

        { "Software\\Sorvan\\Mirava": { "ContentPath": "/home/me/Mirava library" } }

    As in the registry, key paths and value names are matched without regard to case, and a
    write keeps the spelling already in the file. The current user's store (HKEY_CURRENT_USER)
    is registry.json in the roaming folder's "Sorvan" folder. The machine's store
    (HKEY_LOCAL_MACHINE) is read-only: Sorvan/registry.json in the first folder of
    $XDG_CONFIG_DIRS that holds one, else in /etc/xdg.

    A missing or malformed file reads as empty. A write reads the file, changes one value and
    replaces the file atomically, all under the file's ScopedPathLock.
*/
class RegistryStore
{
public:
    RegistryStore (const juce::File& storeFile, bool isWritable);

    static RegistryStore forCurrentUser();
    static RegistryStore forLocalMachine();

    /** The value, or nothing when the key or the value is missing. A value that is not a text
        in the file reads as its JSON text. */
    std::optional<juce::String> readString (const juce::String& keyPath, const juce::String& valueName) const;

    /** Stores the value, creating the key and the file's folder when missing; false for a
        read-only store or when the file cannot be written. */
    bool writeString (const juce::String& keyPath, const juce::String& valueName, const juce::String& value) const;

    juce::File getFile() const { return file; }

    /** The form of a key path used in the file: "Software\Sorvan\Mirava\" and
        "\Software\\Sorvan\Mirava" both give "Software\Sorvan\Mirava". */
    static juce::String normaliseKeyPath (const juce::String& keyPath);

private:
    juce::File file;
    bool writable = false;
};

/** Reads a value given as one path, as the framework's Windows registry reader takes it:
    root key, key path and value name, such as "HKEY_LOCAL_MACHINE\Software\VST\VSTPluginsPath"
    (roots: HKEY_CURRENT_USER or HKCU, HKEY_LOCAL_MACHINE or HKLM). defaultValue when the root
    is unknown or the value is missing. */
juce::String getRegistryValue (const juce::String& valuePath,
                               const juce::String& defaultValue,
                               const RegistryStore& currentUser = RegistryStore::forCurrentUser(),
                               const RegistryStore& localMachine = RegistryStore::forLocalMachine());
} // namespace Sorvan::platform
