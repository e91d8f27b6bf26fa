/*
 * Exercises the Linux desktop-notification path against a private D-Bus session bus. A dbus-daemon
 * child prints its address on a pipe, python-dbusmock's notification template is started on that
 * bus, and the test's own GDBus connection reads the mock's call log and makes it emit
 * NotificationClosed. The code under test finds the bus only through DBUS_SESSION_BUS_ADDRESS, so
 * each test sets that variable before the first show or initialise. One fixture drives the
 * process-wide show, clear and shutdown functions and ends the engine in TearDown; the other
 * drives a WinToast object directly and waits on a RecordingHandler with pumpMessagesUntil. The
 * last tests check app ids and the desktop entry file written under a private home, read back with
 * GLib's parsers.
 */
#include "DesktopNotifications.h"
#include "WinToast.h"
#include "platform/DesktopNotifier.h"

#include "MessagePump.h"
#include "PrivateHome.h"
#include "ScopedEnvironment.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, copied entry by entry into each spawned child so that only the session
// bus address can differ.
extern char** environ;

namespace
{
using halvane::test::pumpMessagesUntil;
using halvane::test::ScopedEnvironment;

// Sent as the application name of each Notify call, expected back as its desktop-entry hint, and
// used as the desktop entry's file name.
const juce::String appName ("Sorvan Halvane");

//==============================================================================
/** A child process started from an argument vector and stopped by its id. */
class ChildProcess
{
public:
    /** Starts the program with this process's environment and the given session bus address
        (when not empty); with a pipe for its standard output when readOutput is set, else with
        standard output going nowhere. */
    ChildProcess (const std::vector<std::string>& arguments, bool readOutput, const juce::String& busAddress = {})
    {
        // Both ends stay -1 without readOutput. If pipe() fails, the constructor returns with pid
        // still -1, so isStarted() is false and readLine() returns an empty string at once.
        int pipeFds[2] = { -1, -1 };

        if (readOutput && ::pipe (pipeFds) != 0)
            return;

        // These actions run in the child between fork and exec, so the parent's own descriptors
        // are untouched.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);

        if (readOutput)
        {
            // The child's standard output becomes the pipe's write end, and both original ends are
            // then closed in the child, so the read end does not leak into it.
            posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose (&actions, pipeFds[0]);
            posix_spawn_file_actions_addclose (&actions, pipeFds[1]);
        }
        else
        {
            // Without a pipe, the output is discarded rather than mixed into the test's own
            // standard output.
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }

        // The pointers borrow from the caller's strings, which outlive the spawn call; the
        // const_cast only satisfies posix_spawn's signature.
        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);

        // Kept in a named string because the environment vector below points into it until
        // posix_spawn returns.
        const std::string busVariable = "DBUS_SESSION_BUS_ADDRESS=" + busAddress.toStdString();
        std::vector<char*> environment;

        // 25 is the length of the prefix "DBUS_SESSION_BUS_ADDRESS=", so an inherited address is
        // dropped only when an override follows. With an empty busAddress, the environment passes
        // through unchanged.
        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (busAddress.isEmpty() || std::strncmp (*variable, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
                environment.push_back (*variable);

        if (busAddress.isNotEmpty())
            environment.push_back (const_cast<char*> (busVariable.c_str()));

        environment.push_back (nullptr);

        // posix_spawn does not search PATH, so argv[0] must be a full path such as
        // /usr/bin/dbus-daemon. pid is reset on failure so that isStarted() reports it.
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);

        // The parent drops its copy of the write end; otherwise read() would never see end-of-file
        // after the child exits.
        if (readOutput)
        {
            ::close (pipeFds[1]);
            outputFd = pipeFds[0];
        }
    }

