// Moving a folder's content whole: folders whose entries cannot be read. Root reads every
// folder, so the moves run as an unprivileged user in a re-run of this binary.

#include "FolderMove.h"
#include "Utilities.h"

#include "platform/Folders.h"
#include "platform/UnprivilegedRun.h"

#include "../product/PrivateTmpfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace
{
/** What a test may see below a folder; root sees into closed folders too. */
juce::StringArray listBelow (const juce::File& folder)
{
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        paths.add (entry.getFile().getRelativePathFrom (folder));

    paths.sort (false);
    return paths;
}

// A folder that cannot be read lists as empty. Taken at its word, the move would end as complete
// and the source's deletion would leave that folder's files behind, outside the library.
TEST (FolderMove, AFolderThatCannotBeReadFailsTheMoveAndAllGoesBack)
{
    HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH();
    halvane::test::SharedTestFolder fixture;

    const juce::StringArray folders { "library", "target of library", "closed library", "target of closed library" };

    for (const auto& folder : folders)
        fixture.make (folder, true, 0755, true);

    for (const juce::String library : { "library", "closed library" })
    {
        fixture.make (library + "/a.txt", false, 0644, true);
        fixture.make (library + "/Sub", true, 0755, true);
        fixture.make (library + "/Sub/b.txt", false, 0644, true);
    }

    fixture.make ("library/Locked", true, 0755, true);
    fixture.make ("library/Locked/x.txt", false, 0644, true);
    fixture.make ("library/Locked", true, 0000, true);
    fixture.make ("closed library", true, 0000, true);

    juce::StringArray before;

    for (const auto& folder : folders)
        before.addArray (listBelow (fixture.getFolder().getChildFile (folder)));

    halvane::test::runChildTestsAsUnprivilegedUser (fixture, "FolderMoveAsUser.*");

    juce::StringArray after;

    for (const auto& folder : folders)
        after.addArray (listBelow (fixture.getFolder().getChildFile (folder)));

    EXPECT_EQ (after, before);
    EXPECT_EQ (fixture.getFolder().getChildFile ("library/Locked/x.txt").loadFileAsString(), "content");
}

void moveUnreadableFoldersAsUser()
{
    ASSERT_NE (::geteuid(), 0u);
    const auto fixture = halvane::test::getChildFixture();

    const struct
    {
        const char* library;
        const char* unreadable;
    } cases[] = {
        { "library", "library/Locked" },
        { "closed library", "closed library" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.library);
        const auto target = fixture.getChildFile (juce::String ("target of ") + c.library);
        Sorvan::FolderMove move (fixture.getChildFile (c.library), target);

        EXPECT_FALSE (move.moveAll (nullptr));
        EXPECT_EQ (move.getFailedEntry().getFullPathName(), fixture.getChildFile (c.unreadable).getFullPathName());
        EXPECT_TRUE (move.putBack().isEmpty());
        EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    }
}

const bool childTestRegistered = halvane::test::registerChildTest ("FolderMoveAsUser", "UnreadableFolders", moveUnreadableFoldersAsUser);

// A folder of the old library that the user closes (mode 000) while the library moves onto another
// drive: its files were copied, but the finishing can neither see nor list them there. They stay
// where they are, never removed, and the user is told which, and why.
TEST (FolderMove, AFolderClosedDuringAMoveAcrossDrivesStaysAndIsTold)
{
    HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH();
    halvane::test::SharedTestFolder fixture;

    fixture.make ("library", true, 0755, true);
    fixture.make ("library/a.txt", false, 0644, true);
    fixture.make ("library/Locked", true, 0755, true);
    fixture.make ("library/Locked/x.txt", false, 0644, true);

    halvane::test::runChildTestsAsUnprivilegedUser (fixture, "FolderMoveAsUserClosing.*");

    EXPECT_EQ (fixture.getFolder().getChildFile ("library/Locked/x.txt").loadFileAsString(), "content");
    EXPECT_FALSE (fixture.getFolder().getChildFile ("library/a.txt").exists());
}

void closeAFolderDuringAMoveAsUser()
{
    ASSERT_NE (::geteuid(), 0u);
    const auto fixture = halvane::test::getChildFixture();
    const auto library = fixture.getChildFile ("library"), locked = library.getChildFile ("Locked");

    // Another drive than the fixture's, so that the files are copied.
    std::string pattern = "/dev/shm/halvane-closing-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
    const juce::File drive (pattern);
    const auto target = drive.getChildFile ("target");
    ASSERT_TRUE (target.createDirectory().wasOk());
    struct stat libraryInfo
    {
    }, targetInfo {};
    ASSERT_EQ (::stat (library.getFullPathName().toRawUTF8(), &libraryInfo), 0);
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &targetInfo), 0);
    ASSERT_NE (libraryInfo.st_dev, targetInfo.st_dev);

    Sorvan::FolderMove move (library, target, drive.getChildFile ("journal"));
    move.beforeChange = [&] (const char* change)
    {
        if (juce::String (change) == "look again")
            ::chmod (locked.getFullPathName().toRawUTF8(), 0000);
    };

    ASSERT_TRUE (move.moveAll (nullptr)) << move.getFailureText();
    move.beforeChange = nullptr;
    EXPECT_FALSE (move.complete());
    EXPECT_TRUE (move.getKeptText().contains ("Locked")) << move.getKeptText();
    EXPECT_TRUE (move.getKeptText().contains ("could not be read")) << move.getKeptText();
    move.removeJournal();

    ::chmod (locked.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (target.getChildFile ("Locked/x.txt").loadFileAsString(), "content");
    EXPECT_TRUE (Sorvan::FolderMove::removeTree (drive));
}

const bool closingTestRegistered = halvane::test::registerChildTest ("FolderMoveAsUserClosing", "ClosedFolder", closeAFolderDuringAMoveAsUser);
} // namespace

//==============================================================================
namespace
{
using Files = std::vector<std::pair<juce::String, juce::String>>; // relative path, content

bool put (const juce::File& folder, const Files& files)
{
    for (const auto& [path, text] : files)
        if (! folder.getChildFile (path).getParentDirectory().createDirectory().wasOk() || ! folder.getChildFile (path).replaceWithText (text))
            return false;

    return true;
}

/** Every path below the folder with its content ("" for a folder), names of dots only too. */
juce::StringArray contentBelow (const juce::File& folder)
{
    juce::StringArray lines;

    for (const auto& entry : Sorvan::FolderMove::listEntries (folder))
    {
        const auto name = entry.getFileName();

        if (entry.isDirectory() && ! entry.isSymbolicLink())
        {
            lines.add (name + "/");

            for (const auto& below : contentBelow (entry))
                lines.add (name + "/" + below);
        }
        else
        {
            lines.add (name + " = " + entry.loadFileAsString());
        }
    }

    lines.sort (false);
    return lines;
}

/** A folder of its own in the temporary folder, removed with everything in it. */
struct Scratch
{
    ~Scratch() { Sorvan::FolderMove::removeTree (folder); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("folder move", {});
};

bool appendText (const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out (file);
    return out.openedOk() && out.writeText (text, false, false, nullptr) && (out.flush(), out.getStatus().wasOk());
}

juce::String journalLine (const juce::String& step, const juce::File& from, const juce::File& to, const juce::File& via = {})
{
    auto* line = new juce::DynamicObject();
    line->setProperty ("step", step);
    line->setProperty ("from", from == juce::File() ? juce::String() : from.getFullPathName());
    line->setProperty ("to", to.getFullPathName());
    line->setProperty ("via", via == juce::File() ? juce::String() : via.getFullPathName());
    line->setProperty ("text", "");
    return juce::JSON::toString (juce::var (line), juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none)) + "\n";
}
} // namespace

// A run that ends part-way (a kill, a power loss) leaves the journal: it puts every step back,
// whatever the names, a torn last line is a step never taken, and a put-back that itself ended
// before the journal went can run again and changes nothing.
TEST (FolderMove, AJournalLeftByAnEndedRunPutsEverythingBack)
{
    const Scratch scratch;
    const auto base = scratch.folder;

    const Files libraryFiles {
        { "Samples/a.wav", "a" },
        { "Samples/line\nbreak.wav", "a name holding a line break" },
        { "Samples/\"quoted\" \\ back.wav", "quotes and a backslash" },
        { juce::String::fromUTF8 ("Samples/\xc3\x9cnic\xc3\xb8"
                                  "de.wav"),
          "not ASCII" },
        { ".../top.wav", "in a folder of dots" },
        { "Presets/...", "a file of dots" },
        { "Presets/init.mvs", "init preset" },
        { ".sorvan-move/own.wav", "named like the move's own folder" },
        { "readme.txt", "library readme" },
    };

    const Files targetFiles {
        { "Samples/a.wav", "the target's a" },
        { "Presets/init.mvs", "the target's preset" },
        { "keep.txt", "the target's own" },
    };

    for (int stopAfter : { 1, 3, 6, 100 })
    {
        SCOPED_TRACE (stopAfter);
        const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (base) && put (library, libraryFiles) && put (target, targetFiles));
        const auto libraryBefore = contentBelow (library), targetBefore = contentBelow (target);

        {
            Sorvan::FolderMove move (library, target, journal);
            move.moveAll ([stopAfter] (juce::int64 arrived)
                          { return arrived >= stopAfter; });

            // A move under way holds its journal: a put-back asked for meanwhile (a catalogue
            // that arrives) leaves it alone.
            const auto targetNow = contentBelow (target);
            EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::none);
            EXPECT_EQ (contentBelow (target), targetNow);

            // The run ends here: nothing is put back.
        }

        ASSERT_TRUE (journal.existsAsFile());
        ASSERT_NE (contentBelow (target), targetBefore);

        // The last line was being written as the run ended; its step was never taken.
        ASSERT_TRUE (appendText (journal, journalLine ("renamed", library.getChildFile ("keep.txt"), target.getChildFile ("keep.txt")).trimEnd()));
        const auto journalCopy = journal.getSiblingFile ("journal copy");
        journalCopy.deleteFile();

        // The journal as the put-back leaves it when its run ends as the move's marks go.
        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library, [&] (const char* change)
                                                                    {
            if (juce::String (change) == "remove" && ! journalCopy.exists())
                journal.copyFileTo (journalCopy); });
        EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_TRUE (result.stuck.isEmpty());
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (contentBelow (library), libraryBefore);
        EXPECT_EQ (contentBelow (target), targetBefore);

        // Put back again, as when the put-back's own run ended before the journal went.
        ASSERT_TRUE (journalCopy.moveFileTo (journal));
        const auto again = Sorvan::FolderMove::putBackInterrupted (journal, library);
        EXPECT_EQ (again.outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_TRUE (again.stuck.isEmpty());
        EXPECT_EQ (contentBelow (library), libraryBefore);
        EXPECT_EQ (contentBelow (target), targetBefore);
    }
}

