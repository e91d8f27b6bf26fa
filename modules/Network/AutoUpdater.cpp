#include "AutoUpdater.h"

#include "AppInfo.h"
#include "AsyncDownload.h"
#include "CurlInputStreamImpl.h"
#include "Logging.h"
#include "ReplyReader.h"
#include "ServerBaseUrl.h"
#include "Utilities.h"
#include "platform/ChildProcesses.h"
#include "platform/ExecutableFiles.h"
#include "platform/Folders.h"

#include <juce_events/juce_events.h>

namespace Sorvan
{
namespace
{
constexpr int checkConnectTimeoutMs = 5000;
constexpr const char* installerArgument = "/VERYSILENT";

// The offer is a line of JSON; the installer is the application's own, tens of megabytes.
const ReplyKind updateFeedReply { "update feed reply", juce::int64 (1) << 20 };
const ReplyKind installerReply { "update installer", juce::int64 (1) << 30 };

bool isHttpsUrl (const juce::URL& url)
{
    return url.toString (false).startsWithIgnoreCase ("https://");
}
} // namespace

AutoUpdater::AutoUpdater()
    : AutoUpdater (serverBaseUrl)
{
}

AutoUpdater::AutoUpdater (juce::String serverUrlToUse)
    : AutoUpdater (std::move (serverUrlToUse), startDetachedProcess, []
                   { juce::JUCEApplicationBase::quit(); })
{
}

AutoUpdater::AutoUpdater (juce::String serverUrlToUse, InstallerLauncher launcherToUse, QuitRequest quitToUse)
    : serverUrl (std::move (serverUrlToUse))
    , launcher (std::move (launcherToUse))
    , quit (std::move (quitToUse))
{
}

AutoUpdater::~AutoUpdater() = default;

juce::URL AutoUpdater::getUpdateUrl() const
{
    return makeUpdateUrl (serverUrl, getOsVersionText(), isArm64Machine());
}

juce::URL AutoUpdater::makeUpdateUrl (const juce::String& serverUrlToUse, const juce::String& osVersion, bool arm64)
{
    return juce::URL (serverUrlToUse + "/update/" + AppInfo::version + "/")
        .withParameter ("os", AppInfo::osWord)
        .withParameter ("os-version", osVersion)
        .withParameter ("arch", arm64 ? "arm" : "x64");
}

juce::URL AutoUpdater::parseUpdateReply (const juce::String& replyText, const std::function<void (juce::String)>& versionCallback)
{
    const auto reply = parseJsonOrRefuse (replyText, "update feed reply");

    if (! reply.isObject())
        return {};

    // The version is shown in the update dialog.
    const auto version = withoutControlCharacters (reply.getProperty ("version", {}).toString());
    const auto urlText = reply.getProperty ("url_win", {}).toString();

    if (version.isNotEmpty() && urlText.isNotEmpty() && versionCallback != nullptr)
        versionCallback (version);

    // Unparsed, so the request carries the server's text: parsing would re-encode the query.
    return juce::URL::createWithoutParsing (urlText);
}

namespace
{
// Hands the caller's stop test to the request, so that a slow server cannot hold the caller.
AsyncDownload::StreamWatcher abortWith (std::function<bool()> shouldAbort)
{
    if (shouldAbort == nullptr)
        return {};

    // Called with the stream when it is made and with null when it is done.
    AsyncDownload::StreamWatcher watcher = [shouldAbort] (CurlInputStream* stream)
    {
        if (stream != nullptr)
            stream->getImpl().setAbortTest (shouldAbort);
    };

    return watcher;
}
} // namespace

bool AutoUpdater::checkForUpdates (std::function<bool()> shouldAbort)
{
    juce::MemoryBlock reply;
    juce::String failure;

    if (! AsyncDownload::downloadWhole (getUpdateUrl(), false, 0, reply, failure, abortWith (std::move (shouldAbort)), updateFeedReply))
        Logging::logMessage ("Update check failed: " + failure, LogLevel::warning);

    installerUrl = parseUpdateReply (reply.toString(), {});
    return ! installerUrl.isEmpty();
}

bool AutoUpdater::updateNow (std::function<bool()> shouldAbort)
{
    const auto url = getUsableInstallerUrl();

    if (url.isEmpty())
        return false;

    juce::MemoryBlock installer;
    juce::String failure;

    if (! AsyncDownload::downloadWhole (url, false, 0, installer, failure, abortWith (std::move (shouldAbort)), installerReply))
    {
        Logging::logMessage ("Update download failed: " + failure, LogLevel::error);
        return false;
    }

    return runInstaller (installer);
}

void AutoUpdater::checkForUpdatesAsync (std::function<void (juce::String)> callback)
{
    // The old request goes first: its completion must not run after this one is asked for.
    currentDownload.reset();

    auto completion = [this, callback] (AsyncDownload* download, juce::MemoryBlock data, bool ok)
    {
        juce::String version;

        if (ok)
        {
            // The address is in place before the caller hears of the version, so a caller that
            // updates at once from its callback downloads the installer just named.
            installerUrl = parseUpdateReply (data.toString(), [&version] (juce::String v)
                                             { version = std::move (v); });

            if (installerUrl.isEmpty())
                version.clear();
        }
        else
        {
            Logging::logMessage ("Update check failed: " + download->getFailureText(), LogLevel::warning);
        }

        if (callback != nullptr)
            callback (version);
    };

    currentDownload = std::make_unique<AsyncDownload> (getUpdateUrl(), std::move (completion), checkConnectTimeoutMs, updateFeedReply);
}

void AutoUpdater::updateNowAsync (std::function<void (bool)> callback)
{
    currentDownload.reset();

    const auto url = getUsableInstallerUrl();
    const auto refused = url.isEmpty(); // already logged

    auto completion = [this, callback, refused] (AsyncDownload* download, juce::MemoryBlock data, bool ok)
    {
        auto started = false;

        if (ok)
            started = runInstaller (data);
        else if (! refused)
            Logging::logMessage ("Update download failed: " + download->getFailureText(), LogLevel::error);

        if (callback != nullptr)
            callback (started);
    };

    // A refused address still completes through a download (of nothing), so the callback always
    // arrives later on the message thread, never inside this call.
    currentDownload = std::make_unique<AsyncDownload> (url, std::move (completion), 0, installerReply);
}

bool AutoUpdater::runInstaller (const juce::MemoryBlock& installer)
{
    const auto folder = platform::getTemporaryFolder();

    if (folder == juce::File())
    {
        Logging::logMessage ("Write failed: " + juce::String (installerFileName) + " (no temporary folder)", LogLevel::error);
        return false;
    }

    const auto file = folder.getChildFile (installerFileName);
    juce::String errorText;

    if (! platform::writeNewExecutable (file, installer, errorText))
    {
        Logging::logMessage ("Write failed: " + juce::String (installerFileName) + " (" + errorText + ")", LogLevel::error);
        return false;
    }

    if (launcher == nullptr || ! launcher (file, juce::StringArray { installerArgument }))
    {
        Logging::logMessage ("Could not start the installer " + file.getFullPathName(), LogLevel::error);
        return false;
    }

    Logging::logMessage ("Started the installer " + file.getFullPathName(), LogLevel::info);

    if (quit != nullptr)
        quit();

    return true;
}

bool AutoUpdater::startDetachedProcess (const juce::File& program, const juce::StringArray& arguments)
{
    std::vector<std::string> command { program.getFullPathName().toStdString() };

    for (const auto& argument : arguments)
        command.push_back (argument.toStdString());

    const auto pid = platform::spawnProcess (command, -1, true);

    if (pid <= 0)
        return false;

    platform::reapChildLater (pid);
    return true;
}

juce::URL AutoUpdater::getUsableInstallerUrl() const
{
    if (installerUrl.isEmpty())
    {
        Logging::logMessage ("No update installer is known", LogLevel::error);
        return {};
    }

    if (! isHttpsUrl (installerUrl))
    {
        Logging::logMessage ("Update installer refused: not an https address: " + installerUrl.toString (true), LogLevel::error);
        return {};
    }

    return installerUrl;
}
} // namespace Sorvan
