#pragma once

#include <juce_core/juce_core.h>

class ElevatedSession;

namespace product
{
/** The first character of the name in upper case and the rest in lower case: the file name stem
    of a family's plug-in binaries (MIRAVA and mIRaVa both give Mirava). */
juce::String capitaliseName (const juce::String& name);

/** Where the plug-in binaries of one product lie: every place a binary of the product can be
    (to tell whether it is installed, and to uninstall it), and the expected binary of each
    enabled format with its file version (to tell whether the installed plug-in is current).

    A plain value, built on demand on the thread that needs it; it keeps no shared state. Every
    query looks at the disk, the environment and the registry afresh.
*/
class Plugin
{
public:
    /** The catalogue's format flags of the product ("HAS_VST2" ... "HAS_CLAP"), in this order. */
    struct Formats
    {
        bool hasVst2 = false;
        bool hasVst3 = false;
        bool hasAu = false;
        bool hasAax = false;
        bool hasClap = false;
    };

    /** The expected binary of one enabled format. */
    struct InstallTarget
    {
        /** The binary exists, as a file or a folder. */
        bool exists = false;

        /** "AAX", "CLAP", "VST" or "VST3". */
        juce::String format;

        /** The binary's file version as major.minor.build; empty when it has none or is missing. */
        juce::String version;
    };

    /** name is the product's family, as the catalogue spells it; vst2Folder the VST2 folder
        configured in the product manager (empty when none is). */
    Plugin (const juce::String& name, const juce::String& displayName, const juce::String& vst2Folder, const Formats& formats);

    /** Every path where a binary of the product can lie, without duplicates: the configured and
        the registry's VST2 folder, the program-files VST2 folder, the RTAS and AAX folders and
        the VST3 folder. CLAP binaries are not among them: they count neither for the installed
        test nor for uninstalling. */
    juce::Array<juce::File> getInstalledFiles() const;

    /** True when any path of getInstalledFiles exists, as a file or a folder. */
    bool isInstalled() const;

    /** One target per enabled format, in the order AAX, CLAP, VST, VST3; empty when no format is
        enabled. A VST3 installed as a bundle folder gives the binary inside the bundle. */
    juce::Array<InstallTarget> getInstallTargets() const;

    /** The version of the first existing target of getInstallTargets; empty when none exists. */
    juce::String getInstalledVersion() const;

    /** Deletes every existing path of getInstalledFiles, asking for administrator rights, through
        the given session, only for what the user may not delete. Blocks while an elevated run
        lasts; its outcome is not reported: callers look at the disk afterwards. */
    void uninstall (ElevatedSession& session) const;

    /** The VST2 folder named by the machine's registry ("VSTPluginsPath" under
        HKEY_LOCAL_MACHINE\Software\VST), when that folder exists and holds the flagship
        instrument's binary mirava.dll (in any letter case); juce::File() otherwise. */
    static juce::File getRegistryVst2Folder();

    juce::String name;
    juce::String displayName;
    juce::String binaryName;
    juce::String vst2Folder;
    bool hasVst2 = false;
    bool hasVst3 = false;
    bool hasAu = false; // carried for completeness: no Audio Unit exists on this platform
    bool hasAax = false;
    bool hasClap = false;

private:
    bool hasPlainName() const;

    JUCE_LEAK_DETECTOR (Plugin)
};
} // namespace product
