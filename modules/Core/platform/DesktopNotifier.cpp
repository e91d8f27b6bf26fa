/*
 * Shows desktop notifications through libnotify on a private GLib main-loop thread, and writes and
 * reads the application's .desktop entry. Public calls only queue closures under `lock`. Each
 * queued closure attaches one idle source that runs the oldest closure, so work runs in FIFO order
 * on the GLib thread. Only that thread touches the shown map, the D-Bus connection and libnotify.
 * start must come before show and hide, because closures posted while stopped are dropped. stop
 * queues a finishing task behind the pending ones, joins the thread, and then frees the context
 * and loop. The desktop-entry helpers escape values when writing and read the app-id key back from
 * the [Desktop Entry] group.
 */
#include "DesktopNotifier.h"

#include "AtomicFile.h"
#include "Folders.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace Sorvan::platform
{
namespace
{
// Lets GText own strings from g_markup_escape_text or g_strdup and free them with g_free when
// showNow returns.
struct GFreeDeleter
{
    void operator() (gchar* text) const { g_free (text); }
};

using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Maps libnotify's close reasons onto CloseReason; any unlisted code becomes undefined.
DesktopNotifier::CloseReason toCloseReason (int reason)
{
    switch (reason)
    {
        case NOTIFY_CLOSED_REASON_EXPIRED:
            return DesktopNotifier::CloseReason::expired;
        case NOTIFY_CLOSED_REASON_DISMISSED:
            return DesktopNotifier::CloseReason::dismissed;
        case NOTIFY_CLOSED_REASON_API_REQUEST:
            return DesktopNotifier::CloseReason::closedByCall;
        default:
            return DesktopNotifier::CloseReason::undefined;
    }
}
} // namespace

//==============================================================================
struct DesktopNotifier::Impl
{
    // Stopping first ensures no queued task or idle source outlives the Impl pointer it carries.
    ~Impl() { stop(); }

    bool start()
    {
        // The locks are taken in the same order as in stop (lifecycleLock, then lock), so the two
        // cannot deadlock. A second start while running returns true without a new thread.
        std::lock_guard<std::mutex> lifecycle (lifecycleLock);
        std::lock_guard<std::mutex> guard (lock);

        if (running)
            return true;

        auto* newContext = g_main_context_new();
        auto* newLoop = g_main_loop_new (newContext, FALSE);

        // If the thread cannot be created, the fresh context and loop are released and running
        // stays false, so a later start can try again.
        try
        {
            thread = std::thread (runThread, newContext, newLoop);
        }
        catch (const std::system_error&)
        {
            g_main_loop_unref (newLoop);
            g_main_context_unref (newContext);
            return false;
        }

        // These are published under lock only after the thread exists, so post never sees running
        // with a null context.
        context = newContext;
        loop = newLoop;
        running = true;
        return true;
    }

    // Holds lifecycleLock throughout, so a start() cannot begin a new thread (and queue work for
    // it) before the old one has ended.
    void stop()
    {
        std::lock_guard<std::mutex> lifecycle (lifecycleLock);
        std::thread finishing;
        GMainContext* oldContext = nullptr;
        GMainLoop* oldLoop = nullptr;

        {
            std::lock_guard<std::mutex> guard (lock);

            // Stopping an already stopped notifier does nothing.
            if (! running)
                return;

            running = false;
            oldContext = std::exchange (context, nullptr);
            oldLoop = std::exchange (loop, nullptr);

            // Queued behind everything handed over before, so that work is done first.
            tasks.push_back ([this, oldLoop]
                             { finish (oldLoop); });
            // This idle source reaches finish only after the sources of earlier tasks, because
            // each source takes the oldest task.
            wakeThread (oldContext);
            finishing = std::move (thread);
        }

        // The join happens outside `lock` because runOneTask takes that lock on the GLib thread;
        // holding it here could deadlock.
        finishing.join();
        g_main_loop_unref (oldLoop);
        // The context and loop are released only after the join, when no thread uses them any
        // more.
        g_main_context_unref (oldContext);

        std::lock_guard<std::mutex> guard (lock);
        // Anything still queued is dropped, so a later start begins with an empty queue.
        tasks.clear();
    }

    static void runThread (GMainContext* threadContext, GMainLoop* threadLoop)
    {
        // Making the context thread-default lets the GDBus and libnotify calls made on this thread
        // attach their sources to it. The loop runs until finish quits it.
        g_main_context_push_thread_default (threadContext);
        g_main_loop_run (threadLoop);

        // Deliver what the last clean-up scheduled (D-Bus unsubscriptions) before the context
        // goes.
        while (g_main_context_iteration (threadContext, FALSE))
        {
        }

        g_main_context_pop_thread_default (threadContext);
    }

    // Releases the notifications and the connection on the thread that owns them, then ends the
    // loop.
    void finish (GMainLoop* threadLoop)
    {
        forgetEverything();
        g_main_loop_quit (threadLoop);
    }

    bool isRunning() const
    {
        std::lock_guard<std::mutex> guard (lock);
        return running;
    }

    void post (std::function<void()> task)
    {
        std::lock_guard<std::mutex> guard (lock);

        // Work posted while stopped is silently discarded, including callbacks that would report
        // failure.
        if (! running)
            return;

        tasks.push_back (std::move (task));
        wakeThread (context);
    }

    // What g_main_context_invoke does when called from another thread, but queued even when
    // called from the notifier's own thread, so a task never runs inside a callback there.
    void wakeThread (GMainContext* target)
    {
        // The context keeps the attached source after g_source_unref. Every callback returns
        // G_SOURCE_REMOVE, so each source fires once.
        auto* source = g_idle_source_new();
        g_source_set_priority (source, G_PRIORITY_DEFAULT);
        g_source_set_callback (source, runOneTask, this, nullptr);
        g_source_attach (source, target);
        g_source_unref (source);
    }

    // Each invocation runs the oldest task, so tasks run in the order they were handed over
    // whatever order GLib dispatches its sources in.
    static gboolean runOneTask (gpointer data)
    {
        auto& self = *static_cast<Impl*> (data);
        std::function<void()> task;

        {
            std::lock_guard<std::mutex> guard (self.lock);

            // A source can find the queue empty, for instance after another source already took
            // its task; it then just removes itself.
            if (self.tasks.empty())
                return G_SOURCE_REMOVE;

            task = std::move (self.tasks.front());
            self.tasks.pop_front();
        }

        // The task runs without the lock, so it may post further work without deadlocking.
        task();
        return G_SOURCE_REMOVE;
    }

    //==============================================================================
    // Everything below runs on the GLib thread only.

    struct Shown
    {
        NotifyNotification* notification = nullptr;
        // The handler is disconnected before the unref, so notificationClosed never fires for an
        // entry that has been released.
        gulong closedHandler = 0;
        Callbacks callbacks;
        // Set when the server reports the close, so hideNow does not ask it to close the
        // notification again.
        bool closed = false;
    };

    // Connects lazily. A closed connection first drops all state. The bus is then fetched only
    // when a session bus address exists, and libnotify is initialised and queried once until a
    // failure clears serviceReady. Returns false at the first step that fails.
    bool ensureService (const juce::String& applicationName)
    {
        if (connection != nullptr && g_dbus_connection_is_closed (connection))
            forgetEverything();

        if (connection == nullptr)
        {
            if (! hasSessionBusAddress())
                return false;

            GError* error = nullptr;
            connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);

            if (connection == nullptr)
            {
                g_clear_error (&error);
                return false;
            }

            // The shared session connection ends the whole process when the bus goes away,
            // unless told otherwise; libnotify uses this same connection.
            g_dbus_connection_set_exit_on_close (connection, FALSE);

            if (g_dbus_connection_is_closed (connection))
            {
                forgetEverything();
                return false;
            }
        }

        if (! serviceReady)
        {
            if (! notify_is_initted() && ! notify_init (applicationName.toRawUTF8()))
                return false;

            // Also makes libnotify keep its proxy, so later calls (and the disposal of a
            // notification) find it without another round trip.
            if (! notify_get_server_info (nullptr, nullptr, nullptr, nullptr))
                return false;

            bodyMarkup = false;
            auto* capabilities = notify_get_server_caps();

            // bodyMarkup becomes true only when the server lists the "body-markup" capability.
            for (auto* item = capabilities; item != nullptr; item = item->next)
                if (g_strcmp0 (static_cast<const char*> (item->data), "body-markup") == 0)
                    bodyMarkup = true;

            g_list_free_full (capabilities, g_free);
            serviceReady = true;
        }

        return true;
    }

    void showNow (juce::int64 id,
                  const juce::String& applicationName,
                  const juce::String& desktopEntry,
                  const juce::String& summary,
                  const juce::String& body,
                  const Callbacks& callbacks)
    {
        if (! ensureService (applicationName))
        {
            if (callbacks.onFailed)
                callbacks.onFailed();

            return;
        }

        // Reusing an id drops the earlier entry's local record without closing it on the server,
        // so that notification can stay on screen untracked.
        forget (id);

        // Server text (product names) must not be read as markup by servers that parse it.
        GText escapedBody (bodyMarkup ? g_markup_escape_text (body.toRawUTF8(), -1) : g_strdup (body.toRawUTF8()));

        auto* notification = notify_notification_new (summary.toRawUTF8(), escapedBody.get(), nullptr);
        notify_notification_set_app_name (notification, applicationName.toRawUTF8());

        if (desktopEntry.isNotEmpty())
            notify_notification_set_hint_string (notification, "desktop-entry", desktopEntry.toRawUTF8());

        // `this` stays valid for the handler's lifetime because Impl outlives the thread, and
        // release disconnects the handler before the unref.
        const auto handler = g_signal_connect (notification, "closed", G_CALLBACK (notificationClosed), this);
        GError* error = nullptr;

        if (! notify_notification_show (notification, &error))
        {
            g_clear_error (&error);
            g_signal_handler_disconnect (notification, handler);
            g_object_unref (notification);

            // Ask the service again next time: it may have gone or been replaced.
            serviceReady = false;

            // A closed connection after a failed show drops every entry, so the next show
            // reconnects.
            if (g_dbus_connection_is_closed (connection))
                forgetEverything();

            if (callbacks.onFailed)
                callbacks.onFailed();

            return;
        }

        // The entry starts open, with the callbacks copied in.
        shown[id] = Shown { notification, handler, callbacks, false };
    }

    void hideNow (juce::int64 id)
    {
        auto found = shown.find (id);

        if (found == shown.end())
            return;

        // The entry is copied out and erased before release, so the map never holds a notification
        // that has already been unreffed.
        const auto entry = found->second;
        shown.erase (found);

        // The server is asked to close only a notification that it has not reported closed; a
        // close error is ignored.
        if (! entry.closed)
        {
            GError* error = nullptr;

            if (! notify_notification_close (entry.notification, &error))
                g_clear_error (&error);
        }

        release (entry);
    }

    void forget (juce::int64 id)
    {
        // Unlike hideNow, this releases the local reference without closing the notification on
        // the server.
        auto found = shown.find (id);

        if (found != shown.end())
        {
            const auto entry = found->second;
            shown.erase (found);
            release (entry);
        }
    }

    // Drops every notification and the connection; the next show connects afresh (after the bus
    // went away, or when the thread stops).
    void forgetEverything()
    {
        // Before notify_uninit: a notification's disposal looks up libnotify's proxy, and
        // without a cached one it would go to the bus for a new one.
        for (auto& [id, entry] : shown)
            release (entry);

        shown.clear();

        if (notify_is_initted())
            notify_uninit();

        if (connection != nullptr)
            g_object_unref (std::exchange (connection, nullptr));

        serviceReady = false;
        bodyMarkup = false;
    }

    // Without an address or the standard socket GLib would start a bus of its own through
    // dbus-launch on X11, which outlives the process; no session bus means no notifications.
    static bool hasSessionBusAddress()
    {
        // Needs a non-empty DBUS_SESSION_BUS_ADDRESS, or an absolute XDG_RUNTIME_DIR containing a
        // socket named "bus".
        const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");

        if (address != nullptr && *address != 0)
            return true;

        const char* runtimeFolder = std::getenv ("XDG_RUNTIME_DIR");
        struct stat info
        {
        };

        return runtimeFolder != nullptr && *runtimeFolder == '/'
               && ::stat ((std::string (runtimeFolder) + "/bus").c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
    }

    static void release (const Shown& entry)
    {
        g_signal_handler_disconnect (entry.notification, entry.closedHandler);
        g_object_unref (entry.notification);
    }

    static void notificationClosed (NotifyNotification* notification, gpointer data)
    {
        // Finds the entry by linear search. It marks the entry closed but keeps it until hide or a
        // repeated id removes it. Unknown notifications are ignored.
        auto& self = *static_cast<Impl*> (data);

        for (auto& [id, entry] : self.shown)
        {
            if (entry.notification == notification)
            {
                entry.closed = true;
                // The callback is called through a copy, so the callable stays alive while it
                // runs.
                const auto onClosed = entry.callbacks.onClosed;

                if (onClosed)
                    onClosed (toCloseReason (notify_notification_get_closed_reason (notification)));

                return;
            }
        }
    }

    // Serialises start and stop as a whole, including stop's join.
    std::mutex lifecycleLock;

    // Guards the members up to the GLib thread's own ones.
    mutable std::mutex lock;
    // Pending work; each entry has a matching idle source on the GLib context.
    std::deque<std::function<void()>> tasks;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    bool running = false;

    // The GLib thread's own.
    std::map<juce::int64, Shown> shown;
    GDBusConnection* connection = nullptr;
    bool serviceReady = false;
    bool bodyMarkup = false;
};

//==============================================================================
DesktopNotifier::DesktopNotifier()
    : impl (std::make_unique<Impl>())
{
}

// Impl's destructor stops the thread, so destroying the notifier also ends it.
DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::start()
{
    return impl->start();
}

void DesktopNotifier::stop()
{
    impl->stop();
}

bool DesktopNotifier::isRunning() const
{
    return impl->isRunning();
}

void DesktopNotifier::show (juce::int64 id,
                            const juce::String& applicationName,
                            const juce::String& desktopEntry,
                            const juce::String& summary,
                            const juce::String& body,
                            Callbacks callbacks)
{
    // Every string and the callbacks are copied into the task, so the caller's arguments need not
    // outlive the call.
    impl->post ([this, id, applicationName, desktopEntry, summary, body, callbacks = std::move (callbacks)]
                { impl->showNow (id, applicationName, desktopEntry, summary, body, callbacks); });
}

void DesktopNotifier::hide (juce::int64 id)
{
    // Queued behind any earlier show, so hiding right after showing the same id finds the entry.
    impl->post ([this, id]
                { impl->hideNow (id); });
}

//==============================================================================
const char* const desktopEntryAppIdKey = "X-Sorvan-AppId";

juce::File getDesktopEntryFile (const juce::String& applicationName)
{
    const auto dataHome = getCommonAppDataFolder();

    // An empty application name or an unknown data folder gives juce::File().
    if (dataHome == juce::File() || applicationName.isEmpty())
        return {};

    return dataHome.getChildFile ("applications").getChildFile (applicationName + ".desktop");
}

juce::File getRunningExecutable()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink ("/proc/self/exe", error);

    // Falls back to JUCE's executable location when the link cannot be read or is not absolute.
    if (! error && path.is_absolute())
        return juce::File (juce::String::fromUTF8 (path.c_str()));

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// This quoting is the Exec field's own level; makeDesktopEntryText then applies value escaping on
// top. For example, /a$b becomes "/a\$b" here and "/a\\$b" in the written line.
juce::String quoteDesktopExecArgument (const juce::String& argument)
{
    juce::String quoted ("\"");

    for (auto c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << "\\" << juce::String::charToString (c);
        else if (c == '%')
            quoted << "%%"; // launchers expand field codes even inside quotes
        else
            quoted << juce::String::charToString (c);
    }

    return quoted + "\"";
}

// Escapes backslash, newline, tab and carriage return. For example, " A<tab>B" is written as
// \sA\tB.
juce::String escapeDesktopEntryValue (const juce::String& value)
{
    juce::String escaped;

    for (auto c : value)
    {
        switch (c)
        {
            case '\\':
                escaped << "\\\\";
                break;
            case '\n':
                escaped << "\\n";
                break;
            case '\t':
                escaped << "\\t";
                break;
            case '\r':
                escaped << "\\r";
                break;
            default:
                escaped << juce::String::charToString (c);
                break;
        }
    }

    // Readers drop blanks after the equals sign.
    if (escaped.startsWithChar (' '))
        escaped = "\\s" + escaped.substring (1);

    return escaped;
}

juce::String makeDesktopEntryText (const juce::String& applicationName,
                                   const juce::File& executable,
                                   const juce::String& appId)
{
    juce::String text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << escapeDesktopEntryValue (applicationName) << "\n"
         << "Exec=" << escapeDesktopEntryValue (quoteDesktopExecArgument (executable.getFullPathName())) << "\n"
         << "Path=" << escapeDesktopEntryValue (executable.getParentDirectory().getFullPathName()) << "\n"
         << "Terminal=false\n"
         << desktopEntryAppIdKey << "=" << escapeDesktopEntryValue (appId) << "\n";
    return text;
}

namespace
{
juce::String unescapeDesktopEntryValue (const juce::String& value)
{
    juce::String result;

    for (auto p = value.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        // A lone backslash at the very end is kept as it is.
        if (c == '\\' && ! p.isEmpty())
        {
            const auto next = p.getAndAdvance();

            switch (next)
            {
                case 's':
                    c = ' ';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case '\\':
                    c = '\\';
                    break;
                // Unknown escapes keep their backslash, so \x reads back as \x.
                default:
                    result << "\\";
                    c = next;
                    break;
            }
        }

        result << juce::String::charToString (c);
    }

    return result;
}
} // namespace

// Returns nullopt when no [Desktop Entry] group appears. Returns an empty string when the group
// appears without the key. When the key repeats, the last value wins, including values from a
// second such group.
std::optional<juce::String> parseDesktopEntryAppId (const juce::String& text)
{
    bool sawEntryGroup = false;
    bool inEntryGroup = false;
    juce::String appId;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Only lines that start with '#' count as comments; a leading blank makes the line a key
        // line.
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        if (line.startsWithChar ('['))
        {
            // Any other group header ends the entry group, so keys under it are ignored.
            inEntryGroup = line.trimEnd() == "[Desktop Entry]";
            sawEntryGroup = sawEntryGroup || inEntryGroup;
            continue;
        }

        if (inEntryGroup && line.containsChar ('=')
            && line.upToFirstOccurrenceOf ("=", false, false).trim() == desktopEntryAppIdKey)
            appId = unescapeDesktopEntryValue (line.fromFirstOccurrenceOf ("=", false, false).trimStart());
    }

    if (! sawEntryGroup)
        return std::nullopt;

    return appId;
}

std::optional<juce::String> readDesktopEntryAppId (const juce::File& file)
{
    juce::FileInputStream stream (file);

    // A directory can open successfully as a stream, so it is refused explicitly.
    if (! stream.openedOk() || file.isDirectory())
        return std::nullopt;

    return parseDesktopEntryAppId (stream.readEntireStreamAsString());
}

bool writeDesktopEntry (const juce::File& file, const juce::String& applicationName, const juce::String& appId)
{
    // Creates any missing parent folders. An empty path, or a folder that cannot be created,
    // returns false.
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    return overwriteFileWithText (file, makeDesktopEntryText (applicationName, getRunningExecutable(), appId), false, false, nullptr);
}
} // namespace Sorvan::platform
