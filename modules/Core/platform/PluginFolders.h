#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** The standard plug-in folders, named after the Windows folder each one stands for. */
enum class PluginFolder
{
    vst2,        ///< %ProgramFiles%\VstPlugins
    vst3,        ///< %CommonProgramFiles%\VST3
    clap,        ///< %CommonProgramFiles%\CLAP
    avid,        ///< %CommonProgramFiles%\Avid\Audio\Plug-Ins (AAX)
    avid32,      ///< %CommonProgramFiles(x86)%\Avid\Audio\Plug-Ins (32-bit AAX)
    digidesign32 ///< %CommonProgramFiles(x86)%\Digidesign\DAE\Plug-Ins (RTAS)
};

/** Where a plug-in folder lies on this machine.

    When the Windows environment variable of the folder ("ProgramFiles", "CommonProgramFiles" or
    "CommonProgramFiles(x86)") holds an absolute path, the folder is the same sub-folder under it
    as on Windows, so a machine (or a test) that sets them gets the Windows layout. Otherwise it
    is the user's own plug-in folder as Linux hosts look for it: ~/.vst, ~/.vst3 and ~/.clap, and
    the Windows sub-folder under ~/.local/lib for the formats that have no Linux convention.

    The environment is read at each call. juce::File() when neither the variable nor the home
    folder is known: callers treat that as no folder at all. The folder need not exist.
*/
juce::File getPluginFolder (PluginFolder folder);
} // namespace Sorvan::platform
