/*
 * Runs shell scripts built by quoteForShell and ElevatedFileOperations::buildScript through
 * runShellScript with a PlainLauncher. It uses names full of quotes, expansions, separators and
 * newlines, and checks that each path is handled literally and that no embedded command created a
 * "pwned" file. It then checks execute: when nothing fails, no launcher is used, and failures
 * reach a launcher, whose counting and recording subclasses here return -1. Root-only tests run
 * registered child functions as an unprivileged user; these write scripts into a shared fixture
 * folder, which root then runs to check that created folders go to that user and that a symbolic
 * link planted in a user folder stops the script.
 */
#include <ElevatedFileOperations.h>
#include <platform/ChildProcesses.h>
#include <platform/PlainLauncher.h>
#include <platform/ShellQuote.h>
#include <platform/ShellScriptRunner.h>

#include "platform/UnprivilegedRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Sorvan::platform::quoteForShell;

namespace
{
using FilePair = ElevatedFileOperations::FilePair;

// Collects braced File lists into a juce::Array so that buildScript calls read inline.
juce::Array<juce::File> files (std::initializer_list<juce::File> list)
{
    juce::Array<juce::File> result;

    for (auto& f : list)
        result.add (f);

    return result;
}

juce::Array<FilePair> pairs (std::initializer_list<FilePair> list)
{
    juce::Array<FilePair> result;

    for (auto& pair : list)
        result.add (pair);

    return result;
}

// Each name carries a single or double quote, an expansion, a command substitution, a separator, a
// newline, non-ASCII text or a leading dash. The ones that run "touch pwned" leave a file behind
// if any word is not taken literally.
const std::string awkwardNames[] = {
    "it's",
    "$HOME and $(touch pwned)",
    "`touch pwned`",
    "back\\slash",
    "semi;touch pwned",
    "amp & touch pwned",
    "new\nline",
    "'; touch pwned; '",
    "\"double\"",
    "ünïcödé",
    "-rf",
};
} // namespace

TEST (ShellQuoteTest, EveryWordComesBackLiterallyFromTheShell)
{
    // A temp file path reused as a folder name.
    const auto folder = juce::File::createTempFile ("quote");
    ASSERT_TRUE (folder.createDirectory());
    const auto output = folder.getChildFile ("out");

    for (auto& name : awkwardNames)
    {
        const auto quoted = quoteForShell (name);
        ASSERT_TRUE (quoted.has_value()) << name;

        Sorvan::platform::PlainLauncher launcher;
        // printf '%s' writes its argument with no added newline, so the file holds exactly the
        // word. The folder path is quoted by hand and so must contain no single quote.
        const auto script = "cd '" + folder.getFullPathName().toStdString() + "' && printf '%s' " + *quoted + " > out";
        ASSERT_EQ (Sorvan::platform::runShellScript (script, launcher, false), 0) << name;

        juce::MemoryBlock written;
        output.loadFileAsData (written);
        EXPECT_EQ (written.toString().toStdString(), name);
        // The script runs in folder, so an unquoted touch would create pwned there.
        EXPECT_FALSE (folder.getChildFile ("pwned").exists()) << name;
    }

    folder.deleteRecursively (false);
}

TEST (ShellQuoteTest, TextThatCannotBeOneWordIsRefused)
{
    // An empty string and one with an embedded NUL cannot be passed as one argument word.
    EXPECT_FALSE (quoteForShell ("").has_value());
    EXPECT_FALSE (quoteForShell (std::string_view ("/a\0b", 4)).has_value());
    // A single quote closes the quoted run, appears backslash-escaped, and then a new run opens.
    EXPECT_EQ (quoteForShell ("a'b"), "'a'\\''b'");
}

//==============================================================================
class ElevatedFileOperationsTest : public ::testing::Test
{
protected:
    // The fixture's root is a temp path made into a folder before each test and removed
    // afterwards.
    void SetUp() override
    {
        ::setenv ("HALVANE_TEST_HELPER", "real", 1);
        ASSERT_TRUE (root.createDirectory());
    }

    void TearDown() override
    {
        ::unsetenv ("HALVANE_TEST_HELPER");
        root.deleteRecursively (false);
    }

    int runScript (const juce::String& script)
    {
        Sorvan::platform::PlainLauncher launcher;
        return Sorvan::platform::runShellScript (script.toStdString(), launcher, false);
    }

    // Writes a file under root from a UTF-8 name, making its parent first; content defaults to
    // "content".
    juce::File file (const std::string& name, const juce::String& content = "content")
    {
        const auto f = root.getChildFile (juce::String::fromUTF8 (name.c_str()));
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
        return f;
    }

