/*
 * Tests the file-based named event. Each name maps to a file in a private signal folder under
 * XDG_RUNTIME_DIR, or under a per-user /tmp folder when that variable is missing or relative. set
 * writes a pulse, "pid time", into the file; isSet counts only a fresh pulse from a live process;
 * reset removes the file; and wait blocks until a live pulse appears or a StopEvent fires. The
 * fixture points XDG_RUNTIME_DIR at a new temporary folder for each test, so the signal folder
 * starts absent, and TearDown deletes it all. Waits that must block run on a background thread
 * through BackgroundWait.
 */
#include "platform/NamedEvent.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Sorvan::platform::NamedEvent;
using WaitResult = Sorvan::platform::NamedEvent::WaitResult;

int modeOf (const juce::File& file)
{
    struct stat info {};
    // lstat does not follow a link, so a link reports its own mode. The four low octal digits
    // include the setuid, setgid and sticky bits, and -1 means the path could not be examined.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// A pid that no process holds: a child that has ended and been reaped.
pid_t pidOfAnEndedProcess()
{
    // The child exits at once, and waitpid reaps it, so the pid no longer belongs to any process,
    // not even a zombie.
    const pid_t child = ::fork();

    if (child == 0)
        ::_exit (0);

    ::waitpid (child, nullptr, 0);
    return child;
}

juce::String pulseText (juce::int64 pid, juce::int64 atMs)
{
    // The pulse format that set writes and isLivePulse parses: pid 1234 at 5000 ms gives "1234
    // 5000\n".
    return juce::String (pid) + " " + juce::String (atMs) + "\n";
}

/** Each test gets a runtime folder of its own, so the signal folder starts empty. */
class NamedEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh name for each test, so no pulse or folder from an earlier test is seen.
        runtime = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("run", "");
        ASSERT_TRUE (runtime.createDirectory());
        environment.set ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    }

    void TearDown() override { runtime.deleteRecursively(); }

    // Where the code under test is expected to keep its files, given the runtime folder set in
    // SetUp.
    juce::File signalFolder() const { return runtime.getChildFile ("sorvan-signals"); }

    /** A wait on another thread; on the way out it signals the stop, so a failing test cannot
        hang on a wait that never ends. */
    struct BackgroundWait
    {
        // std::launch::async starts a real thread. The lambda holds event and stop by reference,
        // so both must outlive this object.
        BackgroundWait (NamedEvent& event, Sorvan::platform::StopEvent& stopToUse)
            : stop (stopToUse)
            , result (std::async (std::launch::async, [&event, &stopToUse] { return event.wait (stopToUse); }))
        {
        }

        // The destructor body runs before the members are destroyed, and the future's destructor
        // blocks until the wait returns. Signalling first lets that wait end instead of hanging
        // the test.
        ~BackgroundWait() { stop.signal(); }

        // True once wait has returned within withinMs; false means it is still blocked.
        bool isReady (int withinMs) { return result.wait_for (std::chrono::milliseconds (withinMs)) == std::future_status::ready; }

        Sorvan::platform::StopEvent& stop;
        std::future<WaitResult> result;
    };

    juce::File runtime;
    halvane::test::ScopedEnvironment environment;
};

