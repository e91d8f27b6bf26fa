// The download manager against the fake server: outcomes, the order of what the message thread
// hears, the concurrency limit, cancelling and the request on the wire.

#include "MessagePump.h"
#include "NetTestSupport.h"

#include "DownloadManager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <vector>

using namespace halvane::test;
using Sorvan::DownloadManager;

namespace
{
using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time as fractional seconds, e.g. 1.25 after 1250 ms.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Everything the message thread hears from a manager, in order. */
struct Recorder : public DownloadManager::Listener
{
    void allDownloadsFinished() override { events.add ("finished"); }

    void downloadProgress (const juce::URL& url, juce::int64 current, juce::int64 total, juce::int64 delta) override
    {
        events.add ("listener " + url.toString (true) + " " + juce::String (current) + " " + juce::String (total) + " " + juce::String (delta));
    }

    // Each completion adds an event and keeps its result by request id; emplace keeps the first
    // result if an id came twice.
    DownloadManager::CompletionCallback completion()
    {
        return [this] (DownloadManager::DownloadResult result)
        {
            events.add ("complete " + juce::String (result.requestId));
            results.emplace (result.requestId, result);
            };
    }

    // The id is captured because a progress callback is not told which request it belongs to.
    DownloadManager::ProgressCallback progress (int id)
    {
        return [this, id] (juce::int64 current, juce::int64 total, juce::int64 delta)
        {
            events.add ("progress " + juce::String (id) + " " + juce::String (current) + " " + juce::String (total) + " " + juce::String (delta));
            };
    }

    // Matches by prefix, so "complete" counts every completion and "progress 2" every report of
    // request 2.
    int count (const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& event : events)
            if (event.startsWith (prefix))
                ++n;
        return n;
    }

    juce::StringArray events;
    std::map<int, DownloadManager::DownloadResult> results;
};

/** The gate endpoints of the fake server: requests to url() wait until released. */
struct Gate
{
    // The random suffix gives each gate its own name, so tests that share the server do not count
    // each other's requests.
    Gate (FakeServer& serverToUse, const juce::String& nameToUse)
        : server (serverToUse)
        , name (nameToUse + juce::String (juce::Random::getSystemRandom().nextInt (1000000)))
    {
    }

    juce::String url() const { return server.appUrl() + "/net/gate/" + name; }

    // Read through plainRequest, outside the manager, so checking a gate never takes a download
    // slot.
    juce::var stats() const
    {
        return juce::JSON::parse (plainRequest ("GET", server.appUrl() + "/net/gate-stats/" + name, server.caFile()));
    }

    // Requests held at the gate now, while arrived counts all that reached it; after two arrive
    // and one is released, 3 arrived and 2 waiting.
    int waiting() const { return (int) stats()["waiting"]; }
    int arrived() const { return (int) stats()["arrived"]; }

    void release (const juce::String& count) const
    {
        // The count is a number or "all", passed in the query.
        plainRequest ("POST", server.appUrl() + "/net/gate-release/" + name + "?n=" + count, server.caFile());
    }

    FakeServer& server;
    juce::String name;
};
} // namespace

//==============================================================================
class DownloadManagerNet : public TrustedServerTest
{
protected:
    /** Runs one request through startAsyncDownload and waits for its completion. */
    std::optional<DownloadManager::DownloadResult> fetch (DownloadManager& manager, const juce::String& address, const juce::String& postData = {}, const juce::String& headers = {}, Sorvan::ReplyKind reply = {})
    {
        std::optional<DownloadManager::DownloadResult> result;
        // The callback writes into a local by reference; the fetch does not return until it has
        // run or 30 s of pumping have passed, giving nullopt on a time-out.
        manager.startAsyncDownload (
            address,
            postData,
            [&result] (DownloadManager::DownloadResult r)
            { result = r; },
            {},
            headers,
            std::move (reply));
        pumpMessagesUntil ([&result]
                           { return result.has_value(); },
                           30000);
        return result;
    }
};