    juce::File root { juce::File::createTempFile ("elevated-ops") };
    // A session with a PlainLauncher and this test binary as its helper file.
    ElevatedSession session { std::make_unique<Sorvan::platform::PlainLauncher>(),
                              juce::File::getSpecialLocation (juce::File::currentExecutableFile) };
};

TEST_F (ElevatedFileOperationsTest, AwkwardPathsAreHandledLiterallyByTheShell)
{
    for (auto& name : awkwardNames)
    {
        SCOPED_TRACE (name);
        const auto n = juce::String::fromUTF8 (name.c_str());

        // A file and a non-empty folder to delete, a nested folder to make, and a copy and a move
        // into a folder that does not exist yet.
        const auto toDelete = file ("del " + name);
        const auto folderToDelete = root.getChildFile ("deldir " + n);
        ASSERT_TRUE (folderToDelete.getChildFile ("inner").createDirectory());
        const auto toCopy = file ("copy " + name, "copied");
        const auto toMove = file ("move " + name, "moved");

        const auto newFolder = root.getChildFile ("new " + n).getChildFile (n);
        const auto copyTarget = root.getChildFile ("to " + n).getChildFile ("copy " + n);
        const auto moveTarget = root.getChildFile ("to " + n).getChildFile ("move " + n);

        const auto script = ElevatedFileOperations::buildScript (files ({ toDelete, folderToDelete }), files ({ newFolder }), pairs ({ { toCopy, copyTarget } }), pairs ({ { toMove, moveTarget } }));
        EXPECT_EQ (runScript (script), 0) << script;

        EXPECT_FALSE (toDelete.exists());
        EXPECT_FALSE (folderToDelete.exists());
        EXPECT_TRUE (newFolder.isDirectory());
        EXPECT_EQ (copyTarget.loadFileAsString(), "copied");
        EXPECT_TRUE (toCopy.existsAsFile());
        EXPECT_EQ (moveTarget.loadFileAsString(), "moved");
        EXPECT_FALSE (toMove.exists());
        EXPECT_FALSE (root.getChildFile ("pwned").exists());
        // A stray command would run in the test's working directory, so that is checked too.
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

        // Nothing else appeared or vanished beside what the operations name.
        juce::StringArray left;

        // Only the copy source and the two created top-level folders may remain; once sorted,
        // their names join in a fixed order.
        for (auto& entry : root.findChildFiles (juce::File::findFilesAndDirectories, false))
            left.add (entry.getFileName());

        left.sort (false);
        const juce::StringArray expected { "copy " + n, "new " + n, "to " + n };
        EXPECT_EQ (left.joinIntoString ("|"), expected.joinIntoString ("|"));

        // Emptied so the next name starts from an empty root.
        for (auto& entry : root.findChildFiles (juce::File::findFilesAndDirectories, false))
            entry.deleteRecursively (false);
    }
}

TEST_F (ElevatedFileOperationsTest, FirstFailingTransferEndsTheScript)
{
    const auto missing = root.getChildFile ("missing");
    const auto later = file ("later");
    const auto laterTarget = root.getChildFile ("later moved");
    const auto blocked = file ("blocker");

    // One folder under a plain file, then a move from a missing source, then a move that should
    // never run.
    const auto script = ElevatedFileOperations::buildScript ({}, files ({ blocked.getChildFile ("cannot") }), {}, pairs ({ { missing, root.getChildFile ("x") }, { later, laterTarget } }));

    // The folder that cannot be made does not stop the script; the missing source does.
    EXPECT_EQ (runScript (script), 1);
    // The later move never happened: the failure ended the script.
    EXPECT_TRUE (later.existsAsFile());
    EXPECT_FALSE (laterTarget.exists());
}

TEST_F (ElevatedFileOperationsTest, DeletesAndFoldersAloneNeverFailTheScript)
{
    const auto blocked = file ("blocker");
    // Deleting a file and making a folder that cannot exist still exit 0.
    const auto script = ElevatedFileOperations::buildScript (files ({ file ("gone") }), files ({ blocked.getChildFile ("cannot") }), {}, {});

    EXPECT_EQ (runScript (script), 0);
}

