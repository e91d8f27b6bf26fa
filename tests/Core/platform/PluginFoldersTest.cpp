/*
 * Checks that getPluginFolder takes each plugin folder from its Windows-style environment variable
 * when that variable holds an absolute path, and otherwise falls back to a folder below the home
 * folder. The fixture holds a PrivateHome, from whose home and root folders the expected paths are
 * built, and a ScopedEnvironment, through which the tests set and unset the variables. Every check
 * runs over the folderCases table, which pairs each PluginFolder with its variable, the path below
 * that variable and the per-user path below home.
 */
#include "platform/PluginFolders.h"

#include "PrivateHome.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using Sorvan::platform::getPluginFolder;
using Sorvan::platform::PluginFolder;

// Each name is also the name of the folder made for it in WindowsLayoutUnderEachVariable, so a
// path taken from the wrong variable differs from the one expected.
constexpr const char* programFiles = "ProgramFiles";
constexpr const char* commonFiles = "CommonProgramFiles";
constexpr const char* commonFiles32 = "CommonProgramFiles(x86)";

// One row of the table. windowsPath doubles as the label streamed when an expectation fails.
struct FolderCase
{
    PluginFolder folder;
    const char* variable;
    const char* windowsPath; // below the variable's folder
    const char* homePath;    // below the home folder
};

// avid and avid32 share both paths and differ only in their variable, so only the variable-layout
// test tells them apart.
const FolderCase folderCases[] = {
    { PluginFolder::vst2, programFiles, "VstPlugins", ".vst" },
    { PluginFolder::vst3, commonFiles, "VST3", ".vst3" },
    { PluginFolder::clap, commonFiles, "CLAP", ".clap" },
    { PluginFolder::avid, commonFiles, "Avid/Audio/Plug-Ins", ".local/lib/Avid/Audio/Plug-Ins" },
    { PluginFolder::avid32, commonFiles32, "Avid/Audio/Plug-Ins", ".local/lib/Avid/Audio/Plug-Ins" },
    { PluginFolder::digidesign32, commonFiles32, "Digidesign/DAE/Plug-Ins", ".local/lib/Digidesign/DAE/Plug-Ins" },
};

class PluginFolders : public ::testing::Test
{
protected:
    // Removes all three variables, so getPluginFolder has to fall back to the per-user folders.
    void unsetAll()
    {
        environment.unset (programFiles).unset (commonFiles).unset (commonFiles32);
    }

    halvane::test::PrivateHome home;
    halvane::test::ScopedEnvironment environment;
};

TEST_F (PluginFolders, PerUserFoldersWhenTheVariablesAreAbsent)
{
    unsetAll();

    // Example: for vst3 with the home folder at /h, this expects /h/.vst3.
    for (auto& c : folderCases)
        EXPECT_EQ (getPluginFolder (c.folder).getFullPathName(), home.getHome().getFullPathName() + "/" + c.homePath) << c.windowsPath;
}

TEST_F (PluginFolders, WindowsLayoutUnderEachVariable)
{
    // Each variable a folder of its own, named after it, so a folder taken from the wrong
    // variable shows.
    const auto root = home.getRoot();

    // With the root at /r, ProgramFiles becomes /r/ProgramFiles, so vst2 is expected at
    // /r/ProgramFiles/VstPlugins and clap at /r/CommonProgramFiles/CLAP.
    for (auto* variable : { programFiles, commonFiles, commonFiles32 })
        environment.set (variable, root.getChildFile (variable).getFullPathName());

    for (auto& c : folderCases)
        EXPECT_EQ (getPluginFolder (c.folder).getFullPathName(), root.getFullPathName() + "/" + c.variable + "/" + c.windowsPath) << c.windowsPath;
}

TEST_F (PluginFolders, VariablesAreReadAtEachCallAndOnlyAbsolutePathsCount)
{
    unsetAll();
    // Taken while nothing is set, this per-user folder is what every rejected value below must
    // give back.
    const auto perUser = getPluginFolder (PluginFolder::vst3);

    // Set after the first call, so the next call must read the variable again rather than reuse an
    // earlier result.
    environment.set (commonFiles, "/opt/common");
    EXPECT_EQ (getPluginFolder (PluginFolder::vst3).getFullPathName(), "/opt/common/VST3");

    // An empty or relative value names no folder: never the root or the working folder.
    for (auto* value : { "", "relative/common", "./common", "~/common" })
    {
        environment.set (commonFiles, value);
        EXPECT_EQ (getPluginFolder (PluginFolder::vst3), perUser) << "\"" << value << "\"";
    }

    // A trailing separator must not double the slash. clap is checked here to show that the other
    // folder read from the same variable gets the new value too.
    environment.set (commonFiles, "/opt/common/");
    EXPECT_EQ (getPluginFolder (PluginFolder::clap).getFullPathName(), "/opt/common/CLAP");
}
} // namespace
