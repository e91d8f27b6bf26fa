/*
 * Tests the session that runs shell scripts through a helper process, using this test binary as
 * that helper. A static object's constructor reads HALVANE_TEST_HELPER and either runs the
 * application's helper code or a fake that answers each RUN line with a fixed reply, then ends the
 * process before any test runs. Two launchers stand in for elevation: RecordingLauncher spawns the
 * helper plainly and records each pid and elevate flag, optionally rewriting the command first;
 * AnsweringLauncher only ends with a chosen exit code. Each fixture test gets a temporary folder
 * and the "real" mode, and calls runScript through run, which holds the session's lock.
 * Parameterised suites then vary the helper's reply, the launcher's answer, the connecting peer
 * and the prompt timing.
 */
#include <ElevatedSession.h>
#include <platform/ChildProcesses.h>
#include <platform/LineSocket.h>
#include <platform/LineSocketListener.h>
#include <platform/PlainLauncher.h>
#include <platform/ShellScriptRunner.h>

#include "OwnCommandLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

/*  The helper process in these tests is this test binary: started with the helper command line
    and HALVANE_TEST_HELPER in its environment, it acts as the helper before main() runs.
    "real" runs the application's helper code; "reply:<text>" is a fake helper that greets
    with its token and answers every script with <text>, and, when HALVANE_TEST_HELPER_MARKER
    names a file, creates it once connected.
*/
namespace
{
constexpr const char* helperModeVariable = "HALVANE_TEST_HELPER";
constexpr const char* helperMarkerVariable = "HALVANE_TEST_HELPER_MARKER";

// Expects the arguments as program, "--elevatedsession", socket path and token, and returns 2 if
// they have any other shape or the connect fails. After greeting with the token it loops: every
// line starting with "RUN " gets the fixed reply, and any other line, or a read that yields
// nothing, ends the loop with exit code 0.
int runFakeHelper (const std::vector<std::string>& arguments, const std::string& reply)
{
    if (arguments.size() < 4 || arguments[1] != "--elevatedsession")
        return 2;

    auto socket = Sorvan::platform::LineSocket::connectTo (arguments[2]);

    if (socket == nullptr)
        return 2;

    // Written after connecting and before greeting, so the peer test can tell that the helper
    // reached the socket even when the session turns it away.
    if (const char* marker = std::getenv (helperMarkerVariable))
        std::ofstream (marker) << "connected";

    socket->writeLine ("HELLO " + arguments[3], 10000);

    while (auto line = socket->readLine (-1, 4096))
    {
        if (line->rfind ("RUN ", 0) != 0)
            break;

        socket->writeLine (reply, 10000);
    }

    return 0;
}

struct ActAsHelperWhenAsked
{
    // Without the variable this returns at once and the binary runs its tests normally. An unknown
    // mode leaves exitCode empty, so the process also goes on into the tests.
    ActAsHelperWhenAsked()
    {
        const char* mode = std::getenv (helperModeVariable);

        if (mode == nullptr)
            return;

        // The command line comes from OwnCommandLine because this constructor runs during static
        // initialisation, with no argc and argv to hand.
        const halvane::test::OwnCommandLine commandLine;
        const auto& arguments = commandLine.arguments;
        const auto& argv = commandLine.argv;

        const std::string modeText (mode);
        std::optional<int> exitCode;

        if (modeText == "real")
        {
            Sorvan::platform::PlainLauncher launcher;
            exitCode = runElevatedHelper ((int) argv.size(), argv.data(), launcher);
        }
        else if (modeText.rfind ("reply:", 0) == 0)
        {
            // substr (6) drops the six characters of "reply:", so the mode "reply:DONE 5" makes
            // the reply "DONE 5".
            exitCode = runFakeHelper (arguments, modeText.substr (6));
        }

        // _exit skips static destructors and atexit handlers, so the helper child never runs the
        // test framework's shutdown.
        if (exitCode)
            ::_exit (*exitCode);
    }
};

// Its construction at static initialisation is what performs the mode check.
const ActAsHelperWhenAsked actAsHelperWhenAsked;

juce::File thisExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

/** Starts the helper plainly, after letting the test change its command line; remembers the
    process ids it started. */
class RecordingLauncher : public Sorvan::platform::ElevationLauncher
{
public:
    using Transform = std::function<std::vector<std::string> (std::vector<std::string>)>;

