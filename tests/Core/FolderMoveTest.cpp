// Moving a folder's content whole: folders whose entries cannot be read. Root reads every
// folder, so the moves run as an unprivileged user in a re-run of this binary.

#include "FolderMove.h"

#include "platform/UnprivilegedRun.h"

#include <gtest/gtest.h>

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
} // namespace
