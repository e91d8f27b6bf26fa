// The catalogue's rename list: files and folders moved to their new names inside the family's
// library, and the user's preset lists rewritten to follow moved presets.

#include "RenameList.h"

#include "PrivateHome.h"
#include "PrivateTmpfs.h"
#include "ProductTestSupport.h"

#include <gtest/gtest.h>

using namespace halvane::test;

namespace
{
class RenameListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library.createDirectory();
        placeholders["$mirava$"] = library.getFullPathName();
        placeholders["$brennet$"] = root.getChildFile ("brennet").getFullPathName();
    }

    void apply (const juce::String& oldPath, const juce::String& newPath)
    {
        applyRenameList (oldPath, newPath, placeholders, [this] (const juce::String& family)
                         { return family == "mirava" ? userFolder : juce::File(); });
    }

    juce::File put (const juce::String& relative, const juce::String& text = "x")
    {
        const auto file = root.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    bool has (const juce::String& relative) const { return root.getChildFile (relative).existsAsFile(); }
    juce::String textOf (const juce::String& relative) const { return root.getChildFile (relative).loadFileAsString(); }

    /** Every file below the root with its text, to show that nothing changed. */
    juce::String snapshot() const
    {
        juce::StringArray entries;

        for (auto& file : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            entries.add (file.getRelativePathFrom (root) + "=" + (file.isDirectory() ? "<dir>" : file.loadFileAsString()));

        entries.sort (false);
        return entries.joinIntoString ("\n");
    }

    PrivateHome home;
    juce::File root = home.getRoot().getChildFile ("tree");
    juce::File library = root.getChildFile ("library");
    juce::File userFolder = root.getChildFile ("user/mirava");
    std::unordered_map<juce::String, juce::String> placeholders;
};
} // namespace

TEST_F (RenameListTest, MovedPresetsAreFollowedInTheUserLists)
{
    put ("library/Presets/Bass/Old Name.fxp", "preset");
    put ("user/mirava/likes.csv", "\"Bass/Old Name\",1\r\n\"Bass/Old Name2\",2\r\n\"bass/old name\",3");
    put ("user/mirava/history.csv", "\"Lead/Other\",1");
    put ("user/mirava/bookmarks.csv", "x;Bass/Old Name\";Bass/Old Name\"");

    apply ("$mirava$/Presets/Bass/Old Name.fxp", "$mirava$/Presets/Bass/New Name.FXP");

    EXPECT_FALSE (has ("library/Presets/Bass/Old Name.fxp"));
    EXPECT_EQ (textOf ("library/Presets/Bass/New Name.FXP"), "preset");

    // The key is the path below "Presets" closed by a quotation mark: a longer name and another
    // letter case are other presets. Rewritten lists end their lines with a plain line feed.
    EXPECT_EQ (textOf ("user/mirava/likes.csv"), "\"Bass/New Name\",1\n\"Bass/Old Name2\",2\n\"bass/old name\",3");
    EXPECT_EQ (textOf ("user/mirava/bookmarks.csv"), "x;Bass/New Name\";Bass/New Name\"");
    EXPECT_EQ (textOf ("user/mirava/history.csv"), "\"Lead/Other\",1");

    // Applied again, the entry finds nothing to move and changes nothing.
    const auto before = snapshot();
    apply ("$mirava$/Presets/Bass/Old Name.fxp", "$mirava$/Presets/Bass/New Name.FXP");
    EXPECT_EQ (snapshot(), before);
}

