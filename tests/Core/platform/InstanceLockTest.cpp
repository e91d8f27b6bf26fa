#include "platform/InstanceLock.h"
#include "platform/TerminationSignals.h"

#include "MessagePump.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using Sorvan::platform::InstanceLock;

namespace
{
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
    EXPECT_FALSE (InstanceLock::isHeldByAnyProcess (folder));
    ASSERT_EQ (first.tryEnter(), InstanceLock::Result::acquired);
    EXPECT_TRUE (InstanceLock::isHeldByAnyProcess (folder));

    // flock belongs to the open file: a second opening conflicts even inside one process, as a
    // second process would.
    InstanceLock second (folder);
    EXPECT_EQ (second.tryEnter(), InstanceLock::Result::heldElsewhere);
    EXPECT_FALSE (second.isHeld());

    first.exit();
    EXPECT_FALSE (InstanceLock::isHeldByAnyProcess (folder));
    EXPECT_EQ (second.tryEnter(), InstanceLock::Result::acquired);

    folder.deleteRecursively();
}

TEST (InstanceLock, FolderOpenToOthersOrMissingFails)
{
    const auto shared = makeFolder ("shared", 0777);
    EXPECT_EQ (InstanceLock (shared).tryEnter(), InstanceLock::Result::failed);
    EXPECT_EQ (InstanceLock (juce::File()).tryEnter(), InstanceLock::Result::failed);
    EXPECT_EQ (InstanceLock (shared.getChildFile ("missing")).tryEnter(), InstanceLock::Result::failed);
    shared.deleteRecursively();
}

TEST (InstanceLock, LinkInPlaceOfTheFileIsNotFollowed)
{
    const auto folder = makeFolder ("linked", 0700);
    const auto elsewhere = folder.getSiblingFile (folder.getFileName() + "-target");
    ASSERT_TRUE (elsewhere.replaceWithText ("x"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile (InstanceLock::fileName), true));

    EXPECT_EQ (InstanceLock (folder).tryEnter(), InstanceLock::Result::failed);

    folder.deleteRecursively();
    elsewhere.deleteFile();
}

TEST (InstanceLock, DefaultFolderIsTheRuntimeFolderElseAPrivateTmpFolder)
{
    halvane::test::ScopedEnvironment environment;
    const auto runtime = makeFolder ("runtime", 0700);

    environment.set ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    EXPECT_EQ (InstanceLock::getDefaultFolder(), runtime);

    // A runtime folder others may enter is not used.
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0755);
    const juce::File fallback ("/tmp/sorvan-" + juce::String ((int) ::geteuid()));
    EXPECT_EQ (InstanceLock::getDefaultFolder(), fallback);

    environment.unset ("XDG_RUNTIME_DIR");
    EXPECT_EQ (InstanceLock::getDefaultFolder(), fallback);

    struct stat info
    {
    };
    ASSERT_EQ (::lstat (fallback.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::geteuid());

    runtime.deleteRecursively();
}

TEST (TerminationSignals, ArriveOnTheMessageThreadOncePerSignal)
{
    juce::Array<int> received;

    {
        Sorvan::platform::TerminationSignals signals ([&] (int signalNumber)
                                                      {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            received.add (signalNumber); });

        ASSERT_EQ (::raise (SIGTERM), 0);
        ASSERT_EQ (::raise (SIGHUP), 0);
        EXPECT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                       { return received.size() == 2; }));
    }

    EXPECT_EQ (received, juce::Array<int> ({ SIGTERM, SIGHUP }));

    // Afterwards the earlier handlers are back.
    struct sigaction action
    {
    };
    ::sigaction (SIGTERM, nullptr, &action);
    EXPECT_EQ (action.sa_handler, SIG_DFL);
}
