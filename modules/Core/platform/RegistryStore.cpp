/*
 * Keeps registry-style string values in a JSON file of objects named by key path. Each read or
 * write reloads the whole file through loadStore, so a store holds only its path and whether it
 * may write. Names match without regard to case through findName. getRegistryValue splits one
 * registry path into root, key and value name and passes them to the store that root picks.
 */
#include "RegistryStore.h"

#include "../ReplyReader.h"
#include "AtomicFile.h"
#include "Folders.h"

#include <cstdlib>

namespace Sorvan::platform
{
namespace
{
// Always yields an object, so callers may dereference getDynamicObject. A missing file, a parse
// failure or a top level that is not an object gives an empty object.
juce::var loadStore (const juce::File& file)
{
    juce::var parsed;

    if (file.existsAsFile() && parseJson (file.loadFileAsString(), parsed).wasOk() && parsed.getDynamicObject() != nullptr)
        return parsed;

    return juce::var (new juce::DynamicObject());
}

// Registry names ignore case: the first property whose name matches.
juce::Identifier findName (const juce::DynamicObject& object, const juce::String& name)
{
    // Among names differing only in case, the first in the object's order wins; a null Identifier
    // means none matched.
    for (auto& property : object.getProperties())
        if (property.name.toString().equalsIgnoreCase (name))
            return property.name;

    return {};
}

juce::String valueAsText (const juce::var& value)
{
    // Other values come out as one-line JSON, so the number 5 reads as 5.
    return value.isString() ? value.toString() : juce::JSON::toString (value, true);
}
} // namespace

RegistryStore::RegistryStore (const juce::File& storeFile, bool isWritable)
    : file (storeFile)
    , writable (isWritable)
{
}

RegistryStore RegistryStore::forCurrentUser()
{
    const auto folder = getRoamingAppDataFolder();
    // When the roaming folder is unknown the path stays empty, and every read and write is then
    // refused.
    return RegistryStore (folder == juce::File() ? juce::File() : folder.getChildFile ("Sorvan/registry.json"), true);
}

RegistryStore RegistryStore::forLocalMachine()
{
    const char* folders = std::getenv ("XDG_CONFIG_DIRS");

    for (auto& folder : juce::StringArray::fromTokens (juce::String::fromUTF8 (folders != nullptr ? folders : ""), ":", {}))
    {
        // Relative entries are skipped; an unset variable gives no tokens, so the /etc/xdg file is
        // used.
        if (! folder.startsWithChar ('/'))
            continue;

        const auto candidate = juce::File (folder).getChildFile ("Sorvan/registry.json");

        if (candidate.existsAsFile())
            return RegistryStore (candidate, false);
    }

    // Returned even when the file is missing; it then reads as empty.
    return RegistryStore (juce::File ("/etc/xdg/Sorvan/registry.json"), false);
}

juce::String RegistryStore::normaliseKeyPath (const juce::String& keyPath)
{
    auto parts = juce::StringArray::fromTokens (keyPath, "\\", {});
    parts.removeEmptyStrings (false);
    return parts.joinIntoString ("\\");
}

std::optional<juce::String> RegistryStore::readString (const juce::String& keyPath, const juce::String& valueName) const
{
    const auto key = normaliseKeyPath (keyPath);

    if (file == juce::File() || key.isEmpty() || valueName.isEmpty())
        return std::nullopt;

    const auto root = loadStore (file);
    const auto keyName = findName (*root.getDynamicObject(), key);

    if (keyName.isNull())
        return std::nullopt;

    const auto* values = root.getDynamicObject()->getProperty (keyName).getDynamicObject();

    if (values == nullptr)
        return std::nullopt;

    const auto name = findName (*values, valueName);

    if (name.isNull())
        return std::nullopt;

    return valueAsText (values->getProperty (name));
}

bool RegistryStore::writeString (const juce::String& keyPath, const juce::String& valueName, const juce::String& value) const
{
    const auto key = normaliseKeyPath (keyPath);

    if (! writable || file == juce::File() || key.isEmpty() || valueName.isEmpty())
        return false;

    // The lock spans load, change and write, so two writers cannot both load the old file and lose
    // one value.
    Sorvan::ScopedPathLock lock (file);
    auto root = loadStore (file);
    auto* keys = root.getDynamicObject();

    auto keyName = findName (*keys, key);

    // A new key takes the normalised spelling.
    if (keyName.isNull())
        keyName = juce::Identifier (key);

    auto values = keys->getProperty (keyName);

    // A key holding something other than an object is replaced, and what it held is dropped.
    if (values.getDynamicObject() == nullptr)
    {
        values = juce::var (new juce::DynamicObject());
        keys->setProperty (keyName, values);
    }

    auto name = findName (*values.getDynamicObject(), valueName);
    values.getDynamicObject()->setProperty (name.isNull() ? juce::Identifier (valueName) : name, value);

    if (! file.getParentDirectory().createDirectory())
        return false;

    return overwriteFileWithText (file, juce::JSON::toString (root) + "\n", false, false, "\n");
}

juce::String getRegistryValue (const juce::String& valuePath,
                               const juce::String& defaultValue,
                               const RegistryStore& currentUser,
                               const RegistryStore& localMachine)
{
    // For HKLM\Software\VST\VSTPluginsPath: root HKLM, key Software\VST, value VSTPluginsPath.
    const auto rootName = valuePath.upToFirstOccurrenceOf ("\\", false, false);
    const auto rest = valuePath.fromFirstOccurrenceOf ("\\", false, false);
    const auto keyPath = rest.upToLastOccurrenceOf ("\\", false, false);
    const auto valueName = rest.fromLastOccurrenceOf ("\\", false, false);

    const RegistryStore* store = nullptr;

    if (rootName == "HKEY_CURRENT_USER" || rootName == "HKCU")
        store = &currentUser;
    else if (rootName == "HKEY_LOCAL_MACHINE" || rootName == "HKLM")
        store = &localMachine;

    // Root names are compared with case. A rest without a backslash, as in HKCU\Name, has no key
    // path.
    if (store == nullptr || ! rest.containsChar ('\\'))
        return defaultValue;

    return store->readString (keyPath, valueName).value_or (defaultValue);
}
} // namespace Sorvan::platform