// A damaged or hostile journal never moves or deletes anything outside the move's two folders,
// nor a file at the target that is not a copy of the library's, nor anything when it names
// another library.
TEST (FolderMove, ADamagedJournalTouchesNothingOutsideTheMove)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), outside = base.getChildFile ("outside");
    const auto own = target.getChildFile (".sorvan-move"), journal = base.getChildFile ("journal");

    ASSERT_TRUE (put (library, { { "a.wav", "the library's a" }, { "b.wav", "the library's b" } }));
    ASSERT_TRUE (put (target, { { "b.wav", "the target's own b, longer" } }));
    ASSERT_TRUE (put (outside, { { "precious.txt", "precious" }, { "other.txt", "other" } }));
    ASSERT_TRUE (outside.getChildFile ("empty").createDirectory().wasOk());
    ASSERT_TRUE (Sorvan::platform::createLink (target.getChildFile ("Drive"), outside.getFullPathName()));
    ASSERT_TRUE (Sorvan::platform::createLink (outside.getChildFile ("a link"), "somewhere"));

    const auto everything = [&]
    {
        juce::StringArray all;

        for (const auto& folder : { library, target, outside })
            for (const auto& line : contentBelow (folder))
                all.add (folder.getFileName() + "/" + line);

        all.add (outside.getChildFile ("a link").getNativeLinkedTarget());
        return all;
    };

    const auto before = everything();

    const auto header = [] (const juce::File& source, const juce::File& targetFolder, const juce::File& ownFolder)
    {
        auto* line = new juce::DynamicObject();
        line->setProperty ("source", source.getFullPathName());
        line->setProperty ("target", targetFolder.getFullPathName());
        line->setProperty ("own", ownFolder.getFullPathName());
        return juce::JSON::toString (juce::var (line), juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none)) + "\n";
    };

    const juce::String steps[] = {
        journalLine ("renamed", library.getChildFile ("c.wav"), outside.getChildFile ("precious.txt")),
        journalLine ("renamed", outside.getChildFile ("precious.txt"), target.getChildFile ("b.wav")),
        journalLine ("renamed", library.getChildFile ("d.wav"), target.getChildFile ("Drive/other.txt")),
        journalLine ("renamed", library.getChildFile ("../outside/new.txt"), target.getChildFile ("b.wav")),
        journalLine ("copied", library.getChildFile ("a.wav"), target.getChildFile ("b.wav")),
        journalLine ("copied", library.getChildFile ("b.wav"), outside.getChildFile ("other.txt")),
        journalLine ("setAside", outside.getChildFile ("precious.txt"), target.getChildFile ("c.wav")),
        journalLine ("setAside", own.getChildFile ("1"), outside.getChildFile ("gone.txt")),
        journalLine ("madeFolder", {}, outside.getChildFile ("empty")),
        journalLine ("relinked", {}, outside.getChildFile ("a link")),
        journalLine ("deleted", {}, outside.getChildFile ("precious.txt")),
        "not a line of a journal\n",
        juce::String::repeatedString ("[", 200000) + "\n",
        "{\"step\": {\"renamed\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]}}\n",
    };

    ASSERT_TRUE (journal.replaceWithText (header (library, target, own) + juce::StringArray (steps, (int) std::size (steps)).joinIntoString (""), false, false, "\n"));

    const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library);
    EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
    EXPECT_EQ (everything(), before);
    EXPECT_FALSE (journal.exists());

    // Journals that do not fit the library are set aside unused.
    const struct
    {
        const char* what;
        juce::String text;
        juce::File library;
        Sorvan::FolderMove::Interrupted::Outcome outcome;
    } cases[] = {
        { "another library's", header (outside, target, own) + steps[1], library, Sorvan::FolderMove::Interrupted::notThisLibrary },
        { "a move folder outside the target", header (library, target, outside.getChildFile (".sorvan-move")) + steps[1], library, Sorvan::FolderMove::Interrupted::notThisLibrary },
        { "a move folder not of the move", header (library, target, target.getChildFile ("Samples")) + steps[1], library, Sorvan::FolderMove::Interrupted::notThisLibrary },
        { "folders inside each other", header (base, target, own) + steps[1], base, Sorvan::FolderMove::Interrupted::notThisLibrary },
        { "no header", juce::String (steps[1]), library, Sorvan::FolderMove::Interrupted::notThisLibrary },
        { "a torn header", header (library, target, own).trimEnd(), library, Sorvan::FolderMove::Interrupted::none },
        { "a move that was stored", header (library, target, own) + steps[1], target, Sorvan::FolderMove::Interrupted::wasStored },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (journal.replaceWithText (c.text, false, false, "\n"));
        EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, c.library).outcome, c.outcome);
        EXPECT_EQ (everything(), before);
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (journal.getSiblingFile ("journal.unused").exists(), c.outcome == Sorvan::FolderMove::Interrupted::notThisLibrary);
        journal.getSiblingFile ("journal.unused").deleteFile();
    }
}

// A journal left behind keeps a new move from starting (its steps are not put back yet), and
// stays for its own put-back.
TEST (FolderMove, AJournalLeftBehindKeepsANewMoveFromStarting)
{
    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = scratch.folder.getChildFile ("target");
    const auto journal = scratch.folder.getChildFile ("journal");
    ASSERT_TRUE (put (library, { { "a.wav", "a" } }) && target.createDirectory().wasOk());
    ASSERT_TRUE (journal.replaceWithText ("an earlier move's steps\n", false, false, "\n"));

    Sorvan::FolderMove move (library, target, journal);
    EXPECT_FALSE (move.moveAll (nullptr));
    EXPECT_EQ (move.getFailureText(), "Could not write the journal of the move: " + journal.getFullPathName());
    EXPECT_TRUE (move.putBack().isEmpty());
    move.removeJournal();

    EXPECT_EQ (journal.loadFileAsString(), "an earlier move's steps\n");
    EXPECT_EQ (contentBelow (library), juce::StringArray ({ "a.wav = a" }));
    EXPECT_TRUE (contentBelow (target).isEmpty());
}

// A run that ended part-way, with one of the move's folders on a drive that is not there at the
// next start (not plugged in, not mounted yet): the journal waits and touches nothing, and a later
// start that finds the folder puts everything back.
TEST (FolderMove, AJournalWaitsForAFolderThatIsNotThere)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");
    const auto unplugged = base.getChildFile ("unplugged");

    for (const auto& away : { library, target })
    {
        SCOPED_TRACE (away.getFileName());
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (base));
        ASSERT_TRUE (put (library, { { "Samples/a.wav", "a" }, { "Samples/b.wav", "b" }, { "readme.txt", "readme" } }));
        ASSERT_TRUE (put (target, { { "Samples/a.wav", "the target's a" }, { "keep.txt", "the target's own" } }));
        const auto libraryBefore = contentBelow (library), targetBefore = contentBelow (target);

        {
            Sorvan::FolderMove move (library, target, journal);
            move.moveAll ([] (juce::int64 arrived)
                          { return arrived >= 2; });

            // The run ends here: nothing is put back.
        }

        ASSERT_EQ (std::rename (away.getFullPathName().toRawUTF8(), unplugged.getFullPathName().toRawUTF8()), 0);
        const auto meanwhile = contentBelow (base);
        EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::none);
        EXPECT_EQ (contentBelow (base), meanwhile);

        ASSERT_EQ (std::rename (unplugged.getFullPathName().toRawUTF8(), away.getFullPathName().toRawUTF8()), 0);
        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library);
        EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_TRUE (result.stuck.isEmpty());
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (contentBelow (library), libraryBefore);
        EXPECT_EQ (contentBelow (target), targetBefore);
    }

    // An entry that moved and is found at neither end (on a drive that went away as the put-back
    // ran) is no step never taken: the rest goes back, and the journal stays for a start that
    // finds it.
    ASSERT_TRUE (Sorvan::FolderMove::removeTree (base));
    ASSERT_TRUE (put (library, { { "Samples/a.wav", "a" }, { "readme.txt", "readme" } }) && target.createDirectory().wasOk());

    {
        Sorvan::FolderMove move (library, target, journal);
        ASSERT_TRUE (move.moveAll (nullptr));
    }

    ASSERT_EQ (std::rename (target.getChildFile ("Samples").getFullPathName().toRawUTF8(), unplugged.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::none);
    EXPECT_TRUE (journal.existsAsFile());

    // The move's mark stays with the journal.
    const auto meanwhile = contentBelow (library);
    EXPECT_EQ (meanwhile.size(), 2);
    EXPECT_TRUE (meanwhile[0].startsWith (".sorvan-move = ") && meanwhile[1] == "readme.txt = readme") << meanwhile.joinIntoString ("\n");

    ASSERT_EQ (std::rename (unplugged.getFullPathName().toRawUTF8(), target.getChildFile ("Samples").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::putBack);
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (contentBelow (library), juce::StringArray ({ "Samples/", "Samples/a.wav = a", "readme.txt = readme" }));
}

namespace
{
/** Runs work in a child process of its own and returns its wait status: the run that is killed. */
int inChildProcess (const std::function<void()>& work)
{
    const auto child = ::fork();

    if (child == 0)
    {
        work();
        ::_exit (0);
    }

    int status = 0;

    while (child > 0 && ::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    return child > 0 ? status : -1;
}

/** Every temporary link of a link's replacement below the folder. */
juce::StringArray temporaryLinksBelow (const juce::File& folder)
{
    juce::StringArray found;

    for (const auto& entry : Sorvan::FolderMove::listEntries (folder))
    {
        if (entry.isSymbolicLink() && entry.getFileName().startsWithChar ('.') && entry.getFileName().endsWith (".link"))
            found.add (entry.getFullPathName());
        else if (entry.isDirectory() && ! entry.isSymbolicLink())
            found.addArray (temporaryLinksBelow (entry));
    }

    return found;
}
} // namespace

// A link inside a folder that moves whole is rewritten to lead where it led: a new link is made
// under a temporary name and renamed over the old one. A kill between the two halves, during the
// move or during the put-back at the next start, leaves no temporary link once a start has put
// the move back, and the link leads where it led.
TEST (FolderMove, AKillBetweenTheHalvesOfALinksReplacementLeavesNoTemporaryLink)
{
    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = scratch.folder.getChildFile ("target");
    const auto journal = scratch.folder.getChildFile ("journal");
    const auto killAtTheLink = [] (const char* change)
    {
        if (juce::String (change) == "link")
            ::raise (SIGKILL);
    };

    for (const bool duringThePutBack : { false, true })
    {
        SCOPED_TRACE (duringThePutBack ? "during the put-back" : "during the move");
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (scratch.folder));
        ASSERT_TRUE (put (library, { { "Kits/a.wav", "a" } }) && target.createDirectory().wasOk());
        const auto linkText = library.getChildFile ("Kits/a.wav").getFullPathName();
        ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile ("Kits/lead"), linkText));
        const auto before = contentBelow (library);

        const auto move = [&] (const Sorvan::FolderMove::ChangeCheck& beforeChange)
        {
            Sorvan::FolderMove folderMove (library, target, journal);
            folderMove.beforeChange = beforeChange;
            folderMove.moveAll (nullptr);
        };

        if (duringThePutBack)
        {
            // The run ends after the move, before its outcome is recorded.
            move (nullptr);
            ASSERT_TRUE (target.getChildFile ("Kits/lead").isSymbolicLink());
            const auto status = inChildProcess ([&]
                                                { Sorvan::FolderMove::putBackInterrupted (journal, library, killAtTheLink); });
            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << status;
        }
        else
        {
            const auto status = inChildProcess ([&]
                                                { move (killAtTheLink); });
            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << status;
        }

        ASSERT_FALSE (temporaryLinksBelow (scratch.folder).isEmpty()) << "killed between the halves";

        EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_EQ (temporaryLinksBelow (scratch.folder), juce::StringArray());
        EXPECT_EQ (contentBelow (library), before);
        EXPECT_EQ (library.getChildFile ("Kits/lead").getNativeLinkedTarget(), linkText);
        EXPECT_TRUE (contentBelow (target).isEmpty());
    }
}

