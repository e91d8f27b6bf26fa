#include "GlobalNotifications.h"
#include "platform/NamedEvent.h"

#include "MessagePump.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

/*  Signals between processes: the test listens here and runs a sender in a second process, this
    same binary started again with a filter that selects GlobalNotificationsChild.Sends. That
    test exists only when the script variable is set, so ordinary runs neither list nor skip it.
    A script is one step a line: "<ms after start>\t<signal name>\t<expected result: 1, 0 or ->",
    or "<ms after start>\t!kill" to end the sender by SIGKILL.
*/
namespace
{
using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

constexpr const char* scriptVariable = "HALVANE_SIGNALS_SCRIPT";
constexpr const char* runtimeVariable = "HALVANE_SIGNALS_RUNTIME";

//==============================================================================
// The sending side, in the child process.

void runSenderScript (const juce::String& script)
{
    // Both processes must compute the same signal folder.
    halvane::test::ScopedEnvironment environment;
    environment.set ("XDG_RUNTIME_DIR", juce::String::fromUTF8 (std::getenv (runtimeVariable)));

    Sorvan::GlobalNotifications notifications;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (auto& line : juce::StringArray::fromLines (script))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");

        if (fields.size() < 2)
            continue;

        const auto wait = start + fields[0].getIntValue() - juce::Time::getMillisecondCounterHiRes();

        if (wait > 0)
            juce::Thread::sleep ((int) wait);

        if (fields[1] == "!kill")
            ::kill (::getpid(), SIGKILL);

        const bool started = notifications.sendNotification (fields[1]);

        if (fields.size() > 2 && fields[2] != "-")
        {
            EXPECT_EQ (started, fields[2] == "1") << "step: " << line;
        }
    }
}

const bool senderRegistered = []
{
    const char* script = std::getenv (scriptVariable);

    if (script == nullptr || std::getenv (runtimeVariable) == nullptr)
        return false;

    struct SenderTest : public ::testing::Test
    {
        void TestBody() override { runSenderScript (juce::String::fromUTF8 (std::getenv (scriptVariable))); }
    };

    ::testing::RegisterTest ("GlobalNotificationsChild", "Sends", nullptr, nullptr, __FILE__, __LINE__, []() -> ::testing::Test*
                             { return std::make_unique<SenderTest>().release(); });
    return true;
}();

//==============================================================================
// The listening side.

/** The sender process: started with its output in a file, waited for while this thread pumps
    messages (so callbacks arrive meanwhile). */
