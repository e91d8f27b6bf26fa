#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Sorvan
{
class CurlInputStream;

/** Writes a minidump when the process dies of a fatal signal, and on a later start uploads the
    dumps of this version of the application to the maker's server.

    The main component calls setup() and then start() on the message thread. A timer then starts
    the reporter's own thread once, which finds the dumps, uploads those created after the last
    upload one by one, and posts the result to onFinished on the message thread.

    The crash handlers stay installed for the life of the process; they need nothing of this
    object. Destroying the reporter cancels an upload in progress and waits for the thread.
*/
class CrashReporter : public juce::Thread,
                      private juce::Timer
{
public:
    /** Every uploaded dump, and the creation time of the newest one uploaded (the given last
        upload time when none was). */
    using FinishedCallback = std::function<void (bool allUploaded, juce::Time newest)>;

    /** installCrashHandlers false leaves the process's signal handling alone: setup then only
        chooses the folders (for a process whose fatal signals belong to someone else, such as
        a test under a sanitizer). */
    explicit CrashReporter (bool installCrashHandlers = true);
    ~CrashReporter() override;

    /** Stores the upload fields and adds the folder to those searched. Unless the folder path is
        empty, it also creates the folder, chooses this run's dump file in it and installs the
        crash handlers. A userId of 0 turns uploading off. */
    void setup (const juce::String& product,
                const juce::String& appName,
                const juce::String& version,
                const juce::File& dumpFolder,
                int userId,
                const juce::String& uploadUrl);

    /** Starts the timer that starts the search and upload after delayMs. Dumps created at or
        before lastUploadTime are not uploaded again. */
    void start (int delayMs, juce::Time lastUploadTime, FinishedCallback onFinished);

    /** The ".dmp" files directly in the searched folders that are minidumps with a module of
        this version, in directory order. */
    juce::StringArray findCrashDumps();

    /** Sends one dump, zipped, as a multipart form; true when the server answered with
        "status" "success". */
    bool uploadCrashDump (const juce::File& dump);

    /** Dump files larger than this are not read (no crash dump of this application comes near). */
    static constexpr juce::int64 maximumDumpSize = 64 * 1024 * 1024;

    void run() override;

private:
    void timerCallback() override;

    /** Ends a request in progress at once and keeps new ones from starting. */
    void cancelUpload();

    FinishedCallback onFinished;
    juce::Time lastUploadTime;
    juce::String product;
    juce::String appName;
    juce::String version;
    juce::String uploadUrl;
    int userId = 0;
    juce::StringArray dumpFolders;

    const bool installHandlers;

    juce::CriticalSection streamLock;
    std::unique_ptr<CurlInputStream> stream; // the upload in progress, under streamLock

    JUCE_DECLARE_WEAK_REFERENCEABLE (CrashReporter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};
} // namespace Sorvan
