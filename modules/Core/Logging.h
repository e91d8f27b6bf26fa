#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace Sorvan
{
/** Severity of a log entry. The tags in the log are "DLOG", "LOG ", "INFO", "WARN" and "ERR ";
    any other value is written with a tag of three blanks. The system logs at info and above.
*/
enum class LogLevel : int
{
    debug = 0,
    standard = 1,
    info = 2,
    warning = 3,
    error = 4
};

/** The process-wide log.

    Any thread may call the static logMessage(). Every entry of the run is kept in memory, written
    as a line to the run's log file (once setLogFolder() has opened one), sent to the debugger
    output and handed to the listeners on the message thread; the log window, when the GUI side has
    installed one through a WindowHost, is refreshed once per burst of entries.

    One process-wide lock guards the instance pointer and all logging, so the instance cannot be
    destroyed under a thread that is writing a line. A line logged while the instance is being
    built (by the building thread itself) or destroyed is dropped. After deleteInstance() the next
    logMessage() builds a fresh instance, which keeps entries in memory but has no log file.

    deleteInstance(), and the framework's DeletedAtShutdown clean-up, must run on the message
    thread: posted listener calls and the window refresh are delivered there and rely on it.
*/
class Logging final : public juce::AsyncUpdater,
                      public juce::DeletedAtShutdown,
                      public juce::Logger
{
public:
    struct Entry
    {
        /** Wall-clock time of the call, whole seconds since 1970-01-01 UTC. */
        juce::int64 seconds = 0;
        juce::String text;
        LogLevel level = LogLevel::debug;
    };

    /** Receives every new entry, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void logEntryAdded (const Entry& entry) = 0;
    };

    /** The GUI side of the log: the log window and the list of displays.

        This library has no GUI; the GUI library derives from this, adds its own getWindow (which
        makes the window on its first call and keeps it) and installs it with setWindowHost(). The
        logger owns the host and destroys it with itself, after the listeners and before the log
        file. Every call comes on the message thread.
    */
    class WindowHost
    {
    public:
        /** One display of the desktop: its total area in logical pixels and its scale factor. */
        struct Display
        {
            int width = 0;
            int height = 0;
            double scale = 1.0;
        };

        /** Destroys the window, if there is one. */
        virtual ~WindowHost() = default;

        /** Called once after any number of new entries: refresh the window, if it exists. */
        virtual void refreshWindow() = 0;

        /** The desktop's displays, in the desktop's order, for the support information. */
        virtual std::vector<Display> getDisplays() = 0;
    };

    ~Logging() override;

    /** The single instance, built on first use; null while it is being built (seen only from the
        building thread) or destroyed. */
    static Logging* getInstance();

    /** Destroys the instance, if there is one. Message thread. */
    static void deleteInstance();

    /** Appends an entry to the log. Any thread. */
    static void logMessage (const juce::String& text, LogLevel level);

    /** Logs the text at LogLevel::info, for use as the framework's logger. */
    void logMessage (const juce::String& message) override;

    /** Prunes the folder (and its sub-folders) to the 3 files created last and opens a new log file
        in it, named after the current time; juce::File() closes the log file instead.
        The lines that have not reached a log file yet (those logged before the first call, or
        while no file was open) are written into the new file first.
    */
    void setLogFolder (const juce::File& folder);

    /** The header describing this machine, the older log files and this run's lines.
        Message thread. */
    juce::String getSupportInfo();

    /** A copy of every entry of this run, oldest first. */
    juce::Array<Entry> getEntries() const;

    /** Installs the GUI side (replacing any host before it); message thread. */
    void setWindowHost (std::unique_ptr<WindowHost> newHost);

    /** The installed GUI side, or null; message thread. */
    WindowHost* getWindowHost() const noexcept { return windowHost.get(); }

    /** Refreshes the window, if the GUI side is installed; message thread. */
    void handleAsyncUpdate() override;

    /** The four-character tag of a level ("INFO", "ERR ", ...); three blanks for unknown levels. */
    static juce::String getLevelTag (LogLevel level);

    /** Local wall-clock time of day as strftime's "%T" gives it ("14:05:09"). */
    static juce::String formatTimeOfDay (juce::int64 secondsSince1970);

    /** The line of the log file and the support information, without its "\r\n". */
    static juce::String getLogLine (const Entry& entry);

    /** First line of the support information when not empty; set by the application shell. */
    juce::String creator;

    /** When set, its text goes into the support header after the display lines. */
    std::function<juce::String()> extraSupportInfo;

    /** Lowest level the log window lists; the window sets it from its state file. Message thread. */
    int windowLevel = 0;

    /** Called on the message thread; add and remove them there too. */
    juce::ListenerList<Listener> listeners;

private:
    Logging();

    // Called with the lock held.
    void addEntry (const juce::String& text, LogLevel level);

    juce::String writeSupportInfoHeader();
    juce::String readOlderLogFiles() const;

    /** The process-wide lock that also guards the instance pointer: entries, logFile, logFolder. */
    juce::CriticalSection& lock;

    juce::Array<Entry> entries;
    /** Entries from this index on have not been written to any log file. */
    int firstUnwrittenEntry = 0;
    juce::File logFolder;
    std::unique_ptr<juce::FileOutputStream> logFile;
    std::unique_ptr<WindowHost> windowHost;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Logging)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Logging)
};
} // namespace Sorvan
