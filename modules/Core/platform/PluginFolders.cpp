/*
 * Maps each plug-in folder kind to a path: the Windows sub-folder under an absolute Windows
 * environment variable, or else a folder under the home folder. One table row per kind holds both
 * choices, and getPluginFolder scans the table for the matching row.
 */
#include "PluginFolders.h"

#include "Folders.h"

#include <cstdlib>

namespace Sorvan::platform
{
namespace
{
struct PluginFolderPlace
{
    PluginFolder folder;
    const char* windowsVariable;
    const char* windowsSubFolder;
    const char* homeSubFolder;
};

// One row for each of the six PluginFolder values; the scan below stops at the first row that
// matches.
const PluginFolderPlace places[] = {
    { PluginFolder::vst2, "ProgramFiles", "VstPlugins", ".vst" },
    { PluginFolder::vst3, "CommonProgramFiles", "VST3", ".vst3" },
    { PluginFolder::clap, "CommonProgramFiles", "CLAP", ".clap" },
    { PluginFolder::avid, "CommonProgramFiles", "Avid/Audio/Plug-Ins", ".local/lib/Avid/Audio/Plug-Ins" },
    { PluginFolder::avid32, "CommonProgramFiles(x86)", "Avid/Audio/Plug-Ins", ".local/lib/Avid/Audio/Plug-Ins" },
    { PluginFolder::digidesign32, "CommonProgramFiles(x86)", "Digidesign/DAE/Plug-Ins", ".local/lib/Digidesign/DAE/Plug-Ins" },
};
} // namespace

juce::File getPluginFolder (PluginFolder folder)
{
    for (auto& place : places)
    {
        if (place.folder != folder)
            continue;

        const char* value = std::getenv (place.windowsVariable);
        const auto path = juce::String::fromUTF8 (value != nullptr ? value : "");

        // A relative or empty value names no folder; building on it would land in the working
        // folder or at the file-system root.
        if (path.startsWithChar ('/'))
            return juce::File (path).getChildFile (place.windowsSubFolder);

        const auto home = getHomeFolder();
        // An unknown home folder gives juce::File() rather than a path under the file-system root.
        return home == juce::File() ? juce::File() : home.getChildFile (place.homeSubFolder);
    }

    // Reached only for a value that has no row in places.
    jassertfalse;
    return {};
}
} // namespace Sorvan::platform