//==============================================================================
namespace
{
/** Paths below a folder as the bytes they are, with each file's content; names that are not
    UTF-8 are kept as they are. */
std::vector<std::string> bytesBelow (const std::string& folder)
{
    std::vector<std::string> lines;
    auto* listing = ::opendir (folder.c_str());

    while (auto* item = listing == nullptr ? nullptr : ::readdir (listing))
    {
        const std::string name = item->d_name, path = folder + "/" + name;

        if (name == "." || name == "..")
            continue;

        if (item->d_type == DT_LNK)
        {
            char text[512] = {};
            const auto size = ::readlink (path.c_str(), text, sizeof (text));
            lines.push_back (name + " -> " + std::string (text, (size_t) std::max ((ssize_t) 0, size)));
        }
        else if (item->d_type == DT_DIR)
        {
            lines.push_back (name + "/");

            for (const auto& below : bytesBelow (path))
                lines.push_back (name + "/" + below);
        }
        else if (auto* file = std::fopen (path.c_str(), "rb"))
        {
            char text[256] = {};
            const auto size = std::fread (text, 1, sizeof (text), file);
            std::fclose (file);
            lines.push_back (name + " = " + std::string (text, size));
        }
    }

    if (listing != nullptr)
        ::closedir (listing);

    std::sort (lines.begin(), lines.end());
    return lines;
}

bool putBytes (const std::string& path, const std::string& text)
{
    auto* file = std::fopen (path.c_str(), "wb");
    return file != nullptr && std::fwrite (text.data(), 1, text.size(), file) == text.size() && std::fclose (file) == 0;
}
} // namespace