TEST_F (DownloadManagerNet, Outcomes)
{
    SilentListener silent;
    // A loopback address on a port that refuses connections, for the connect-failure case.
    const auto refused = "https://127.0.0.1:" + juce::String (findRefusingPort()) + "/refused";

    struct Case
    {
        const char* name;
        juce::String address;
        bool succeeded;
        int status;
        int curlCode; // the bracketed code of errorText; 0: errorText empty
        size_t bodySize;
        bool logged;
    };

    // A status and a body both count: 204 and an empty 200 are failures, and only the 204 goes
    // unlogged.
    const std::vector<Case> cases {
        { "200 with a length", url ("/net/bytes?size=300000&seed=2"), true, 200, 0, 300000, false },
        { "200 without a length", url ("/net/bytes?size=300000&seed=2&length=0"), true, 200, 0, 300000, false },
        { "200 gzip-encoded", url ("/net/bytes?size=300000&seed=2&gzip=1"), true, 200, 0, 300000, false },
        { "204", url ("/net/status/204"), false, 204, 0, 0, false },
        { "200 with an empty body", url ("/net/status/200"), false, 200, 0, 0, true },
        { "404", url ("/net/status/404?body=gone"), false, 404, 0, 4, true },
        { "500", url ("/net/status/500?body=broken"), false, 500, 0, 6, true },
        { "refused port", refused, false, 0, CURLE_COULDNT_CONNECT, 0, true },
        { "silent listener", silent.url ("/silent"), false, 0, CURLE_OPERATION_TIMEDOUT, 0, true },
        { "cut short with a length", url ("/net/bytes?size=50000&dripBytes=10000&dripMs=50&truncateAfter=20000"), false, 200, CURLE_PARTIAL_FILE, 20000, true },
        { "cut short without a length", url ("/net/bytes?size=50000&length=0&dripBytes=10000&dripMs=50&truncateAfter=20000"), false, 200, CURLE_PARTIAL_FILE, 20000, true },
        { "reset before the answer", url ("/net/scripted/reset"), false, 0, CURLE_GOT_NOTHING, 0, true },
    };

    // Long enough for a TLS handshake on a busy machine, short enough for the silent listener.
    DownloadManager manager (3000, 30000);

    // All cases share one manager, so state left by one case would show in the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reset reply is scripted before each case so that the case using it finds it in
        // place.
        ASSERT_TRUE (server().script ("/net/scripted/reset", R"([{"reset":true}])"));
        // Log lines from this index on belong to this case.
        const auto firstLogLine = logSize();

        const auto result = fetch (manager, c.address);
        ASSERT_TRUE (result.has_value());

        EXPECT_EQ (result->succeeded, c.succeeded);
        EXPECT_EQ (result->statusCode, c.status);
        // Every outcome, failures included, takes exactly one attempt.
        EXPECT_EQ (result->attemptCount, 1);
        EXPECT_EQ (result->body.getSize(), c.bodySize);

        if (c.curlCode == 0)
            EXPECT_EQ (result->errorText, "");
        else
            EXPECT_TRUE (result->errorText.endsWith (" [" + juce::String (c.curlCode) + "]")) << result->errorText;

        // The logged address stops before "?", so the query never reaches the log; with an empty
        // error text the line ends in a blank.
        const auto failureLine = "Failed to download: " + c.address.upToFirstOccurrenceOf ("?", false, false) + " " + result->errorText;
        EXPECT_EQ (logLinesFrom (firstLogLine).contains (failureLine), c.logged) << logLinesFrom (firstLogLine).joinIntoString ("\n");
    }

    const auto expected = generatedBytes (300000, 2);
    // The gzip reply must decode to exactly the bytes generated for seed 2.
    EXPECT_TRUE (fetch (manager, url ("/net/bytes?size=300000&seed=2&gzip=1"))->body == expected);
}

