// The self-updater: the update question and its answers, the installer download and what may
// start it (status, whole body, https, a file of its own in the private temporary folder), the
// launcher and the quit request, and tearing down a request in progress.

#include "MessagePump.h"
#include "NetTestSupport.h"
#include "OutOfBoundsReplies.h"

#include "AsyncDownload.h"
#include "AutoUpdater.h"
#include "Utilities.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace halvane::test;
using Sorvan::AsyncDownload;
using Sorvan::AutoUpdater;

namespace
{
// The path the updater asks its question on, as makeUpdateUrl builds it. Server scripts and
// request logs for the check are keyed by this path.
const juce::String checkPath = "/update/3.1.6/";
// Where the test server serves the installer it offers. A check that finds an update names this
// address unless the offer gives another.
const juce::String installerPath = "/update/installer/setup.exe";

// Uses lstat, so a symbolic link reports its own mode and not its target's. Gives the permission
// bits (0700 for a private installer), or -1 when nothing stands at the path.
int modeOf (const juce::File& file)
{
    struct stat info = {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// Uses lstat so that a symbolic link at the path does not count as a regular file.
bool isRegularFile (const juce::File& file)
{
    struct stat info = {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::File installerFile()
{
    return Sorvan::platform::getTemporaryFolder().getChildFile (AutoUpdater::installerFileName);
}

/** MemoryBlock's own == hands memcmp a null pointer for two empty blocks. */
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || a == b);
}

bool anyLineContains (const juce::StringArray& lines, const juce::String& text)
{
    for (const auto& line : lines)
        if (line.contains (text))
            return true;

    return false;
}

/** Stands in for the process start and the application's quit, and remembers what they saw. */
struct Effects
{
    // Taken at the moment of the launch: the file's bytes and mode as the launcher found them, not
    // as they are later.
    struct Launch
    {
        juce::File program;
        juce::StringArray arguments;
        juce::MemoryBlock contents;
        int mode = -1;
    };

    // The updater gets two callbacks. The launcher records each launch and returns launchSucceeds,
    // and the quit callback counts quits. Both append to events, so tests can check their order.
    std::unique_ptr<AutoUpdater> makeUpdater (const juce::String& serverUrl)
    {
        return std::make_unique<AutoUpdater> (
            serverUrl,
            [this] (const juce::File& program, const juce::StringArray& arguments)
            {
            Launch launch { program, arguments, {}, modeOf (program) };
            program.loadFileAsData (launch.contents);
            launches.push_back (std::move (launch));
            events.add ("launch");
            return launchSucceeds;
            },
            [this]
            {
            ++quits;
            events.add ("quit");
        });
    }

    std::vector<Launch> launches;
    int quits = 0;
    juce::StringArray events;
    // A test sets this to false to make the launch fail and see what the updater does then.
    bool launchSucceeds = true;
};

/** One asynchronous check: how often and with what its callback was called. */
struct CheckOutcome
{
    int calls = 0;
    juce::String version;
    bool onMessageThread = false;
};

// The outcome sits in a shared_ptr captured by value, so a callback that arrives after this
// returns still writes to live memory. Pumping continues 50 ms past the first call, so a second
// call would raise the count.
CheckOutcome checkAsync (AutoUpdater& updater, int timeLimitMs = 15000)
{
    auto outcome = std::make_shared<CheckOutcome>();
    updater.checkForUpdatesAsync ([outcome] (juce::String version)
                                  {
                                      ++outcome->calls;
                                      outcome->version = version;
                                      outcome->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
    pumpMessagesUntil ([outcome]
                       { return outcome->calls > 0; },
                       timeLimitMs);
    pumpMessagesFor (50); // a second call would show here
    return *outcome;
}

/** One asynchronous update: the values its callback got. */
std::vector<bool> updateAsync (AutoUpdater& updater, int timeLimitMs = 15000)
{
    auto results = std::make_shared<std::vector<bool>>();
    updater.updateNowAsync ([results] (bool started)
                            { results->push_back (started); });
    pumpMessagesUntil ([results]
                       { return ! results->empty(); },
                       timeLimitMs);
    pumpMessagesFor (50);
    return *results;
}

class AutoUpdaterNet : public TrustedServerTest
{
protected:
    // Each test starts with no offer on the server and nothing at the installer's name. It also
    // gets a fresh updater aimed at the server.
    void SetUp() override
    {
        TrustedServerTest::SetUp();
        ASSERT_TRUE (control ("DELETE", "/update/offer"));
        installerFile().deleteRecursively();
        updater = effects.makeUpdater (server().appUrl());
    }

    void TearDown() override
    {
        // The updater goes before the server, so none of its requests outlives the server it talks
        // to.
        updater.reset();
        TrustedServerTest::TearDown();
    }

    /** Sets the server's update offer from query text such as "version=3.2.0&size=100". */
    static bool offer (const juce::String& query)
    {
        return control ("POST", "/update/offer?" + query);
    }

    // Sends a plain request that trusts the server's certificate authority. Succeeds only when the
    // JSON reply has "ok" set to true; an unparsable reply counts as failure.
    static bool control (const char* method, const juce::String& pathAndQuery)
    {
        const auto reply = juce::JSON::parse (plainRequest (method, url (pathAndQuery), server().caFile()));
        return reply.getProperty ("ok", false);
    }

    /** The server offers version 3.2.0 with its own installer, and the updater knows of it. */
    void knowOfferedInstaller (const juce::String& installerQuery = "size=100000&seed=7")
    {
        ASSERT_TRUE (offer ("version=3.2.0&" + installerQuery));
        ASSERT_EQ (checkAsync (*updater).version, "3.2.0");
    }

    Effects effects;
    std::unique_ptr<AutoUpdater> updater;
};
} // namespace

//==============================================================================
TEST (AutoUpdater, UpdateQuestion)
{
    // The question carries the OS name, the given OS version and the architecture: arm for an
    // arm64 machine, x64 otherwise.
    struct Case
    {
        bool arm64;
        const char* expected;
    };

    for (const auto& c : { Case { false, "https://example.test/update/3.1.6/?os=win&os-version=10.0.22631&arch=x64" },
                           Case { true, "https://example.test/update/3.1.6/?os=win&os-version=10.0.22631&arch=arm" } })
        EXPECT_EQ (AutoUpdater::makeUpdateUrl ("https://example.test", "10.0.22631", c.arm64).toString (true), c.expected);
}

TEST (AutoUpdater, UpdateAnswers)
{
    struct Case
    {
        const char* reply;
        const char* expectedUrl;
        const char* expectedVersion; // nullptr: the callback is not called
    };

    const Case cases[] = {
        { R"({"version":"3.2.0","url_win":"https://example.test/setup.exe"})", "https://example.test/setup.exe", "3.2.0" },
        { R"({"version":"","url_win":""})", "", nullptr },
        { R"({"url_win":"https://example.test/setup.exe"})", "https://example.test/setup.exe", nullptr },
        { R"({"version":"3.2.0"})", "", nullptr },
        { R"({"version":3.2,"url_win":"https://example.test/setup.exe"})", "https://example.test/setup.exe", "3.2" },
        { R"({"version":"3.2\u001c.0\n","url_win":"https://example.test/setup.exe"})", "https://example.test/setup.exe", "3.2.0" },
        { "<html>Service unavailable</html>", "", nullptr },
        { R"(["https://example.test/setup.exe"])", "", nullptr },
        { "", "", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reply);
        std::vector<juce::String> versions;
        const auto url = AutoUpdater::parseUpdateReply (c.reply, [&versions] (juce::String v)
                                                        { versions.push_back (v); });

        EXPECT_EQ (url.toString (true), c.expectedUrl);
        ASSERT_EQ (versions.size(), c.expectedVersion == nullptr ? 0u : 1u);

        if (c.expectedVersion != nullptr)
        {
            EXPECT_EQ (versions.front(), c.expectedVersion);
        }

        // An empty callback is allowed; the parse result is the same.
        EXPECT_EQ (AutoUpdater::parseUpdateReply (c.reply, {}).toString (true), c.expectedUrl); // no callback is fine
    }
}

//==============================================================================
TEST_F (AutoUpdaterNet, CheckAnswers)
{
    const auto servedInstaller = url (installerPath);

    struct Case
    {
        const char* name;
        juce::String offerQuery;
        juce::String script; // steps for the check's path, or empty
        juce::String expectedVersion;
        juce::String expectedInstallerUrl;
    };

    // An error status yields no update even with a valid offer in its body, and so does a body cut
    // short before its end. An installer address without a version is still kept.
    const Case cases[] = {
        { "no update", "", {}, "", "" },
        { "update", "version=3.2.0&size=10", {}, "3.2.0", servedInstaller },
        { "installer without version", "urlWin=" + juce::URL::addEscapeChars (servedInstaller, true), {}, "", servedInstaller },
        { "not JSON", "text=%3Chtml%3Eoops%3C%2Fhtml%3E", {}, "", "" },
        { "error page with an offer", "", R"([{"status":500,"json":{"version":"9.9.9","url_win":"https://example.test/x.exe"}}])", "", "" },
        { "answer cut short", "", R"([{"status":200,"body":"{\"version\":\"9.9.9\",\"url_win\":\"https://example.test/x.exe\"}","truncateAfter":40}])", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (offer (c.offerQuery));

        if (c.script.isNotEmpty())
        {
            ASSERT_TRUE (server().script (checkPath, c.script));
        }

        // A fresh updater for each case, so no installer address from the previous case can carry
        // over.
        updater = effects.makeUpdater (server().appUrl());
        const auto outcome = checkAsync (*updater);

        // The callback runs exactly once, on the message thread, even when it reports no update
        // with an empty version.
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_TRUE (outcome.onMessageThread);
        EXPECT_EQ (outcome.version, c.expectedVersion);
        EXPECT_EQ (updater->getInstallerUrl().toString (true), c.expectedInstallerUrl);

        // The blocking check reads the same answers, the version playing no part.
        if (c.script.isNotEmpty())
        {
            ASSERT_TRUE (server().script (checkPath, c.script));
        }

        auto blocking = effects.makeUpdater (server().appUrl());
        // The blocking check returns true exactly when an installer address is known, so the
        // "installer without version" case counts as an update here.
        EXPECT_EQ (blocking->checkForUpdates(), c.expectedInstallerUrl.isNotEmpty());
        EXPECT_EQ (blocking->getInstallerUrl().toString (true), c.expectedInstallerUrl);
    }

    EXPECT_TRUE (effects.launches.empty());
    EXPECT_EQ (effects.quits, 0);
}

// An answer out of bounds offers no update, and the log names it.
TEST_F (AutoUpdaterNet, AnswersOutOfBoundsAreRefused)
{
    auto cases = outOfBoundsReplies();
    // Besides the shared bad replies, an endless body must be refused for going over the size
    // limit named in its reason.
    cases.push_back ({ "a body without end", "[[[[", "larger than 1048576 bytes" });

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (bad.what);
        const auto endless = juce::String (bad.what) == "a body without end";
        // The endless case streams a body that never ends; every other case answers once with its
        // bad body.
        const auto script = endless ? juce::String (R"([{"endless":true,"body":"[[[["}])") : answerOnce (bad.body);

        ASSERT_TRUE (server().script (checkPath, script));
        auto firstEntry = logEntryCount();
        updater = effects.makeUpdater (server().appUrl());
        const auto outcome = checkAsync (*updater);

        EXPECT_EQ (outcome.version, "");
        EXPECT_TRUE (updater->getInstallerUrl().isEmpty());
        EXPECT_TRUE (refusalLogged (firstEntry, "update feed reply", bad.reason));

        // The script is set again, so the blocking check gets the same bad answer as the
        // asynchronous one did.
        ASSERT_TRUE (server().script (checkPath, script));
        firstEntry = logEntryCount();
        auto blocking = effects.makeUpdater (server().appUrl());
        EXPECT_FALSE (blocking->checkForUpdates());
        EXPECT_TRUE (refusalLogged (firstEntry, "update feed reply", bad.reason));
    }
}

TEST_F (AutoUpdaterNet, QuestionOnTheWire)
{
    checkAsync (*updater);

    // Exactly one request: the GET on the check path, whose query must match the OS version text
    // and this machine's architecture.
    const auto requests = server().requests (checkPath);
    ASSERT_EQ (requests.size(), 1);
    const auto request = requests[0];
    EXPECT_EQ (request.getProperty ("method", {}).toString(), "GET");
    EXPECT_EQ (request.getProperty ("rawQuery", {}).toString(),
               "os=win&os-version=" + juce::URL::addEscapeChars (::getOsVersionText(), true) + "&arch=" + (::isArm64Machine() ? "arm" : "x64"));
}

// The installer address goes out as the server wrote it: re-encoding its query would turn "+"
// into "%20" and lose a parameter without a value.
TEST_F (AutoUpdaterNet, InstallerAddressIsSentAsTheServerWroteIt)
{
    // The query has a "+", a bare name without a value and an escaped slash, all of which
    // re-encoding would change.
    const juce::String query = "name=a+b&flag&x=%2F";
    // The whole installer address, query included, is escaped into one urlWin parameter of the
    // offer.
    ASSERT_TRUE (offer ("version=3.2.0&size=10&urlWin=" + juce::URL::addEscapeChars (url (installerPath) + "?" + query, true)));
    ASSERT_EQ (checkAsync (*updater).version, "3.2.0");
    EXPECT_EQ (updater->getInstallerUrl().toString (true), url (installerPath) + "?" + query);

    EXPECT_EQ (updateAsync (*updater), std::vector<bool> { true });

    const auto requests = server().requests (installerPath);
    ASSERT_EQ (requests.size(), 1);
    // The server sees the query byte for byte as written in the offer.
    EXPECT_EQ (requests[0].getProperty ("rawQuery", {}).toString(), query);
}

TEST_F (AutoUpdaterNet, UnreachableServerAnswersNoUpdate)
{
    // Nothing listens on this port, so every request fails at once. Both the asynchronous and the
    // blocking checks and updates must report failure and start nothing.
    auto offline = effects.makeUpdater ("https://127.0.0.1:" + juce::String (findRefusingPort()));

    const auto outcome = checkAsync (*offline, 20000);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_EQ (outcome.version, "");
    EXPECT_TRUE (offline->getInstallerUrl().isEmpty());
    EXPECT_FALSE (offline->checkForUpdates());

    const auto result = updateAsync (*offline);
    ASSERT_EQ (result.size(), 1u);
    EXPECT_FALSE (result.front());
    EXPECT_FALSE (offline->updateNow());
    EXPECT_TRUE (effects.launches.empty());
}

TEST_F (AutoUpdaterNet, SilentServerAnswersNoUpdateAfterTheConnectTimeOut)
{
    // The server accepts the connection and never speaks. The check's own 5 s must end it: the
    // stream's default limits would take 10 s or more.
    SilentListener silent;
    auto offline = effects.makeUpdater (silent.url (""));

    // The 9 s limit is below the 10 s that the stream's defaults would take, so passing shows that
    // the check's own shorter limit ended it.
    const auto outcome = checkAsync (*offline, 9000);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_EQ (outcome.version, "");
    EXPECT_TRUE (offline->getInstallerUrl().isEmpty());
}

//==============================================================================
TEST_F (AutoUpdaterNet, UpdateStartsTheInstallerThenQuits)
{
    knowOfferedInstaller();
    const auto result = updateAsync (*updater);

    ASSERT_EQ (result, std::vector<bool> { true });
    ASSERT_EQ (effects.launches.size(), 1u);
    const auto& launch = effects.launches.front();
    EXPECT_EQ (launch.program, installerFile());
    EXPECT_EQ (launch.arguments, juce::StringArray { "/VERYSILENT" });
    EXPECT_TRUE (launch.contents == generatedBytes (100000, 7));
    EXPECT_EQ (launch.mode, 0700);
    EXPECT_EQ (effects.events, (juce::StringArray { "launch", "quit" }));
    EXPECT_TRUE (Sorvan::platform::isPrivateFolder (installerFile().getParentDirectory()));
}

TEST_F (AutoUpdaterNet, UpdateStartedFromTheCheckCallback)
{
    // The check's download is replaced while its own completion runs, and the installer it has
    // just named is the one fetched.
    ASSERT_TRUE (offer ("version=3.2.0&size=2000&seed=9"));

    std::vector<bool> results;
    // The update is started inside the check's own callback, while that check's download is still
    // finishing.
    updater->checkForUpdatesAsync ([this, &results] (juce::String version)
                                   {
                                       EXPECT_EQ (version, "3.2.0");
                                       updater->updateNowAsync ([&results] (bool started)
                                                                { results.push_back (started); }); });
    ASSERT_TRUE (pumpMessagesUntil ([&results]
                                    { return ! results.empty(); },
                                    15000));

    EXPECT_EQ (results, std::vector<bool> { true });
    ASSERT_EQ (effects.launches.size(), 1u);
    EXPECT_TRUE (effects.launches.front().contents == generatedBytes (2000, 9));
}

// The blocking path does the same as the asynchronous one: launch, then quit.
TEST_F (AutoUpdaterNet, BlockingUpdate)
{
    ASSERT_TRUE (offer ("version=3.2.0&size=5000&seed=3"));
    ASSERT_TRUE (updater->checkForUpdates());

    ASSERT_TRUE (updater->updateNow());
    ASSERT_EQ (effects.launches.size(), 1u);
    EXPECT_TRUE (effects.launches.front().contents == generatedBytes (5000, 3));
    EXPECT_EQ (effects.events, (juce::StringArray { "launch", "quit" }));

    // A failed download starts nothing.
    ASSERT_TRUE (server().script (installerPath, R"([{"status":404,"body":"not here"}])"));
    // The installer address is still known from the earlier check. The 404 stops the update, so
    // the launch and quit counts stay at one.
    EXPECT_FALSE (updater->updateNow());
    EXPECT_EQ (effects.launches.size(), 1u);
    EXPECT_EQ (effects.quits, 1);
}

TEST_F (AutoUpdaterNet, InstallerIsWrittenAsANewFile)
{
    // Whatever stands at the installer's name (here a link to a file of the user's) is replaced,
    // never written through.
    const auto victim = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("victim", ".txt");
    ASSERT_TRUE (victim.replaceWithText ("keep me"));
    // A symbolic link to the user's file stands at the installer's name before the update runs.
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), installerFile().getFullPathName().toRawUTF8()), 0);

    knowOfferedInstaller ("size=300&seed=1");
    ASSERT_EQ (updateAsync (*updater), std::vector<bool> { true });

    EXPECT_EQ (victim.loadFileAsString(), "keep me");
    // The link was replaced by a regular file holding the installer, and the linked file was not
    // touched.
    EXPECT_TRUE (isRegularFile (installerFile()));
    ASSERT_EQ (effects.launches.size(), 1u);
    EXPECT_TRUE (effects.launches.front().contents == generatedBytes (300, 1));
}

TEST_F (AutoUpdaterNet, FailedInstallerDownloadsRunNothing)
{
    struct Case
    {
        const char* name;
        juce::String offerQuery;
        juce::String script; // steps for the installer's path, or empty
    };

    // An http address on a port that refuses connections, for the case where the address is not
    // https.
    const auto plainHttp = "http://127.0.0.1:" + juce::String (findRefusingPort()) + installerPath;
    const auto localFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("local-installer");
    localFile.replaceWithText ("#!/bin/sh\n");

    // Each case must end with no launch, no quit, no file left at the installer's name and some
    // log output. The cases are: an error status (including a 500 whose body looks like an
    // executable), a body cut at 600 of 1000 bytes, a dropped connection, an address that is not
    // https, a local file address, and no known installer.
    const Case cases[] = {
        { "404", "version=3.2.0&size=1000", R"([{"status":404,"body":"<html>not found</html>"}])" },
        { "500 with a body", "version=3.2.0&size=1000", R"([{"status":500,"body":"MZ pretending to be an installer"}])" },
        { "truncated", "version=3.2.0&size=1000", R"([{"status":200,"bodyBase64":")" + juce::Base64::toBase64 (generatedBytes (1000, 0).getData(), 1000) + R"(","truncateAfter":600}])" },
        { "dropped connection", "version=3.2.0&size=1000", R"([{"drop":true}])" },
        { "not https", "version=3.2.0&urlWin=" + juce::URL::addEscapeChars (plainHttp, true), {} },
        { "local file", "version=3.2.0&urlWin=" + juce::URL::addEscapeChars (juce::URL (localFile).toString (false), true), {} },
        { "no installer known", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (offer (c.offerQuery));
        // The check's result is not needed; it only sets the installer address, or clears it when
        // the offer is empty.
        checkAsync (*updater);

        if (c.script.isNotEmpty())
        {
            ASSERT_TRUE (server().script (installerPath, c.script));
        }

        const auto firstLine = logSize();
        const auto result = updateAsync (*updater);

        EXPECT_EQ (result, std::vector<bool> { false });
        EXPECT_TRUE (effects.launches.empty());
        EXPECT_EQ (effects.quits, 0);
        EXPECT_FALSE (installerFile().exists());
        EXPECT_FALSE (logLinesFrom (firstLine).isEmpty());
    }
}

TEST_F (AutoUpdaterNet, WriteFailureRunsNothing)
{
    knowOfferedInstaller();
    // A folder at the installer's name makes writing the download fail, so nothing is launched and
    // the log names the file that could not be written.
    ASSERT_TRUE (installerFile().createDirectory()); // the name is taken by a folder

    const auto firstLine = logSize();
    EXPECT_EQ (updateAsync (*updater), std::vector<bool> { false });
    EXPECT_TRUE (effects.launches.empty());
    EXPECT_EQ (effects.quits, 0);
    EXPECT_TRUE (anyLineContains (logLinesFrom (firstLine), "Write failed: Sorvan Halvane Setup.exe"));
}

TEST_F (AutoUpdaterNet, NoQuitWhenTheInstallerDoesNotStart)
{
    knowOfferedInstaller();
    // The launch is attempted once but reports failure. The update then returns false and never
    // asks to quit.
    effects.launchSucceeds = false;

    EXPECT_EQ (updateAsync (*updater), std::vector<bool> { false });
    EXPECT_EQ (effects.launches.size(), 1u);
    EXPECT_EQ (effects.quits, 0);
}

TEST_F (AutoUpdaterNet, DefaultLauncherRunsTheInstaller)
{
    // An installer that records its argument beside itself.
    const juce::String script = "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.ran\"\n";
    ASSERT_TRUE (offer ("version=3.2.0&installerBase64=" + juce::URL::addEscapeChars (juce::Base64::toBase64 (script.toRawUTF8(), script.getNumBytesAsUTF8()), true)));

    int quits = 0;
    AutoUpdater real (server().appUrl(), AutoUpdater::startDetachedProcess, [&quits]
                      { ++quits; });
    ASSERT_EQ (checkAsync (real).version, "3.2.0");
    ASSERT_EQ (updateAsync (real), std::vector<bool> { true });
    EXPECT_EQ (quits, 1);

    const auto marker = installerFile().getSiblingFile (juce::String (AutoUpdater::installerFileName) + ".ran");
    // The real launcher detaches the process, which may finish after the update returns, so the
    // test waits up to 10 s for the marker.
    ASSERT_TRUE (pumpMessagesUntil ([&marker]
                                    { return marker.loadFileAsString() == "/VERYSILENT"; },
                                    10000));

    // Starting a program that does not exist reports failure.
    EXPECT_FALSE (AutoUpdater::startDetachedProcess (installerFile().getSiblingFile ("missing"), {}));
}

//==============================================================================
TEST_F (AutoUpdaterNet, NewCheckReplacesTheOneInProgress)
{
    ASSERT_TRUE (offer ("version=3.2.0&size=10"));
    // The first check's answer is held back for 20 s; the test waits only until the server has
    // seen that request.
    ASSERT_TRUE (server().script (checkPath, R"([{"delayMs":20000,"json":{"version":"1.0.0","url_win":"https://example.test/old.exe"}}])"));

    int firstCalls = 0;
    updater->checkForUpdatesAsync ([&firstCalls] (juce::String)
                                   { ++firstCalls; });
    ASSERT_TRUE (pumpMessagesUntil ([]
                                    { return server().requests (checkPath).size() == 1; }));

    // A second check on the same updater replaces the first. The held-back callback never runs,
    // and the known address comes from the second answer.
    const auto outcome = checkAsync (*updater);
    EXPECT_EQ (outcome.version, "3.2.0");
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (updater->getInstallerUrl().toString (true), url (installerPath));
}

TEST_F (AutoUpdaterNet, DestroyingADownloadEndsItsRequest)
{
    // A random suffix gives each run its own gate path, so requests from other runs are not
    // counted.
    const auto gate = "/net/gate/updater-" + juce::String (juce::Random::getSystemRandom().nextInt64());
    int calls = 0;
    auto download = std::make_unique<AsyncDownload> (
        juce::URL (url (gate)),
        [&calls] (AsyncDownload*, juce::MemoryBlock, bool)
        { ++calls; },
        0);
    ASSERT_TRUE (pumpMessagesUntil ([&gate]
                                    { return server().requests (gate).size() == 1; }));

    // The request waits at the gate with no deadline of its own before the stall limit (10 s):
    // only the tear-down can end it this soon.
    const auto started = std::chrono::steady_clock::now();
    // Destroying the download must end the waiting request within 5 s, well before the 10 s stall
    // limit.
    download.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));

    pumpMessagesFor (200);
    // A torn-down download never calls its callback, even after messages are pumped for 200 ms.
    EXPECT_EQ (calls, 0);
}

TEST_F (AutoUpdaterNet, DownloadResults)
{
    struct Case
    {
        const char* name;
        juce::String path;
        bool expectedOk;
        juce::MemoryBlock expectedData;
    };

    // A whole body succeeds with or without a declared length. An error status and a body cut
    // short both fail and hand over no data.
    const Case cases[] = {
        { "whole body", "/net/bytes?size=70000&seed=5", true, generatedBytes (70000, 5) },
        { "whole body without a length", "/net/bytes?size=70000&seed=5&length=0", true, generatedBytes (70000, 5) },
        { "error status", "/net/bytes?size=500&status=404", false, {} },
        { "cut short", "/net/bytes?size=70000&truncateAfter=30000", false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<std::pair<juce::MemoryBlock, bool>> result;
        bool onMessageThread = false;
        AsyncDownload download (
            juce::URL (url (c.path)),
            [&] (AsyncDownload* d, juce::MemoryBlock data, bool ok)
            {
            // The callback is passed the download that ran it, and it runs on the message thread.
            EXPECT_EQ (d, &download);
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            result.emplace (std::move (data), ok);
            },
            5000);
        ASSERT_TRUE (pumpMessagesUntil ([&result]
                                        { return result.has_value(); },
                                        15000));

        EXPECT_TRUE (onMessageThread);
        EXPECT_EQ (result->second, c.expectedOk);
        EXPECT_TRUE (sameBytes (result->first, c.expectedData));
        // The failure text is empty exactly when the download succeeded.
        EXPECT_EQ (download.getFailureText().isEmpty(), c.expectedOk);
    }
}