// A name need not be UTF-8. An entry so named is never skipped and never lost: inside a folder
// that moves whole it arrives with it, and where it would have to move on its own the move fails
// and all goes back. Reading such names never writes past a buffer (an overlong sequence shrinks
// when the framework decodes it). A link's text need not be UTF-8 either: it keeps its bytes.
TEST (FolderMove, NamesThatAreNotUtf8AreNeverLeftBehind)
{
    const Scratch scratch;
    const std::string overlong = "over\xc0\x80long" + std::string (120, 'x') + ".wav", loose = "loose\xe1\x80\x41\xff.wav";

    const struct
    {
        const char* what;
        std::vector<std::string> folders, files, links; // below the scratch folder; a link leads to overlong
        bool moves;
    } cases[] = {
        { "inside a folder that moves whole", { "library", "library/Kits", "target" }, { "library/Kits/" + overlong, "library/Kits/" + loose }, {}, true },
        { "at the top", { "library", "target" }, { "library/" + overlong, "library/a.wav" }, {}, false },
        { "in a folder the target holds too", { "library", "library/Samples", "target", "target/Samples" }, { "library/Samples/" + loose, "target/Samples/b.wav" }, {}, false },
        { "a link's text", { "library", "library/Kits", "target", "target/Kits" }, { "library/Kits/a.wav" }, { "library/Kits/link" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto base = scratch.folder.getFullPathName().toStdString();
        std::filesystem::remove_all (base); // names the framework cannot spell, too
        ASSERT_TRUE (scratch.folder.createDirectory().wasOk());

        for (const auto& folder : c.folders)
            ASSERT_EQ (::mkdir ((base + "/" + folder).c_str(), 0755), 0);

        for (const auto& file : c.files)
            ASSERT_TRUE (putBytes (base + "/" + file, "content of " + file));

        for (const auto& link : c.links)
            ASSERT_EQ (::symlink (overlong.c_str(), (base + "/" + link).c_str()), 0);

        const auto libraryBefore = bytesBelow (base + "/library"), targetBefore = bytesBelow (base + "/target");
        Sorvan::FolderMove move (scratch.folder.getChildFile ("library"), scratch.folder.getChildFile ("target"));
        ASSERT_EQ (move.moveAll (nullptr), c.moves);

        if (c.moves)
        {
            EXPECT_TRUE (move.complete());
            EXPECT_EQ (bytesBelow (base + "/target"), libraryBefore);
        }
        else
        {
            EXPECT_TRUE (move.getFailureText().isNotEmpty());
            EXPECT_TRUE (move.putBack().isEmpty());
            EXPECT_EQ (bytesBelow (base + "/library"), libraryBefore);
            EXPECT_EQ (bytesBelow (base + "/target"), targetBefore);
        }

        std::filesystem::remove_all (base);
    }
}

//==============================================================================
namespace
{
/** A copy of the folder as it stands, made as a backup of a drive is: the same names, sizes and
    dates, other inodes. */
bool copyFolder (const juce::File& from, const juce::File& to)
{
    std::error_code error;
    const auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks;
    std::filesystem::copy (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(), options, error);
    return ! error;
}

/** Swaps two folders' names, as plugging in another drive at a mount point does to a path. */
bool swapFolders (const juce::File& a, const juce::File& b)
{
    const auto aside = a.getSiblingFile (a.getFileName() + " aside");
    return std::rename (a.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0
           && std::rename (b.getFullPathName().toRawUTF8(), a.getFullPathName().toRawUTF8()) == 0
           && std::rename (aside.getFullPathName().toRawUTF8(), b.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

// A folder found at its path at the next start without the move's mark (a copy of the drive made
// before the move, or another drive of the same label mounted there) is not the move's: every
// step would look never taken there, and the journal would go with the library split. The
// journal waits, that folder is left as it was, and the move's own folder is put back once it
// is there again.
// A move within one file system renames whole folders into the target. Its run ends, and the user
// saves in the old folder at a path of one such folder, making it anew there: the start knows the
// library's folder at the target by the identity recorded for it and puts its entries back into
// the user's where that loses nothing; what meets an entry of its name stays, and is named. A
// folder at the target that is not the one renamed (the user moved that aside and made another)
// is not the library's, and stays as it is.
TEST (FolderMove, ARenamedFolderWhoseOldNameIsTakenAgainGoesBackIntoIt)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");
    const Files libraryFiles { { "Presets/a.mvs", "a" }, { "Presets/Deep/b.mvs", "b" }, { "readme.txt", "readme" } };

    const struct
    {
        const char* what;
        Files saved;                   // by the user, in the old folder, once the run ended
        bool replaced;                 // the user also renamed the target's "Presets" and made a folder of their own in its place
        juce::StringArray stuck;       // below the target
        juce::StringArray libraryThen; // contentBelow, and the target's after that
        juce::StringArray targetThen;
    } cases[] = {
        { "names of its own",
          { { "Presets/saved.mvs", "saved" }, { "Presets/Deep/c.mvs", "c" } },
          false,
          {},
          { "Presets/", "Presets/Deep/", "Presets/Deep/b.mvs = b", "Presets/Deep/c.mvs = c", "Presets/a.mvs = a", "Presets/saved.mvs = saved", "readme.txt = readme" },
          { "own.txt = own" } },
        { "a name the library's folder holds",
          { { "Presets/a.mvs", "saved over" } },
          false,
          { "Presets/a.mvs" },
          { "Presets/", "Presets/Deep/", "Presets/Deep/b.mvs = b", "Presets/a.mvs = saved over", "readme.txt = readme" },
          { "Presets/", "Presets/a.mvs = a", "own.txt = own" } },
        { "a file where the folder was",
          { { "Presets", "a file" } },
          false,
          { "Presets" },
          { "Presets = a file", "readme.txt = readme" },
          { "Presets/", "Presets/Deep/", "Presets/Deep/b.mvs = b", "Presets/a.mvs = a", "own.txt = own" } },
        { "another folder made in place of the library's at the target",
          { { "Presets/saved.mvs", "saved" } },
          true,
          {},
          { "Presets/", "Presets/saved.mvs = saved", "readme.txt = readme" },
          { "Presets moved/", "Presets moved/Deep/", "Presets moved/Deep/b.mvs = b", "Presets moved/a.mvs = a", "Presets/", "Presets/other.mvs = other", "own.txt = own" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (base) && put (library, libraryFiles) && put (target, { { "own.txt", "own" } }));

        {
            Sorvan::FolderMove move (library, target, journal);
            move.moveAll ([] (juce::int64 arrived)
                          { return arrived >= 3; });

            // The run ends here: nothing is put back.
        }

        ASSERT_TRUE (target.getChildFile ("Presets/Deep/b.mvs").existsAsFile() && ! library.getChildFile ("Presets").exists());

        if (c.replaced)
        {
            ASSERT_TRUE (target.getChildFile ("Presets").moveFileTo (target.getChildFile ("Presets moved")) && put (target, { { "Presets/other.mvs", "other" } }));
        }

        ASSERT_TRUE (put (library, c.saved));

        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library);
        EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
        juce::StringArray stuck;

        for (const auto& entry : result.stuck)
            stuck.add (entry.getRelativePathFrom (target));

        EXPECT_EQ (stuck, c.stuck);
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (contentBelow (library), c.libraryThen) << "no mark stays either";
        EXPECT_EQ (contentBelow (target), c.targetThen);
    }
}

// A file of the new folder set aside for the library's goes beside its name when that is held at
// the put-back (here by the library's file, whose old name the user saved at again). Its name
// there may have at most 255 bytes: a longer one is shortened before its extension, a whole
// character at a time, or as a whole where the extension leaves no room; numbered where taken.
TEST (FolderMove, ASetAsideFileGoesBesideItsNameUnderANameThatFits)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");
    const auto japanese = juce::String::fromUTF8 ("\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9");                       // three characters of three bytes
    const auto accented = juce::String::fromUTF8 ("\xc3\xa9");                                                   // one of two
    const auto longName = juce::String::repeatedString (japanese, 25) + juce::String::fromUTF8 ("\xe9\x9f\xb3"); // 228 bytes
    const juce::String suffix = " (before the library move)";

    const struct
    {
        const char* what;
        juce::String name;   // in both folders, below Presets
        juce::String taken;  // a file of the user's already beside it, "" for none
        juce::String beside; // the name the set-aside file gets
    } cases[] = {
        { "a short name", "Bass.mvs", {}, "Bass" + suffix + ".mvs" },
        { "76 characters of 3 bytes", longName + ".mvs", {}, longName.dropLastCharacters (1) + suffix + ".mvs" },
        { "76 characters of 3 bytes, the first name beside it taken", longName + ".mvs", longName.dropLastCharacters (1) + suffix + ".mvs", longName.dropLastCharacters (2) + " (before the library move 2).mvs" },
        { "characters of 2 bytes, the limit inside one", juce::String::repeatedString (accented, 114) + ".mvs", {}, juce::String::repeatedString (accented, 112) + suffix + ".mvs" },
        { "an extension that leaves no room", "a." + juce::String::repeatedString ("x", 230), {}, "a." + juce::String::repeatedString ("x", 227) + suffix },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_LE (c.beside.getNumBytesAsUTF8(), 255u);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (base) && put (library, { { "Presets/" + c.name, "the library's" } }) && put (target, { { "Presets/" + c.name, "own" } }));

        {
            Sorvan::FolderMove move (library, target, journal);
            move.moveAll ([] (juce::int64 arrived)
                          { return arrived >= 1; });

            // The run ends here: nothing is put back.
        }

        ASSERT_EQ (target.getChildFile ("Presets/" + c.name).loadFileAsString(), "the library's");
        ASSERT_TRUE (put (library, { { "Presets/" + c.name, "saved again" } }));

        // (Written in place: a name of 255 bytes leaves no room for a temporary one beside it.)
        if (c.taken.isNotEmpty())
        {
            ASSERT_TRUE (appendText (target.getChildFile ("Presets/" + c.taken), "the user's"));
        }

        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library);
        EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (result.stuck, juce::Array<juce::File> { target.getChildFile ("Presets/" + c.name) });
        EXPECT_TRUE (result.notice.endsWith (": Presets/" + c.name + " is beside it as " + c.beside)) << result.notice;

        juce::StringArray expected { "Presets/", "Presets/" + c.name + " = the library's", "Presets/" + c.beside + " = own" };

        if (c.taken.isNotEmpty())
            expected.add ("Presets/" + c.taken + " = the user's");

        expected.sort (false);
        EXPECT_EQ (contentBelow (target), expected) << "nothing stays in the move's own folder";
        juce::StringArray libraryThen ("Presets/");
        libraryThen.add ("Presets/" + c.name + " = saved again");
        EXPECT_EQ (contentBelow (library), libraryThen);
    }
}

TEST (FolderMove, AFolderWithoutTheMovesMarkIsNotTakenForItsOwn)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");

    for (const auto& copied : { library, target })
    {
        SCOPED_TRACE (copied.getFileName());
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (base));
        ASSERT_TRUE (put (library, { { "Samples/a.wav", "a" }, { "Samples/b.wav", "b" }, { "readme.txt", "readme" }, { "z.txt", "z" } }));
        ASSERT_TRUE (put (target, { { "readme.txt", "the target's readme" }, { "keep.txt", "the target's own" } }));
        const auto libraryBefore = contentBelow (library), targetBefore = contentBelow (target);
        const auto backup = base.getChildFile ("backup");
        ASSERT_TRUE (copyFolder (copied, backup));

        {
            Sorvan::FolderMove move (library, target, journal);
            move.moveAll ([] (juce::int64 arrived)
                          { return arrived >= 3; });

            // The run ends here: nothing is put back.
        }

        ASSERT_NE (contentBelow (target), targetBefore);
        ASSERT_TRUE (swapFolders (copied, backup));
        const auto copyBefore = contentBelow (copied);

        EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::none);
        EXPECT_TRUE (journal.existsAsFile());
        EXPECT_EQ (contentBelow (copied), copyBefore);

        ASSERT_TRUE (swapFolders (copied, backup));
        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library);
        EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_TRUE (result.stuck.isEmpty());
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (contentBelow (library), libraryBefore) << "no mark stays either";
        EXPECT_EQ (contentBelow (target), targetBefore);
        EXPECT_EQ (contentBelow (backup), copyBefore);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (backup));
    }
}

namespace
{
const char* const tmpfsVariable = "HALVANE_TEST_FOLDER_MOVE_TMPFS";
const char* const failingSyncVariable = "HALVANE_TEST_FOLDER_MOVE_FAILING_SYNC";
const char* const driveVariable = "HALVANE_TEST_FOLDER_MOVE_DRIVE";

/** Removes the move's mark from the folder's top; true when there was one. */
bool deleteMark (const juce::File& folder)
{
    bool found = false;

    for (const auto& entry : Sorvan::FolderMove::listEntries (folder))
        if (entry.getFileName().startsWith (".sorvan-move") && entry.existsAsFile())
            found = entry.deleteFile();

    return found;
}

/** Writes the journal again with the device and inode it recorded for the source's folder
    changed as change says. */
bool rewriteSourceFolder (const juce::File& journal, const std::function<juce::String (const juce::String&)>& change)
{
    juce::StringArray lines;
    lines.addLines (journal.loadFileAsString());
    bool found = false;

    for (auto& line : lines)
    {
        auto parsed = juce::JSON::parse (line);

        if (auto* object = parsed.getDynamicObject(); object != nullptr && object->getProperty ("step") == "marked")
        {
            const auto at = object->getProperty ("sourceFolder").toString();
            object->setProperty ("sourceFolder", change (at));
            line = juce::JSON::toString (parsed, juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none));
            found = at.containsChar (':');
        }
    }

    return found && journal.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n");
}

/** Writes the journal again with the device of the source's folder as a drive plugged in again
    may get it: another number. */
bool renumberSourceDevice (const juce::File& journal)
{
    return rewriteSourceFolder (journal, [] (const juce::String& at)
                                { return "1" + at.fromFirstOccurrenceOf (":", true, false); });
}
} // namespace

// The library's mark is gone (a clean-up tool deleted it) when the next start finds the journal of
// a move that a kill ended. The old folder is still known as the move's by its device and inode,
// or, where its device was numbered anew, by the new folder's mark on the same drive. Where
// neither proves it, a move that was not stored is put back all the same, as that changes only
// the new folder; a stored one, which would remove files of the old folder, waits.
TEST (FolderMoveSlow, AMoveWhoseMarkIsGoneIsPutBackWhereNothingCanBeLost)
{
    const auto other = halvane::test::tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), journal = scratch.folder.getChildFile ("journal");
    const Files libraryFiles { { "Samples/a.wav", "a" }, { "Samples/b.wav", "b" }, { "readme.txt", "readme" }, { "z.txt", "z" } };

    const struct
    {
        const char* what;
        bool otherFileSystem, renumbered, stored;
        bool settles; // put back, or finished; else the journal waits and nothing changes
    } cases[] = {
        { "one file system", false, false, false, true },
        { "one file system, its device numbered anew", false, true, false, true },
        { "another file system", true, false, false, true },
        { "another file system, its device numbered anew", true, true, false, true },
        { "another file system, stored", true, false, true, true },
        { "another file system, stored, its device numbered anew", true, true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = (c.otherFileSystem ? other : scratch.folder).getChildFile ("target");
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (scratch.folder) && Sorvan::FolderMove::removeTree (target));
        ASSERT_TRUE (put (library, libraryFiles));
        ASSERT_TRUE (put (target, { { "readme.txt", "the target's readme" }, { "keep.txt", "the target's own" } }));
        const auto libraryBefore = contentBelow (library), targetBefore = contentBelow (target);

        {
            Sorvan::FolderMove move (library, target, journal);
            const auto moved = move.moveAll ([&c] (juce::int64 arrived)
                                             { return ! c.stored && arrived >= 2; });
            ASSERT_EQ (moved, c.stored);

            // The run ends here.
        }

        ASSERT_TRUE (deleteMark (library));
        ASSERT_TRUE (! c.renumbered || renumberSourceDevice (journal));
        const auto libraryMeanwhile = contentBelow (library), targetMeanwhile = contentBelow (target);
        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, c.stored ? target : library);

        if (! c.settles)
        {
            EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::none);
            EXPECT_TRUE (result.notice.contains (library.getFullPathName()) && result.notice.contains (target.getFullPathName())) << "the user is told where the library is: " << result.notice;
            EXPECT_TRUE (journal.existsAsFile());
            EXPECT_EQ (contentBelow (library), libraryMeanwhile);
            EXPECT_EQ (contentBelow (target), targetMeanwhile);
            continue;
        }

        EXPECT_EQ (result.outcome, c.stored ? Sorvan::FolderMove::Interrupted::wasStored : Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_TRUE (result.stuck.isEmpty());
        EXPECT_EQ (result.notice, "");
        EXPECT_FALSE (journal.exists()) << "a later move can begin";

        if (c.stored)
        {
            EXPECT_FALSE (library.exists()) << contentBelow (library).joinIntoString (", ");
            EXPECT_EQ (contentBelow (target), juce::StringArray ({ "Samples/", "Samples/a.wav = a", "Samples/b.wav = b", "keep.txt = the target's own", "readme.txt = readme", "z.txt = z" }));
        }
        else
        {
            EXPECT_EQ (contentBelow (library), libraryBefore);
            EXPECT_EQ (contentBelow (target), targetBefore);
        }
    }
}