class SenderProcess
{
public:
    explicit SenderProcess (const juce::String& script)
    {
        const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const std::string filter = "--gtest_filter=GlobalNotificationsChild.Sends";
        outputFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sender", ".log");
        const auto outputPath = outputFile.getFullPathName().toStdString();

        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        std::vector<std::string> variables { std::string (scriptVariable) + "=" + script.toStdString(),
                                             std::string (runtimeVariable) + "=" + (runtime != nullptr ? runtime : "") };

        for (auto** entry = environ; *entry != nullptr; ++entry)
            variables.emplace_back (*entry);

        std::vector<char*> environment;

        for (auto& variable : variables)
            environment.push_back (variable.data());

        environment.push_back (nullptr);

        std::vector<char*> arguments { const_cast<char*> (binary.c_str()), const_cast<char*> (filter.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        if (::posix_spawn (&pid, binary.c_str(), &actions, nullptr, arguments.data(), environment.data()) != 0)
            pid = 0;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~SenderProcess()
    {
        if (pid > 0 && ! finished)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }

    bool wasStarted() const { return pid > 0; }

    /** Pumps messages until the process has ended; false when it outlived the limit. */
    bool waitWhilePumping (int limitMs = 30000)
    {
        pumpMessagesUntil ([this]
                           {
                               if (! finished && pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
                                   finished = true;

                               return finished;
                           },
                           limitMs);
        return finished;
    }

    bool passed() const
    {
        return finished && WIFEXITED (status) && WEXITSTATUS (status) == 0
               && getOutput().contains ("[  PASSED  ] 1 test");
    }

    bool wasKilled() const { return finished && WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL; }

    juce::String getOutput() const { return outputFile.loadFileAsString(); }

private:
    pid_t pid = 0;
    int status = 0;
    bool finished = false;
    juce::File outputFile;

    JUCE_DECLARE_NON_COPYABLE (SenderProcess)
};

juce::String step (int atMs, const juce::String& name, const char* expected)
{
    return juce::String (atMs) + "\t" + name + "\t" + expected + "\n";
}

/** Counts the callbacks of one listener and checks where they ran. */
struct Counter
{
    std::function<void()> callback()
    {
        return [state = state]
        {
            state->count++;

            if (! juce::MessageManager::existsAndIsCurrentThread())
                state->offMessageThread++;
        };
    }

    int count() const { return state->count; }
    int offMessageThread() const { return state->offMessageThread; }

    struct State
    {
        std::atomic<int> count { 0 }, offMessageThread { 0 };
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

// Long enough for a wrongly repeated callback (one hold-off after the first) to show.
constexpr int settleMs = 1500;

TEST (GlobalNotifications, SecondSendDuringAPulseIsRefusedAndAnotherProcessHearsOnePulse)
{
    // Names carry family names from the server: one that tries to climb out of the folder.
    const juce::String name = "../escape.new_content";
    Sorvan::GlobalNotifications listener;
    Counter heard;
    listener.addListener (name, heard.callback());

    SenderProcess sender (step (0, name, "1") + step (100, name, "0"));
    ASSERT_TRUE (sender.wasStarted());
    ASSERT_TRUE (sender.waitWhilePumping());
    EXPECT_TRUE (sender.passed()) << sender.getOutput();

    pumpMessagesUntil ([&] { return heard.count() > 0; }, settleMs);
    pumpMessagesFor (settleMs);
    EXPECT_EQ (heard.count(), 1);
    EXPECT_EQ (heard.offMessageThread(), 0);

    EXPECT_EQ (Sorvan::platform::NamedEvent (name).getFile().getParentDirectory(), Sorvan::platform::getSignalFolder());
}

TEST (GlobalNotifications, PulsesCloserThanTheHoldOffGiveOneCallback)
{
    struct Case
    {
        int gapMs;
        int callbacks;
    };

    // Pulses last 500 ms and the listener holds off 1100 ms after the first: the second pulse
    // has ended by then at a gap of 550 ms, and is still on at 700 ms.
    const Case cases[] = { { 550, 1 }, { 700, 2 } };

    for (auto& c : cases)
    {
        juce::StringArray attempts;

        // A scheduler stall of 50-100 ms on a loaded machine moves the edges; the behaviour
        // must show in one of three attempts, and a wrong hold-off or pulse shows in all.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto name = "com.sorvan.gap" + juce::String (c.gapMs) + "." + juce::String (attempt);
            Sorvan::GlobalNotifications listener;
            Counter heard;
            listener.addListener (name, heard.callback());

            SenderProcess sender (step (0, name, "1") + step (c.gapMs, name, "1"));
            ASSERT_TRUE (sender.wasStarted());
            ASSERT_TRUE (sender.waitWhilePumping());
            pumpMessagesFor (settleMs);

            if (sender.passed() && heard.count() == c.callbacks)
                break;

            attempts.add ("sender passed " + juce::String (sender.passed() ? "yes" : "no") + ", callbacks "
                          + juce::String (heard.count()) + "\n" + sender.getOutput());
        }

        EXPECT_LT (attempts.size(), 3) << "gap " << c.gapMs << " ms, expected " << c.callbacks
                                       << " callbacks:\n"
                                       << attempts.joinIntoString ("\n");
    }
}

TEST (GlobalNotifications, RemovedListenerHearsNothing)
{
    Sorvan::GlobalNotifications listener;
    Counter removed, kept;
    listener.addListener ("com.sorvan.removed", removed.callback());
    listener.addListener ("com.sorvan.kept", kept.callback());
    listener.removeListener ("com.sorvan.removed");
    listener.removeListener ("com.sorvan.never-added");

    SenderProcess sender (step (0, "com.sorvan.removed", "1") + step (0, "com.sorvan.kept", "1"));
    ASSERT_TRUE (sender.wasStarted());
    ASSERT_TRUE (sender.waitWhilePumping());
    EXPECT_TRUE (sender.passed()) << sender.getOutput();

    // The kept listener shows that the pulses did arrive.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return kept.count() > 0; }, settleMs));
    pumpMessagesFor (300);
    EXPECT_EQ (removed.count(), 0);
    EXPECT_EQ (kept.count(), 1);
}

TEST (GlobalNotifications, PulseOfAKilledSenderIsNotHeardAgain)
{
    const juce::String name = "com.sorvan.killed";
    Sorvan::GlobalNotifications listener;
    Counter heard;
    listener.addListener (name, heard.callback());

    // Killed in mid-pulse, the sender leaves its pulse behind.
    SenderProcess sender (step (0, name, "1") + "150\t!kill\n");
    ASSERT_TRUE (sender.wasStarted());
    ASSERT_TRUE (sender.waitWhilePumping());
    ASSERT_TRUE (sender.wasKilled()) << sender.getOutput();

    // Past two hold-offs: a left-over pulse taken for live would have been heard again.
    pumpMessagesFor (2 * Sorvan::GlobalNotifications::holdOffMs + 300);
    EXPECT_EQ (heard.count(), 1);
    EXPECT_TRUE (Sorvan::platform::NamedEvent (name).getFile().existsAsFile());

    // A fresh pulse replaces it and is heard.
    Sorvan::GlobalNotifications sender2;
    EXPECT_TRUE (sender2.sendNotification (name));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return heard.count() == 2; }, settleMs));
}

//==============================================================================
// Within one process (the signal folder is the same mechanism).

TEST (GlobalNotifications, SecondListenerOfANameReplacesTheFirst)
{
    Sorvan::GlobalNotifications listener, sender;
    Counter first, second;
    listener.addListener ("com.sorvan.twice", first.callback());
    listener.addListener ("com.sorvan.twice", second.callback());

    EXPECT_TRUE (sender.sendNotification ("com.sorvan.twice"));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return second.count() > 0; }, settleMs));
    pumpMessagesFor (300);
    EXPECT_EQ (first.count(), 0);
    EXPECT_EQ (second.count(), 1);
}