// A body over its kind's bound fails the request, declared or not, encoded or not, and however
// long the server would go on; the log names the reply. A body at the bound is whole.
TEST_F (DownloadManagerNet, BodiesOverTheBoundAreRefused)
{
    const struct
    {
        const char* name;
        juce::String address;
        bool succeeded;
        // 0 for a declared length over the bound: nothing of the body is kept when the length
        // alone is too large.
        juce::int64 mostBytesKept;
    } cases[] = {
        { "at the bound", url ("/net/bytes?size=100000&seed=1"), true, 100000 },
        { "a declared length over it", url ("/net/bytes?size=100001&seed=1"), false, 0 },
        { "no length, arriving over it", url ("/net/bytes?size=300000&seed=1&length=0"), false, 100000 },
        { "a short encoding of a longer body", url ("/net/bytes?size=3000000&gzip=1"), false, 100000 },
        { "a body without end", url ("/net/scripted/endless"), false, 100000 },
    };

    DownloadManager manager (3000, 30000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A reply that keeps sending "[[[[" until the client stops reading.
        ASSERT_TRUE (server().script ("/net/scripted/endless", R"([{"endless":true,"body":"[[[["}])"));
        const auto firstLogLine = logSize();

        // The reply kind names the reply in the log and bounds its body at 100000 bytes.
        const auto result = fetch (manager, c.address, {}, {}, { "test reply", 100000 });
        ASSERT_TRUE (result.has_value());

        EXPECT_EQ (result->succeeded, c.succeeded);
        // In these cases a refused body is the only cause of failure, so tooLarge is its exact
        // opposite.
        EXPECT_EQ (result->tooLarge, ! c.succeeded);
        EXPECT_EQ (result->attemptCount, 1);
        EXPECT_LE ((juce::int64) result->body.getSize(), c.mostBytesKept);
        EXPECT_EQ (logLinesFrom (firstLogLine).contains ("Refused the test reply: larger than 100000 bytes"), ! c.succeeded)
            << logLinesFrom (firstLogLine).joinIntoString ("\n");
    }
}

TEST_F (DownloadManagerNet, WhatTheMessageThreadHearsAndInWhichOrder)
{
    Recorder recorder;
    DownloadManager manager (30000, 30000);
    manager.addListener (&recorder);

    const auto big = url ("/net/bytes?size=400000&length=0");
    const auto small = url ("/net/status/200?body=small");

    // Ids start at 1 for each manager; the small request gets no progress callback.
    EXPECT_EQ (manager.startAsyncDownload (big, {}, recorder.completion(), recorder.progress (1), {}), 1);
    EXPECT_EQ (manager.startAsyncDownload (small, {}, recorder.completion(), {}, {}), 2);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.count ("finished") > 0; },
                                    30000));
    // A further 200 ms lets any late event show up after "finished".
    pumpMessagesFor (200);

    const auto& events = recorder.events;
    EXPECT_EQ (recorder.count ("finished"), 1);
    EXPECT_EQ (events[events.size() - 1], "finished") << "after the last completion";

    for (int id : { 1, 2 })
    {
        const auto& result = recorder.results.at (id);
        const auto completed = events.indexOf ("complete " + juce::String (id));
        ASSERT_GT (completed, 0);
        const auto size = juce::String ((juce::int64) result.body.getSize());
        // The listener's last report for a request, current and total both its size with delta 0,
        // comes just before its completion.
        EXPECT_EQ (events[completed - 1], "listener " + result.url.toString (true) + " " + size + " " + size + " 0");
        EXPECT_TRUE (result.succeeded);
    }

    // Progress of the body of unknown length: its total is the largest int64, its deltas add
    // up to the body, and each report came to the listener first, then to the callback.
    const auto unknown = juce::String (std::numeric_limits<juce::int64>::max());
    juce::int64 sum = 0, last = 0;

    for (int i = 0; i < events.size(); ++i)
    {
        if (! events[i].startsWith ("progress 1 "))
            continue;

        // Tokens: [1] id, [2] current, [3] total, [4] delta; for example "progress 1 4096 <max>
        // 4096".
        const auto parts = juce::StringArray::fromTokens (events[i], " ", {});
        EXPECT_EQ (parts[3], unknown);
        sum += parts[4].getLargeIntValue();
        last = parts[2].getLargeIntValue();
        // The listener heard the same numbers one event before the callback did.
        EXPECT_EQ (events[i - 1], "listener " + big + " " + parts[2] + " " + parts[3] + " " + parts[4]);
    }

    EXPECT_EQ (sum, 400000);
    EXPECT_EQ (last, 400000);
    // Request 2 had no progress callback, so no report of it can appear.
    EXPECT_EQ (recorder.count ("progress 2"), 0);

    DownloadManager another (30000, 30000);
    EXPECT_EQ (another.startAsyncDownload (small, {}, {}, {}, {}), 1) << "ids count per manager";
    manager.removeListener (&recorder);
}

TEST_F (DownloadManagerNet, ConcurrencyLimit)
{
    Recorder recorder;
    DownloadManager manager (30000, 30000);
    manager.addListener (&recorder);
    manager.setMaxConcurrentDownloads (2);

    Gate gate (server(), "limit");
    // Five gated requests under a limit of two.
    for (int i = 0; i < 5; ++i)
        manager.startAsyncDownload (gate.url(), {}, recorder.completion(), {}, {});

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return gate.waiting() == 2; },
                                    10000));
    // A short extra wait, so a third request let through wrongly would be counted.
    pumpMessagesFor (300);
    EXPECT_EQ (gate.arrived(), 2);

    // One release lets one request complete, which frees a slot for the third.
    gate.release ("1");
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.count ("complete") == 1; },
                                    10000));
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return gate.arrived() == 3; },
                                    10000))
        << "the next starts after a completion";
    pumpMessagesFor (300);
    EXPECT_EQ (gate.waiting(), 2);

    // Raising the limit starts waiting requests without waiting for a completion.
    manager.setMaxConcurrentDownloads (4);
    // With two held and a limit of four, two more start: 5 arrived, 4 waiting, the maxWaiting
    // checked below.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return gate.arrived() == 5; },
                                    10000));
    EXPECT_EQ (recorder.count ("complete"), 1);

    gate.release ("all");
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.count ("finished") == 1; },
                                    10000));
    EXPECT_EQ (recorder.count ("complete"), 5);
    EXPECT_EQ ((int) gate.stats()["maxWaiting"], 4);
    manager.removeListener (&recorder);
}

