#include "Plugin.h"

#include "ElevatedFileOperations.h"
#include "ElevatedSession.h"
#include "Logging.h"
#include "ServerPaths.h"
#include "Utilities.h"
#include "platform/PluginFolders.h"
#include "platform/RegistryStore.h"

#include <map>

namespace product
{
namespace
{
using Sorvan::platform::getPluginFolder;
using Sorvan::platform::PluginFolder;

// A folder given as text; only an absolute path names one. An empty base must never be
// built on: its children would lie at the file-system root.
juce::File folderFromText (const juce::String& path)
{
    return path.startsWithChar ('/') ? juce::File (path) : juce::File();
}

// The path below base made of the given parts, each one a single name; nothing without a base.
juce::File childOf (const juce::File& base, std::initializer_list<juce::String> parts)
{
    if (base == juce::File())
        return {};

    auto path = base;

    for (auto& part : parts)
        path = path.getChildFile (part);

    return path;
}
} // namespace

juce::String capitaliseName (const juce::String& name)
{
    return name.substring (0, 1).toUpperCase() + name.substring (1).toLowerCase();
}

Plugin::Plugin (const juce::String& nameToUse,
                const juce::String& displayNameToUse,
                const juce::String& vst2FolderToUse,
                const Formats& formats)
    : name (nameToUse)
    , displayName (displayNameToUse)
    , binaryName (capitaliseName (nameToUse))
    , vst2Folder (vst2FolderToUse)
    , hasVst2 (formats.hasVst2)
    , hasVst3 (formats.hasVst3)
    , hasAu (formats.hasAu)
    , hasAax (formats.hasAax)
    , hasClap (formats.hasClap)
{
}

// The family comes from server data and becomes part of file names; a name that could leave
// its folder yields no paths at all.
bool Plugin::hasPlainName() const
{
    if (Sorvan::isPlainName (binaryName))
        return true;

    Sorvan::Logging::logMessage ("Plug-in family name is not a plain name, skipped: \"" + name + "\"", Sorvan::LogLevel::warning);
    return false;
}

juce::File Plugin::getRegistryVst2Folder()
{
    const auto folder = folderFromText (Sorvan::platform::getRegistryValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath", {}));

    if (! folder.isDirectory())
        return {};

    // Windows finds the file whatever the case of its name; so must we.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase ("mirava.dll"))
            return folder;

    return {};
}

juce::Array<juce::File> Plugin::getInstalledFiles() const
{
    juce::Array<juce::File> files;

    if (! hasPlainName())
        return files;

    const auto add = [&files] (const juce::File& path)
    {
        if (path != juce::File())
            files.addIfNotAlreadyThere (path);
    };

    const auto& n = binaryName;

    add (childOf (folderFromText (vst2Folder), { n + ".dll" }));
    add (childOf (getRegistryVst2Folder(), { n + ".dll" }));
    add (childOf (getPluginFolder (PluginFolder::vst2), { n + ".dll" }));
    add (childOf (getPluginFolder (PluginFolder::digidesign32), { n + ".dpm" }));
    add (childOf (getPluginFolder (PluginFolder::digidesign32), { n + ".dpm.rsr" }));
    add (childOf (getPluginFolder (PluginFolder::avid32), { n + ".aaxplugin" }));
    add (childOf (getPluginFolder (PluginFolder::vst3), { n + ".vst3" }));
    add (childOf (getPluginFolder (PluginFolder::avid), { n + ".aaxplugin" }));

    return files;
}

bool Plugin::isInstalled() const
{
    for (auto& file : getInstalledFiles())
        if (file.exists())
            return true;

    return false;
}

juce::Array<Plugin::InstallTarget> Plugin::getInstallTargets() const
{
    // Keyed by format so the targets come in the order AAX, CLAP, VST, VST3. A target without a
    // folder to look in stays in the list as missing, so it never passes for current.
    std::map<juce::String, juce::File> paths;
    const bool plain = (hasVst2 || hasVst3 || hasAax || hasClap) && hasPlainName();
    const auto& n = binaryName;

    const auto path = [plain] (const juce::File& folder, std::initializer_list<juce::String> parts)
    {
        return plain ? childOf (folder, parts) : juce::File();
    };

    if (hasVst2)
        paths["VST"] = path (folderFromText (vst2Folder), { n + ".dll" });

    if (hasVst3)
    {
        const auto vst3 = path (getPluginFolder (PluginFolder::vst3), { n + ".vst3" });
        paths["VST3"] = vst3.isDirectory() ? childOf (vst3, { "Contents", "x86_64-win", n + ".vst3" }) : vst3;
    }

    if (hasAax)
        paths["AAX"] = path (getPluginFolder (PluginFolder::avid), { n + ".aaxplugin", "Contents", "x64", n + ".aaxplugin" });

    if (hasClap)
        paths["CLAP"] = path (getPluginFolder (PluginFolder::clap), { n + ".clap" });

    juce::Array<InstallTarget> targets;

    for (auto& [format, file] : paths)
    {
        InstallTarget target;
        target.format = format;
        target.exists = file != juce::File() && file.exists();

        if (target.exists)
            target.version = getFileVersion (file.getFullPathName());

        targets.add (target);
    }

    return targets;
}

juce::String Plugin::getInstalledVersion() const
{
    for (auto& target : getInstallTargets())
        if (target.exists)
            return target.version;

    return {};
}

void Plugin::uninstall (ElevatedSession& session) const
{
    Sorvan::Logging::logMessage ("Requesting admin access to uninstall plugin", Sorvan::LogLevel::warning);

    ElevatedFileOperations operations;

    for (auto& file : getInstalledFiles())
        if (file.exists())
            operations.addDelete (file);

    // Deletions the user may do need no elevation; the caller verifies the product afterwards,
    // so the result of the batch is not needed here.
    operations.execute (session);
}
} // namespace product