TEST_F (NamedEventTest, FolderIsFoundWhereBothEndsLook)
{
    EXPECT_EQ (Sorvan::platform::locateSignalFolder(), signalFolder());

    // The fallback adds the effective uid, so with euid 1000 it is /tmp/sorvan-signals-1000.
    const auto fallback = juce::File ("/tmp/sorvan-signals-" + juce::String ((int) ::geteuid()));
    environment.unset ("XDG_RUNTIME_DIR");
    EXPECT_EQ (Sorvan::platform::locateSignalFolder(), fallback);
    environment.set ("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ (Sorvan::platform::locateSignalFolder(), fallback);
}

TEST_F (NamedEventTest, FolderRuleMakesAPrivateFolderAndRefusesOthers)
{
    // A missing folder is made 0700 even where the umask would take the owner's write bit.
    const auto oldMask = ::umask (0277);
    // With umask 0277 a plain mkdir at 0700 would leave 0500. The 0700 check below therefore shows
    // the mode is set explicitly.
    EXPECT_EQ (Sorvan::platform::getSignalFolder(), signalFolder());
    ::umask (oldMask);
    EXPECT_EQ (modeOf (signalFolder()), 0700);
    EXPECT_EQ (Sorvan::platform::prepareSignalFolder (signalFolder()), signalFolder()) << "an existing private folder is kept";

    enum class Kind
    {
        folder,
        file,
        linkToPrivateFolder
    };

    struct Case
    {
        const char* label;
        Kind kind;
        mode_t mode;
    };

    // Each case is refused with an empty File and its mode is left as made: a folder open to
    // everyone, one the group may only read, a regular file, and a link even when it leads to a
    // private folder.
    const Case cases[] = {
        { "open to everyone", Kind::folder, 0777 },
        { "readable by the group", Kind::folder, 0750 },
        { "a file", Kind::file, 0600 },
        { "a link to a private folder", Kind::linkToPrivateFolder, 0700 },
    };

    for (auto& c : cases)
    {
        const auto item = runtime.getChildFile (juce::String ("case-") + c.label);
        // In the link case the item is the link, and the mode checked afterwards is that of the
        // folder it points to.
        const auto target = c.kind == Kind::linkToPrivateFolder ? runtime.getChildFile ("link-target") : item;

        if (c.kind == Kind::file)
        {
            ASSERT_TRUE (target.replaceWithText ("x"));
        }
        else
        {
            ASSERT_TRUE (target.createDirectory());
        }

        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), c.mode), 0);

        if (c.kind == Kind::linkToPrivateFolder)
        {
            ASSERT_TRUE (target.createSymbolicLink (item, true));
        }

        EXPECT_EQ (Sorvan::platform::prepareSignalFolder (item), juce::File()) << c.label;
        EXPECT_EQ (modeOf (target), (int) c.mode) << c.label << ": refused, not repaired";
    }

    // An empty File is refused as well.
    EXPECT_EQ (Sorvan::platform::prepareSignalFolder (juce::File()), juce::File());
}