    // Closes the read end, then stops the child with SIGTERM and waits for it, so no daemon or
    // mock outlives its owner and no zombie is left.
    ~ChildProcess()
    {
        if (outputFd >= 0)
            ::close (outputFd);

        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool isStarted() const { return pid > 0; }

    /** The first line of its output, waiting up to the time limit; "" when none came. */
    juce::String readLine (int timeLimitMs)
    {
        std::string line;
        // Deadline on the millisecond counter. A line that is still incomplete when the deadline
        // passes, or when the child closes its output, is discarded and the result is empty.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs;

        while (outputFd >= 0 && juce::Time::getMillisecondCounter() < end)
        {
            pollfd entry { outputFd, POLLIN, 0 };

            // The 100 ms poll keeps the deadline checked often; a timeout or poll error just loops
            // again.
            if (::poll (&entry, 1, 100) <= 0)
                continue;

            char c = 0;

            // Reads one byte at a time, so nothing beyond the newline is consumed and a later call
            // starts at the next line.
            if (::read (outputFd, &c, 1) != 1)
                break;

            if (c == '\n')
                return juce::String::fromUTF8 (line.c_str());

            line += c;
        }

        return {};
    }

private:
    pid_t pid = -1;
    int outputFd = -1;

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};

/** One method call that the mock notification service logged. */
struct MockCall
{
    juce::String method;
    // Each argument is unboxed from the mock's variant array; the shared_ptr holds one reference
    // and releases it with g_variant_unref.
    std::vector<std::shared_ptr<GVariant>> arguments;

    // Expects a string-typed argument; at() throws for an index past the logged arguments.
    juce::String text (size_t index) const { return juce::String::fromUTF8 (g_variant_get_string (arguments.at (index).get(), nullptr)); }
    // The mock declares some unsigned arguments as signed.
    juce::int64 number (size_t index) const
    {
        // Any other type is read as uint32, so the argument must be one of the two; the widened
        // result compares with plain integers.
        auto* value = arguments.at (index).get();
        return g_variant_is_of_type (value, G_VARIANT_TYPE_INT32) ? (juce::int64) g_variant_get_int32 (value)
                                                                  : (juce::int64) g_variant_get_uint32 (value);
    }

