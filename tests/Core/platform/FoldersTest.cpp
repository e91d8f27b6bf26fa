#include "platform/Folders.h"

#include "PrivateHome.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    const auto base = home.getRoot().getChildFile ("tmp");

    // An earlier test may have made it under another home: made afresh once it is gone.
    removeTemporaryFolder();
    const auto folder = getTemporaryFolder();

    // Under TMPDIR: installers are too large for the runtime folder's small tmpfs.
    EXPECT_TRUE (folder.isAChildOf (base)) << folder.getFullPathName();
    EXPECT_EQ (modeOf (folder), 0700u);
    EXPECT_TRUE (isPrivateFolder (folder));
    EXPECT_EQ (getTemporaryFolder(), folder);

    // No longer private: a new one.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    const auto replacement = getTemporaryFolder();
    EXPECT_NE (replacement, folder);
    EXPECT_TRUE (replacement.isAChildOf (base)) << replacement.getFullPathName();
    EXPECT_TRUE (isPrivateFolder (replacement));

    // Removed with all it holds as the application ends; a link inside is removed, not followed.
    const auto outside = home.getRoot().getChildFile ("outside/keep.txt");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    ASSERT_TRUE (replacement.getChildFile ("run/installer.exe").create());
    ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (replacement.getChildFile ("run/link"), true));

    removeTemporaryFolder();
    EXPECT_FALSE (replacement.exists());
    EXPECT_EQ (outside.loadFileAsString(), "keep");

    // Without TMPDIR: /tmp.
    ScopedEnvironment environment;
    environment.unset ("TMPDIR");
    const auto inTmp = getTemporaryFolder();
    EXPECT_TRUE (inTmp.isAChildOf (juce::File ("/tmp"))) << inTmp.getFullPathName();
    EXPECT_TRUE (isPrivateFolder (inTmp));
    removeTemporaryFolder();
    EXPECT_FALSE (inTmp.exists());
}

//==============================================================================
/*  A run of the application, for the test below, which starts this test binary again for this
    test alone with HALVANE_TEST_TEMPORARY_RUN set to "<mode>:<base>". It makes its temporary
    folder in base with a file in it, prints its path and the run folders it sees beside it, and
    then ends as the application does ("orderly") or dies without cleaning up ("crash").
*/
constexpr const char* temporaryRunVariable = "HALVANE_TEST_TEMPORARY_RUN";

TEST (Folders, ActsAsARunWhenAsked)
{
    const char* request = std::getenv (temporaryRunVariable);

    if (request == nullptr)
        GTEST_SKIP() << "a helper of TemporaryFoldersOfEndedRunsAreRemoved";

    const auto mode = juce::String (request).upToFirstOccurrenceOf (":", false, false);
    ScopedEnvironment environment;
    environment.set ("TMPDIR", juce::String (request).fromFirstOccurrenceOf (":", false, false));

    const auto folder = getTemporaryFolder();
    folder.getChildFile ("installer.exe").replaceWithText ("installer");
    std::printf ("run folder %s\n", folder.getFullPathName().toRawUTF8());

    for (auto& entry : folder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "sorvan-*", juce::File::FollowSymlinks::no))
        std::printf ("seen %s\n", entry.getFileName().toRawUTF8());

    std::fflush (stdout);

    if (mode == "crash")
        ::_exit (0);

    removeTemporaryFolder();
}

/** Starts one run and returns what it printed: its folder first, then "seen " lines. */
juce::StringArray startRun (const char* mode, const juce::File& base)
{
    ScopedEnvironment environment;
    environment.set (temporaryRunVariable, juce::String (mode) + ":" + base.getFullPathName());

    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    if (! child.start (juce::StringArray { self, "--gtest_filter=Folders.ActsAsARunWhenAsked" }, juce::ChildProcess::wantStdOut))
        return {};

    juce::StringArray printed;

    for (auto& line : juce::StringArray::fromLines (child.readAllProcessOutput()))
        if (line.startsWith ("run folder "))
            printed.insert (0, line.fromFirstOccurrenceOf ("run folder ", false, false));
        else if (line.startsWith ("seen "))
            printed.add (line);

    child.waitForProcessToFinish (10000);
    return printed;
}

