#include "platform/Folders.h"

#include "PrivateHome.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace Sorvan::platform;
using halvane::test::PrivateHome;
using halvane::test::ScopedEnvironment;

TEST (Folders, FollowTheXdgVariables)
{
    PrivateHome home;
    const auto root = home.getRoot();
    ScopedEnvironment environment;
    environment.set ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName())
        .set ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName());

    EXPECT_EQ (getHomeFolder(), home.getHome());
    EXPECT_EQ (getRoamingAppDataFolder(), root.getChildFile ("config"));
    EXPECT_EQ (getCommonAppDataFolder(), root.getChildFile ("data"));
    EXPECT_EQ (getPublicDocumentsFolder(), home.getHome().getChildFile ("Documents"));
}

TEST (Folders, UnsetEmptyOrRelativeVariablesFallBackToTheHomeFolder)
{
    PrivateHome home;

    for (auto* value : { (const char*) nullptr, "", "relative/config" })
    {
        ScopedEnvironment environment;

        for (auto* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
            value == nullptr ? environment.unset (name) : environment.set (name, value);

        SCOPED_TRACE (value == nullptr ? "unset" : value);
        EXPECT_EQ (getRoamingAppDataFolder(), home.getHome().getChildFile (".config"));
        EXPECT_EQ (getCommonAppDataFolder(), home.getHome().getChildFile (".local/share"));
    }
}

TEST (Folders, WithoutHomeTheAccountsHomeIsUsed)
{
    ScopedEnvironment environment;
    environment.unset ("HOME").unset ("XDG_CONFIG_HOME");

    const auto home = getHomeFolder();
    EXPECT_TRUE (home.isDirectory()) << home.getFullPathName();
    EXPECT_EQ (getRoamingAppDataFolder(), home.getChildFile (".config"));
}

TEST (Folders, DocumentsFolderFromUserDirs)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };

    const Case cases[] = {
        { "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/me/Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"${HOME}/Docs\"", "/home/me/Docs" },
        { "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"", "/srv/shared docs" },
        { "  XDG_DOCUMENTS_DIR = \"$HOME/Spaced\"", "/home/me/Spaced" },
        { "XDG_DOCUMENTS_DIR=$HOME/Bare # comment", "/home/me/Bare" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Say \\\"hi\\\" \\$x\"", "/home/me/Say \"hi\" $x" },
        { "XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/me" },
        { "# XDG_DOCUMENTS_DIR=\"/commented\"", "" },
        { "XDG_DOCUMENTS_DIR=\"Documents\"", "" },
        { "XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", "" },
        { "XDG_DOCUMENTS_DIR=\"/unclosed", "" },
        { "XDG_DOCUMENTS_DIRECTORY=\"/other\"", "" },
        { "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/home/me/B" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/A\"\r\nXDG_DOCUMENTS_DIR=\"relative\"\r\n", "/home/me/A" },
        { "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (parseDocumentsFolder (c.text, "/home/me"), juce::String (c.expected)) << c.text;

    EXPECT_EQ (parseDocumentsFolder ("XDG_DOCUMENTS_DIR=\"$HOME/x\"", ""), "");
}

TEST (Folders, PublicDocumentsComeFromTheConfigFolder)
{
    PrivateHome home;
    getRoamingAppDataFolder().getChildFile ("user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ (getPublicDocumentsFolder(), home.getHome().getChildFile ("Dokumente"));
}

TEST (Folders, DesktopFromUserDirsElseInTheHomeFolder)
{
    PrivateHome home;
    EXPECT_EQ (getDesktopFolder(), home.getHome().getChildFile ("Desktop"));

    // Each variable reads its own line; a relative value is not taken.
    const auto userDirs = getRoamingAppDataFolder().getChildFile ("user-dirs.dirs");
    userDirs.replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ (getDesktopFolder(), home.getHome().getChildFile ("Schreibtisch"));
    EXPECT_EQ (getPublicDocumentsFolder(), home.getHome().getChildFile ("Dokumente"));

    userDirs.replaceWithText ("XDG_DESKTOP_DIR=\"Schreibtisch\"\n");
    EXPECT_EQ (getDesktopFolder(), home.getHome().getChildFile ("Desktop"));
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

TEST (Folders, TemporaryFolderIsPrivateAndKeptForTheRun)
{
    PrivateHome home;
    auto folder = getTemporaryFolder();

    // An earlier test may have made it under another home: made afresh once it is gone.
    if (! folder.isAChildOf (home.getRoot().getChildFile ("run")))
    {
        ASSERT_TRUE (folder.deleteRecursively());
        folder = getTemporaryFolder();
    }

    EXPECT_TRUE (folder.isAChildOf (home.getRoot().getChildFile ("run"))) << folder.getFullPathName();
    EXPECT_EQ (modeOf (folder), 0700u);
    EXPECT_TRUE (isPrivateFolder (folder));
    EXPECT_EQ (getTemporaryFolder(), folder);

    // Gone, or no longer private: a new one, now under TMPDIR since there is no runtime folder.
    ScopedEnvironment environment;
    environment.unset ("XDG_RUNTIME_DIR");
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    const auto replacement = getTemporaryFolder();
    EXPECT_NE (replacement, folder);
    EXPECT_TRUE (replacement.isAChildOf (home.getRoot().getChildFile ("tmp"))) << replacement.getFullPathName();
    EXPECT_TRUE (isPrivateFolder (replacement));
}

TEST (Folders, PrivateFolderCheck)
{
    PrivateHome home;
    const auto base = home.getRoot();
    const auto made = makePrivateFolder (base, "check-");

    ASSERT_NE (made, juce::File());
    EXPECT_TRUE (made.getFileName().startsWith ("check-"));
    EXPECT_TRUE (isPrivateFolder (made));

    const auto link = base.getChildFile ("link");
    ASSERT_TRUE (made.createSymbolicLink (link, true));
    EXPECT_FALSE (isPrivateFolder (link));

    const auto open = base.getChildFile ("open");
    ASSERT_TRUE (open.createDirectory());
    ::chmod (open.getFullPathName().toRawUTF8(), 0750);
    EXPECT_FALSE (isPrivateFolder (open));

    const auto file = base.getChildFile ("file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    EXPECT_FALSE (isPrivateFolder (file));
    EXPECT_FALSE (isPrivateFolder (juce::File()));

    EXPECT_EQ (makePrivateFolder (base.getChildFile ("missing"), "x-"), juce::File());
    EXPECT_EQ (makePrivateFolder (juce::File(), "x-"), juce::File());
}

TEST (Folders, PrivateFolderOfAnotherOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a folder's owner needs root";

    PrivateHome home;
    const auto folder = home.getRoot().getChildFile ("foreign");
    ASSERT_TRUE (folder.createDirectory());
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_FALSE (isPrivateFolder (folder));
}
} // namespace