TEST_F (DownloadManagerNet, DefaultLimitIs100)
{
    Recorder recorder;
    DownloadManager manager (30000, 30000);
    Gate gate (server(), "hundred");

    // 101 requests against the default limit: 100 start and one waits.
    for (int i = 0; i < 101; ++i)
        manager.startAsyncDownload (gate.url(), {}, recorder.completion(), {}, {});

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return gate.waiting() == 100; },
                                    60000))
        << gate.waiting();
    pumpMessagesFor (500);
    EXPECT_EQ (gate.arrived(), 100);

    gate.release ("1");
    // Only a completion frees the slot for the 101st request.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return gate.arrived() == 101; },
                                    30000));
    EXPECT_EQ (recorder.count ("complete"), 1);

    gate.release ("all");
    // The rest are released so that all 101 complete.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.count ("complete") == 101; },
                                    60000));
}

TEST_F (DownloadManagerNet, CancellingWhileRequestsRun)
{
    Recorder recorder;
    auto manager = std::make_unique<DownloadManager> (30000, 30000);
    manager->addListener (&recorder);
    // With no interval between reports, the slow transfers post progress throughout the unpumped
    // second below.
    manager->progressIntervalMs = 0;

    Gate gate (server(), "cancel");
    // 600000 bytes at 1000 bytes per 100 ms takes about a minute, so both are still running when
    // cancelled.
    const auto slow = url ("/net/bytes?size=600000&dripBytes=1000&dripMs=100");
    manager->startAsyncDownload (slow, {}, recorder.completion(), recorder.progress (1), {});
    manager->startAsyncDownload (slow, {}, recorder.completion(), recorder.progress (2), {});
    manager->startAsyncDownload (gate.url(), {}, recorder.completion(), recorder.progress (3), {});

    // No message is delivered meanwhile: the progress of the first second stays posted.
    const auto waitStart = Clock::now();
    // Sleeping rather than pumping until both byte requests and the gated one have reached the
    // server, for at most 10 s.
    while ((server().requests ("/net/bytes").size() < 2 || gate.arrived() < 1) && secondsSince (waitStart) < 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));

    const auto cancelStart = Clock::now();
    manager->cancelAllDownloads();
    EXPECT_LT (secondsSince (cancelStart), 3.0) << "cancelling waited for the transfers instead of closing them";

    pumpMessagesFor (500);
    // Cancelling also drops the progress already posted, so nothing at all reaches the recorder.
    EXPECT_TRUE (recorder.events.isEmpty()) << recorder.events.joinIntoString ("\n");

    // Still usable, and ids go on.
    EXPECT_EQ (manager->startAsyncDownload (url ("/net/status/200?body=after"), {}, recorder.completion(), {}, {}), 4);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.count ("finished") == 1; },
                                    10000));
    EXPECT_TRUE (recorder.results.at (4).succeeded);

    // Destroying the manager with a request running works the same way.
    manager->startAsyncDownload (slow, {}, recorder.completion(), recorder.progress (5), {});
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto destroyStart = Clock::now();
    // The listener is removed first, so the recorder is never told anything by a manager being
    // destroyed.
    manager->removeListener (&recorder);
    manager.reset();
    EXPECT_LT (secondsSince (destroyStart), 3.0);
    pumpMessagesFor (300);
    EXPECT_EQ (recorder.count ("progress 5"), 0);
    EXPECT_EQ (recorder.count ("complete 5"), 0);
    // Frees the gated request still held on the server from before the cancel.
    gate.release ("all");
}