TEST_F (NamedEventTest, FolderOfAnotherOwnerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root (CI runs as root)";

    ASSERT_TRUE (signalFolder().createDirectory());
    ASSERT_EQ (::chmod (signalFolder().getFullPathName().toRawUTF8(), 0700), 0);
    // Only root can give the folder to another uid, which is why the test is skipped for other
    // users.
    ASSERT_EQ (::chown (signalFolder().getFullPathName().toRawUTF8(), 65534, 65534), 0);

    EXPECT_EQ (Sorvan::platform::getSignalFolder(), juce::File());

    NamedEvent event ("com.sorvan.mirava.new_content");
    EXPECT_FALSE (event.isValid());
    EXPECT_FALSE (event.set());
    // A refused folder must not receive any file from set.
    EXPECT_EQ (signalFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (NamedEventTest, NamesAreEncodedIntoPlainFileNames)
{
    // Letters, digits, '-', '_' and '.' are kept, and any other byte becomes % with two uppercase
    // hex digits of its UTF-8 byte. "." and ".." are encoded in full so no name can mean a
    // directory, while "..." stays as it is. A result over maxEncodedNameLength becomes empty,
    // which leaves the event invalid.
    const std::pair<juce::String, juce::String> cases[] = {
        { "com.sorvan.mirava.new_content", "com.sorvan.mirava.new_content" },
        { "com.sorvan.halvane.is_running_yes", "com.sorvan.halvane.is_running_yes" },
        { "A-z_0.9", "A-z_0.9" },
        { "a b", "a%20b" },
        { "/..", "%2F.." },
        { "../x", "..%2Fx" },
        { ".", "%2E" },
        { "..", "%2E%2E" },
        { "...", "..." },
        { "Global\\x", "Global%5Cx" },
        { "100%", "100%25" },
        { "~", "%7E" },
        { juce::String::fromUTF8 ("\xc3\xbc"), "%C3%BC" },
        { "", "" },
        { juce::String::repeatedString ("a", NamedEvent::maxEncodedNameLength), juce::String::repeatedString ("a", NamedEvent::maxEncodedNameLength) },
        { juce::String::repeatedString ("a", NamedEvent::maxEncodedNameLength + 1), "" },
    };

    for (auto& [name, expected] : cases)
        EXPECT_EQ (Sorvan::platform::encodeSignalName (name), expected) << name;
}

TEST_F (NamedEventTest, NamesThatClimbStayInTheFolder)
{
    for (auto* name : { "/..", "..", ".", "../escape", "a/../../escape", "/tmp/escape", "a\\..\\b" })
    {
        NamedEvent event (name);
        ASSERT_TRUE (event.isValid()) << name;
        // Whatever the name, its file sits directly in the signal folder.
        EXPECT_EQ (event.getFile().getParentDirectory(), signalFolder()) << name;

        ASSERT_TRUE (event.set()) << name;
        EXPECT_TRUE (event.isSet()) << name;
        EXPECT_EQ (signalFolder().getNumberOfChildFiles (juce::File::findFiles), 1) << name;
        // The runtime folder holds only the signal folder, so no path escaped beside it.
        EXPECT_EQ (runtime.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << name << ": nothing beside the folder";
        EXPECT_FALSE (juce::File ("/tmp/escape").exists());
        EXPECT_TRUE (event.reset());
        EXPECT_EQ (signalFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << name;
    }
}

TEST_F (NamedEventTest, PulseIsLiveOnlyFromALiveProcessWithinItsLifetime)
{
    const auto now = juce::Time::currentTimeMillis();
    const auto self = (juce::int64) ::getpid();
    const auto life = NamedEvent::pulseLifetimeMs;

    // Live only for the exact form "pid blank ms" with an optional newline, the pid of a running
    // process, and a time within pulseLifetimeMs either side of now. The margin of 100 ms each way
    // lies inside or outside that window. A reaped pid, pid 0, a sign, trailing text, two blanks,
    // a missing time, empty text and a pid too large to parse are all refused.
    const std::pair<juce::String, bool> cases[] = {
        { pulseText (self, now), true },
        { juce::String (self) + " " + juce::String (now), true },
        { pulseText (self, now - life + 100), true },
        { pulseText (self, now - life - 100), false },
        { pulseText (self, now + life + 100), false },
        { pulseText (pidOfAnEndedProcess(), now), false },
        { pulseText (0, now), false },
        { "-" + pulseText (self, now), false },
        { pulseText (self, now) + "x", false },
        { juce::String (self) + "  " + juce::String (now), false },
        { juce::String (self), false },
        { "", false },
        { "99999999999999999999 " + juce::String (now), false },
    };

    for (auto& [text, live] : cases)
        EXPECT_EQ (NamedEvent::isLivePulse (text, now), live) << text.quoted();
}

TEST_F (NamedEventTest, SetResetAndStalePulses)
{
    NamedEvent event ("com.sorvan.state");
    ASSERT_TRUE (event.isValid());
    EXPECT_FALSE (event.isSet());
    EXPECT_TRUE (event.reset()) << "clearing a clear event is no failure";

    ASSERT_TRUE (event.set());
    EXPECT_TRUE (event.isSet());
    // A second object for the same name sees the pulse, because the state lives only in the file.
    EXPECT_TRUE (NamedEvent ("com.sorvan.state").isSet()) << "another handle of the name sees it";
    EXPECT_EQ (modeOf (event.getFile()), 0600);
    EXPECT_TRUE (event.getFile().loadFileAsString().startsWith (juce::String ((int) ::getpid()) + " "));
    // set writes through a temporary sibling, and a count of one shows it was renamed into place
    // or removed.
    EXPECT_EQ (signalFolder().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";

    EXPECT_TRUE (event.reset());
    EXPECT_FALSE (event.isSet());
    EXPECT_FALSE (event.getFile().exists());

    // Left behind by a sender that was killed in mid-pulse, or by one that hung.
    ASSERT_TRUE (event.getFile().replaceWithText (pulseText (pidOfAnEndedProcess(), juce::Time::currentTimeMillis())));
    EXPECT_FALSE (event.isSet());
    // A pulse 60 s old from this live process must be outside pulseLifetimeMs, so it reads as not
    // set.
    ASSERT_TRUE (event.getFile().replaceWithText (pulseText (::getpid(), juce::Time::currentTimeMillis() - 60000)));
    EXPECT_FALSE (event.isSet());
    EXPECT_TRUE (event.set()) << "a fresh pulse replaces a stale one";
    EXPECT_TRUE (event.isSet());
}

TEST_F (NamedEventTest, UnusableNameGivesAnInvalidEvent)
{
    NamedEvent event ("");
    Sorvan::platform::StopEvent stop;
    EXPECT_FALSE (event.isValid());
    EXPECT_FALSE (event.set());
    EXPECT_FALSE (event.isSet());
    // An invalid event makes wait return failed at once instead of blocking.
    EXPECT_EQ (event.wait (stop), WaitResult::failed);
}

TEST_F (NamedEventTest, WaitReturnsAtOnceWhenAlreadySet)
{
    NamedEvent sender ("com.sorvan.level"), receiver ("com.sorvan.level");
    Sorvan::platform::StopEvent stop;
    ASSERT_TRUE (sender.set());
    EXPECT_EQ (receiver.wait (stop), WaitResult::signalled);
    // wait does not consume the pulse, so a second wait also returns at once.
    EXPECT_EQ (receiver.wait (stop), WaitResult::signalled) << "manual reset: set until reset";
}

TEST_F (NamedEventTest, WaitWakesOnASetAndNotOnOtherFiles)
{
    struct Case
    {
        const char* label;
        std::function<void (NamedEvent&)> send;
    };

    // How the other end may put its pulse in place: rename over the name, or write in place.
    const Case cases[] = {
        { "set", [] (NamedEvent& e) { e.set(); } },
        { "written in place", [] (NamedEvent& e)
          {
              // Written in place: the file appears empty first and gets its text after 50 ms. The
              // waiter must neither wake on the empty file nor lose track of it.
              const auto text = pulseText (::getpid(), juce::Time::currentTimeMillis());
              // O_TRUNC empties the stale pulse that is already there.
              const int fd = ::open (e.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              ASSERT_GE (fd, 0);
              ::usleep (50000); // the file exists, still empty, for a while
              EXPECT_EQ (::write (fd, text.toRawUTF8(), text.getNumBytesAsUTF8()), (ssize_t) text.getNumBytesAsUTF8());
              ::close (fd);
          } },
    };

    for (auto& c : cases)
    {
        NamedEvent sender ("com.sorvan.wake"), other ("com.sorvan.wake.other"), receiver ("com.sorvan.wake");
        Sorvan::platform::StopEvent stop;
        ASSERT_TRUE (sender.reset());

        // A stale pulse is there before the wait starts.
        ASSERT_TRUE (sender.getFile().replaceWithText (pulseText (pidOfAnEndedProcess(), juce::Time::currentTimeMillis())));

        BackgroundWait waiting (receiver, stop);
        EXPECT_FALSE (waiting.isReady (200)) << c.label;

        // Neither another name nor a temporary name of ours wakes it.
        other.set();
        // A sibling named like set's temporary file, holding a live pulse, must not count as the
        // event.
        sender.getFile().getSiblingFile (sender.getFile().getFileName() + "~abcdef").replaceWithText (pulseText (::getpid(), juce::Time::currentTimeMillis()));
        EXPECT_FALSE (waiting.isReady (200)) << c.label;

        c.send (sender);
        ASSERT_TRUE (waiting.isReady (2000)) << c.label;
        EXPECT_EQ (waiting.result.get(), WaitResult::signalled) << c.label;

        // The names are reused by the next case, so both are cleared here.
        other.reset();
        sender.reset();
    }
}

TEST_F (NamedEventTest, WaitEndsOnStop)
{
    NamedEvent receiver ("com.sorvan.stop");
    Sorvan::platform::StopEvent stop;

    stop.signal();
    // A stop signalled before wait is seen at once, not missed.
    EXPECT_EQ (receiver.wait (stop), WaitResult::stopped) << "a stop before the wait counts";

    BackgroundWait waiting (receiver, stop);
    EXPECT_FALSE (waiting.isReady (200));
    stop.signal();
    ASSERT_TRUE (waiting.isReady (2000));
    EXPECT_EQ (waiting.result.get(), WaitResult::stopped);
    // consume is false because the returning wait took the stop's signal.
    EXPECT_FALSE (stop.consume()) << "the wait took the signal";
}

TEST_F (NamedEventTest, WaitSurvivesTheFolderBeingRemoved)
{
    NamedEvent sender ("com.sorvan.cleaned"), receiver ("com.sorvan.cleaned");
    Sorvan::platform::StopEvent stop;
    BackgroundWait waiting (receiver, stop);
    EXPECT_FALSE (waiting.isReady (200));

    // A cleaner of /tmp takes the folder away; the next pulse must still be heard.
    ASSERT_TRUE (signalFolder().deleteRecursively());
    EXPECT_FALSE (waiting.isReady (200));
    ASSERT_TRUE (sender.set());
    ASSERT_TRUE (waiting.isReady (2000));
    EXPECT_EQ (waiting.result.get(), WaitResult::signalled);
    // The recreated folder is again private, 0700.
    EXPECT_EQ (modeOf (signalFolder()), 0700);
}
} // namespace