// After a kill, the old folder was put back from a backup made before the move (a restore
// replaces the folder, and the backup has no mark): a file of it holds an older save than the one
// copied. The put-back changes only the new folder, but it must not remove the one copy of the
// latest save: a copy goes only where the old folder holds its bytes.
TEST (FolderMoveSlow, APutBackIntoAnOldFolderThatIsNotProvenKeepsCopiesItDoesNotHold)
{
    const auto other = halvane::test::tmpfsForCurrentTest (tmpfsVariable, "16m");

    if (other == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), journal = scratch.folder.getChildFile ("journal");
    const auto backup = scratch.folder.getChildFile ("backup"), target = other.getChildFile ("target");

    // The restored folder may get the deleted one's inode number, as file systems reuse them.
    for (const bool oldInode : { false, true })
    {
        SCOPED_TRACE (oldInode ? "under the old folder's inode number" : "under an inode number of its own");
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (scratch.folder) && Sorvan::FolderMove::removeTree (target));
        ASSERT_TRUE (put (library, { { "Samples/a.wav", "the latest save" }, { "Samples/b.wav", "b" }, { "readme.txt", "readme" } }));
        ASSERT_TRUE (copyFolder (library, backup));
        ASSERT_TRUE (backup.getChildFile ("Samples/a.wav").replaceWithText ("an older save"));
        const auto backupBefore = contentBelow (backup);

        {
            Sorvan::FolderMove move (library, target, journal);
            ASSERT_FALSE (move.moveAll ([] (juce::int64 arrived)
                                        { return arrived >= 3; }));

            // The run ends here, every file copied, nothing stored.
        }

        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library));
        ASSERT_TRUE (backup.moveFileTo (library));

        struct stat info
        {
        };
        ASSERT_EQ (::stat (library.getFullPathName().toRawUTF8(), &info), 0);
        const auto restoredAt = juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
        ASSERT_TRUE (! oldInode || rewriteSourceFolder (journal, [&restoredAt] (const juce::String&)
                                                        { return restoredAt; }));

        const auto result = Sorvan::FolderMove::putBackInterrupted (journal, library);
        EXPECT_EQ (result.outcome, Sorvan::FolderMove::Interrupted::putBack);
        EXPECT_EQ (result.stuck, juce::Array<juce::File> ({ target.getChildFile ("Samples/a.wav") }));
        EXPECT_FALSE (journal.exists()) << "a later move can begin";
        EXPECT_EQ (contentBelow (library), backupBefore);
        EXPECT_EQ (contentBelow (target), juce::StringArray ({ "Samples/", "Samples/a.wav = the latest save" })) << "only copies of what the old folder holds go";
    }
}

// A move onto a drive was stored, and a kill ended it before the old folder went. At the next
// start another medium that shows no UUID is mounted where the drive was, holding a copy of the
// new folder made with its dates (its mark too): the old folder keeps its files, and the move
// waits for its own drive, which then finishes it.
TEST (FolderMoveSlow, AFolderOnAMediumThatShowsNoUuidIsNotTakenForTheDrivesOwn)
{
    const auto drive = halvane::test::driveForCurrentTest (driveVariable, 16, halvane::test::DriveKind::ext4);

    if (drive == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), journal = scratch.folder.getChildFile ("journal");
    const auto target = drive.getChildFile ("target"), copy = scratch.folder.getChildFile ("copy");
    const Files libraryFiles { { "Samples/a.wav", "a" }, { "Samples/b.wav", "b" }, { "readme.txt", "readme" } };
    ASSERT_TRUE (put (library, libraryFiles));
    const auto libraryBefore = contentBelow (library);

    {
        Sorvan::FolderMove move (library, target, journal);
        ASSERT_TRUE (move.moveAll (nullptr));

        // The new folder is stored, and the run ends here.
    }

    ASSERT_TRUE (juce::JSON::parse (journal.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false))["targetVolume"].toString().isNotEmpty());
    ASSERT_TRUE (halvane::test::runMountCommand ({ "cp", "-a", target.getFullPathName(), copy.getFullPathName() }));
    ASSERT_TRUE (halvane::test::runMountCommand ({ "umount", drive.getFullPathName() }));
    ASSERT_TRUE (halvane::test::runMountCommand ({ "mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", drive.getFullPathName() }));
    ASSERT_TRUE (halvane::test::runMountCommand ({ "cp", "-a", copy.getFullPathName(), target.getFullPathName() }));

    const auto waiting = Sorvan::FolderMove::putBackInterrupted (journal, target);
    EXPECT_EQ (waiting.outcome, Sorvan::FolderMove::Interrupted::none);
    EXPECT_TRUE (waiting.notice.contains (library.getFullPathName())) << waiting.notice;
    EXPECT_TRUE (journal.existsAsFile());
    EXPECT_EQ (contentBelow (library).size(), libraryBefore.size() + 1) << "the old folder keeps its files: " << contentBelow (library).joinIntoString (", ");

    ASSERT_TRUE (halvane::test::runMountCommand ({ "umount", drive.getFullPathName() }));
    ASSERT_TRUE (halvane::test::mountDrive (driveVariable, drive));
    EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, target).outcome, Sorvan::FolderMove::Interrupted::wasStored);
    EXPECT_FALSE (library.exists());
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (contentBelow (target), libraryBefore);
}

// A source saved again after its copy was made is copied again and renamed over that copy as the
// move finishes; the disk then reports that it could not write that rename (a folder's sync
// fails): the source stays, and so does its latest save at the target.
TEST (FolderMoveSlow, ASourceCopiedAgainGoesOnlyOnceItsNewCopyIsOnTheDisk)
{
    const auto drive = halvane::test::failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (drive == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = drive.getChildFile ("target"), journal = scratch.folder.getChildFile ("journal");
    const auto original = library.getChildFile ("Presets/a.fxp"), copy = target.getChildFile ("Presets/a.fxp");
    const juce::File trigger (std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()));

    for (const bool syncFails : { false, true })
    {
        SCOPED_TRACE (syncFails ? "the sync fails" : "the sync works");
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (scratch.folder) && Sorvan::FolderMove::removeTree (target));
        ASSERT_TRUE (put (library, { { "Presets/a.fxp", "first save" }, { "readme.txt", "readme" } }));
        ASSERT_TRUE (original.setLastModificationTime (juce::Time (1000000000000)));

        Sorvan::FolderMove move (library, target, journal);
        ASSERT_TRUE (move.moveAll (nullptr));
        ASSERT_TRUE (original.replaceWithText ("later save"));
        ASSERT_TRUE (! syncFails || trigger.create().wasOk());

        EXPECT_EQ (move.complete(), ! syncFails);
        EXPECT_EQ (copy.loadFileAsString(), "later save");
        EXPECT_EQ (original.existsAsFile(), syncFails);
        EXPECT_EQ (move.getKeptText().isNotEmpty(), syncFails) << move.getKeptText();
        move.removeJournal();
        trigger.deleteFile();

        if (syncFails)
        {
            EXPECT_EQ (original.loadFileAsString(), "later save");
        }
    }
}

// A file of the old folder that its drive cannot read (an I/O error) as the move looks at that
// folder again did not go from it: its copy is not withdrawn, and the move ends with every file at
// the new folder once the drive reads it again.
TEST (FolderMoveSlow, AFileTheDriveCannotReadAsTheOldFolderIsLookedAtAgainKeepsItsCopy)
{
    const auto drive = halvane::test::failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (drive == juce::File())
        return;

    const Scratch scratch;
    const auto library = drive.getChildFile ("library"), target = scratch.folder.getChildFile ("target"), journal = scratch.folder.getChildFile ("journal");
    const juce::File trigger (std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()));
    ASSERT_TRUE (put (library, { { "Presets/a.fxp", "a" }, { "readme.txt", "readme" } }));
    const auto before = contentBelow (library);

    Sorvan::FolderMove move (library, target, journal);
    move.beforeChange = [&] (const char* change)
    {
        if (juce::String (change) == "look again" && ! trigger.exists())
            ASSERT_TRUE (trigger.replaceWithText ("getattr EIO a.fxp"));
    };

    ASSERT_TRUE (move.moveAll (nullptr));
    EXPECT_TRUE (target.getChildFile ("Presets/a.fxp").existsAsFile()) << "the copy of a file the drive could not read was withdrawn";
    move.beforeChange = nullptr;
    ASSERT_TRUE (trigger.deleteFile());

    EXPECT_TRUE (move.complete()) << move.getKeptText();
    move.removeJournal();
    EXPECT_FALSE (library.exists());
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (contentBelow (target), before);
}

