#pragma once

#include "AsyncDownload.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Sorvan
{
/** Keeps the application itself up to date: asks the application server whether a newer
    version exists, downloads its installer into the private temporary folder, starts it
    silently and asks the application to quit so that the installer can replace it.

    The asynchronous operations are for the message thread: their callbacks arrive there, and
    only one request exists at a time (a new one tears down the previous one). The synchronous
    ones block the thread that calls them; an updater used that way belongs to that thread.
*/
class AutoUpdater
{
public:
    /** Starts the program with the arguments and lets it run on its own; false when it could
        not be started. */
    using InstallerLauncher = std::function<bool (const juce::File& program, const juce::StringArray& arguments)>;

    /** Asks the application to quit. */
    using QuitRequest = std::function<void()>;

    /** The application server from the configuration, a detached child process for the
        installer, and the application object's quit. */
    AutoUpdater();

    /** The given application server, a detached child process for the installer, and the
        application object's quit. */
    explicit AutoUpdater (juce::String serverUrl);

    /** serverUrl is the application server's https base address, without a trailing "/". */
    AutoUpdater (juce::String serverUrl, InstallerLauncher launcher, QuitRequest quit);

    ~AutoUpdater();

    /** The update question for this machine: the server's "/update/" + the application version
        + "/", with the operating system, its version and the processor. */
    juce::URL getUpdateUrl() const;

    /** The update question for a given server, OS version and processor. */
    static juce::URL makeUpdateUrl (const juce::String& serverUrl, const juce::String& osVersion, bool arm64);

    /** The installer address of an update answer, its text kept exactly as the server wrote it;
        empty when the text is not a JSON object or names none. When it names an installer and a version, versionCallback (if set) gets the
        version. */
    static juce::URL parseUpdateReply (const juce::String& replyText, const std::function<void (juce::String)>& versionCallback);

    /** Asks the server and blocks until the answer is complete, or until shouldAbort (when
        set, asked while the request runs) answers true. True when the answer names an
        installer, which is then remembered; the version plays no part. */
    bool checkForUpdates (std::function<bool()> shouldAbort = {});

    /** Downloads the remembered installer, blocking (until shouldAbort answers true, when
        set), and runs it (see runInstaller). False, with a log line, when nothing was started. */
    bool updateNow (std::function<bool()> shouldAbort = {});

    /** Asks the server on a thread of its own (connect time-out 5 s). On the message thread the
        callback then gets the newer version when the answer names one with its installer, else
        an empty string: exactly once. */
    void checkForUpdatesAsync (std::function<void (juce::String)> callback);

    /** Downloads the remembered installer on a thread of its own and runs it. On the message
        thread the callback (if set) then gets true once the installer has started and the
        application was asked to quit, else false (with a log line). */
    void updateNowAsync (std::function<void (bool)> callback);

    /** Writes the installer into a new file of the private temporary folder, starts it with
        "/VERYSILENT" and asks the application to quit. False, with a log line, when writing or
        starting failed: the application then goes on. */
    bool runInstaller (const juce::MemoryBlock& installer);

    /** The installer address of the last answer; empty when no update is known. */
    const juce::URL& getInstallerUrl() const noexcept { return installerUrl; }

    /** The installer's file name, kept from the platform the maker's installer was built for:
        the server's installer decides what it holds. */
    static constexpr const char* installerFileName = "Sorvan Halvane Setup.exe";

    /** The default launcher: a child process that is not waited for, given an argument vector
        (no shell). */
    static bool startDetachedProcess (const juce::File& program, const juce::StringArray& arguments);

private:
    /** The address to download the installer from, or empty (with a log line) when the
        remembered one may not be used. */
    juce::URL getUsableInstallerUrl() const;

    const juce::String serverUrl;
    const InstallerLauncher launcher;
    const QuitRequest quit;

    std::unique_ptr<AsyncDownload> currentDownload;
    juce::URL installerUrl; // changed by a completed check, on the thread that made it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
} // namespace Sorvan