    // Argument 6 of a Notify call is the hints dictionary in the freedesktop notification spec.
    // "&s" borrows the string without copying it, and a missing or non-string hint gives an empty
    // string.
    juce::String hint (const char* name) const
    {
        const char* value = nullptr;
        return g_variant_lookup (arguments.at (6).get(), name, "&s", &value) ? juce::String::fromUTF8 (value) : juce::String();
    }
};

/** A session bus of our own (dbus-daemon) with python-dbusmock's notification daemon on it,
    and a connection of the test's own to read the mock's call log and make it send signals. */
class NotificationBus
{
public:
    // --nofork keeps dbus-daemon as the direct child that ChildProcess stops, and
    // --print-address=1 writes the address to the pipe. readLine waits up to 10 s for it, and an
    // empty address leaves connection null so that later queries return nothing.
    NotificationBus()
        : daemon ({ "/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1" }, true)
    {
        address = daemon.readLine (10000);

        if (address.isEmpty())
            return;

        GError* error = nullptr;
        // A private connection rather than the shared session one; MESSAGE_BUS_CONNECTION makes it
        // register with the bus so it can call the bus driver and the mock.
        connection = g_dbus_connection_new_for_address_sync (address.toRawUTF8(),
                                                             (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                     | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                             nullptr,
                                                             nullptr,
                                                             &error);
        // A failed connect only leaves connection null, which every query checks.
        g_clear_error (&error);
    }

    // The mock is stopped while its bus still runs; daemon, declared first, is destroyed after
    // this body and so goes down last.
    ~NotificationBus()
    {
        mock.reset();

        if (connection != nullptr)
        {
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }
    }

    const juce::String& getAddress() const { return address; }

    /** Starts the mock service on this bus and waits until it owns its name. */
    bool startService()
    {
        // Started with this bus's address and its output discarded. The mock's module startup
        // takes time, so the owner check below waits up to 15 s.
        mock = std::make_unique<ChildProcess> (std::vector<std::string> { "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon" }, false, address);

        return mock->isStarted() && pumpMessagesUntil ([this]
                                                       { return serviceHasOwner(); },
                                                       15000);
    }

    // With an empty method, every logged call is returned; a failed GetCalls (no connection, no
    // service) gives an empty vector.
    std::vector<MockCall> getCalls (const juce::String& method = {}) const
    {
        std::vector<MockCall> calls;
        auto* reply = callMock ("GetCalls", nullptr);

        if (reply == nullptr)
            return calls;

        // The reply's only child is the call list, each entry a tuple of timestamp, method name
        // and variant array.
        GVariant* list = g_variant_get_child_value (reply, 0);

        for (gsize i = 0; i < g_variant_n_children (list); ++i)
        {
            GVariant* call = g_variant_get_child_value (list, i);
            const char* name = nullptr;
            GVariant* arguments = nullptr;
            // The timestamp is skipped, the name is borrowed from call, and the arguments are a
            // new reference released below.
            g_variant_get (call, "(t&s@av)", nullptr, &name, &arguments);

            if (method.isEmpty() || method == name)
            {
                MockCall entry;
                entry.method = juce::String::fromUTF8 (name);

                for (gsize a = 0; a < g_variant_n_children (arguments); ++a)
                {
                    GVariant* boxed = g_variant_get_child_value (arguments, a);
                    // Each array element is a boxed variant: the inner value goes into the
                    // shared_ptr and the box is released at once.
                    entry.arguments.emplace_back (g_variant_get_variant (boxed), g_variant_unref);
                    g_variant_unref (boxed);
                }

                calls.push_back (std::move (entry));
            }

            // Released for every call, matched or not, so nothing leaks across the loop.
            g_variant_unref (arguments);
            g_variant_unref (call);
        }

        g_variant_unref (list);
        g_variant_unref (reply);
        return calls;
    }

    /** The service reports the notification closed, as when the user dismisses it. */
    bool emitClosed (juce::uint32 id, juce::uint32 reason)
    {
        // NotificationClosed carries (id, reason), both uint32, passed to the mock as a variant
        // array.
        GVariantBuilder values;
        g_variant_builder_init (&values, G_VARIANT_TYPE ("av"));
        g_variant_builder_add (&values, "v", g_variant_new_uint32 (id));
        g_variant_builder_add (&values, "v", g_variant_new_uint32 (reason));

        // EmitSignal takes interface, signal name, signature and arguments, and the floating
        // variant is consumed by the call. false means there is no connection or no reply came
        // within 5 s.
        auto* reply = callMock ("EmitSignal", g_variant_new ("(sssav)", "org.freedesktop.Notifications", "NotificationClosed", "uu", &values));

        if (reply == nullptr)
            return false;

        g_variant_unref (reply);
        return true;
    }

private:
    // Asks the bus driver whether any client owns org.freedesktop.Notifications; a failed call or
    // a missing connection counts as unowned.
    bool serviceHasOwner() const
    {
        if (connection == nullptr)
            return false;

        auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new ("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;

        if (reply != nullptr)
        {
            g_variant_get (reply, "(b)", &owned);
            g_variant_unref (reply);
        }

        return owned;
    }

    // Calls the mock's control interface on the notification service's object path. Errors are
    // dropped, so a null reply is the only sign of failure, and no reply type is enforced.
    GVariant* callMock (const char* method, GVariant* parameters) const
    {
        if (connection == nullptr)
            return nullptr;

        return g_dbus_connection_call_sync (connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    // Declared first so the bus exists before address is read and stops after the mock and the
    // connection are gone.
    ChildProcess daemon;
    juce::String address;
    // Null until startService; reset before the connection closes.
    std::unique_ptr<ChildProcess> mock;
    // Null when no address came or the connect failed.
    GDBusConnection* connection = nullptr;

    JUCE_DECLARE_NON_COPYABLE (NotificationBus)
};
// CloseNotification's single argument is the id, so this lists the ids the code under test closed,
// in the order the mock logged them.
std::vector<juce::int64> closedIds (const NotificationBus& bus)
{
    std::vector<juce::int64> ids;

    for (auto& call : bus.getCalls ("CloseNotification"))
        ids.push_back (call.number (0));

    return ids;
}

/** Counts what the engine reports about one notification. */
struct RecordingHandler final : public WinToastLib::IWinToastHandler
{
    // Keeps only the latest reason; a fresh handler per case lets dismissals == 1 mark this
    // notification's own close.
    void onDismissed (WinToastDismissalReason reason) override
    {
        lastReason = reason;
        ++dismissals;
    }

    void onFailed() override { ++failures; }

    // Atomics so the test's polling predicates can read what the engine's callbacks write.
    std::atomic<int> dismissals { 0 }, failures { 0 };
    // Stays -1 until a dismissal arrives.
    std::atomic<int> lastReason { -1 };
};

// Text02 has two fields; the tests find the first as the Notify summary (argument 3) and the
// second as the body (argument 4).
WinToastLib::ToastContent makeContent (const juce::String& title, const juce::String& text)
{
    WinToastLib::ToastContent content (WinToastLib::ToastContent::Text02);
    content.textFields[0] = title;
    content.textFields[1] = text;
    return content;
}

//==============================================================================
/** The process-wide notifications against a bus and service of the test's own. Each test ends
    the engine, so the next one connects afresh. */
class DesktopNotifications : public ::testing::Test
{
protected:
    // Clears first so hiding is handed over, then shuts down so the next test finds an
    // uninitialised engine. This runs before the members below are destroyed, so the bus outlives
    // the engine.
    void TearDown() override
    {
        Sorvan::clearDesktopNotifications();
        Sorvan::shutdownDesktopNotifications();
    }

    // Call before the first show: the address is read on the notifier's thread.
    void startBus (bool withService)
    {
        // ASSERT_TRUE here only returns from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to end the test.
        bus = std::make_unique<NotificationBus>();
        ASSERT_TRUE (bus->getAddress().isNotEmpty());
        environment.set ("DBUS_SESSION_BUS_ADDRESS", bus->getAddress());

        if (withService)
        {
            ASSERT_TRUE (bus->startService());
        }
    }

    // Destroyed in reverse order: the bus goes first, then the environment, then the private home.
    halvane::test::PrivateHome home;
    ScopedEnvironment environment;
    std::unique_ptr<NotificationBus> bus;
};

TEST_F (DesktopNotifications, OneShowSendsOneNotifyWithTheBodyEscaped)
{
    ASSERT_NO_FATAL_FAILURE (startBus (true));

    // The body holds &, <, > and a double quote, which the Notify body must carry as markup
    // entities.
    Sorvan::showDesktopNotification (appName, "Download Complete", "Bass & <Keys> \"Live\" has completed downloading.");
    // The id is recorded when show returns, before anything reaches the bus.
    EXPECT_EQ (Sorvan::getShownDesktopNotificationIds().size(), 1u);

    // Hiding is handed over after showing, so once the close arrives the show is complete.
    Sorvan::clearDesktopNotifications();
    // Pumps messages for up to 10 s until the mock logs the close.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return ! bus->getCalls ("CloseNotification").empty(); },
                                    10000));

    const auto notifies = bus->getCalls ("Notify");
    ASSERT_EQ (notifies.size(), 1u);
    const auto& notify = notifies.front();
    EXPECT_EQ (notify.text (0), appName);
    EXPECT_EQ (notify.number (1), 0) << "a new notification replaces none";
    EXPECT_EQ (notify.text (3), "Download Complete");
    EXPECT_EQ (notify.text (4), "Bass &amp; &lt;Keys&gt; &quot;Live&quot; has completed downloading.");
    EXPECT_EQ (notify.hint ("desktop-entry"), appName);

    EXPECT_EQ (closedIds (*bus), std::vector<juce::int64> { 1 }) << "the mock's first id";
    // Clearing also empties the list of shown ids.
    EXPECT_TRUE (Sorvan::getShownDesktopNotificationIds().empty());
}

TEST_F (DesktopNotifications, AClosedNotificationLeavesTheListAndClearHidesTheRest)
{
    ASSERT_NO_FATAL_FAILURE (startBus (true));

    // Three shows in order, each recorded at once.
    for (auto* name : { "One", "Two", "Three" })
        Sorvan::showDesktopNotification (appName, "Download Complete", juce::String (name) + " has completed downloading.");

    const auto ids = Sorvan::getShownDesktopNotificationIds();
    ASSERT_EQ (ids.size(), 3u);
    // All three must reach the mock before the shown ids can be matched to mock ids 1 to 3.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return bus->getCalls ("Notify").size() == 3; },
                                    10000));