    explicit RecordingLauncher (Transform transformToUse = {})
        : transform (std::move (transformToUse))
    {
    }

    // The elevate flag is only recorded, never acted on: the helper always starts with this
    // process's rights. A pid is recorded even when spawning fails.
    pid_t launch (const std::vector<std::string>& command, bool elevate, int stdinFd, bool discardOutput) override
    {
        const auto pid = Sorvan::platform::spawnProcess (transform ? transform (command) : command, stdinFd, discardOutput);
        started.push_back (pid);
        elevated.push_back (elevate);
        return pid;
    }

    // Answers with the prompting field whatever is asked; the slow suite sets it to choose how
    // long the session waits for a greeting.
    bool prompts (bool) const override { return prompting; }

    std::vector<pid_t> started;
    std::vector<bool> elevated;
    bool prompting = false;

private:
    Transform transform;
};

/** Stands in for an elevation that the user answers: its process ends with exitCode without
    starting anything, or it cannot be started at all (exitCode -1). */
class AnsweringLauncher : public Sorvan::platform::ElevationLauncher
{
public:
    explicit AnsweringLauncher (int exitCodeToUse)
        : exitCode (exitCodeToUse)
    {
    }

    // A negative exitCode reports a launch that could not start. Otherwise a shell with no input
    // and discarded output ends 0.2 seconds later with the chosen code, never connecting to the
    // session.
    pid_t launch (const std::vector<std::string>&, bool, int, bool) override
    {
        if (exitCode < 0)
            return -1;

        return Sorvan::platform::spawnProcess ({ "/bin/sh", "-c", "sleep 0.2; exit " + std::to_string (exitCode) }, -1, true);
    }

    bool prompts (bool) const override { return true; }

private:
    int exitCode;
};

class ScopedHelperMode
{
public:
    explicit ScopedHelperMode (const std::string& mode) { ::setenv (helperModeVariable, mode.c_str(), 1); }
    // Also clears the marker variable, which the peer test sets directly with setenv.
    ~ScopedHelperMode()
    {
        ::unsetenv (helperModeVariable);
        ::unsetenv (helperMarkerVariable);
    }
};

// Waits until the process has ended (a zombie not yet reaped counts), at most ten seconds.
void waitUntilEnded (pid_t pid)
{
    // Polls at most 1000 times at 10 ms intervals, ten seconds in all. The third field of
    // /proc/<pid>/stat is the state: a file that cannot be read means the process is already
    // reaped, and "Z" means it has ended but is not yet reaped.
    for (int i = 0; i < 1000; ++i)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string id, name, state;

        if (! (stat >> id >> name >> state) || state == "Z")
            return;

        ::usleep (10 * 1000);
    }
}

bool isGone (pid_t pid)
{
    // Signal 0 only probes the pid. A zombie still exists, so this is true only once the process
    // has been reaped.
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

class ElevatedSessionTest : public ::testing::Test
{
protected:
    // runScript is always called with session.lock held; the lock is released when run returns.
    int run (ElevatedSession& session, const juce::String& script, bool needsElevation = true)
    {
        const juce::ScopedLock scopedLock (session.lock);
        return session.runScript (script, needsElevation);
    }

    juce::File folder { juce::File::createTempFile ("elevated") };

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively (false); }

    // Every fixture test defaults to the application's own helper code. A test that declares its
    // own ScopedHelperMode overwrites the variable, and its destructor unsets it before this
    // member's destructor runs.
    ScopedHelperMode mode { "real" };
};
} // namespace