// Every run leaves at most its own folder while it lives: one that crashed is removed by the next
// start, one that ends removes its own. Folders that are not surely an ended run of ours stay.
TEST (Folders, TemporaryFoldersOfEndedRunsAreRemoved)
{
    PrivateHome home;
    const auto base = home.getRoot().getChildFile ("tmp");

    // This test's own process is a live run with a folder in the same place.
    removeTemporaryFolder();
    const auto live = getTemporaryFolder();
    ASSERT_TRUE (live.isAChildOf (base));

    const auto crashed = startRun ("crash", base);
    ASSERT_FALSE (crashed.isEmpty());
    const juce::File crashedFolder (crashed[0]);
    ASSERT_TRUE (crashedFolder.isAChildOf (base)) << crashed.joinIntoString ("\n");
    ASSERT_TRUE (crashedFolder.getChildFile ("installer.exe").existsAsFile());
    EXPECT_TRUE (crashed.contains ("seen " + live.getFileName()));

    // An ended run's folder with a link out of it, and look-alikes that are not surely one.
    const auto victim = home.getRoot().getChildFile ("victim/run.lock");
    ASSERT_TRUE (victim.getParentDirectory().createDirectory());
    ASSERT_TRUE (victim.replaceWithText ("keep"));

    auto makeFolder = [&base] (const char* name, mode_t mode, bool withLock)
    {
        const auto folder = base.getChildFile (name);
        EXPECT_TRUE (folder.createDirectory());

        if (withLock)
        {
            EXPECT_TRUE (folder.getChildFile ("run.lock").create());
        }

        ::chmod (folder.getFullPathName().toRawUTF8(), mode);
        return folder;
    };

    const auto ended = makeFolder ("sorvan-ended1", 0700, true);
    ASSERT_TRUE (ended.getChildFile ("sub/installer.exe").create());
    ASSERT_TRUE (victim.getParentDirectory().createSymbolicLink (ended.getChildFile ("sub/link"), true));

    const auto link = base.getChildFile ("sorvan-link01");
    ASSERT_TRUE (victim.getParentDirectory().createSymbolicLink (link, true));

    juce::Array<juce::File> kept { live, link, makeFolder ("sorvan-open01", 0755, true), // open to others
                                   makeFolder ("sorvan-nolock", 0700, false) };          // being made, or no run

    const auto linkedLock = makeFolder ("sorvan-lnklck", 0700, false);
    ASSERT_TRUE (victim.createSymbolicLink (linkedLock.getChildFile ("run.lock"), true));
    kept.add (linkedLock);

    if (::geteuid() == 0)
    {
        const auto foreign = makeFolder ("sorvan-forgn1", 0700, true);
        ASSERT_EQ (::chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        kept.add (foreign);
    }

    // The next run starts without the ended runs' folders, and ends without its own.
    const auto next = startRun ("orderly", base);
    ASSERT_FALSE (next.isEmpty());
    const juce::File nextFolder (next[0]);
    EXPECT_TRUE (nextFolder.isAChildOf (base)) << next.joinIntoString ("\n");
    EXPECT_TRUE (next.contains ("seen " + nextFolder.getFileName()));
    EXPECT_FALSE (next.contains ("seen " + crashedFolder.getFileName()));
    EXPECT_FALSE (next.contains ("seen " + ended.getFileName()));

    EXPECT_FALSE (nextFolder.exists());
    EXPECT_FALSE (crashedFolder.exists());
    EXPECT_FALSE (ended.exists());
    EXPECT_EQ (victim.loadFileAsString(), "keep");

    // A second run in a row: still only the live run's folder and the look-alikes.
    ASSERT_FALSE (startRun ("orderly", base).isEmpty());

    juce::StringArray names, expected;

    for (auto& entry : base.findChildFiles (juce::File::findFilesAndDirectories, false, "sorvan-*", juce::File::FollowSymlinks::no))
        names.add (entry.getFileName());

    for (auto& folder : kept)
        expected.add (folder.getFileName());

    names.sort (false);
    expected.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), expected.joinIntoString (" "));
    EXPECT_TRUE (isPrivateFolder (live));

    removeTemporaryFolder();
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