TEST_F (ElevatedFileOperationsTest, MoveOntoAFolderReplacesOnlyAnEmptyOne)
{
    const auto source = file ("source");
    const auto emptyTarget = root.getChildFile ("empty");
    const auto fullTarget = root.getChildFile ("full");
    ASSERT_TRUE (emptyTarget.createDirectory());
    ASSERT_TRUE (fullTarget.getChildFile ("inside").createDirectory());

    // A file moved onto a non-empty folder fails with 1 and does not land inside it.
    EXPECT_EQ (runScript (ElevatedFileOperations::buildScript ({}, {}, {}, pairs ({ { source, fullTarget } }))), 1);
    EXPECT_FALSE (fullTarget.getChildFile ("source").exists());

    const auto folderSource = root.getChildFile ("folder");
    ASSERT_TRUE (folderSource.getChildFile ("a").createDirectory());
    // A folder moved onto an empty one replaces it, so its content shows through the target's
    // path.
    EXPECT_EQ (runScript (ElevatedFileOperations::buildScript ({}, {}, {}, pairs ({ { folderSource, emptyTarget } }))), 0);
    EXPECT_TRUE (emptyTarget.getChildFile ("a").isDirectory());
}

//==============================================================================
TEST_F (ElevatedFileOperationsTest, NothingFailingMeansNoHelper)
{
    class CountingLauncher : public Sorvan::platform::ElevationLauncher
    {
    public:
        // Counts launches and reports each one as failed with -1.
        pid_t launch (const std::vector<std::string>&, bool, int, bool) override
        {
            ++launches;
            return -1;
        }

        bool prompts (bool) const override { return false; }

        int launches = 0;
    };

    auto launcher = std::make_unique<CountingLauncher>();
    auto& launches = launcher->launches;
    // The helper path does not exist, so any launch would show up only in the count.
    ElevatedSession countingSession (std::move (launcher), juce::File ("/nonexistent"));

    ElevatedFileOperations operations;
    operations.addDelete (file ("old"));
    operations.addDelete (root.getChildFile ("never there"));
    operations.addFolder (root.getChildFile ("a/b/c"));
    operations.addMove (file ("m"), root.getChildFile ("d/m"));

    // All four succeed without help, including the delete of a path that never existed.
    EXPECT_EQ (operations.execute (countingSession), 0);
    EXPECT_EQ (launches, 0);
    EXPECT_TRUE (root.getChildFile ("a/b/c").isDirectory());
    EXPECT_TRUE (root.getChildFile ("d/m").existsAsFile());
}

TEST_F (ElevatedFileOperationsTest, FailuresGoToTheHelperAndItsResultComesBack)
{
    // A file where a folder should be defeats root too, so the operation reaches the helper.
    const auto blocker = file ("blocker");

    ElevatedFileOperations operations;
    operations.addMove (file ("m"), blocker.getChildFile ("m"));
    // Even root cannot create a path under a file, so the helper's exit 1 is returned.
    EXPECT_EQ (operations.execute (session), 1);

    ElevatedFileOperations folderOnly;
    folderOnly.addFolder (blocker.getChildFile ("sub"));
    // A folder-only failure returns 0, as folder lines never fail a script.
    EXPECT_EQ (folderOnly.execute (session), 0);
}

//==============================================================================
// A user without rights over a folder: the batch asks for elevation only when a target is out of
// the user's reach, and what the elevated script makes is handed to that user. The user's part
// runs in a child run of this binary as the unprivileged user; root then runs its script.
namespace
{
class ElevationRecordingLauncher : public Sorvan::platform::ElevationLauncher
{
public:
    // Records whether each launch asked to elevate, then reports failure with -1.
    pid_t launch (const std::vector<std::string>&, bool elevate, int, bool) override
    {
        askedToElevate.push_back (elevate);
        return -1;
    }

    bool prompts (bool) const override { return false; }