TEST_F (ElevatedSessionTest, SecondScriptReusesTheRunningHelper)
{
    auto launcher = std::make_unique<RecordingLauncher>();
    auto& started = launcher->started;
    ElevatedSession session (std::move (launcher), thisExecutable());

    const auto log = folder.getChildFile ("parents").getFullPathName();
    const auto script = juce::String ("echo $PPID >> '") + log + "'";

    EXPECT_EQ (run (session, script), 0);
    EXPECT_EQ (run (session, script), 0);

    ASSERT_EQ (started.size(), 1u);
    // $PPID in the script is the helper that ran it, so the same pid written twice, matching the
    // only launch, shows that both scripts shared one helper.
    EXPECT_EQ (juce::File (log).loadFileAsString(), juce::String (started[0]) + "\n" + juce::String (started[0]) + "\n");
}

TEST_F (ElevatedSessionTest, HelperIsReusedOnlyWithTheRightsAskedFor)
{
    auto launcher = std::make_unique<RecordingLauncher>();
    auto& elevated = launcher->elevated;
    ElevatedSession session (std::move (launcher), thisExecutable());

    // An elevated helper must not run a script meant for the user's rights; the user's helper
    // then serves the next such script.
    EXPECT_EQ (run (session, "exit 0", true), 0);
    EXPECT_EQ (run (session, "exit 0", false), 0);
    EXPECT_EQ (run (session, "exit 0", false), 0);
    // The third call reuses the helper started for the user's rights, so only two launches are
    // recorded: true, then false.
    EXPECT_EQ (elevated, (std::vector<bool> { true, false }));

    EXPECT_EQ (run (session, "exit 0", true), 0);
    EXPECT_EQ (elevated, (std::vector<bool> { true, false, true }));
}

TEST_F (ElevatedSessionTest, HelperThatEndedIsStartedAgainForTheNextScript)
{
    auto launcher = std::make_unique<RecordingLauncher>();
    auto& started = launcher->started;
    ElevatedSession session (std::move (launcher), thisExecutable());

    ASSERT_EQ (run (session, "exit 0"), 0);
    ASSERT_EQ (started.size(), 1u);

    ::kill (started[0], SIGKILL);
    // The wait stops the next run from meeting a helper that is still dying; that run has to
    // launch a second one.
    waitUntilEnded (started[0]);

    EXPECT_EQ (run (session, "exit 0"), 0);
    EXPECT_EQ (started.size(), 2u);
}

TEST_F (ElevatedSessionTest, ExitCodesOfTheScriptBecomeResults)
{
    ElevatedSession session (std::make_unique<RecordingLauncher>(), thisExecutable());

    EXPECT_EQ (run (session, "true"), 0);
    // Any failing script gives 1, whatever its code: "exit 5" and the syntax error both become 1.
    EXPECT_EQ (run (session, "exit 5"), 1);
    EXPECT_EQ (run (session, "exit 0"), 0);
    EXPECT_EQ (run (session, "this is ( not sh"), 1);
}

TEST_F (ElevatedSessionTest, ScriptIsReadWholeBeforeAnyOfItRuns)
{
    ElevatedSession session (std::make_unique<RecordingLauncher>(), thisExecutable());
    const auto marker = folder.getChildFile ("ran");

    // A syntax error at the end must stop the first line from running; and a command reading its
    // standard input must not swallow the lines after it.
    EXPECT_EQ (run (session, "touch '" + marker.getFullPathName() + "'\nif then"), 1);
    EXPECT_FALSE (marker.exists());

    EXPECT_EQ (run (session, "cat\ntouch '" + marker.getFullPathName() + "'"), 0);
    EXPECT_TRUE (marker.exists());
}

TEST_F (ElevatedSessionTest, GreetingWithTheWrongTokenFailsAndTheHelperQuits)
{
    auto launcher = std::make_unique<RecordingLauncher> ([] (std::vector<std::string> command)
                                                         {
                                                             // Index 3 is the token argument. Replacing it with a
                                                             // fixed string makes the helper greet with a token
                                                             // the session did not hand out.
                                                             command[3] = "0123456789abcdef0123456789abcdef";
                                                             return command; });
    auto& started = launcher->started;
    ElevatedSession session (std::move (launcher), thisExecutable());

    EXPECT_EQ (run (session, "exit 0"), 1);
    ASSERT_EQ (started.size(), 1u);
    // The helper has been reaped by the time run returns, not merely signalled.
    EXPECT_TRUE (isGone (started[0]));
}

