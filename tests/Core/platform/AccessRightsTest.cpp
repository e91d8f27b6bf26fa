/*
 * Checks getAccessRights, whose table expects 8 for an entry the caller can reach, plus 4, 2 and 1
 * for read, write and search or execute, and 0 when nothing is reachable. One test runs as the
 * current user on missing, dangling and empty paths. The other has root build the items in order,
 * then runs checkBitsAsUser in a child as an unprivileged user against that same folder.
 */
#include "platform/AccessRights.h"

#include "UnprivilegedRun.h"

#include <gtest/gtest.h>

namespace
{
using halvane::test::getChildFixture;

// One fixture entry whose rights is what getAccessRights must return; root-private.txt at 0600
// grants other users no bits, so only 8 is left.
struct Item
{
    const char* path;
    bool isFolder;
    mode_t mode;
    bool ownedByUser;
    int rights; // as the unprivileged user sees it
};

// Made in this order by root; "closed" hides what is inside it from other users.
const Item items[] = {
    { "own-rw.txt", false, 0644, true, 8 | 4 | 2 },
    { "own-read-only.txt", false, 0444, true, 8 | 4 },
    { "own-script", false, 0755, true, 8 | 4 | 2 | 1 },
    { "root-private.txt", false, 0600, false, 8 },
    { "root-readable.txt", false, 0644, false, 8 | 4 },
    { "own-folder", true, 0755, true, 15 },
    { "own-locked-folder", true, 0555, true, 8 | 4 | 1 },
    { "own-write-search-folder", true, 0300, true, 8 | 2 | 1 },
    { "root-folder", true, 0755, false, 8 | 4 | 1 },
    { "open-folder", true, 0777, false, 15 },
    { "closed", true, 0700, false, 8 },
    { "closed/inner.txt", false, 0644, true, 0 },
};

TEST (AccessRights, MissingPathsHaveNone)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto dangling = folder.getChildFile ("dangling-link");
    // Removes any leftover link first; the new link points at the absent nowhere, so it dangles.
    dangling.deleteFile();
    ASSERT_TRUE (folder.getChildFile ("nowhere").createSymbolicLink (dangling, true));

    EXPECT_EQ (Sorvan::platform::getAccessRights (folder.getChildFile ("missing").getFullPathName()), 0);
    EXPECT_EQ (Sorvan::platform::getAccessRights (dangling.getFullPathName()), 0);
    EXPECT_EQ (Sorvan::platform::getAccessRights (""), 0);
    EXPECT_EQ (Sorvan::platform::getAccessRights (folder.getFullPathName()), 15);
}

TEST (AccessRights, UnprivilegedUserGetsTheBitsOfEachMode)
{
    HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH();
    halvane::test::SharedTestFolder fixture;

    for (auto& item : items)
        fixture.make (item.path, item.isFolder, item.mode, item.ownedByUser);

    fixture.getFolder().getChildFile ("missing").createSymbolicLink (fixture.getFolder().getChildFile ("dangling"), true);
    halvane::test::runChildTestsAsUnprivilegedUser (fixture, "AccessRightsAsUser.*");
}

void checkBitsAsUser()
{
    // As root every permission check would pass and hide the expected bits.
    ASSERT_NE (::geteuid(), 0u);
    const auto fixture = getChildFixture();

    for (auto& item : items)
        EXPECT_EQ (Sorvan::platform::getAccessRights (fixture.getChildFile (item.path).getFullPathName()), item.rights) << item.path;

    // closed/inner.txt is owned by the user yet expects 0, because the root-owned closed folder at
    // 0700 denies the user search.
    EXPECT_EQ (Sorvan::platform::getAccessRights (fixture.getChildFile ("missing").getFullPathName()), 0);
    EXPECT_EQ (Sorvan::platform::getAccessRights (fixture.getChildFile ("dangling").getFullPathName()), 0);
}

const bool childTestRegistered = halvane::test::registerChildTest ("AccessRightsAsUser", "BitsOfEachMode", checkBitsAsUser);
} // namespace