// A host saves a preset again, larger, as the move onto a full drive looks at the old folder again:
// its new copy cannot be written there. The copy in place is of the preset as it was, so the preset
// as saved stays in the old folder, and the user is told; nothing else stays.
TEST (FolderMoveSlow, APresetSavedAgainThatAFullDriveCannotTakeStaysInTheOldFolder)
{
    const auto drive = halvane::test::tmpfsForCurrentTest (tmpfsVariable, "1m");

    if (drive == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = drive.getChildFile ("target"), journal = scratch.folder.getChildFile ("journal");
    const auto preset = library.getChildFile ("Presets/a.fxp");
    const auto saved = juce::String::repeatedString ("saved again ", 4000);
    ASSERT_TRUE (put (library, { { "Presets/a.fxp", "first save" }, { "readme.txt", "readme" } }));

    Sorvan::FolderMove move (library, target, journal);
    bool full = false;
    move.beforeChange = [&] (const char* change)
    {
        if (juce::String (change) != "look again" || std::exchange (full, true))
            return;

        // Another program fills the drive.
        juce::FileOutputStream filler (drive.getChildFile ("filler"));
        const std::string block (4096, 'x');

        while (filler.write (block.data(), block.size()) && (filler.flush(), filler.getStatus().wasOk()))
        {
        }

        ASSERT_TRUE (preset.replaceWithText (saved));
    };

    ASSERT_TRUE (move.moveAll (nullptr)) << move.getFailureText();
    ASSERT_TRUE (full);
    EXPECT_FALSE (move.complete());
    move.removeJournal();

    EXPECT_EQ (preset.loadFileAsString(), saved);
    const juce::StringArray left { juce::String ("Presets/"), "Presets/a.fxp = " + saved };
    EXPECT_EQ (contentBelow (library), left);
    EXPECT_EQ (target.getChildFile ("readme.txt").loadFileAsString(), "readme");
    EXPECT_TRUE (move.getKeptText().contains ("1 file stays in " + library.getFullPathName() + " (Presets/a.fxp)")) << move.getKeptText();
}

// The old folder's drive fails as the old folder is emptied: an I/O error is the drive's, not the
// file's. The finishing stops before the journal says the marks go, says what waits, and the
// start that finds the drive working finishes it. A removal refused for that one file keeps the
// file, says so, and the move ends.
TEST (FolderMoveSlow, AnIoErrorWhileTheOldFolderIsEmptiedLeavesTheFinishingToTheNextStart)
{
    const auto drive = halvane::test::failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (drive == juce::File())
        return;

    const Scratch scratch;
    const auto library = drive.getChildFile ("library"), target = scratch.folder.getChildFile ("target"), journal = scratch.folder.getChildFile ("journal");
    const juce::File trigger (std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()));
    const Files libraryFiles { { "Presets/a.fxp", "a" }, { "Presets/b.fxp", "b" }, { "Samples/c.wav", "c" }, { "readme.txt", "readme" } };

    const struct
    {
        const char* error;
        bool waits;
    } cases[] = { { "EIO", true }, { "EPERM", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && Sorvan::FolderMove::removeTree (target));
        ASSERT_TRUE (put (library, libraryFiles));
        const auto before = contentBelow (library);

        {
            Sorvan::FolderMove move (library, target, journal);
            ASSERT_TRUE (move.moveAll (nullptr));
            ASSERT_TRUE (trigger.replaceWithText ("unlink " + juce::String (c.error)));

            EXPECT_FALSE (move.complete());
            EXPECT_EQ (move.isUnaccounted(), c.waits);
            EXPECT_EQ (move.getKeptText(), "The library moved to " + target.getFullPathName() + (c.waits ? ", and what is left of " + library.getFullPathName() + " could not be removed yet: the next start tries again" : ", and 4 files stay in " + library.getFullPathName() + " (readme.txt, Samples/c.wav, Presets/a.fxp, Presets/b.fxp): removing failed (Operation not permitted)"));
            move.removeJournal();
            ASSERT_TRUE (trigger.deleteFile());
        }

        // (The move's own folder at the target holds its mark until the finishing ends.)
        juce::StringArray arrived;

        for (const auto& line : contentBelow (target))
            if (! line.startsWith (".sorvan-move"))
                arrived.add (line);

        EXPECT_EQ (arrived, before);
        EXPECT_EQ (journal.existsAsFile(), c.waits);

        if (! c.waits)
        {
            const auto left = contentBelow (library);

            for (const auto& line : before)
                EXPECT_TRUE (left.contains (line)) << line << " stays";

            continue;
        }

        EXPECT_FALSE (journal.loadFileAsString().contains ("unmarking")) << "the marks stay until the finishing ends";
        const auto finished = Sorvan::FolderMove::putBackInterrupted (journal, target);
        EXPECT_EQ (finished.outcome, Sorvan::FolderMove::Interrupted::wasStored);
        EXPECT_EQ (finished.notice, "");
        EXPECT_FALSE (journal.exists());
        EXPECT_FALSE (library.exists()) << contentBelow (library).joinIntoString (", ");
        EXPECT_EQ (contentBelow (target), before);
    }
}

// A drive goes just as the marks go, once the journal says so: its mark cannot be removed. The
// journal stays, and the start that finds the drive removes the mark and the move's own folder.
TEST (FolderMoveSlow, AMarkOnADriveThatGoesAsTheMarksGoIsRemovedOnceItIsThereAgain)
{
    const auto drive = halvane::test::driveForCurrentTest (driveVariable, 16, halvane::test::DriveKind::ext4);

    if (drive == juce::File())
        return;

    const Scratch scratch;
    const auto journal = scratch.folder.getChildFile ("journal");
    const Files libraryFiles { { "Samples/a.wav", "a" }, { "readme.txt", "readme" } };

    for (const bool libraryOnTheDrive : { true, false })
    {
        SCOPED_TRACE (libraryOnTheDrive ? "library on the drive" : "new folder on the drive");
        const auto library = (libraryOnTheDrive ? drive : scratch.folder).getChildFile ("library");
        const auto target = (libraryOnTheDrive ? scratch.folder : drive).getChildFile ("target");
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (library) && Sorvan::FolderMove::removeTree (target));
        ASSERT_TRUE (put (library, libraryFiles));
        const auto before = contentBelow (library);

        {
            Sorvan::FolderMove move (library, target, journal);
            ASSERT_TRUE (move.moveAll (nullptr));
            bool away = false;
            move.beforeChange = [&] (const char* change)
            {
                if (! away && juce::String (change) == "remove" && journal.loadFileAsString().contains ("unmarking"))
                    away = halvane::test::unmountLazily (drive);
            };

            EXPECT_FALSE (move.complete());
            ASSERT_TRUE (away);
            EXPECT_TRUE (move.isUnaccounted());
            move.removeJournal();
        }

        ASSERT_TRUE (journal.existsAsFile());
        ASSERT_TRUE (halvane::test::mountDrive (driveVariable, drive));
        EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, target).outcome, Sorvan::FolderMove::Interrupted::wasStored);
        EXPECT_FALSE (journal.exists());
        EXPECT_FALSE (library.exists()) << contentBelow (library).joinIntoString (", ");
        EXPECT_EQ (contentBelow (target), before) << "no mark stays";
    }
}

namespace
{
juce::String identityText (const juce::File& file)
{
    struct stat info
    {
    };
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return juce::String ((juce::int64) info.st_ino) + ":" + juce::String ((juce::int64) info.st_size) + ":"
           + juce::String ((juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec);
}

juce::String jsonLine (const juce::NamedValueSet& values)
{
    auto* line = new juce::DynamicObject();

    for (const auto& value : values)
        line->setProperty (value.name, value.value);

    return juce::JSON::toString (juce::var (line), juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none)) + "\n";
}

/** A journal of one copied step from original to copy through via: recorded (a header with the
    move's id, and the identities of original and of what stands at recordedCopy), or of a version
    that recorded nothing. */
juce::String journalOfOneCopy (const juce::File& library, const juce::File& target, const juce::File& own, const juce::File& original, const juce::File& copy, const juce::File& via, const juce::File& recordedCopy, bool recorded)
{
    juce::NamedValueSet header;
    header.set ("source", library.getFullPathName());
    header.set ("target", target.getFullPathName());
    header.set ("own", own.getFullPathName());

    if (recorded)
        header.set ("id", "0123456789abcdef0123456789abcdef");

    juce::NamedValueSet identity;
    identity.set ("step", "identity");
    identity.set ("from", original.getFullPathName());
    identity.set ("to", copy.getFullPathName());
    identity.set ("original", identityText (original));
    identity.set ("copy", identityText (recordedCopy));

    return jsonLine (header) + journalLine ("copied", original, copy, via) + (recorded ? jsonLine (identity) : juce::String());
}
} // namespace