TEST_F (ElevatedSessionTest, HelperKilledMidScriptFailsWithoutWaitingForTheScript)
{
    ElevatedSession session (std::make_unique<RecordingLauncher>(), thisExecutable());
    const auto shellId = folder.getChildFile ("shell");

    // The shell kills the helper and then outlives the test's own time limit: only the closed
    // socket can end the wait.
    EXPECT_EQ (run (session, "echo $$ > '" + shellId.getFullPathName() + "'\nkill -9 $PPID\nexec sleep 900"), 1);

    ::kill (shellId.loadFileAsString().trim().getIntValue(), SIGKILL);

    // The session recovers by launching a new helper for the next script.
    EXPECT_EQ (run (session, "exit 0"), 0);
}

//==============================================================================
struct ReplyCase
{
    const char* reply;
    int expected;
};

// Gives each parameter a readable one-line name in test output, with newlines shown as \n.
void PrintTo (const ReplyCase& c, std::ostream* os)
{
    *os << juce::String (c.reply).replace ("\n", "\\n") << " gives " << c.expected;
}

class ElevatedSessionReplyTest : public ElevatedSessionTest,
                                 public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P (ElevatedSessionReplyTest, OnlyDoneWithAnIntegerCounts)
{
    const ScopedHelperMode fake (std::string ("reply:") + GetParam().reply);
    ElevatedSession session (std::make_unique<RecordingLauncher>(), thisExecutable());

    // Of the listed replies, only a last line of exactly "DONE 0" gives 0; a nonzero, negative,
    // non-numeric, trailing-character or out-of-range number, or none at all, gives 1. An earlier
    // line such as "working" does not change this.
    EXPECT_EQ (run (session, "exit 0"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Replies,
                          ElevatedSessionReplyTest,
                          ::testing::Values (ReplyCase { "DONE 0", 0 },
                                             ReplyCase { "DONE 5", 1 },
                                             ReplyCase { "DONE -1", 1 },
                                             ReplyCase { "DONEX", 1 },
                                             ReplyCase { "DONE", 1 },
                                             ReplyCase { "DONE 0x", 1 },
                                             ReplyCase { "DONE zero", 1 },
                                             ReplyCase { "DONE 99999999999", 1 },
                                             ReplyCase { "working\nDONE 0", 0 },
                                             ReplyCase { "working\nDONE 3", 1 }));

//==============================================================================
struct LauncherCase
{
    int launcherExitCode;
    int expected;
};

void PrintTo (const LauncherCase& c, std::ostream* os)
{
    *os << "launcher exit " << c.launcherExitCode << " gives " << c.expected;
}

class ElevatedSessionLauncherTest : public ElevatedSessionTest,
                                    public ::testing::WithParamInterface<LauncherCase>
{
};

TEST_P (ElevatedSessionLauncherTest, LauncherThatEndsBeforeTheGreetingGivesItsAnswer)
{
    ElevatedSession session (std::make_unique<AnsweringLauncher> (GetParam().launcherExitCode), thisExecutable());

    EXPECT_EQ (run (session, "exit 0"), GetParam().expected);
    // AnsweringLauncher starts a new process on every launch, so a matching second result means
    // the answer is not cached.
    EXPECT_EQ (run (session, "exit 0"), GetParam().expected); // asked again, not remembered
}

// A refusal behind the prompt gives 1, whatever code the launcher ends with.
TEST_P (ElevatedSessionLauncherTest, FileCopyModeGivesOneForAnyFailure)
{
    // The mode reads its script from standard input: a pipe holding one line takes its place.
    int ends[2];
    // The seven bytes are exactly "exit 0\n". Closing the write end means the mode reads
    // end-of-file right after that line.
    ASSERT_EQ (::pipe (ends), 0);
    ASSERT_EQ (::write (ends[1], "exit 0\n", 7), 7);
    ::close (ends[1]);
    // Keeps the real standard input so it can be put back after runElevatedFileCopy returns.
    const auto savedInput = ::dup (STDIN_FILENO);
    ::dup2 (ends[0], STDIN_FILENO);
    ::close (ends[0]);

    AnsweringLauncher launcher (GetParam().launcherExitCode);
    const char* const argv[] = { "halvane", "--elevatedfilecopy", "-" };
    const auto code = runElevatedFileCopy (3, argv, launcher);

    ::dup2 (savedInput, STDIN_FILENO);
    ::close (savedInput);

    // This mode gives 0 only when the launcher ends with 0; every other code, including a launch
    // that could not start, gives 1.
    EXPECT_EQ (code, GetParam().launcherExitCode == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P (Answers,
                          ElevatedSessionLauncherTest,
                          ::testing::Values (LauncherCase { 126, 2 }, // declined
                                             LauncherCase { 127, 3 }, // could not elevate
                                             LauncherCase { -1, 3 },  // nothing started
                                             LauncherCase { 0, 1 },   // ended without greeting
                                             LauncherCase { 1, 1 }));

//==============================================================================
// Who may connect: only the process the session started, run by our user or by root. The
// rejected helpers here keep the right to pass the private folder's permissions, so it is the
// session's own check that turns them away, not the folder.
struct PeerCase
{
    const char* name;
    std::vector<std::string> wrapper;
    int expected;
};

void PrintTo (const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ElevatedSessionPeerTest : public ElevatedSessionTest,
                                public ::testing::WithParamInterface<PeerCase>
{
};

TEST_P (ElevatedSessionPeerTest, OnlyOurOwnChildOfOurUserIsAccepted)
{
    // Only the setpriv wrappers need root; the shell wrapper runs in any case.
    const auto needsRoot = GetParam().wrapper.size() > 0 && GetParam().wrapper[0] == "/usr/bin/setpriv";

    if (needsRoot && ! Sorvan::platform::isRunningAsRoot())
        GTEST_SKIP() << "changing to another user needs root";

    const ScopedHelperMode fake ("reply:DONE 0");
    const auto marker = folder.getChildFile ("connected");
    ::setenv (helperMarkerVariable, marker.getFullPathName().toRawUTF8(), 1);

    ElevatedSession session (std::make_unique<RecordingLauncher> ([] (std::vector<std::string> command)
                                                                  {
                                                                      // The case's wrapper becomes the start of the
                                                                      // command and the helper's own command follows it.
                                                                      // In the sh wrapper, "sh" fills $0 and "$@" runs the
                                                                      // helper in the background of that shell.
                                                                      auto wrapped = GetParam().wrapper;
                                                                      wrapped.insert (wrapped.end(), command.begin(), command.end());
                                                                      return wrapped; }),
                             thisExecutable());

    EXPECT_EQ (run (session, "exit 0"), GetParam().expected);
    EXPECT_TRUE (marker.exists()) << "the helper never reached the socket, so the case proves nothing";
}

INSTANTIATE_TEST_SUITE_P (Peers,
                          ElevatedSessionPeerTest,
                          ::testing::Values (PeerCase { "OurUser",
                                                        { "/usr/bin/setpriv", "--inh-caps=+dac_override", "--ambient-caps=+dac_override" },
                                                        0 },
                                             PeerCase { "AnotherUser",
                                                        { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_override", "--ambient-caps=+dac_override" },
                                                        1 },
                                             PeerCase { "NotOurChild", { "/bin/sh", "-c", "\"$@\" & wait", "sh" }, 1 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
// The helper's side: it greets only the process that started it.
TEST_F (ElevatedSessionTest, HelperGreetsOnlyItsOwnParent)
{
    const auto socketPath = folder.getChildFile ("socket").getFullPathName().toStdString();
    const auto acceptAny = [] (const Sorvan::platform::PeerCredentials&)
    { return true; };

    for (const bool direct : { true, false })
    {
        auto listener = Sorvan::platform::LineSocketListener::create (socketPath);
        ASSERT_NE (listener, nullptr);

        // The token is the plain word "token", so a direct child must greet with exactly "HELLO
        // token".
        std::vector<std::string> command { thisExecutable().getFullPathName().toStdString(), "--elevatedsession", socketPath, "token" };

        if (! direct)
            command.insert (command.begin(), { "/bin/sh", "-c", "\"$@\" & wait", "sh" });

        const auto pid = Sorvan::platform::spawnProcess (command, -1, false);
        ASSERT_GT (pid, 0);

        // acceptAny passes every peer, so whether a greeting arrives depends only on the helper's
        // own parent check.
        auto connection = listener->accept (30000, acceptAny);
        ASSERT_NE (connection, nullptr);

        const auto greeting = connection->readLine (30000, 512);

        if (direct)
            EXPECT_EQ (greeting.value_or ("<none>"), "HELLO token");
        else
            EXPECT_FALSE (greeting.has_value()) << *greeting;

        connection->writeLine ("EXIT", 1000);
        // Resetting the connection closes it. In the indirect case, pid is the shell, which ends
        // once its wait returns.
        connection.reset();
        EXPECT_EQ (Sorvan::platform::waitForChildExit (pid, 30000), 0);
    }
}

//==============================================================================
TEST_F (ElevatedSessionTest, FileCopyModeRunsTheScriptFromStandardInput)
{
    const auto marker = folder.getChildFile ("copied");

    const auto runFileCopy = [] (const std::string& argument, const std::string& script)
    {
        Sorvan::platform::PlainLauncher launcher;
        int ends[2];
        ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        const auto pid = launcher.launch ({ thisExecutable().getFullPathName().toStdString(), "--elevatedfilecopy", argument }, false, ends[1], false);
        ::close (ends[1]);
        ::send (ends[0], script.data(), script.size(), MSG_NOSIGNAL);
        ::close (ends[0]);
        return Sorvan::platform::waitForChildExit (pid, 60000);
    };

    const auto script = "echo copied > '" + marker.getFullPathName().toStdString() + "'\nexit 4";

    // The script's own exit code, 4, comes back unchanged through the launcher's process.
    EXPECT_EQ (runFileCopy ("-", script), 4);
    EXPECT_TRUE (marker.existsAsFile());

    // A file named on the command line is never read or run.
    marker.deleteFile();
    const auto file = folder.getChildFile ("script.sh");
    file.replaceWithText (script);
    EXPECT_EQ (runFileCopy (file.getFullPathName().toStdString(), ""), 0);
    EXPECT_FALSE (marker.exists());
}

//==============================================================================
// A prompt may keep the helper from greeting for longer than the usual wait; the wait goes on
// while the launcher still runs. The helper here greets after 32 seconds.
struct PromptCase
{
    bool prompting;
    int expected;
};

void PrintTo (const PromptCase& c, std::ostream* os)
{
    *os << (c.prompting ? "prompting" : "not prompting");
}

class ElevatedSessionSlow : public ElevatedSessionTest,
                            public ::testing::WithParamInterface<PromptCase>
{
};

TEST_P (ElevatedSessionSlow, GreetingWaitOutlastsAPromptOnly)
{
    auto launcher = std::make_unique<RecordingLauncher> ([] (std::vector<std::string> command)
                                                         {
                                                             // The shell waits 32 seconds and then replaces
                                                             // itself with the helper, so the launched process
                                                             // stays alive for the whole delay.
                                                             command.insert (command.begin(), { "/bin/sh", "-c", "sleep 32; exec \"$@\"", "sh" });
                                                             return command; });
    launcher->prompting = GetParam().prompting;
    ElevatedSession session (std::move (launcher), thisExecutable());

    // Only the prompting launcher stretches the wait far enough: not prompting gives 1 because the
    // greeting arrives too late.
    EXPECT_EQ (run (session, "exit 0"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Prompt,
                          ElevatedSessionSlow,
                          ::testing::Values (PromptCase { true, 0 }, PromptCase { false, 1 }));