    // The mock numbers notifications from 1 in the order they arrive.
    ASSERT_EQ (bus->getCalls ("Notify")[1].text (4), "Two has completed downloading.");
    // Mock id 2 is "Two"; reason 2 is the spec's dismissed-by-user.
    ASSERT_TRUE (bus->emitClosed (2, 2));

    // The shown list keeps show order, so dropping the middle one leaves the first and third.
    const std::vector<juce::int64> remaining { ids[0], ids[2] };
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return Sorvan::getShownDesktopNotificationIds() == remaining; },
                                    10000));

    // A signal for a notification that is not ours changes nothing.
    ASSERT_TRUE (bus->emitClosed (77, 2));

    Sorvan::clearDesktopNotifications();
    Sorvan::shutdownDesktopNotifications(); // returns once everything handed over is done

    EXPECT_EQ (closedIds (*bus), (std::vector<juce::int64> { 1, 3 })) << "the dismissed one is not closed again";
    EXPECT_EQ (bus->getCalls ("Notify").size(), 3u);
    EXPECT_TRUE (Sorvan::getShownDesktopNotificationIds().empty());
}

TEST_F (DesktopNotifications, ClearBeforeAnyShowDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE (startBus (true));

    Sorvan::clearDesktopNotifications();
    Sorvan::shutdownDesktopNotifications();

    // No method call at all reached the mock.
    EXPECT_TRUE (bus->getCalls().empty());
    EXPECT_FALSE (Sorvan::platform::getDesktopEntryFile (appName).exists()) << "the engine stays uninitialised";
}