// Whether moving or deleting one folder takes another with it: that holds whichever way either
// is written, through links met anywhere on the way, and never for a sibling whose name merely
// begins the same. This disk tells case apart: another case is another folder (case-blind
// drives are tried on exFAT with the user folder and the rename list).
TEST (Folders, RelateFoldersSeesThroughSpellingsAndLinks)
{
    PrivateHome home;
    const auto root = home.getRoot();
    const auto library = root.getChildFile ("Mirava library");
    const auto drive = root.getChildFile ("Drive");
    ASSERT_TRUE (library.getChildFile ("Samples").createDirectory());
    ASSERT_TRUE (drive.createDirectory());
    ASSERT_TRUE (root.getChildFile ("Mirava library 2").createDirectory());
    ASSERT_TRUE (root.getChildFile ("Elsewhere").createDirectory());

    const std::pair<const char*, const char*> links[] = {
        { "Mirava library/Drive", "../Drive" },        // relative, out of the library
        { "Mirava library/Up", "../Elsewhere" },       // ".." in the text
        { "chain", "link to library" },                // a link to a link
        { "link to library", "Mirava library" },       //
        { "Drive/back", "../Mirava library/Samples" }, // a link in a folder another link leads to
        { "loop one", "loop two" },                    // a loop
        { "loop two", "loop one" },                    //
        { "dangling", "not yet/there" },               // leads nowhere (yet)
        { "Mirava library/absolute", "/" },            // to the root
    };

    for (auto& [where, text] : links)
        ASSERT_TRUE (createLink (root.getChildFile (where), text)) << where;

    const auto at = [&root] (const juce::String& relative)
    { return juce::File (root.getFullPathName() + "/" + relative); };

    using R = FolderRelation;
    const struct
    {
        juce::File folder, other;
        R expected;
    } cases[] = {
        { library, library, R::same },
        { at ("Mirava library/"), library, R::same },
        { at ("mirava LIBRARY"), library, R::apart },
        { at ("Mirava library."), library, R::apart },
        { at ("Mirava library/Samples/.."), library, R::same },
        { at ("chain"), library, R::same },
        { library.getChildFile ("Samples"), library, R::inside },
        { library, at ("MIRAVA library/samples"), R::apart },
        { at ("Mirava library/samples"), library, R::inside },
        { at ("chain/Samples/x"), library, R::inside },
        { at ("Mirava library/Drive/Mirava library"), library, R::inside },
        { at ("Mirava library/Drive/Mirava library"), drive, R::inside },
        { at ("Drive/back/x"), library, R::inside },
        { at ("Drive/back"), library.getChildFile ("Samples"), R::same },
        { at ("Mirava library/Up/y"), root.getChildFile ("Elsewhere"), R::inside },
        { at ("dangling/there/z"), at ("not yet"), R::inside },
        { at ("loop one/x"), library, R::apart },
        { at ("Mirava library 2"), library, R::apart },
        { library, at ("Mirava library 2"), R::apart },
        { at ("Mirava"), library, R::apart },
        { drive.getChildFile ("Mirava library"), library, R::apart },
        { at ("Mirava library/absolute/etc"), juce::File ("/etc"), R::same },
        { juce::File(), library, R::apart },
        { at (juce::String::fromUTF8 ("BIBLIOTH\xc3\x88QUE/Keys")), at (juce::String::fromUTF8 ("Biblioth\xc3\xa8que")), R::inside },
        { at (juce::String::fromUTF8 ("\xd0\x97\xd0\x92\xd0\xa3\xd0\x9a")), at (juce::String::fromUTF8 ("\xd0\xb7\xd0\xb2\xd1\x83\xd0\xba/x")), R::holds },
        { at (juce::String::fromUTF8 ("Biblioth\xc3\xa8que")), at (juce::String::fromUTF8 ("Biblioth\xc3\xa9que")), R::apart },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName() + " to " + c.other.getFullPathName());
        EXPECT_EQ (relateFolders (c.folder, c.other), c.expected);
    }
}

// One entry is what the file system says: the same device and inode, whatever the spelling;
// a link at the end is an entry of its own, which only leads to the same file.
TEST (Folders, SameEntryIsOneInodeOnOneDevice)
{
    PrivateHome home;
    const auto root = home.getRoot();
    const auto file = root.getChildFile ("Presets/Pad.fxp");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("pad"));
    ASSERT_TRUE (root.getChildFile ("Presets/pad.fxp").replaceWithText ("another pad"));
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), root.getChildFile ("Presets/hard.fxp").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (createLink (root.getChildFile ("Presets/link.fxp"), "Pad.fxp"));
    ASSERT_TRUE (createLink (root.getChildFile ("Linked"), "Presets"));

    const auto at = [&root] (const juce::String& relative)
    { return juce::File (root.getFullPathName() + "/" + relative); };

    const struct
    {
        juce::File a, b;
        bool sameEntry, sameFile;
    } cases[] = {
        { file, file, true, true },
        { at ("Presets/../Presets/Pad.fxp"), file, true, true },
        { at ("Linked/Pad.fxp"), file, true, true },                                    // a link on the way
        { at ("Presets/hard.fxp"), file, true, true },                                  // a second name of the inode
        { at ("Presets/link.fxp"), file, false, true },                                 // a link at the end
        { at ("Presets/pad.fxp"), file, false, false },                                 // another case: another file here
        { at ("Presets/PAD.fxp"), file, false, false },                                 // not there at all
        { at ("Presets/Pad.fxp."), file, false, false },                                //
        { at (juce::String::fromUTF8 ("Presets/P\xc4\xb1" "d.fxp")), file, false, false }, // a dotless i
        { juce::File(), file, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.a.getFullPathName());
        EXPECT_EQ (isSameEntry (c.a, c.b), c.sameEntry);
        EXPECT_EQ (isSameEntry (c.b, c.a), c.sameEntry);
        EXPECT_EQ (leadToSameFile (c.a, c.b), c.sameFile);
    }

    EXPECT_TRUE (isListedAs (file));
    EXPECT_FALSE (isListedAs (at ("Presets/PAD.fxp")));
    EXPECT_FALSE (isListedAs (juce::File ("/")));
}

} // namespace