TEST (GlobalNotifications, DestroyingTheSenderInMidPulseWaitsForThePulseOnly)
{
    const juce::String name = "com.sorvan.destroyed";
    Sorvan::GlobalNotifications listener;
    Counter heard;
    listener.addListener (name, heard.callback());

    auto sender = std::make_unique<Sorvan::GlobalNotifications>();
    ASSERT_TRUE (sender->sendNotification (name));

    // Timed from the pulse's start, which a busy machine may let come late after the send.
    const Sorvan::platform::NamedEvent event (name);
    ASSERT_TRUE (event.isValid());

    for (const auto end = juce::Time::getMillisecondCounter() + 10000u; ! event.isSet() && juce::Time::getMillisecondCounter() < end;)
        juce::Thread::sleep (1);

    const auto pulseStarted = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (event.isSet());
    juce::Thread::sleep (100);
    sender.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - pulseStarted;

    // The pulse is 500 ms; a wait for anything more (the 1100 ms hold-off of a listener, another
    // pulse) ends later than this, however late the machine wakes the sender.
    EXPECT_LT (elapsed, 1000.0);
    EXPECT_FALSE (Sorvan::platform::NamedEvent (name).isSet()) << "the pulse ended, not left set";
    EXPECT_TRUE (pumpMessagesUntil ([&] { return heard.count() == 1; }, settleMs));
}

TEST (GlobalNotifications, ListenerStopsAtOnceDuringItsHoldOff)
{
    const juce::String name = "com.sorvan.holdoff";
    Sorvan::GlobalNotifications listener, sender;
    Counter heard;
    listener.addListener (name, heard.callback());
    ASSERT_TRUE (sender.sendNotification (name));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return heard.count() == 1; }, settleMs));

    // The receiver now sits in its 1100 ms hold-off; it must be woken, not waited out.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    listener.removeListener (name);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);
}

TEST (GlobalNotifications, NameThatCannotBeEncodedSendsNothingAndHearsNothing)
{
    const auto folder = Sorvan::platform::getSignalFolder();
    const auto filesBefore = folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    Sorvan::GlobalNotifications notifications;
    Counter heard;
    const auto tooLong = juce::String::repeatedString ("/", Sorvan::platform::NamedEvent::maxEncodedNameLength);

    notifications.addListener ("", heard.callback());
    notifications.addListener (tooLong, heard.callback());
    EXPECT_TRUE (notifications.sendNotification (""));
    EXPECT_TRUE (notifications.sendNotification (tooLong));
    pumpMessagesFor (300);
    EXPECT_EQ (heard.count(), 0);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), filesBefore);
}
} // namespace