TEST_F (DesktopNotifications, WithoutABusNothingIsShownAndNothingBreaks)
{
    // Unset, the address must not make GLib launch a bus of its own (it would through X11).
    for (const bool addressSet : { false, true })
    {
        SCOPED_TRACE (addressSet ? "address of nothing" : "no address");

        // The second case names a socket under the private home that nothing listens on.
        if (addressSet)
            environment.set ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.getRoot().getChildFile ("no-bus").getFullPathName());
        else
            environment.unset ("DBUS_SESSION_BUS_ADDRESS").set ("DISPLAY", ":0");

        Sorvan::showDesktopNotification (appName, "Download Complete", "Nothing has completed downloading.");
        // The id is still recorded even though nothing can be delivered.
        EXPECT_EQ (Sorvan::getShownDesktopNotificationIds().size(), 1u);
        Sorvan::clearDesktopNotifications();
        // Shutdown must return with no bus to talk to, and the list ends empty.
        Sorvan::shutdownDesktopNotifications();

        EXPECT_TRUE (Sorvan::getShownDesktopNotificationIds().empty());
    }
}

//==============================================================================
/** The engine on its own, so a test can wait for its handler. */
class DesktopNotificationEngine : public ::testing::Test
{
protected:
    // Name and id must be set before initialize; an unnamed engine fails with InvalidParameters.
    void SetUp() override
    {
        engine.setAppName (appName);
        engine.setAppUserModelId ("Sorvan.Test");
    }

    // Shows one notification and waits until it reached the bus's log or failed.
    bool showAndWait (const NotificationBus& bus, const juce::String& text, RecordingHandler& handler)
    {
        // The Notify count and the failure count before this show, so a rise in either marks the
        // outcome.
        const auto before = bus.getCalls ("Notify").size();
        const auto failuresBefore = handler.failures.load();

        // The no-op deleter keeps the engine from deleting the caller's handler; a negative id
        // means the engine refused the toast outright.
        if (engine.showToast (makeContent ("Download Complete", text), std::shared_ptr<RecordingHandler> (&handler, [] (auto*) {})) < 0)
            return false;

        // Waits at most 10 s. Its result is ignored, since only a new Notify in the log counts as
        // shown.
        pumpMessagesUntil ([&]
                           { return handler.failures > failuresBefore || bus.getCalls ("Notify").size() > before; },
                           10000);
        return bus.getCalls ("Notify").size() > before;
    }

    halvane::test::PrivateHome home;
    ScopedEnvironment environment;
    WinToastLib::WinToast engine;
};

