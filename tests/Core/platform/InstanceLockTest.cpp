/*
 * Tests the per-folder instance lock and the termination-signal forwarder against the real file
 * system and signal handling. Each lock test makes a fresh temporary folder with a chosen mode,
 * drives tryEnter, exit and isHeldByAnyProcess on it, and deletes the folder at the end. Together
 * the lock tests expect exclusion between two holders, refusal of unsafe folders and lock files, a
 * private folder made when none exists, and a descriptor closed on exec. The signal test raises
 * three signals and pumps the message loop until the callback has seen them all.
 */
#include "platform/InstanceLock.h"
#include "platform/TerminationSignals.h"

#include "MessagePump.h"
#include "UnprivilegedRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Sorvan::platform::InstanceLock;

namespace
{
// getNonexistentChildFile gives a new name on each call, so a loop that reuses a name never meets
// an earlier folder. chmod runs after the directory exists, so the group and other write bits
// under test are set exactly as given rather than as the umask leaves them.
juce::File makeFolder (const juce::String& name, int mode)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {});
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), (mode_t) mode);
    return folder;
}
} // namespace

TEST (InstanceLock, SecondHolderIsToldAndTheMarkerShows)
{
    const auto folder = makeFolder ("lock", 0700);

    InstanceLock first (folder);
    // Before any tryEnter the folder must read as free, and the query must not count as a holder,
    // or the acquire below would fail.
    EXPECT_FALSE (InstanceLock::isHeldByAnyProcess (folder));
    ASSERT_EQ (first.tryEnter(), InstanceLock::Result::acquired);
    EXPECT_TRUE (InstanceLock::isHeldByAnyProcess (folder));

    // flock belongs to the open file: a second opening conflicts even inside one process, as a
    // second process would.
    InstanceLock second (folder);
    EXPECT_EQ (second.tryEnter(), InstanceLock::Result::heldElsewhere);
    EXPECT_FALSE (second.isHeld());

    // After exit the query reads free and the second object can acquire, so exit gives the lock up
    // for good.
    first.exit();
    EXPECT_FALSE (InstanceLock::isHeldByAnyProcess (folder));
    EXPECT_EQ (second.tryEnter(), InstanceLock::Result::acquired);

    folder.deleteRecursively();
}

TEST (InstanceLock, TakenInAFolderOnlyItsOwnerMayWrite)
{
    struct Case
    {
        const char* name;
        int mode;
        InstanceLock::Result result;
    };

    // A folder that the group or everyone may write is refused (0775, 0777), while read and search
    // bits for others (0755) do not matter.
    const Case cases[] = {
        { "private", 0700, InstanceLock::Result::acquired },
        { "readable by others", 0755, InstanceLock::Result::acquired },
        { "writable by the group", 0775, InstanceLock::Result::failed },
        { "writable by everyone", 0777, InstanceLock::Result::failed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = makeFolder ("mode", c.mode);
        EXPECT_EQ (InstanceLock (folder).tryEnter(), c.result);
        folder.deleteRecursively();
    }

    // An empty juce::File names no folder, so tryEnter reports failed instead of acquiring
    // anything.
    EXPECT_EQ (InstanceLock (juce::File()).tryEnter(), InstanceLock::Result::failed);
}

TEST (InstanceLock, AMissingFolderIsMadePrivate)
{
    const auto base = makeFolder ("base", 0700);
    // Neither level of this path exists yet, so tryEnter has to create both before it can lock.
    const auto folder = base.getChildFile ("Sorvan/halvane");

    InstanceLock lock (folder);
    ASSERT_EQ (lock.tryEnter(), InstanceLock::Result::acquired);
    EXPECT_TRUE (InstanceLock::isHeldByAnyProcess (folder));

    struct stat info
    {
    };
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared, so the file type bits that lstat adds do not affect
    // the check.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A program the run starts does not inherit the lock (and so cannot keep it after the run).
    auto found = false;

    // Each entry of /proc/self/fd is a link named by a descriptor number that points at the open
    // file. The one whose target is the lock file is the lock's descriptor, and its number comes
    // from the entry's file name.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFiles | juce::File::findDirectories))
    {
        if (entry.getFile().getLinkedTarget() != lock.getFile())
            continue;

        found = true;
        EXPECT_NE (::fcntl (entry.getFile().getFileName().getIntValue(), F_GETFD) & FD_CLOEXEC, 0);
    }

    // found guards against a loop that passes without checking anything because no descriptor
    // matched.
    EXPECT_TRUE (found);

    lock.exit();
    base.deleteRecursively();
}

TEST (InstanceLock, AFileOrFolderOfAnotherUserIsRefused)
{
    // chown to another uid succeeds only for root, so other users skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";

    const auto folder = makeFolder ("owner", 0700);
    const auto lockFile = folder.getChildFile (InstanceLock::fileName);
    ASSERT_TRUE (lockFile.replaceWithText ({}));
    // First case: the lock file exists but belongs to another user. Second case, after the file is
    // removed: the folder itself belongs to another user.
    ASSERT_EQ (::chown (lockFile.getFullPathName().toRawUTF8(), halvane::test::unprivilegedId, halvane::test::unprivilegedId), 0);
    EXPECT_EQ (InstanceLock (folder).tryEnter(), InstanceLock::Result::failed);

    ASSERT_TRUE (lockFile.deleteFile());
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), halvane::test::unprivilegedId, halvane::test::unprivilegedId), 0);
    EXPECT_EQ (InstanceLock (folder).tryEnter(), InstanceLock::Result::failed);

    folder.deleteRecursively();
}

TEST (InstanceLock, LinkInPlaceOfTheFileIsNotFollowed)
{
    const auto folder = makeFolder ("linked", 0700);
    const auto elsewhere = folder.getSiblingFile (folder.getFileName() + "-target");
    ASSERT_TRUE (elsewhere.replaceWithText ("x"));
    // A link stands where the lock file would be and points at a file outside the folder; tryEnter
    // must fail rather than open the file through it.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile (InstanceLock::fileName), true));

    EXPECT_EQ (InstanceLock (folder).tryEnter(), InstanceLock::Result::failed);

    folder.deleteRecursively();
    // The link target lies beside the folder, so deleting the folder recursively leaves it, and it
    // is removed by itself.
    elsewhere.deleteFile();
}

TEST (TerminationSignals, ArriveOnTheMessageThreadOncePerSignal)
{
    juce::Array<int> received;

    {
        // The callback must run on the message thread even though raise delivers each signal on
        // this thread.
        Sorvan::platform::TerminationSignals signals ([&] (int signalNumber)
                                                      {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            received.add (signalNumber); });

        ASSERT_EQ (::raise (SIGTERM), 0);
        ASSERT_EQ (::raise (SIGHUP), 0);
        ASSERT_EQ (::raise (SIGINT), 0);
        // pumpMessagesUntil returns true once the predicate holds, so the three callbacks have to
        // arrive through the message queue within its time.
        EXPECT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                       { return received.size() == 3; }));
    }

    // Each signal arrives exactly once, in the order it was raised.
    EXPECT_EQ (received, juce::Array<int> ({ SIGTERM, SIGHUP, SIGINT }));

    // Afterwards the earlier handlers are back.
    for (const auto signalNumber : { SIGTERM, SIGINT })
    {
        // Once the TerminationSignals object is gone, SIGTERM and SIGINT must have the default
        // disposition again. The check relies on the test process having had SIG_DFL for them
        // before.
        struct sigaction action
        {
        };
        ::sigaction (signalNumber, nullptr, &action);
        EXPECT_EQ (action.sa_handler, SIG_DFL);
    }
}
