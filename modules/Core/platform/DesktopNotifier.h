#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace Sorvan::platform
{
/** Desktop notifications through the session bus's org.freedesktop.Notifications service.

    Every call into libnotify and D-Bus happens on one GLib thread that this object owns: the
    framework's message loop is not GLib's, and the service's "closed" signals are delivered only
    to a running GLib context. The thread runs its own GMainContext, pushed as thread-default, so
    the signals arrive there too. The public members only hand work to that thread and return;
    none of them waits on the bus, except stop(), which waits for the thread to finish what it
    was given.

    Without a session bus or a notification service nothing is shown and nothing is reported;
    every show tries the bus again, so a service that appears later is used from then on.

    libnotify keeps process-wide state: only one instance may show notifications at a time.
*/
class DesktopNotifier
{
public:
    /** Why the service closed a notification. */
    enum class CloseReason
    {
        expired,
        dismissed,
        closedByCall,
        undefined
    };

    /** Called on the notifier's thread. */
    struct Callbacks
    {
        std::function<void (CloseReason)> onClosed;
        std::function<void()> onFailed;
    };

    DesktopNotifier();
    ~DesktopNotifier();

    /** Starts the thread unless it runs; false when it cannot be started. Any thread. */
    bool start();

    /** Forgets every notification (without hiding them), lets the thread finish the work handed
        to it before, and waits for it to end. A later start() begins afresh. Any thread except
        the notifier's own. */
    void stop();

    bool isRunning() const;

    /** Shows a notification: the application name and the desktop entry (the name of the
        application's .desktop file without the extension) identify the sender, the summary is
        plain text and the body is escaped for servers that read markup. The id is the caller's
        and names the notification in hide(); a notification with the same id is forgotten.
        onFailed is called when nothing could be shown. Does nothing while the thread is stopped. */
    void show (juce::int64 id,
               const juce::String& applicationName,
               const juce::String& desktopEntry,
               const juce::String& summary,
               const juce::String& body,
               Callbacks callbacks);

    /** Closes the notification unless the service has closed it already, and forgets it. */
    void hide (juce::int64 id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopNotifier)
};

//==============================================================================
/*  The application's desktop entry: the file that desktop environments use to find the program
    behind a notification, as a Start-menu shortcut does elsewhere. It carries the application id
    in a key of its own.
*/

/** The key of the desktop entry that holds the application id. */
extern const char* const desktopEntryAppIdKey;

/** <data home>/applications/<application name>.desktop; juce::File() without a data home. */
juce::File getDesktopEntryFile (const juce::String& applicationName);

/** The running program's file (/proc/self/exe). */
juce::File getRunningExecutable();

/** One argument of an Exec line, quoted as the freedesktop.org desktop-entry format asks (before the
    escaping of the value as a whole). */
juce::String quoteDesktopExecArgument (const juce::String& argument);

/** A value escaped for a desktop entry (\\s, \\n, \\t, \\r and \\\\). */
juce::String escapeDesktopEntryValue (const juce::String& value);

/** The text of the application's desktop entry. */
juce::String makeDesktopEntryText (const juce::String& applicationName,
                                   const juce::File& executable,
                                   const juce::String& appId);

/** The application id from a desktop entry's text: "" when the [Desktop Entry] group has no id
    key, nothing when the text has no [Desktop Entry] group. */
std::optional<juce::String> parseDesktopEntryAppId (const juce::String& text);

/** parseDesktopEntryAppId of the file's text; nothing when it cannot be read. */
std::optional<juce::String> readDesktopEntryAppId (const juce::File& file);

/** Writes the entry for the running program, making the folder when missing; false on failure. */
bool writeDesktopEntry (const juce::File& file, const juce::String& applicationName, const juce::String& appId);
} // namespace Sorvan::platform