TEST_F (DesktopNotificationEngine, WithoutBusOrServiceNothingIsShownAndALaterCallTriesAgain)
{
    for (const bool busRuns : { false, true })
    {
        SCOPED_TRACE (busRuns ? "bus without service" : "no bus");
        NotificationBus bus;
        ASSERT_TRUE (bus.getAddress().isNotEmpty());
        // In the no-bus case, the address names a socket that nothing listens on, while the bus
        // object is still made so it can host the service later.
        environment.set ("DBUS_SESSION_BUS_ADDRESS", busRuns ? bus.getAddress() : "unix:path=" + home.getRoot().getChildFile ("no-bus").getFullPathName());

        ASSERT_TRUE (engine.initialize());
        RecordingHandler handler;
        // Nothing is listening or serving, so the show fails and the handler hears it exactly
        // once.
        EXPECT_FALSE (showAndWait (bus, "First has completed downloading.", handler));
        EXPECT_EQ (handler.failures, 1);

        ASSERT_TRUE (bus.startService());
        // The later show must read the address afresh and reach the service that is now running.
        environment.set ("DBUS_SESSION_BUS_ADDRESS", bus.getAddress());
        ASSERT_TRUE (showAndWait (bus, "Second has completed downloading.", handler));

        const auto notifies = bus.getCalls ("Notify");
        // Only the second show was logged; the failed one never reached the mock.
        ASSERT_EQ (notifies.size(), 1u);
        EXPECT_EQ (notifies[0].text (4), "Second has completed downloading.");

        // Closing the one live notification lets the loop's next pass start clean.
        engine.clear();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return closedIds (bus).size() == 1; },
                                        10000));
    }
}

TEST_F (DesktopNotificationEngine, ABusThatGoesAwayIsLeftAndTheNextOneUsed)
{
    RecordingHandler handler;
    ASSERT_TRUE (engine.initialize());

    {
        // This bus and its mock go away at the end of the block while the engine keeps running.
        NotificationBus first;
        environment.set ("DBUS_SESSION_BUS_ADDRESS", first.getAddress());
        ASSERT_TRUE (first.startService());
        ASSERT_TRUE (showAndWait (first, "First has completed downloading.", handler));
    }

    // The shared session connection would end the process here unless told not to.
    NotificationBus second;
    environment.set ("DBUS_SESSION_BUS_ADDRESS", second.getAddress());
    ASSERT_TRUE (second.startService());

    // The first attempt may still find the old connection open and fail; the next one connects anew.
    bool shown = false;

    // Up to three tries, each waiting up to 10 s.
    for (int attempt = 0; attempt < 3 && ! shown; ++attempt)
        shown = showAndWait (second, "Second has completed downloading.", handler);

    EXPECT_TRUE (shown);
}

TEST_F (DesktopNotificationEngine, TheHandlerHearsWhyItsNotificationClosed)
{
    NotificationBus bus;
    environment.set ("DBUS_SESSION_BUS_ADDRESS", bus.getAddress());
    ASSERT_TRUE (bus.startService());
    ASSERT_TRUE (engine.initialize());

    struct Case
    {
        juce::uint32 serviceReason;
        int expected;
    };

    // The spec's reasons are 1 expired, 2 dismissed, 3 closed by CloseNotification and 4
    // undefined; the last falls back to UserCanceled.
    const Case cases[] = {
        { 1, WinToastLib::IWinToastHandler::TimedOut },
        { 2, WinToastLib::IWinToastHandler::UserCanceled },
        { 3, WinToastLib::IWinToastHandler::ApplicationHidden },
        { 4, WinToastLib::IWinToastHandler::UserCanceled },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.serviceReason);
        RecordingHandler handler;
        ASSERT_TRUE (showAndWait (bus, "Some have completed downloading.", handler));
        // The mock numbers from 1 in arrival order, so the Notify count is the id just shown: in
        // the third case, three calls are logged and id 3 is closed.
        ASSERT_TRUE (bus.emitClosed ((juce::uint32) bus.getCalls ("Notify").size(), c.serviceReason));
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return handler.dismissals == 1; },
                                        10000));
        EXPECT_EQ (handler.lastReason, c.expected);
    }

    // Leaves nothing shown behind.
    engine.clear();
}

