// Entries as the file system knows them: a rename that never replaces another entry (on a file
// system with the kernel's no-replace rename, on one with hard links only, and on a case-blind
// drive with neither), the same entry under two spellings, the removal of emptied folders that
// leaves every link alone, and a removal below a folder that never goes through a link.

#include "platform/Entries.h"
#include "platform/Folders.h"

#include "../../product/PrivateTmpfs.h"
#include "PrivateHome.h"

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Sorvan::platform;
using halvane::test::PrivateHome;

const char* const exfatVariable = "HALVANE_TEST_ENTRIES_EXFAT";
const char* const fuseVariable = "HALVANE_TEST_ENTRIES_FUSE";

juce::StringArray listNames (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* listing = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* item = ::readdir (listing))
            if (juce::String (item->d_name) != "." && juce::String (item->d_name) != "..")
                names.add (juce::String::fromUTF8 (item->d_name));

        ::closedir (listing);
    }

    names.sort (false);
    return names;
}

bool isLink (const juce::File& entry)
{
    struct stat info
    {
    };
    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

bool makeLink (const juce::String& text, const juce::File& link)
{
    return ::symlink (text.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

bool makeHardLink (const juce::File& existing, const juce::File& link)
{
    return ::link (existing.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

/** One rename in a folder of its own: what is there before, the rename, and what must be there
    after (each name with its text, "<folder>" or "-> " and a link's text). */
struct RenameCase
{
    const char* what;
    std::function<bool (const juce::File& folder)> setUp; // false: the file system cannot hold this
    const char* source;
    const char* target;
    RenameResult expected;
    std::map<juce::String, juce::String> after;
};

/** Every entry below the folder by its relative path, as its folder lists it, with its text
    (a folder's "<folder>", a link's "-> " and its text); links are not followed. */
std::map<juce::String, juce::String> contents (const juce::File& folder, const juce::String& prefix = {})
{
    std::map<juce::String, juce::String> found;

    for (auto& name : listNames (folder))
    {
        const auto entry = folder.getChildFile (name);
        const auto path = prefix + name;

        if (isLink (entry))
        {
            found[path] = "-> " + entry.getLinkedTarget().getFileName();
        }
        else if (entry.isDirectory())
        {
            found[path] = "<folder>";
            found.merge (contents (entry, path + "/"));
        }
        else
        {
            found[path] = entry.loadFileAsString();
        }
    }

    return found;
}

bool write (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}

/** The cases every file system must pass alike; those it cannot set up (links on exFAT) are
    left out there. Returns how many ran. */
int checkRenames (const juce::File& root)
{
    const auto files = [] (std::initializer_list<const char*> names)
    {
        // The list's array lives only as long as the call: the set-up keeps a copy.
        return [names = std::vector<const char*> (names)] (const juce::File& folder)
        {
            for (auto* name : names)
                if (! write (folder.getChildFile (name), name))
                    return false;

            return true;
            };
    };

    const RenameCase cases[] = {
        { "a free name", files ({ "BS Deep.fxp" }), "BS Deep.fxp", "BA Deep.fxp", RenameResult::renamed, { { "BA Deep.fxp", "BS Deep.fxp" } } },
        { "a name taken by a file", files ({ "BS Deep.fxp", "BA Deep.fxp" }), "BS Deep.fxp", "BA Deep.fxp", RenameResult::taken, { { "BS Deep.fxp", "BS Deep.fxp" }, { "BA Deep.fxp", "BA Deep.fxp" } } },
        { "a name taken by a folder", [] (const juce::File& f)
          { return write (f.getChildFile ("a.fxp"), "a") && write (f.getChildFile ("b/inner.fxp"), "inner"); },
          "a.fxp",
          "b",
          RenameResult::taken,
          { { "a.fxp", "a" }, { "b", "<folder>" }, { "b/inner.fxp", "inner" } } },
        { "a folder onto a name taken by an empty folder", [] (const juce::File& f)
          { return write (f.getChildFile ("a/inner.fxp"), "inner") && f.getChildFile ("b").createDirectory().wasOk(); },
          "a",
          "b",
          RenameResult::taken,
          { { "a", "<folder>" }, { "a/inner.fxp", "inner" }, { "b", "<folder>" } } },
        { "the very same path", files ({ "a.fxp" }), "a.fxp", "a.fxp", RenameResult::renamed, { { "a.fxp", "a.fxp" } } },
        { "a name taken by a dangling link", [] (const juce::File& f)
          { return write (f.getChildFile ("a.fxp"), "a") && makeLink ("nowhere", f.getChildFile ("b.fxp")); },
          "a.fxp",
          "b.fxp",
          RenameResult::taken,
          { { "a.fxp", "a" }, { "b.fxp", "-> nowhere" } } },
        { "a link renamed, not what it leads to", [] (const juce::File& f)
          { return write (f.getChildFile ("real.fxp"), "real") && makeLink ("real.fxp", f.getChildFile ("a.fxp")); },
          "a.fxp",
          "b.fxp",
          RenameResult::renamed,
          { { "real.fxp", "real" }, { "b.fxp", "-> real.fxp" } } },
        { "a link that leads to itself", [] (const juce::File& f)
          { return makeLink ("a.fxp", f.getChildFile ("a.fxp")); },
          "a.fxp",
          "b.fxp",
          RenameResult::renamed,
          { { "b.fxp", "-> a.fxp" } } },
        { "the same file through a link to its folder", [] (const juce::File& f)
          { return write (f.getChildFile ("d/a.fxp"), "a") && makeLink ("d", f.getChildFile ("l")); },
          "d/a.fxp",
          "l/a.fxp",
          RenameResult::renamed,
          { { "d", "<folder>" }, { "d/a.fxp", "a" }, { "l", "-> d" } } },
        { "a second hard link of the file", [] (const juce::File& f)
          { return write (f.getChildFile ("a.fxp"), "a") && makeHardLink (f.getChildFile ("a.fxp"), f.getChildFile ("b.fxp")); },
          "a.fxp",
          "b.fxp",
          RenameResult::renamed,
          { { "b.fxp", "a" } } },
    };

    int ran = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = root.getChildFile ("case " + juce::String (&c - cases));
        EXPECT_TRUE (folder.createDirectory().wasOk());

        if (! c.setUp (folder))
        {
            folder.deleteRecursively();
            continue;
        }

        ++ran;
        EXPECT_EQ (renameWithoutReplacing (folder.getChildFile (c.source), folder.getChildFile (c.target)), c.expected);
        EXPECT_EQ (contents (folder), c.after);
    }

    return ran;
}

TEST (Entries, ARenameNeverReplacesAnotherEntry)
{
    PrivateHome home;
    EXPECT_EQ (checkRenames (home.getRoot()), 10);
}

TEST (Entries, NothingIsRenamedFromOrOntoAnEmptyPath)
{
    PrivateHome home;
    const auto file = home.getRoot().getChildFile ("a.fxp");
    ASSERT_TRUE (write (file, "a"));

    EXPECT_EQ (renameWithoutReplacing (file, {}), RenameResult::failed);
    EXPECT_EQ (renameWithoutReplacing ({}, file), RenameResult::failed);
    EXPECT_EQ (renameWithoutReplacing (home.getRoot().getChildFile ("missing.fxp"), home.getRoot().getChildFile ("b.fxp")), RenameResult::failed);
    EXPECT_EQ (file.loadFileAsString(), "a");
}

TEST (Entries, OneEntryIsKnownByItsDeviceAndInode)
{
    PrivateHome home;
    const auto root = home.getRoot();
    ASSERT_TRUE (write (root.getChildFile ("a.fxp"), "a") && write (root.getChildFile ("A.fxp"), "A") && write (root.getChildFile ("d/x.fxp"), "x"));
    ASSERT_TRUE (makeLink ("a.fxp", root.getChildFile ("link.fxp")) && makeLink ("d", root.getChildFile ("l")));
    ASSERT_TRUE (makeHardLink (root.getChildFile ("a.fxp"), root.getChildFile ("hard.fxp")));

    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };

    const Case cases[] = {
        { "a.fxp", "a.fxp", true },
        { "a.fxp", "hard.fxp", true },
        { "a.fxp", "A.fxp", false },    // a disk that tells case apart holds both
        { "a.fxp", "link.fxp", false }, // a link is an entry of its own
        { "d/x.fxp", "l/x.fxp", true },
        { "a.fxp", "missing.fxp", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (isSameEntry (root.getChildFile (c.a), root.getChildFile (c.b)), c.same) << c.a << " " << c.b;

    EXPECT_FALSE (isSameEntry ({}, {}));
}

TEST (Entries, OnlyRealEmptyFoldersAreRemoved)
{
    PrivateHome home;
    const auto root = home.getRoot();
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk() && root.getChildFile ("empty").createDirectory().wasOk());
    ASSERT_TRUE (write (root.getChildFile ("holding/mine.wav"), "mine") && write (root.getChildFile ("file"), "file"));
    ASSERT_TRUE (makeLink (elsewhere.getFullPathName(), root.getChildFile ("link to an empty folder")));
    ASSERT_TRUE (makeLink ("/", root.getChildFile ("link to the root")));
    ASSERT_TRUE (makeLink ("loop", root.getChildFile ("loop")));

    struct Case
    {
        const char* name;
        bool removed;
    };

    for (auto& c : { Case { "empty", true }, Case { "holding", false }, Case { "file", false }, Case { "link to an empty folder", false }, Case { "link to the root", false }, Case { "loop", false }, Case { "missing", false } })
    {
        const auto entry = root.getChildFile (c.name);
        const bool wasLink = isLink (entry);
        EXPECT_EQ (removeEmptyFolder (entry), c.removed) << c.name;
        EXPECT_EQ (! entry.exists() && ! isLink (entry), c.removed || juce::String (c.name) == "missing") << c.name;
        EXPECT_EQ (isLink (entry), wasLink) << c.name;
    }

    EXPECT_TRUE (elsewhere.isDirectory());
    EXPECT_EQ (root.getChildFile ("holding/mine.wav").loadFileAsString(), "mine");
    EXPECT_FALSE (removeEmptyFolder ({}));
}

// A folder of the library moved elsewhere by the user, with a link left in its place: a removal
// of what lay below it goes through no link, and nothing it leads to goes. The entry itself, a
// link or a folder holding one, goes as a link.
TEST (Entries, ARemovalBelowAFolderGoesThroughRealFoldersOnly)
{
    PrivateHome home;
    const auto root = home.getRoot(), library = root.getChildFile ("library"), elsewhere = root.getChildFile ("elsewhere");

    for (const auto* path : { "library/Presets/a.fxp", "library/Samples/Pads/p.wav", "library/readme.txt", "library/notes.txt", "elsewhere/kick.wav", "elsewhere/Deep/x.wav" })
        ASSERT_TRUE (write (root.getChildFile (path), path));

    ASSERT_TRUE (makeLink ("../../../elsewhere", library.getChildFile ("Samples/Pads/inside")));
    ASSERT_TRUE (makeLink ("../elsewhere", library.getChildFile ("Kits")));
    ASSERT_TRUE (library.getChildFile ("Deeper").createDirectory().wasOk() && makeLink (elsewhere.getFullPathName(), library.getChildFile ("Deeper/Kits")));
    ASSERT_TRUE (makeLink (elsewhere.getChildFile ("kick.wav").getFullPathName(), library.getChildFile ("Loose")));
    ASSERT_TRUE (makeLink ("library", root.getChildFile ("linked library")));
    const auto elsewhereBefore = contents (elsewhere);

    struct Case
    {
        const char* what;
        juce::String base, entry;
        RemovalResult expected;
        const char* link; // where linkOnTheWay stopped
        bool gone;        // nothing is at the entry's path afterwards
    };

    const Case cases[] = {
        { "a file", "library", "library/Presets/a.fxp", RemovalResult::removed, "", true },
        { "a folder holding a link that leads out", "library", "library/Samples", RemovalResult::removed, "", true },
        { "a link", "library", "library/Loose", RemovalResult::removed, "", true },
        { "a file below a link", "library", "library/Kits/kick.wav", RemovalResult::linkOnTheWay, "library/Kits", false },
        { "a folder below a link", "library", "library/Kits/Deep", RemovalResult::linkOnTheWay, "library/Kits", false },
        { "a file below a deeper link", "library", "library/Deeper/Kits/Deep/x.wav", RemovalResult::linkOnTheWay, "library/Deeper/Kits", false },
        { "nothing there", "library", "library/Missing/x.wav", RemovalResult::removed, "", true },
        { "below a file", "library", "library/readme.txt/x", RemovalResult::removed, "", true },
        { "outside the folder", "library", "elsewhere/kick.wav", RemovalResult::failed, "", false },
        { "the folder itself", "library", "library", RemovalResult::failed, "", false },
        { "below a folder reached through a link", "linked library", "linked library/notes.txt", RemovalResult::removed, "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto entry = root.getChildFile (c.entry);
        juce::File link;
        errno = 0;
        EXPECT_EQ (removeBelow (root.getChildFile (c.base), entry, &link), c.expected);
        EXPECT_EQ (link, *c.link == 0 ? juce::File() : root.getChildFile (c.link));
        EXPECT_EQ (! entry.exists() && ! isLink (entry), c.gone);

        if (c.expected == RemovalResult::failed)
        {
            EXPECT_EQ (errno, EINVAL);
        }
    }

    EXPECT_EQ (contents (elsewhere), elsewhereBefore) << "nothing a link leads to goes";
    EXPECT_TRUE (isLink (library.getChildFile ("Kits")) && isLink (library.getChildFile ("Deeper/Kits")));
    EXPECT_EQ (removeBelow ({}, library.getChildFile ("readme.txt")), RemovalResult::failed);
    EXPECT_EQ (root.getChildFile ("library/readme.txt").loadFileAsString(), "library/readme.txt");
}

// The kernel's FUSE layer refuses the no-replace rename to a driver written for FUSE 2 (exFAT's
// here, and the pass-through file system below): these take the other ways.
TEST (EntriesOnExfatSlow, ARenameNeverReplacesAnotherSpellingAndTakesItsOwn)
{
    const auto drive = halvane::test::exfatForCurrentTest (exfatVariable, 16);

    if (drive == juce::File())
        return;

    EXPECT_EQ (checkRenames (drive), 5) << "exFAT holds neither symbolic nor hard links";

    const auto folder = drive.getChildFile ("Presets");
    ASSERT_TRUE (write (folder.getChildFile ("BS Deep.fxp"), "source") && write (folder.getChildFile ("ba deep.fxp"), "mine"));
    ASSERT_TRUE (write (folder.getChildFile ("Pad.fxp"), "pad"));

    EXPECT_TRUE (isSameEntry (folder.getChildFile ("Pad.fxp"), folder.getChildFile ("PAD.fxp")));
    EXPECT_FALSE (isSameEntry (folder.getChildFile ("Pad.fxp"), folder.getChildFile ("BS Deep.fxp")));
    EXPECT_FALSE (isSameEntry (folder.getChildFile ("BS Deep.fxp"), folder.getChildFile ("BA Deep.fxp")));

    // The user's preset under another letter case is another file: it stays, and so does the source.
    EXPECT_EQ (renameWithoutReplacing (folder.getChildFile ("BS Deep.fxp"), folder.getChildFile ("BA Deep.fxp")), RenameResult::taken);

    // The file onto itself: it takes the new spelling.
    EXPECT_EQ (renameWithoutReplacing (folder.getChildFile ("Pad.fxp"), folder.getChildFile ("pad.fxp")), RenameResult::renamed);

    const std::map<juce::String, juce::String> expected { { "BS Deep.fxp", "source" }, { "ba deep.fxp", "mine" }, { "pad.fxp", "pad" } };
    EXPECT_EQ (contents (folder), expected);
}

TEST (EntriesOnFuseSlow, ARenameNeverReplacesAnotherEntryWithHardLinksOnly)
{
    const auto drive = halvane::test::failingSyncFileSystemForCurrentTest (fuseVariable);

    if (drive == juce::File())
        return;

    EXPECT_EQ (checkRenames (drive), 10);
}
} // namespace