// A file at a copied step's target counts as the move's copy only when it is the file the
// journal recorded as the copy was made (inode, size and date), never by its name and size: a
// put-back removes only that, and finishing a stored move removes a source only when it is the
// file that was copied and its copy is in place. A journal of an earlier version, which
// recorded neither, removes no copy and no source.
TEST (FolderMove, OnlyTheCopyTheJournalRecordedIsEverRemoved)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");
    const auto own = target.getChildFile (".sorvan-move");
    const auto original = library.getChildFile ("a.wav"), copy = target.getChildFile ("a.wav");

    enum Change
    {
        none,
        copyReplaced,    // another file of the same size and date at the copy's place
        originalChanged, // the original saved again after it was copied
    };

    const struct
    {
        const char* what;
        bool recorded; // the journal is of this version and recorded the copy
        Change change;
        bool copyGoes, originalGoes; // at a put-back; when the stored move is finished
    } cases[] = {
        { "the recorded copy", true, none, true, true },
        { "another file at the copy's place", true, copyReplaced, false, false },
        { "an original saved again", true, originalChanged, true, false },
        { "a journal of an earlier version", false, none, false, false },
    };

    for (const bool stored : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (stored ? ", stored" : ", put back"));
            ASSERT_TRUE (Sorvan::FolderMove::removeTree (base));
            ASSERT_TRUE (put (library, { { "a.wav", "the library's a" } }) && target.createDirectory().wasOk());
            ASSERT_TRUE (copyFileKeepingData (original, copy));

            ASSERT_TRUE (journal.replaceWithText (journalOfOneCopy (library, target, own, original, copy, own.getChildFile ("1"), copy, c.recorded), false, false, "\n"));

            const auto date = copy.getLastModificationTime();

            if (c.change == copyReplaced)
            {
                // Made before the copy goes, so that it cannot get the copy's inode.
                const auto other = target.getChildFile ("other");
                ASSERT_TRUE (other.replaceWithText ("the target's a!") && other.setLastModificationTime (date));
                ASSERT_EQ (std::rename (other.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()), 0);
            }
            else if (c.change == originalChanged)
            {
                ASSERT_TRUE (original.replaceWithText ("the library's A") && original.setLastModificationTime (date + juce::RelativeTime::seconds (2)));
            }

            const auto copyText = copy.loadFileAsString(), originalText = original.loadFileAsString();
            const auto result = Sorvan::FolderMove::putBackInterrupted (journal, stored ? target : library);
            EXPECT_EQ (result.outcome, stored ? Sorvan::FolderMove::Interrupted::wasStored : Sorvan::FolderMove::Interrupted::putBack);
            EXPECT_FALSE (journal.exists());
            EXPECT_TRUE (result.stuck.isEmpty());

            if (stored)
            {
                EXPECT_EQ (original.exists(), ! c.originalGoes);
                EXPECT_EQ (copy.loadFileAsString(), copyText);
            }
            else
            {
                EXPECT_EQ (copy.exists(), ! c.copyGoes);
                EXPECT_EQ (original.loadFileAsString(), originalText);
            }

            if (copy.exists())
            {
                EXPECT_EQ (copy.loadFileAsString(), copyText);
            }

            if (original.exists())
            {
                EXPECT_EQ (original.loadFileAsString(), originalText);
            }
        }
    }
}

// Finishing a stored move copied a source again (it was saved after its copy was made) and
// recorded the new copy, but a kill came before that copy took its place: the next start puts it
// there, and only then does the source go.
TEST (FolderMove, ACopyMadeAgainThatAKillLeftUnderItsOwnNameTakesItsPlace)
{
    const Scratch scratch;
    const auto base = scratch.folder;
    const auto library = base.getChildFile ("library"), target = base.getChildFile ("target"), journal = base.getChildFile ("journal");
    const auto own = target.getChildFile (".sorvan-move");
    const auto original = library.getChildFile ("a.wav"), copy = target.getChildFile ("a.wav"), via = own.getChildFile ("1");

    ASSERT_TRUE (put (library, { { "a.wav", "the library's A" } }) && put (target, { { "a.wav", "the library's a" } }));
    ASSERT_TRUE (own.createDirectory().wasOk() && copyFileKeepingData (original, via));

    ASSERT_TRUE (journal.replaceWithText (journalOfOneCopy (library, target, own, original, copy, via, via, true), false, false, "\n"));

    EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, target).outcome, Sorvan::FolderMove::Interrupted::wasStored);
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (copy.loadFileAsString(), "the library's A");
    EXPECT_FALSE (original.exists());
    EXPECT_FALSE (via.exists());
}

// A stored move whose run ended before it was finished is finished at the next start; a kill at
// each removal of that finishing (what was set aside, each mark, the emptied old folder) leaves
// it to the start after, which finishes it: the new folder holds the library and its own files,
// and nothing of the move, no mark either, stays at either end.
TEST (FolderMove, AKillAtEachRemovalOfTheFinishingAtAStartLeavesItToTheNextStart)
{
    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = scratch.folder.getChildFile ("target");
    const auto journal = scratch.folder.getChildFile ("journal");
    const Files libraryFiles { { "a.wav", "the library's a" }, { "Sub/b.wav", "b" } };

    for (int kill = 1;; ++kill)
    {
        SCOPED_TRACE (kill);
        ASSERT_LT (kill, 20) << "the finishing ends";
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (scratch.folder));
        ASSERT_TRUE (put (library, libraryFiles) && put (target, { { "a.wav", "the target's a" }, { "keep.txt", "the target's own" } }));

        {
            Sorvan::FolderMove move (library, target, journal);
            ASSERT_TRUE (move.moveAll (nullptr));

            // Stored; the run ends here.
        }

        const auto status = inChildProcess ([&]
                                            { Sorvan::FolderMove::putBackInterrupted (journal, target, [kill, seen = 0] (const char* change) mutable
                                                                                      {
                if (juce::String (change) == "remove" && ++seen == kill)
                    ::raise (SIGKILL); }); });

        if (WIFSIGNALED (status))
        {
            ASSERT_EQ (WTERMSIG (status), SIGKILL);
            EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, target).outcome, Sorvan::FolderMove::Interrupted::wasStored);
        }

        EXPECT_FALSE (journal.exists());
        EXPECT_FALSE (library.exists()) << contentBelow (library).joinIntoString (", ");
        EXPECT_EQ (contentBelow (target), juce::StringArray ({ "Sub/", "Sub/b.wav = b", "a.wav = the library's a", "keep.txt = the target's own" }));

        if (! WIFSIGNALED (status))
        {
            EXPECT_GT (kill, 3) << "killed at every removal there is";
            break;
        }
    }
}

// The library moves onto another drive; another program writes over one of its copies, and the
// user saves a preset into the old folder once the move has looked at it for the last time. The run
// that finishes the stored move is killed as the marks go, before or after the journal says so: the
// start that finishes it leaves both sources where they are and tells the user which files stay
// there, and why.
TEST (FolderMoveSlow, WhatAKilledFinishingLeftInTheOldFolderIsToldByTheStartThatFinishesIt)
{
    const Scratch scratch;
    std::string pattern = "/dev/shm/halvane-late-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
    const Scratch drive { juce::File (pattern) };
    const auto library = scratch.folder.getChildFile ("library"), target = drive.folder.getChildFile ("target");
    const auto journal = scratch.folder.getChildFile ("journal");

    const struct
    {
        const char* killedAt;
        const char* why; // of the source kept
    } cases[] = {
        { "unmark", "changed after the copy was made, or the copy is not in place" },
        { "remove", "the library move could not remove them: the log says why" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.killedAt);
        ASSERT_TRUE (Sorvan::FolderMove::removeTree (scratch.folder) && Sorvan::FolderMove::removeTree (target));
        ASSERT_TRUE (put (library, { { "Presets/a.mvs", "a" }, { "Samples/b.wav", "b" } }) && target.createDirectory().wasOk());

        const auto status = inChildProcess ([&]
                                            {
            Sorvan::FolderMove move (library, target, journal);

            if (! move.moveAll (nullptr) || ! put (target, { { "Samples/b.wav", "another program's b" } })
                || ! put (library, { { "Presets/late.mvs", "saved too late" } }))
                return;

            // Stored; killed as the finishing takes the marks away.
            move.beforeChange = [&c, unmarking = false] (const char* change) mutable
            {
                unmarking = unmarking || juce::String (change) == "unmark";

                if (unmarking && juce::String (change) == c.killedAt)
                    ::raise (SIGKILL);
            };
            move.complete(); });

        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "wait status " << status;
        const auto found = Sorvan::FolderMove::putBackInterrupted (journal, target);

        EXPECT_EQ (found.outcome, Sorvan::FolderMove::Interrupted::wasStored);
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (contentBelow (target), juce::StringArray ({ "Presets/", "Presets/a.mvs = a", "Samples/", "Samples/b.wav = another program's b" }));
        EXPECT_EQ (contentBelow (library), juce::StringArray ({ "Presets/", "Presets/late.mvs = saved too late", "Samples/", "Samples/b.wav = b" }));

        const auto told = "The library moved to " + target.getFullPathName() + ", and 1 file stays in " + library.getFullPathName();
        EXPECT_EQ (found.notice, told + " (Samples/b.wav): " + c.why + "\n" + told + " (Presets/late.mvs): added while the library moved");
    }
}

namespace
{
// Odd names the user writes into the old folder while the library moves onto another drive: each
// moves, or stays with the user told; none is removed.
TEST (FolderMoveSlow, OddNamesAddedDuringAMoveAcrossDrivesMoveOrAreTold)
{
    const Scratch scratch;
    std::string pattern = "/dev/shm/halvane-odd-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
    const juce::File drive (pattern);
    const auto library = scratch.folder.getChildFile ("library"), target = drive.getChildFile ("target");
    ASSERT_TRUE (put (library, { { "Presets/a.fxp", "a" } }));
    ASSERT_TRUE (target.createDirectory().wasOk());

    const std::string names[] = { "new\nline.mvs", "...", "bad\xff\xfe.mvs", ".sorvan-move", ".sorvan-move-x" };
    Sorvan::FolderMove move (library, target, drive.getChildFile ("journal"));
    bool written = false;
    move.beforeChange = [&] (const char* change)
    {
        if (juce::String (change) != "look again" || std::exchange (written, true))
            return;

        for (const auto& name : names)
        {
            const auto path = library.getFullPathName().toStdString() + "/Presets/" + name;
            auto* file = std::fopen (path.c_str(), "w");
            ASSERT_NE (file, nullptr);
            std::fputs ("odd", file);
            std::fclose (file);
        }
    };

    ASSERT_TRUE (move.moveAll (nullptr)) << move.getFailureText();
    const bool completed = move.complete();
    move.removeJournal();

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        struct stat info
        {
        };
        const bool there = ::lstat ((target.getFullPathName().toStdString() + "/Presets/" + name).c_str(), &info) == 0;
        const bool stays = ::lstat ((library.getFullPathName().toStdString() + "/Presets/" + name).c_str(), &info) == 0;
        EXPECT_NE (there, stays);
        EXPECT_TRUE (there || move.getKeptText().contains ("added while the library moved")) << move.getKeptText();
    }

    EXPECT_EQ (completed, ! library.exists()) << move.getKeptText();
    Sorvan::FolderMove::removeTree (drive);
}
} // namespace