TEST_F (DesktopNotificationEngine, RefusesWhatItCannotShow)
{
    RecordingHandler handler;
    const std::shared_ptr<RecordingHandler> shared (&handler, [] (auto*) {});
    int error = -1;

    // Before initialize, every show is refused with NotInitialized.
    EXPECT_EQ (engine.showToast (makeContent ("a", "b"), shared, &error), -1);
    EXPECT_EQ (error, WinToastLib::WinToast::NotInitialized);

    ASSERT_TRUE (engine.initialize (&error));
    EXPECT_EQ (error, WinToastLib::WinToast::NoError);

    // A null handler is refused even once the engine is initialised.
    EXPECT_EQ (engine.showToast (makeContent ("a", "b"), nullptr, &error), -1);
    EXPECT_EQ (error, WinToastLib::WinToast::InvalidHandler);

    EXPECT_EQ (engine.showToast (WinToastLib::ToastContent (12), shared, &error), -1) << "an unknown template";
    EXPECT_FALSE (engine.hideToast (12345)) << "an id it never gave";

    // With no app name or id, both initialize and createShortcut report missing parameters.
    WinToastLib::WinToast unnamed;
    EXPECT_FALSE (unnamed.initialize (&error));
    EXPECT_EQ (error, WinToastLib::WinToast::InvalidParameters);
    EXPECT_EQ (unnamed.createShortcut(), WinToastLib::WinToast::ShortcutMissingParameters);
}

TEST (DesktopNotificationIds, ComposeCompanyProductSubProductAndVersion)
{
    using WinToastLib::WinToast;
    // The parts are joined with dots.
    EXPECT_EQ (WinToast::makeAppUserModelId ("Sorvan", "Sorvan Halvane", "Sorvan Halvane", "20260924"), "Sorvan.Sorvan Halvane.Sorvan Halvane.20260924");
    EXPECT_EQ (WinToast::makeAppUserModelId ("Sorvan", "App", "", "20260924"), "Sorvan.App") << "no version without a sub-product";
    // An empty version alone is just left off.
    EXPECT_EQ (WinToast::makeAppUserModelId ("Sorvan", "App", "Sub", ""), "Sorvan.App.Sub");
}

//==============================================================================
TEST (DesktopEntry, CreatedRewrittenWhenTheIdDiffersAndKeptWhenEqual)
{
    using WinToastLib::WinToast;

    struct Case
    {
        const char* name;
        const char* existing; // nullptr: no file
        int expected;
    };

    // Spaces around = still match the id, and an id in another group does not count. Content that
    // is not a desktop entry counts as a missing file.
    const Case cases[] = {
        { "missing", nullptr, WinToast::ShortcutWasCreated },
        { "same id", "[Desktop Entry]\nType=Application\n# kept as it is\nX-Sorvan-AppId = Sorvan.Test\n", WinToast::ShortcutUnchanged },
        { "other id", "[Desktop Entry]\nX-Sorvan-AppId=Sorvan.Old\n", WinToast::ShortcutWasUpdated },
        { "no id", "[Desktop Entry]\nType=Application\n", WinToast::ShortcutWasUpdated },
        { "id in another group", "[Desktop Action x]\nX-Sorvan-AppId=Sorvan.Test\n[Desktop Entry]\nType=Application\n", WinToast::ShortcutWasUpdated },
        { "not a desktop entry", "garbage\n", WinToast::ShortcutWasCreated },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh private home per case, so each case starts with no file.
        halvane::test::PrivateHome home;
        const auto entry = Sorvan::platform::getDesktopEntryFile (appName);
        ASSERT_EQ (entry, home.getHome().getChildFile (".local/share/applications/Sorvan Halvane.desktop"));

        if (c.existing != nullptr)
        {
            // Writes the existing content verbatim before the engine looks.
            ASSERT_TRUE (entry.getParentDirectory().createDirectory() && entry.replaceWithText (c.existing, false, false, nullptr));
        }

        WinToast engine;
        engine.setAppName (appName);
        engine.setAppUserModelId ("Sorvan.Test");
        EXPECT_EQ (engine.createShortcut(), c.expected);

        // An unchanged file keeps every byte, comment and spacing included.
        if (c.expected == WinToast::ShortcutUnchanged)
        {
            EXPECT_EQ (entry.loadFileAsString(), juce::String (c.existing));
            continue;
        }

        // Read back by GLib's own key-file reader.
        GKeyFile* keys = g_key_file_new();
        ASSERT_TRUE (g_key_file_load_from_file (keys, entry.getFullPathName().toRawUTF8(), G_KEY_FILE_NONE, nullptr));
        gchar* id = g_key_file_get_string (keys, "Desktop Entry", "X-Sorvan-AppId", nullptr);
        gchar* exec = g_key_file_get_string (keys, "Desktop Entry", "Exec", nullptr);
        EXPECT_STREQ (id, "Sorvan.Test");
        // Exec is the running executable's full path in double quotes.
        EXPECT_EQ (juce::String::fromUTF8 (exec), "\"" + Sorvan::platform::getRunningExecutable().getFullPathName() + "\"");
        g_free (id);
        g_free (exec);
        g_key_file_free (keys);

        EXPECT_EQ (engine.createShortcut(), WinToast::ShortcutUnchanged) << "the second look finds the id";
    }
}