    std::vector<bool> askedToElevate;
};

// Runs in the child as the unprivileged user, with the shared fixture folder.
void askForElevationAsUser()
{
    const auto fixture = halvane::test::getChildFixture();
    const auto rootsFolder = fixture.getChildFile ("roots");
    const auto usersFolder = fixture.getChildFile ("users");

    auto launcher = std::make_unique<ElevationRecordingLauncher>();
    auto& asked = launcher->askedToElevate;
    ElevatedSession session (std::move (launcher), juce::File ("/nonexistent"));

    ElevatedFileOperations outOfReach;
    outOfReach.addFolder (rootsFolder.getChildFile ("a/b"));
    // roots is out of the user's reach, so the launch asks to elevate; a launch result of -1 makes
    // execute return 3.
    EXPECT_EQ (outOfReach.execute (session), 3);

    ElevatedFileOperations withinReach;
    withinReach.addMove (usersFolder.getChildFile ("missing"), usersFolder.getChildFile ("moved"));
    // A missing move source inside the user's own folder still goes to the launcher, but without
    // elevation.
    EXPECT_EQ (withinReach.execute (session), 3);

    EXPECT_EQ (asked, (std::vector<bool> { true, false }));

    // The same folder request as a script, left for root to run in the parent test.
    const auto script = ElevatedFileOperations::buildScript ({}, files ({ rootsFolder.getChildFile ("a/b") }), {}, {});
    EXPECT_TRUE (usersFolder.getChildFile ("script.sh").replaceWithText (script, false, false, "\n"));
}

// Registered during static initialisation so the child run can find it by these names.
const bool childTestRegistered = halvane::test::registerChildTest ("ElevatedFileOperationsAsUser", "AsksOnlyWhenATargetIsOutOfReach", askForElevationAsUser);

// The folders whose scripts the user writes, and the user's folder that a link replaces before
// root runs each script: a missing ancestor, and the deepest one that existed.
struct PlantedLinkCase
{
    const char* folder;
    const char* replaced;
};

// users/missing does not exist when the script is built, while the parent makes users/existing
// beforehand.
const PlantedLinkCase plantedLinkCases[] = {
    { "users/missing/inner", "users/missing" },
    { "users/existing/inner", "users/existing" },
};

void writeScriptsForPlantedLinksAsUser()
{
    const auto fixture = halvane::test::getChildFixture();

    for (int i = 0; i < (int) std::size (plantedLinkCases); ++i)
    {
        const auto script = ElevatedFileOperations::buildScript ({}, files ({ fixture.getChildFile (plantedLinkCases[i].folder) }), {}, {});
        // One script per case, indexed so the parent test can read them back in the same order.
        EXPECT_TRUE (fixture.getChildFile ("users/link-script-" + juce::String (i) + ".sh").replaceWithText (script, false, false, "\n"));
    }
}

const bool linkChildTestRegistered = halvane::test::registerChildTest ("ElevatedFileOperationsAsUser", "WritesScriptsForPlantedLinks", writeScriptsForPlantedLinksAsUser);

uid_t ownerOf (const juce::File& path)
{
    struct stat info
    {
    };
    // Returns (uid_t) -1 when stat fails.
    return ::stat (path.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
}
} // namespace

TEST_F (ElevatedFileOperationsTest, FoldersMadeForAUserBelongToThatUser)
{
    HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH();

    const halvane::test::SharedTestFolder fixture;
    const auto rootsFolder = fixture.make ("roots", true, 0755, false);
    const auto usersFolder = fixture.make ("users", true, 0755, true);

    // The child writes script.sh into the users folder.
    halvane::test::runChildTestsAsUnprivilegedUser (fixture, "ElevatedFileOperationsAsUser.*");

    const auto script = usersFolder.getChildFile ("script.sh").loadFileAsString();
    ASSERT_TRUE (script.isNotEmpty());
    EXPECT_EQ (runScript (script), 0) << script;

    // Both folders the script made belong to the unprivileged user, while roots itself stays with
    // root.
    EXPECT_EQ (ownerOf (rootsFolder.getChildFile ("a")), halvane::test::unprivilegedId);
    EXPECT_EQ (ownerOf (rootsFolder.getChildFile ("a/b")), halvane::test::unprivilegedId);
    EXPECT_EQ (ownerOf (rootsFolder), 0u);
}

// A user-writable folder swapped for a link while the prompt is up must not make root hand the
// link's target (say /etc) to the user: the script stops at the link.
TEST_F (ElevatedFileOperationsTest, PlantedLinksKeepTheirTargetsFromTheUser)
{
    HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH();

    const halvane::test::SharedTestFolder fixture;
    fixture.make ("roots", true, 0755, false);
    const auto usersFolder = fixture.make ("users", true, 0755, true);
    fixture.make ("users/existing", true, 0755, true);

    halvane::test::runChildTestsAsUnprivilegedUser (fixture, "ElevatedFileOperationsAsUser.WritesScriptsForPlantedLinks");

    for (int i = 0; i < (int) std::size (plantedLinkCases); ++i)
    {
        const auto& c = plantedLinkCases[i];
        SCOPED_TRACE (c.folder);

        const auto script = usersFolder.getChildFile ("link-script-" + juce::String (i) + ".sh").loadFileAsString();
        ASSERT_TRUE (script.isNotEmpty());

        // A root-owned folder that the link will point at.
        const auto target = fixture.make ("roots/target-" + juce::String (i), true, 0755, false);
        const auto replaced = fixture.getFolder().getChildFile (c.replaced);
        // The user's folder is removed and replaced by a link to target, as if it were swapped
        // after the script was written.
        replaced.deleteRecursively (false);
        ASSERT_TRUE (target.createSymbolicLink (replaced, true));

        EXPECT_EQ (runScript (script), 0) << script; // a folder line never fails the script

        // target keeps root as its owner, and nothing was created through the link.
        EXPECT_EQ (ownerOf (target), 0u);
        EXPECT_FALSE (target.getChildFile ("inner").exists());
    }
}