// The journal's disk fills as files added to the old folder during the move are looked at: a
// step's line that the disk takes only part of is not taken, and the step is not either. Space
// comes back before the next look, whose steps are taken: the start after a run that ended there
// puts every one of them back, none read as part of the torn line.
TEST (FolderMoveSlow, AStepLineTheJournalsFullDiskTookPartOfLeavesTheNextStepsReadable)
{
    const auto disk = halvane::test::tmpfsForCurrentTest (tmpfsVariable, "1m");

    if (disk == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = scratch.folder.getChildFile ("target"), journal = disk.getChildFile ("journal");
    const auto filler = disk.getChildFile ("filler");
    ASSERT_TRUE (put (library, { { "readme.txt", "readme" } }));

    // Names long enough that a few lines fill what is left of the journal's last page.
    Files added;

    for (int i = 0; i < 12; ++i)
        added.emplace_back (juce::String::repeatedString ("n", 200) + juce::String (i), "added " + juce::String (i));

    juce::StringArray expected { "readme.txt = readme" };

    for (const auto& [name, content] : added)
        expected.add (name + " = " + content);

    expected.sort (false);

    int looks = 0;
    {
        Sorvan::FolderMove move (library, target, journal);
        move.beforeChange = [&] (const char* change)
        {
            if (juce::String (change) != "look again")
                return;

            if (++looks == 1)
            {
                ASSERT_TRUE (put (library, added));

                // Another program fills the disk, leaving room in the journal's last page for a
                // few lines, and never for all.
                {
                    juce::FileOutputStream out (filler);
                    const std::string block (4096, 'x');

                    while (out.write (block.data(), block.size()) && (out.flush(), out.getStatus().wasOk()))
                    {
                    }
                }

                const auto room = 4096 - journal.getSize() % 4096;

                if (room < 2048)
                {
                    ASSERT_EQ (::truncate (filler.getFullPathName().toRawUTF8(), juce::jmax ((juce::int64) 0, filler.getSize() - 4096)), 0);
                }
            }
            else if (looks == 2)
            {
                ASSERT_TRUE (filler.deleteFile());
            }
        };

        ASSERT_TRUE (move.moveAll (nullptr)) << move.getFailureText();

        // The run ends before the new folder is stored.
    }

    ASSERT_GE (looks, 2) << "some added files moved at the first look";
    EXPECT_NE (contentBelow (target), juce::StringArray()) << "steps were taken after the disk had room again";

    EXPECT_EQ (Sorvan::FolderMove::putBackInterrupted (journal, library).outcome, Sorvan::FolderMove::Interrupted::putBack);
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (contentBelow (library), expected);
    EXPECT_EQ (Sorvan::FolderMove::listEntries (target), juce::Array<juce::File>()) << contentBelow (target).joinIntoString (", ");
}

// The journal's disk cannot put the journal's name on the disk (its folder's sync fails): a power
// loss could take the journal with it while steps it holds stand taken. The move does not start,
// and leaves nothing behind.
TEST (FolderMoveSlow, AJournalWhoseNameTheDiskCannotSyncStartsNoMove)
{
    const auto disk = halvane::test::failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (disk == juce::File())
        return;

    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library"), target = scratch.folder.getChildFile ("target"), journal = disk.getChildFile ("moves/journal");
    const juce::File trigger (std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()));
    ASSERT_TRUE (put (library, { { "Presets/a.fxp", "a" }, { "readme.txt", "readme" } }));
    const auto before = contentBelow (library);
    ASSERT_TRUE (trigger.replaceWithText ("sync"));

    Sorvan::FolderMove move (library, target, journal);
    EXPECT_FALSE (move.moveAll (nullptr));
    EXPECT_EQ (move.getFailureText(), "Could not write the journal of the move: " + journal.getFullPathName());
    EXPECT_EQ (move.putBack(), juce::Array<juce::File>());
    move.removeJournal();

    EXPECT_EQ (contentBelow (library), before);
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (Sorvan::FolderMove::listEntries (journal.getParentDirectory()), juce::Array<juce::File>());
}

namespace
{
/** A library that moves onto another drive (in /dev/shm), journalled on a disk whose syncs fail
    while its trigger holds "fsync EIO". */
struct MoveWithFailingJournal
{
    explicit MoveWithFailingJournal (const juce::File& disk)
        : journal (disk.getChildFile ("journal"))
    {
    }

    static juce::File makeDrive()
    {
        std::string pattern = "/dev/shm/halvane-journal-XXXXXX";
        return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
    }

    const Scratch scratch;
    const Scratch drive { makeDrive() };
    const juce::File library = scratch.folder.getChildFile ("library"), target = drive.folder.getChildFile ("target"), journal;
    const juce::File trigger { std::getenv ((juce::String (failingSyncVariable) + "_TRIGGER").toRawUTF8()) };
    const bool ready = drive.folder != juce::File() && put (library, { { "Presets/a.mvs", "a" }, { "Samples/b.wav", "b" } });
};
} // namespace

// The journal's disk fails its sync as the finishing is to say that the marks go: the marks, the
// journal and what was saved into the old folder too late to move stay, the user is told that the
// rest waits, and the start that finds the disk working finishes the move and says what stays.
TEST (FolderMoveSlow, AJournalThatCannotSayTheMarksGoLeavesTheFinishingToTheNextStart)
{
    const auto disk = halvane::test::failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (disk == juce::File())
        return;

    const MoveWithFailingJournal m (disk);
    const auto &library = m.library, &target = m.target, &journal = m.journal, &trigger = m.trigger;
    ASSERT_TRUE (m.ready);

    {
        Sorvan::FolderMove move (library, target, journal);
        ASSERT_TRUE (move.moveAll (nullptr));
        ASSERT_TRUE (put (library, { { "Presets/late.mvs", "saved too late" } }));

        move.beforeChange = [&] (const char* change)
        {
            if (juce::String (change) == "unmark")
            {
                ASSERT_TRUE (trigger.replaceWithText ("fsync EIO"));
            }
        };

        EXPECT_FALSE (move.complete());
        ASSERT_TRUE (trigger.existsAsFile());
        EXPECT_TRUE (move.isUnaccounted());
        EXPECT_EQ (move.getKeptText(), "The library moved to " + target.getFullPathName() + ", and what is left of " + library.getFullPathName() + " could not be removed yet: the next start tries again");
        move.removeJournal();
    }

    ASSERT_TRUE (journal.existsAsFile());
    auto left = contentBelow (library);
    EXPECT_TRUE (left[0].startsWith (".sorvan-move = ")) << "the old folder's mark stays";
    left.remove (0);
    EXPECT_EQ (left, juce::StringArray ({ "Presets/", "Presets/late.mvs = saved too late", "Samples/" }));
    ASSERT_TRUE (trigger.deleteFile());

    const auto found = Sorvan::FolderMove::putBackInterrupted (journal, target);
    EXPECT_EQ (found.outcome, Sorvan::FolderMove::Interrupted::wasStored);
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (contentBelow (target), juce::StringArray ({ "Presets/", "Presets/a.mvs = a", "Samples/", "Samples/b.wav = b" }));
    EXPECT_EQ (contentBelow (library), juce::StringArray ({ "Presets/", "Presets/late.mvs = saved too late" }));
    EXPECT_EQ (found.notice, "The library moved to " + target.getFullPathName() + ", and 1 file stays in " + library.getFullPathName() + " (Presets/late.mvs): added while the library moved");
}

// The user renames a preset in the old folder as the library moves onto another drive, and the
// journal's disk fails its sync as the move is to withdraw the preset's copy under its old name:
// the move fails and is put back, but for that copy, whose source is not there to tell it the
// move's: it stays, and is named to the user. The start that finds the disk working ends the
// put-back, which had got as far as the marks: every file is in the old folder, under the name the
// user gave it.
TEST (FolderMoveSlow, AWithdrawalTheJournalCannotTakeFailsTheMoveAndAllGoesBack)
{
    const auto disk = halvane::test::failingSyncFileSystemForCurrentTest (failingSyncVariable);

    if (disk == juce::File())
        return;

    const MoveWithFailingJournal m (disk);
    const auto &library = m.library, &target = m.target, &journal = m.journal, &trigger = m.trigger;
    ASSERT_TRUE (m.ready);

    {
        Sorvan::FolderMove move (library, target, journal);
        move.beforeChange = [&] (const char* change)
        {
            if (juce::String (change) != "look again" || trigger.exists())
                return;

            ASSERT_TRUE (library.getChildFile ("Presets/a.mvs").moveFileTo (library.getChildFile ("Presets/renamed.mvs")));
            ASSERT_TRUE (trigger.replaceWithText ("fsync EIO"));
        };

        EXPECT_FALSE (move.moveAll (nullptr));
        ASSERT_TRUE (trigger.existsAsFile());
        EXPECT_EQ (move.getFailureText(), "Could not write the journal of the move: " + journal.getFullPathName());
        EXPECT_EQ (move.putBack(), juce::Array<juce::File> ({ target.getChildFile ("Presets/a.mvs") }));
        move.removeJournal();
    }

    // The marks stay for the start; the copy of the renamed preset stays, and was named.
    const juce::StringArray files { "Presets/", "Presets/renamed.mvs = a", "Samples/", "Samples/b.wav = b" };
    auto left = contentBelow (library);
    EXPECT_TRUE (left[0].startsWith (".sorvan-move = ")) << "the old folder's mark stays";
    left.remove (0);
    EXPECT_EQ (left, files);
    EXPECT_TRUE (target.getChildFile (".sorvan-move/mark").existsAsFile());
    ASSERT_TRUE (trigger.deleteFile());

    // The start that ends the put-back tells what the run could not: the copy stays.
    const auto found = Sorvan::FolderMove::putBackInterrupted (journal, library);
    EXPECT_EQ (found.outcome, Sorvan::FolderMove::Interrupted::putBack);
    EXPECT_EQ (found.stuck, juce::Array<juce::File> ({ target.getChildFile ("Presets/a.mvs") })) << found.notice;
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (contentBelow (library), files);
    EXPECT_EQ (contentBelow (target), juce::StringArray ({ "Presets/", "Presets/a.mvs = a" }));
}