TEST (DesktopEntry, AFolderThatCannotBeMadeFailsTheShortcutAndTheInitialisation)
{
    halvane::test::PrivateHome home;
    const auto applications = Sorvan::platform::getDesktopEntryFile (appName).getParentDirectory();
    // A plain file sits where the applications folder should be, so creating the folder fails.
    ASSERT_TRUE (applications.getParentDirectory().createDirectory() && applications.replaceWithText ("a file, not a folder"));

    WinToastLib::WinToast engine;
    engine.setAppName (appName);
    engine.setAppUserModelId ("Sorvan.Test");
    EXPECT_EQ (engine.createShortcut(), WinToastLib::WinToast::ShortcutCreateFailed);

    int error = -1;
    EXPECT_FALSE (engine.initialize (&error));
    // initialize runs the shortcut step and reports its failure as ShellLinkNotCreated.
    EXPECT_EQ (error, WinToastLib::WinToast::ShellLinkNotCreated);
    EXPECT_FALSE (engine.isInitialized());
}

TEST (DesktopEntry, ExecLinesSurviveTheStandardParsers)
{
    // The Exec value as GLib reads it back, "%%" turned into "%" as launchers do, then split
    // into arguments by GLib's shell-style parser, which follows the same quoting rules.
    for (auto* path : { "/opt/Sorvan Halvane/halvane", "/home/a \"b\"/$HOME/`id`/c\\d/100%/e'f/x;y&z" })
    {
        // The paths hold spaces, both quote kinds, $, backticks, a backslash, % and shell
        // separators; the name has a newline and the id a leading space, all of which must
        // round-trip.
        SCOPED_TRACE (path);
        const auto text = Sorvan::platform::makeDesktopEntryText ("Name\nWith Break", juce::File (path), " Sorvan.Id");

        GKeyFile* keys = g_key_file_new();
        ASSERT_TRUE (g_key_file_load_from_data (keys, text.toRawUTF8(), (gsize) -1, G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string (keys, "Desktop Entry", "Exec", nullptr);
        gchar* name = g_key_file_get_string (keys, "Desktop Entry", "Name", nullptr);
        gchar* id = g_key_file_get_string (keys, "Desktop Entry", "X-Sorvan-AppId", nullptr);
        ASSERT_NE (exec, nullptr);

        // Desktop entries write a literal % as %%, so launchers undo that before splitting.
        const auto unpercented = juce::String::fromUTF8 (exec).replace ("%%", "%");
        gchar** argv = nullptr;
        gint argc = 0;
        ASSERT_TRUE (g_shell_parse_argv (unpercented.toRawUTF8(), &argc, &argv, nullptr));
        // The whole path must come back as one argument, unchanged.
        EXPECT_EQ (argc, 1);
        EXPECT_STREQ (argv[0], path);
        EXPECT_STREQ (name, "Name\nWith Break");
        EXPECT_STREQ (id, " Sorvan.Id");
        // The file's own id parser must agree with GLib, leading space included.
        EXPECT_EQ (Sorvan::platform::parseDesktopEntryAppId (text), juce::String (" Sorvan.Id"));

        g_strfreev (argv);
        g_free (exec);
        g_free (name);
        g_free (id);
        g_key_file_free (keys);
    }
}
} // namespace