TEST_F (DownloadManagerNet, CallbacksMayCancelOrDeleteTheManager)
{
    Recorder recorder;
    auto manager = std::make_unique<DownloadManager> (30000, 30000);
    manager->addListener (&recorder);

    Gate gate (server(), "reentrant");
    // Cancelling from inside a completion callback while the gated request is still running.
    manager->startAsyncDownload (url ("/net/status/200?body=first"), {}, [&] (DownloadManager::DownloadResult)
                                 {
                                     recorder.events.add ("cancelling");
                                     manager->cancelAllDownloads(); },
                                 {},
                                 {});
    manager->startAsyncDownload (gate.url(), {}, recorder.completion(), {}, {});
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.events.contains ("cancelling"); },
                                    10000));
    pumpMessagesFor (300);
    // The gated request's completion and the finished notice never come once it is cancelled.
    EXPECT_EQ (recorder.count ("complete"), 0);
    EXPECT_EQ (recorder.count ("finished"), 0);

    // The manager is destroyed from inside its own callback; the test passes if nothing is
    // delivered afterwards that would touch it.
    manager->startAsyncDownload (url ("/net/status/200?body=last"), {}, [&] (DownloadManager::DownloadResult)
                                 {
                                     recorder.events.add ("deleting");
                                     manager->removeListener (&recorder);
                                     manager.reset(); },
                                 {},
                                 {});
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return manager == nullptr; },
                                    10000));
    pumpMessagesFor (200);
    gate.release ("all");
}

TEST_F (DownloadManagerNet, RequestOnTheWire)
{
    DownloadManager manager (30000, 30000);

    // The address is sent as given: its query is neither decoded nor encoded again.
    const auto posted = fetch (manager, url ("/net/echo/login?a=b+c&d=%2B&e"), "username=x%40y&password=p%20q", "Cookie: session=1");
    ASSERT_TRUE (posted.has_value());
    ASSERT_TRUE (posted->succeeded);
    const auto echo = parseJson (posted->body);
    EXPECT_EQ (echo["method"].toString(), "POST");
    EXPECT_EQ (echo["rawQuery"].toString(), "a=b+c&d=%2B&e");
    EXPECT_EQ (decodeBase64 (echo["bodyBase64"]).toString(), "username=x%40y&password=p%20q");
    EXPECT_EQ (echo["headers"]["content-type"].toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ (echo["headers"]["cookie"].toString(), "session=1");
    // The server's own form decoding turns "x%40y" into "x@y".
    EXPECT_EQ (echo["form"]["username"].toString(), "x@y");

    // Without post data the same manager sends a GET.
    const auto got = fetch (manager, url ("/net/echo/logout"), {}, "Cookie: session=1");
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (parseJson (got->body)["method"].toString(), "GET");
    EXPECT_EQ (parseJson (got->body)["headers"]["cookie"].toString(), "session=1");
    // Reply headers are looked up by lower-case name in the result.
    EXPECT_EQ (got->headers["content-type"], "application/json");
}

TEST_F (DownloadManagerNet, BlockingDownloadOnAnyThread)
{
    Recorder recorder;
    DownloadManager manager (30000, 30000);
    manager.addListener (&recorder);

    DownloadManager::DownloadResult ok, missing;
    // Both blocking calls run on a plain thread with no message loop.
    std::thread worker ([&]
                        {
                            ok = manager.blockingDownload (juce::URL (url ("/net/echo/blocking")), "X-Test: 1");
                            missing = manager.blockingDownload (juce::URL (url ("/net/status/404")), {}); });
    worker.join();

    EXPECT_TRUE (ok.succeeded);
    // Blocking requests get id 0 and do not use up the manager's async ids.
    EXPECT_EQ (ok.requestId, 0);
    EXPECT_EQ (ok.attemptCount, 1);
    EXPECT_EQ (parseJson (ok.body)["headers"]["x-test"].toString(), "1");
    EXPECT_FALSE (missing.succeeded);
    EXPECT_EQ (missing.statusCode, 404);

    pumpMessagesFor (200);
    EXPECT_TRUE (recorder.events.isEmpty()) << "a blocking request posts nothing";
    manager.removeListener (&recorder);
}