TEST_F (RenameListTest, FileEntries)
{
    struct Case
    {
        juce::String name;
        juce::StringArray files; // relative path=text, written before
        juce::String oldPath, newPath;
        juce::StringArray expectedFiles; // relative path=text of every file below the root after
    };

    const Case cases[] = {
        { "a moved file that is no preset changes no list",
          { "library/Samples/a.wav=wave", "user/mirava/likes.csv=\"a\"" },
          "$mirava$/Samples/a.wav",
          "$mirava$/Samples/New/b.wav",
          { "library/Samples/New/b.wav=wave", "user/mirava/likes.csv=\"a\"" } },
        { "an existing target stays and the old file goes",
          { "library/Presets/Old.fxp=old", "library/Presets/New.fxp=new", "user/mirava/likes.csv=\"Old\"" },
          "$mirava$/Presets/Old.fxp",
          "$mirava$/Presets/New.fxp",
          { "library/Presets/New.fxp=new", "user/mirava/likes.csv=\"Old\"" } },
        { "a missing source does nothing",
          { "library/Presets/New.fxp=new" },
          "$mirava$/Presets/Gone.fxp",
          "$mirava$/Presets/Other.fxp",
          { "library/Presets/New.fxp=new" } },
        { "a family without a user folder has its file moved and no lists",
          { "brennet/Presets/a.fxp=a", "user/mirava/likes.csv=\"a\"" },
          "$brennet$/Presets/a.fxp",
          "$brennet$/Presets/b.fxp",
          { "brennet/Presets/b.fxp=a", "user/mirava/likes.csv=\"a\"" } },
        { "an unknown placeholder moves nothing",
          { "library/Presets/a.fxp=a" },
          "$unknown$/Presets/a.fxp",
          "$mirava$/Presets/b.fxp",
          { "library/Presets/a.fxp=a" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        root.deleteRecursively();

        for (auto& entry : c.files)
            put (entry.upToFirstOccurrenceOf ("=", false, false), entry.fromFirstOccurrenceOf ("=", false, false));

        apply (c.oldPath, c.newPath);

        juce::StringArray found;

        for (auto& file : root.findChildFiles (juce::File::findFiles, true, "*"))
            found.add (file.getRelativePathFrom (root) + "=" + file.loadFileAsString());

        found.sort (false);
        auto expected = c.expectedFiles;
        expected.sort (false);
        EXPECT_EQ (found.joinIntoString (" | "), expected.joinIntoString (" | "));
    }
}

TEST_F (RenameListTest, FolderEntriesMoveEveryFileBelowTheFolder)
{
    put ("library/Presets/Old/a.fxp", "a");
    put ("library/Presets/Old/Sub/b.fxp", "b");
    put ("library/Presets/Old/c.fxp", "old c");
    put ("library/Presets/New/c.fxp", "new c");
    put ("library/Presets/Old/.DS_Store");
    put ("library/Presets/Old/Thumbs.db");
    put ("user/mirava/history.csv", "\"Old/a\"\n\"Old/Sub/b\"\n\"Old/c\"");

    apply ("$mirava$/Presets/Old/", "$mirava$/Presets/New/");

    EXPECT_EQ (textOf ("library/Presets/New/a.fxp"), "a");
    EXPECT_EQ (textOf ("library/Presets/New/Sub/b.fxp"), "b");
    EXPECT_EQ (textOf ("library/Presets/New/c.fxp"), "new c");
    EXPECT_FALSE (has ("library/Presets/Old/c.fxp"));

    // The old folder stays, held by its emptied sub-folder; the desktop's files went.
    EXPECT_TRUE (root.getChildFile ("library/Presets/Old").isDirectory());
    EXPECT_FALSE (has ("library/Presets/Old/.DS_Store"));
    EXPECT_FALSE (has ("library/Presets/Old/Thumbs.db"));

    // c was not moved but deleted: its line keeps the old name.
    EXPECT_EQ (textOf ("user/mirava/history.csv"), "\"New/a\"\n\"New/Sub/b\"\n\"Old/c\"");

    const auto before = juce::String (textOf ("user/mirava/history.csv"));
    apply ("$mirava$/Presets/Old/", "$mirava$/Presets/New/");
    EXPECT_EQ (textOf ("user/mirava/history.csv"), before);
    EXPECT_EQ (textOf ("library/Presets/New/a.fxp"), "a");
}

TEST_F (RenameListTest, AnEmptiedFolderIsRemoved)
{
    put ("library/Presets/Old/a.fxp", "a");
    put ("library/Presets/Old/Thumbs.db");

    apply ("$mirava$/Presets/Old/", "$mirava$/Presets/New/");

    EXPECT_FALSE (root.getChildFile ("library/Presets/Old").exists());
    EXPECT_EQ (textOf ("library/Presets/New/a.fxp"), "a");
}

TEST_F (RenameListTest, PathsThatLeaveTheirFolderMoveNothing)
{
    put ("outside/secret.txt", "secret");
    put ("outside/dir/file.txt", "file");
    put ("library/Presets/a.fxp", "a");
    put ("library/Presets/b.fxp", "b");
    put ("user/mirava/likes.csv", "\"a\"");

    const juce::String entries[][2] = {
        { "$mirava$/../outside/secret.txt", "$mirava$/Presets/secret.txt" }, // source leaves the library
        { "$mirava$/../outside/dir/", "$mirava$/Presets/dir/" },
        { "$mirava$/Presets/a.fxp", "$mirava$/../outside/a.fxp" }, // target leaves it
        { "$mirava$/Presets/b.fxp", "$mirava$/Presets/b.fxp/../../../outside/b.fxp" },
        { root.getChildFile ("outside/secret.txt").getFullPathName(), "$mirava$/Presets/c.txt" }, // no placeholder
        { "$mirava$/Presets/a.fxp", root.getChildFile ("outside/a.fxp").getFullPathName() },
        { "$mirava$/", "$mirava$/Elsewhere/" }, // the whole library
        { "$mirava$/Presets/a.fxp", "$brennet$/~/a.fxp" },
    };

    const auto before = snapshot();

    for (auto& entry : entries)
        apply (entry[0], entry[1]);

    EXPECT_EQ (snapshot(), before);
}

// A target that names its source another way, through a link or below it, must neither delete
// the only copy nor move a folder into itself; each such entry is logged.
TEST_F (RenameListTest, ATargetThatIsItsSourceOrLiesInsideItMovesNothing)
{
    put ("library/Presets/Pad.fxp", "pad");
    put ("library/Presets/Folder/a.fxp", "a");
    put ("library/Presets/Folder/Sub/b.fxp", "b");
    put ("user/mirava/likes.csv", "\"Pad\"\n\"Folder/a\"");
    ASSERT_TRUE (library.getChildFile ("Presets").createSymbolicLink (library.getChildFile ("Linked"), true));

    const juce::String entries[][2] = {
        { "$mirava$/Presets/Pad.fxp", "$mirava$/Presets//Pad.fxp" },
        { "$mirava$/Presets/Pad.fxp", "$mirava$/Linked/Pad.fxp" },
        { "$mirava$/Linked/Pad.fxp", "$mirava$/Presets/Pad.fxp" },
        { "$mirava$/Presets/Folder/", "$mirava$/Presets/Folder/" },
        { "$mirava$/Presets/Folder/", "$mirava$/Presets//Folder" },
        { "$mirava$/Presets/Folder/", "$mirava$/Linked/Folder/" },
        { "$mirava$/Presets/Folder/", "$mirava$/Presets/Folder/Sub/" },
        { "$mirava$/Presets/Folder/", "$mirava$/Linked/Folder/New/" },
    };

    const auto before = snapshot();

    for (auto& entry : entries)
    {
        SCOPED_TRACE (entry[0] + " > " + entry[1]);
        const LogWatch log;
        apply (entry[0], entry[1]);

        EXPECT_EQ (snapshot(), before);
        EXPECT_EQ (log.count ("Rename skipped, the new path is or lies inside the old one: " + entry[0] + " > " + entry[1], Sorvan::LogLevel::warning), 1);
    }

    // The source inside the target is a real move: the files go up one folder.
    apply ("$mirava$/Presets/Folder/Sub/", "$mirava$/Presets/Folder/");
    EXPECT_EQ (textOf ("library/Presets/Folder/b.fxp"), "b");
    EXPECT_FALSE (root.getChildFile ("library/Presets/Folder/Sub").exists());
}

// An entry that only changes a name's case on a drive that cannot tell case apart finds its
// "target" there: that is the entry itself, which was deleted as a duplicate (the only copy, and
// a folder entry took every file below it, the user's own included). It is renamed in place; on
// a drive that tells case apart it is a plain move. Either way every file is there after, under
// its new spelling, and a second load changes nothing.
const char* const renameDriveVariable = "HALVANE_TEST_RENAME_LIST_DRIVE";

class RenameListOnADriveSlow : public RenameListTest
{
protected:
    /** leftOver: what else stays (a folder moved file by file keeps its emptied sub-folders). */
    void checkNewSpellings (const juce::File& drive, const juce::StringArray& leftOver)
    {
        root = drive.getChildFile ("tree");
        library = root.getChildFile ("library");
        userFolder = root.getChildFile ("user/mirava");
        placeholders["$mirava$"] = library.getFullPathName();

        put ("library/Presets/Pad.fxp", "pad");
        put ("library/Presets/Pads/a.fxp", "a");
        put ("library/Presets/Pads/Sub/b.fxp", "b");
        put ("library/Presets/Pads/.hidden.fxp", "hidden");
        put ("library/Presets/Pads/Mine.fxp", "the user's own");
        put (juce::String::fromUTF8 ("library/Presets/K\xc4\xb1z.fxp"), "dotless");
        put ("library/Presets/Keys/k.fxp", "k");
        put ("user/mirava/likes.csv", "\"Pad\"\n\"Pads/a\"\n\"Pads/Sub/b\"");

        const juce::String entries[][2] = {
            { "$mirava$/Presets/Pad.fxp", "$mirava$/Presets/pad.fxp" },
            { "$mirava$/Presets/Pads/", "$mirava$/Presets/PADS/" },
            { juce::String::fromUTF8 ("$mirava$/Presets/K\xc4\xb1z.fxp"), "$mirava$/Presets/KIZ.fxp" },
            { "$mirava$/Presets/Keys/", "$mirava$/Presets/Keys./" },
        };

        juce::StringArray expected { "Presets",
                                           "Presets/KIZ.fxp=dotless",
                                           "Presets/Keys.",
                                           "Presets/Keys./k.fxp=k",
                                           "Presets/PADS",
                                           "Presets/PADS/.hidden.fxp=hidden",
                                           "Presets/PADS/Mine.fxp=the user's own",
                                           "Presets/PADS/Sub",
                                           "Presets/PADS/Sub/b.fxp=b",
                                           "Presets/PADS/a.fxp=a",
                                           "Presets/pad.fxp=pad" };
        expected.addArray (leftOver);
        expected.sort (false);

        for (int load = 0; load < 2; ++load)
        {
            SCOPED_TRACE (load == 0 ? "first load" : "second load");

            for (auto& entry : entries)
                apply (entry[0], entry[1]);

            EXPECT_EQ (listedBelow (library).joinIntoString ("\n"), expected.joinIntoString ("\n"));
            EXPECT_EQ (textOf ("user/mirava/likes.csv"), "\"pad\"\n\"PADS/a\"\n\"PADS/Sub/b\"");
        }
    }

    /** Every entry below the folder as its folder lists it (the spelling on disk), a file with its
        text. */
    static juce::StringArray listedBelow (const juce::File& folder, const juce::String& prefix = {})
    {
        juce::StringArray found;

        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            const auto name = prefix + entry.getFileName();
            found.add (entry.isDirectory() ? name : name + "=" + entry.loadFileAsString());

            if (entry.isDirectory())
                found.addArray (listedBelow (entry, name + "/"));
        }

        found.sort (false);
        return found;
    }
};

TEST_F (RenameListOnADriveSlow, NewSpellingsOnExfat)
{
    const auto drive = exfatForCurrentTest (renameDriveVariable, 16);

    if (drive != juce::File())
        checkNewSpellings (drive, {});
}

TEST_F (RenameListOnADriveSlow, NewSpellingsOnADriveThatTellsCaseApart)
{
    const auto drive = driveForCurrentTest (renameDriveVariable, 16, DriveKind::ext4);

    if (drive != juce::File())
        checkNewSpellings (drive, { "Presets/Pads", "Presets/Pads/Sub" });
}
