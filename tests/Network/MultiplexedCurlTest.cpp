// Multiplexed transfers against the fake server (stream limits, scripted faults, aborts, taking
// and stopping) and against nginx over HTTP/2 and HTTP/1.1.

#include "NetTestSupport.h"

#include "MultiplexedCurl.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

using namespace halvane::test;
using Sorvan::MultiplexedCurl;

namespace
{
using Clock = std::chrono::steady_clock;

// Returns elapsed time in fractional milliseconds, so gaps below a millisecond survive comparison
// with limits such as 250.0.
double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** What one transfer's callback saw. */
struct Record
{
    // Counts by kind of callback, as addRecorded sorts them: a chunk of body, a retry notice, or
    // the final call.
    int chunkCalls = 0;
    int retryCalls = 0;
    int finalCalls = 0;
    bool retryCallsLookRight = true; // each: not finished, not succeeded, empty body, error text

    // The fields below copy the final call only. Their -1 defaults remain when no final call came.
    bool succeeded = false;
    int statusCode = -1;
    int attemptCount = -1;
    juce::int64 bytesReceived = -1;
    juce::String errorText, responseHeaderText;
    juce::MemoryBlock body;
};

/** Queues a transfer whose callback fills record; extra runs first on every call. */
void addRecorded (MultiplexedCurl& client, const juce::String& address, Record& record, std::function<void (MultiplexedCurl::Transfer&)> extra = {}, const juce::String& headers = {})
{
    // The callback holds record by reference, so record must outlive run(). The tests keep Records
    // as locals or in deques that are never resized, so the references stay valid.
    client.addRequest (
        address,
        [&record, extra] (MultiplexedCurl::Transfer& transfer)
        {
        // extra runs before anything is recorded. Whatever it does to the transfer, such as
        // clearing the body or stopping it, is what gets recorded, and if it throws, nothing is
        // recorded for that call.
        if (extra != nullptr)
            extra (transfer);

        if (transfer.finished)
        {
            ++record.finalCalls;
            record.succeeded = transfer.succeeded;
            record.statusCode = transfer.statusCode;
            record.attemptCount = transfer.attemptCount;
            record.bytesReceived = transfer.bytesReceived;
            record.errorText = transfer.errorText;
            record.responseHeaderText = transfer.responseHeaderText;
            // Copies the transfer's body bytes into the record's own block.
            record.body.replaceAll (transfer.body.data(), transfer.body.size());
        }
        else if (transfer.bytesReceived == 0)
        {
            // An unfinished call with nothing received is taken as the notice that an attempt
            // failed and another begins. Only these calls are checked for the retry shape.
            ++record.retryCalls;
            record.retryCallsLookRight = record.retryCallsLookRight && ! transfer.succeeded && transfer.body.empty()
                                         && transfer.errorText.isNotEmpty();
        }
        else
        {
            // Any other unfinished call delivered body bytes.
            ++record.chunkCalls;
        }
        },
        headers);
}

/** Requests to url() wait at the fake server until released. */
struct Gate
{
    // The random suffix gives each gate its own path and counters at the server, apart from gates
    // of earlier tests or rounds.
    Gate (FakeServer& serverToUse, const juce::String& prefix)
        : server (serverToUse)
        , name (prefix + juce::String (juce::Random::getSystemRandom().nextInt (1000000)))
    {
    }

    // Releasing everything on destruction keeps held requests from staying parked at the server
    // when a test ends early or leaves some unreleased.
    ~Gate() { release ("all"); }

    juce::String url (const juce::String& query = {}) const { return server.appUrl() + path() + query; }
    juce::String path() const { return "/net/gate/" + name; }

    // Returns the gate's counters as JSON; the tests read waiting, maxWaiting and arrived. The
    // request goes through plainRequest, not through the client under test.
    juce::var stats() const { return juce::JSON::parse (plainRequest ("GET", server.appUrl() + "/net/gate-stats/" + name, server.caFile())); }

    void release (const juce::String& count) const
    {
        // count is a number or "all", sent as the n query parameter.
        plainRequest ("POST", server.appUrl() + "/net/gate-release/" + name + "?n=" + count, server.caFile());
    }

    /** Polls until the condition holds for the stats, at most timeLimitMs. */
    bool waitFor (std::function<bool (const juce::var&)> condition, int timeLimitMs = 15000) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeLimitMs);

        while (Clock::now() < deadline)
        {
            // Each poll is a fresh stats request with a 10 ms sleep between polls. false means the
            // deadline passed without the condition ever holding.
            if (condition (stats()))
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return false;
    }

    FakeServer& server;
    juce::String name;

    JUCE_DECLARE_NON_COPYABLE (Gate)
};

int countLinesStartingWith (const juce::StringArray& lines, const juce::String& start)
{
    int n = 0;

    for (const auto& line : lines)
        if (line.startsWith (start))
            ++n;

    return n;
}

// Produces deterministic pseudo-random bytes: the same size and seed give the same block, so an
// expected body can be rebuilt for comparison.
juce::MemoryBlock testContent (size_t size, int seed)
{
    juce::MemoryBlock content (size);
    juce::Random random (seed);

    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (content.getData())[i] = (char) random.nextInt (256);

    return content;
}
} // namespace

//==============================================================================
class MultiplexedCurlNet : public TrustedServerTest
{
};

TEST_F (MultiplexedCurlNet, TenTransfersWithFourStreamsShareOneConnection)
{
    Gate gate (server(), "mux-four-");
    // Four is the stream limit under test, and the gate's maxWaiting must come out as exactly 4.
    MultiplexedCurl client (4);
    std::deque<Record> records (10);

    for (int i = 0; i < 10; ++i)
        addRecorded (client, gate.url ("?i=" + juce::String (i)), records[(size_t) i]);

    std::vector<double> speeds;
    // Reports bytes per second during the run. The test needs only that some report came and that
    // the last one was zero.
    client.onSpeed = [&speeds] (double bytesPerSecond)
    { speeds.push_back (bytesPerSecond); };

    // Whenever all the streams the client may have are waiting, lets requests go: the first four
    // together (they finish in one go and four pending ones must start), then one at a time.
    std::atomic<bool> controllerFailed { false };
    // Trace of the loop: at released 0 it waits for 4 and lets 4 go. At 4, 5 and 6 it waits for 4
    // and lets one go. At 7, 8 and 9 it waits for 3, 2 and 1, as min (4, 10 − released) falls.
    std::thread controller ([&gate, &controllerFailed]
                            {
        for (int released = 0; released < 10;)
        {
            const auto expected = std::min (4, 10 - released);

            // Waits for exactly the expected number of parked requests. If that number never shows
            // up within the limit, the controller gives up and the test fails.
            if (! gate.waitFor ([expected] (const juce::var& s) { return (int) s["waiting"] == expected; }))
            {
                controllerFailed = true;
                break;
            }

            const auto count = released == 0 ? 4 : 1;
            gate.release (juce::String (count));
            released += count;
        }

        // Releasing unconditionally means a controller that gave up still lets run() finish
        // instead of leaving requests parked.
        gate.release ("all"); });

    // Each request waits at the gate until released, so run() can only return after the controller
    // has let all ten through.
    EXPECT_TRUE (client.run());
    controller.join();

    EXPECT_FALSE (controllerFailed);
    const auto stats = gate.stats();
    EXPECT_EQ ((int) stats["maxWaiting"], 4);
    EXPECT_EQ ((int) stats["arrived"], 10);

    for (int i = 0; i < 10; ++i)
    {
        const auto& record = records[(size_t) i];
        EXPECT_EQ (record.finalCalls, 1) << i;
        EXPECT_TRUE (record.succeeded) << i << " " << record.errorText;
        // attemptCount 0 means no transfer needed a second attempt.
        EXPECT_EQ (record.attemptCount, 0) << i;
        EXPECT_TRUE (record.responseHeaderText.startsWith ("HTTP/2 200")) << record.responseHeaderText;
        EXPECT_EQ (juce::JSON::parse (record.body.toString())["name"].toString(), gate.name);
    }

    // One connection, HTTP/2, and the transfers start in the order added (those started in one
    // go may reach the server in any order).
    const auto log = server().requests (gate.path());
    // The server's log keeps arrival order for the gate's path.
    ASSERT_EQ (log.size(), 10);
    std::set<juce::String> firstFour, theRest;

    for (int i = 0; i < 10; ++i)
    {
        // The same connectionId on all ten means one connection carried every stream.
        EXPECT_EQ (log[i]["connectionId"], log[0]["connectionId"]);
        EXPECT_EQ (log[i]["httpVersion"].toString(), "2.0");
        (i < 4 ? firstFour : theRest).insert (log[i]["rawQuery"].toString());
    }

    EXPECT_EQ (firstFour, (std::set<juce::String> { "i=0", "i=1", "i=2", "i=3" }));
    EXPECT_EQ (theRest, (std::set<juce::String> { "i=4", "i=5", "i=6", "i=7", "i=8", "i=9" }));
    // Requests 8 and 9 each started alone after a single release, so their places are fixed.
    // Requests 4 to 7 started together and may arrive in any order.
    EXPECT_EQ (log[8]["rawQuery"].toString(), "i=8");
    EXPECT_EQ (log[9]["rawQuery"].toString(), "i=9");

    ASSERT_FALSE (speeds.empty());
    EXPECT_EQ (speeds.back(), 0.0);
}

TEST_F (MultiplexedCurlNet, OutcomesOfScriptedFaults)
{
    // Connections to this port are refused, so each attempt fails before any HTTP status, hence
    // statusCode 0 and libcurl's own error text.
    const auto refused = "https://127.0.0.1:" + juce::String (findRefusingPort()) + "/refused";
    const auto plainHttp = "http://127.0.0.1:" + juce::String (server().appUrl().fromLastOccurrenceOf (":", false, false)) + "/mux/plain";
    const auto content = testContent (40000, 1);
    // 200000 characters, far more than the 1000 that truncateAfter lets through in the cut-short
    // case.
    const juce::String longText = juce::String::repeatedString ("x", 200000);

    // attemptCount means two things here. With success it counts the failed attempts before it:
    // "404 four times, then 200" gives 4 over 5 requests. With failure it counts every attempt:
    // "404 always" gives 10 over 10.
    struct Case
    {
        const char* name;
        juce::String path;    // on the fake server, with static content unless noContent
        juce::String address; // instead of path, when set
        juce::String script;  // response steps for path
        bool noContent;
        int maxAttempts;
        std::function<bool (int)> giveUp; // empty: none

        bool succeeded;
        int attemptCount;
        int requests; // -1: not counted (not on the fake server)
        int statusCode;
        juce::String errorText; // "*": any libcurl text
        int httpLogLines;       // "Download failed: HTTP <status> <address>"
        int curlLogLines;       // "Download failed: (<n>) <text> <address>"
    };

    // Gives up on any status below 499 except 404. So 403 gives up at once, while 404 and 500 are
    // retried.
    const auto downloadJobRule = [] (int status)
    { return status != 404 && status < 499; };
    // Would give up on anything. The connection-failure cases still make all their attempts
    // because they never reach it.
    const auto always = [] (int)
    { return true; };

    const Case cases[] = {
        { "404 four times, then 200", "/mux/a", {}, R"([{"status":404},{"status":404},{"status":404},{"status":404}])", false, 10, {}, true, 4, 5, 200, "", 4, 0 },
        { "404 always, 10 attempts", "/mux/b", {}, {}, true, 10, {}, false, 10, 10, 404, "HTTP Error 404", 10, 0 },
        { "403 given up at once", "/mux/c", {}, R"([{"status":403}])", false, 10, downloadJobRule, false, 1, 1, 403, "HTTP Error 403", 1, 0 },
        { "404 is not given up by the download rule", "/mux/d", {}, {}, true, 5, downloadJobRule, false, 5, 5, 404, "HTTP Error 404", 5, 0 },
        { "500 then 200", "/mux/e", {}, R"([{"status":500}])", false, 10, downloadJobRule, true, 1, 2, 200, "", 1, 0 },
        { "reset stream, then 200", "/mux/f", {}, R"([{"reset":true}])", false, 10, {}, true, 1, 2, 200, "", 0, 1 },
        { "dropped connection, then 200", "/mux/g", {}, R"([{"drop":true}])", false, 10, {}, true, 1, 2, 200, "", 0, 1 },
        { "cut short, then 200", "/mux/h", {}, "[{\"body\":\"" + longText + "\",\"truncateAfter\":1000}]", false, 10, {}, true, 1, 2, 200, "", 0, 1 },
        { "compressed body", {}, server().appUrl() + "/net/bytes?size=100000&seed=3&gzip=1", {}, false, 10, {}, true, 0, -1, 200, "", 0, 0 },
        { "no connection: the give-up test is not asked", {}, refused, {}, false, 3, always, false, 3, -1, 0, "*", 0, 3 },
        { "plain http is refused", {}, plainHttp, {}, false, 2, always, false, 2, -1, 0, "*", 0, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A clean server per case, so scripts, static files and request logs left by the previous
        // case do not count here.
        ASSERT_TRUE (server().reset());

        // The query is the server's own text: it must travel unchanged and stay out of the log.
        const auto address = c.address.isNotEmpty() ? c.address : url (c.path + "?sig=a+b%2Fc&x=%41");

        // Script steps answer the first requests, and once they are used up the static content
        // answers. noContent therefore leaves 404 for every request.
        if (c.path.isNotEmpty())
        {
            if (! c.noContent)
            {
                ASSERT_TRUE (server().putStatic (c.path, content));
            }

            if (c.script.isNotEmpty())
            {
                ASSERT_TRUE (server().script (c.path, c.script));
            }
        }

        // A fresh client per case, so the maxAttempts and shouldGiveUp set below apply to this
        // case alone.
        MultiplexedCurl client (8);
        client.maxAttempts = c.maxAttempts;
        std::vector<int> asked;

        // Only cases with a rule install one, and it records every status it is asked about.
        if (c.giveUp != nullptr)
            client.shouldGiveUp = [&asked, &c] (int status)
            {
                asked.push_back (status);
                return c.giveUp (status);
            };

        Record record;
        addRecorded (client, address, record);
        // Log lines are counted from here, so only this run's lines are checked.
        const auto firstLogLine = logSize();
        EXPECT_TRUE (client.run());
        const auto lines = logLinesFrom (firstLogLine);

        EXPECT_EQ (record.finalCalls, 1);
        EXPECT_EQ (record.succeeded, c.succeeded) << record.errorText;
        EXPECT_EQ (record.attemptCount, c.attemptCount);
        EXPECT_EQ (record.statusCode, c.statusCode);
        // Expects one retry notice per failed attempt that is followed by another. "404 four
        // times, then 200" gives 4; "404 always" gives 9, since the tenth failure ends the
        // transfer.
        EXPECT_EQ (record.retryCalls, c.succeeded ? c.attemptCount : c.attemptCount - 1);
        EXPECT_TRUE (record.retryCallsLookRight);

        if (c.errorText == "*")
        {
            // Connection failures carry libcurl text, which must not take the "HTTP Error" form.
            EXPECT_TRUE (record.errorText.isNotEmpty() && ! record.errorText.startsWith ("HTTP")) << record.errorText;
        }
        else
        {
            EXPECT_EQ (record.errorText, c.errorText);
        }

        // The expected log suffix is the address cut at "?", for example url ("/mux/a") without
        // "?sig=a+b%2Fc&x=%41".
        const auto logged = address.upToFirstOccurrenceOf ("?", false, false);
        EXPECT_EQ (countLinesStartingWith (lines, "Download failed: HTTP "), c.httpLogLines) << lines.joinIntoString ("\n");
        EXPECT_EQ (countLinesStartingWith (lines, "Download failed: ("), c.curlLogLines) << lines.joinIntoString ("\n");

        for (const auto& line : lines)
        {
            if (line.startsWith ("Download failed: "))
            {
                EXPECT_TRUE (line.endsWith (" " + logged)) << line;
            }
        }

        // A transfer failing on HTTP saw one status on every attempt in these cases, so all its
        // HTTP lines must name that status and the address.
        if (! c.succeeded && c.httpLogLines > 0)
        {
            EXPECT_EQ (countLinesStartingWith (lines, "Download failed: HTTP " + juce::String (c.statusCode) + " " + logged), c.httpLogLines);
        }

        // The give-up rule may only be consulted with statuses of 300 and above.
        for (auto status : asked)
            EXPECT_GE (status, 300);

        // Status 0 means no HTTP reply was ever seen, so the rule must not have been asked at all.
        if (c.giveUp != nullptr && c.statusCode == 0)
        {
            EXPECT_TRUE (asked.empty());
        }

        if (c.succeeded)
        {
            // The compressed case must yield the decompressed bytes: those generatedBytes builds
            // from size 100000 and seed 3.
            const auto expected = c.path.isNotEmpty() ? content : generatedBytes (100000, 3);
            EXPECT_TRUE (record.body == expected);

            // bytesReceived must match the delivered body's size, the gzip case included.
            EXPECT_EQ (record.bytesReceived, (juce::int64) record.body.getSize());
        }

        if (c.requests >= 0)
        {
            // Every attempt, retries included, must send the query exactly as written, with "+"
            // and the percent escapes untouched.
            const auto log = server().requests (c.path);
            ASSERT_EQ (log.size(), c.requests);

            for (int i = 0; i < log.size(); ++i)
                EXPECT_EQ (log[i]["rawQuery"].toString(), "sig=a+b%2Fc&x=%41");
        }
    }
}

TEST_F (MultiplexedCurlNet, RequestCarriesHeadersAndUserAgent)
{
    MultiplexedCurl client (4);
    Record byDefault, ownAgent;
    // Extra headers are passed as one string of CRLF-ended lines.
    addRecorded (client, url ("/net/echo/a"), byDefault, {}, "X-First: one\r\nX-Second: two\r\n");
    EXPECT_TRUE (client.run());

    ASSERT_TRUE (byDefault.succeeded) << byDefault.errorText;
    const auto echoed = parseJson (byDefault.body);
    EXPECT_EQ (echoed["headers"]["x-first"].toString(), "one");
    EXPECT_EQ (echoed["headers"]["x-second"].toString(), "two");
    // With no userAgent set, the request carries libcurl's default agent, "curl/" followed by the
    // library version.
    EXPECT_EQ (echoed["headers"]["user-agent"].toString(), "curl/" + juce::String (curl_version_info (CURLVERSION_NOW)->version));
    EXPECT_TRUE (byDefault.responseHeaderText.contains ("content-type: application/json")) << byDefault.responseHeaderText;

    // The same client runs again, with its own user agent.
    client.userAgent = "halvane/3.1.6";
    addRecorded (client, url ("/net/echo/b"), ownAgent);
    EXPECT_TRUE (client.run());
    ASSERT_TRUE (ownAgent.succeeded) << ownAgent.errorText;
    EXPECT_EQ (parseJson (ownAgent.body)["headers"]["user-agent"].toString(), "halvane/3.1.6");
    // The second request was added without headers, so headers given to an earlier request are not
    // carried over.
    EXPECT_EQ (parseJson (ownAgent.body)["headers"]["x-first"].toString(), "");
}

TEST_F (MultiplexedCurlNet, AbortOnTheFirstRound)
{
    Gate gate (server(), "mux-abort-");
    MultiplexedCurl client (4);
    std::deque<Record> records (6);

    for (int i = 0; i < 6; ++i)
        addRecorded (client, gate.url ("?i=" + juce::String (i)), records[(size_t) i]);

    int asked = 0;
    // Answers yes the first time it is asked, so the run ends before any wait.
    client.shouldAbort = [&asked]
    {
        ++asked;
        return true;
    };

    const auto start = Clock::now();
    EXPECT_TRUE (client.run());

    EXPECT_LT (millisecondsSince (start), 2000.0); // no wait at all, let alone one
    // Asked exactly once: the run stops at its first check.
    EXPECT_EQ (asked, 1);

    // Aborted transfers get no final callback at all.
    for (const auto& record : records)
        EXPECT_EQ (record.finalCalls, 0);

    // Nothing is left behind: the client serves a fresh run.
    gate.release ("all");
    // Cleared so the next run is not aborted as well.
    client.shouldAbort = nullptr;
    Record later;
    addRecorded (client, url ("/net/bytes?size=1000"), later);
    EXPECT_TRUE (client.run());
    EXPECT_EQ (later.finalCalls, 1);
    EXPECT_TRUE (later.succeeded) << later.errorText;

    // The aborted transfers stay dropped: the second run neither resumes nor reports them.
    for (const auto& record : records)
        EXPECT_EQ (record.finalCalls, 0);
}

TEST_F (MultiplexedCurlNet, WakeUpMakesAnAbortPrompt)
{
    // Once the held requests are all at the gate, libcurl has no timer left and a round waits a
    // whole second unless woken. Three runs, so that a wait that happens to end just then
    // cannot pass for a wake-up.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        Gate gate (server(), "mux-wake-");
        MultiplexedCurl client (4);
        client.connectTimeoutMs = 0; // no stall timer either
        std::deque<Record> records (3);
        Record quick;

        for (int i = 0; i < 3; ++i)
            addRecorded (client, gate.url ("?i=" + juce::String (i)), records[(size_t) i]);

        // Not gated, so it can finish while the three others wait, and the test expects it to.
        addRecorded (client, url ("/net/bytes?size=500"), quick);

        std::atomic<bool> stop { false };
        // Reads a flag the aborter sets from its own thread, hence atomic.
        client.shouldAbort = [&stop]
        { return stop.load(); };

        std::atomic<double> wokenAt { 0.0 };
        const auto start = Clock::now();

        std::thread aborter ([&]
                             {
            gate.waitFor ([] (const juce::var& s) { return (int) s["waiting"] == 3; });
            std::this_thread::sleep_for (std::chrono::milliseconds (400));
            // The order matters. wokenAt is taken before stop is set, and stop before wakeUp, so
            // the woken round sees stop and the measured gap covers only the wake-up.
            wokenAt = millisecondsSince (start);
            stop = true;
            client.wakeUp(); });

        EXPECT_TRUE (client.run());
        const auto returnedAt = millisecondsSince (start);
        aborter.join();

        // Requires a return within 250 ms of the wake-up, a quarter of the one-second wait an
        // unwoken round would take.
        EXPECT_LT (returnedAt - wokenAt, 250.0);
        EXPECT_EQ (quick.finalCalls, 1);
        EXPECT_TRUE (quick.succeeded);

        // The gated transfers were still parked, so the abort leaves them without a final call.
        for (const auto& record : records)
            EXPECT_EQ (record.finalCalls, 0);
    }
}

// The caller's hold: nothing starts while it says no, and the run waits for it rather than end
// with transfers left; then at most as many run as it lets through.
TEST_F (MultiplexedCurlNet, HeldTransfersWaitForTheCallerAndAllFinish)
{
    MultiplexedCurl client (4);
    std::deque<Record> records (6);
    int started = 0, finished = 0, mostAtOnce = 0; // the run's own thread only

    for (int i = 0; i < 6; ++i)
        addRecorded (client, url ("/net/bytes?size=3000&i=" + juce::String (i)), records[(size_t) i], [&finished] (MultiplexedCurl::Transfer& t)
                     {
            if (t.finished)
                ++finished; });

    std::atomic<bool> held { true };
    // Asked before a transfer starts, on the run's thread. It says no while held or while two are
    // running (started − finished ≥ 2), and otherwise counts the start and says yes.
    client.mayStartTransfer = [&]
    {
        if (held.load() || started - finished >= 2)
            return false;

        ++started;
        mostAtOnce = std::max (mostAtOnce, started - finished);
        return true;
    };

    // -1 until the releaser has looked, so a releaser that never ran cannot pass as zero requests.
    std::atomic<int> requestsWhileHeld { -1 };
    std::thread releaser ([&]
                          {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        // Sampled after 300 ms of holding; zero requests at the server means nothing started.
        requestsWhileHeld = server().requests ("/net/bytes").size();
        // held is cleared before wakeUp, so the round that wakes finds the hold lifted.
        held = false;
        client.wakeUp(); });

    EXPECT_TRUE (client.run());
    releaser.join();

    EXPECT_EQ (requestsWhileHeld.load(), 0);
    // Exactly 2 means the cap was reached and never passed.
    EXPECT_EQ (mostAtOnce, 2);
    EXPECT_EQ (started, 6);

    for (auto& record : records)
    {
        EXPECT_EQ (record.finalCalls, 1);
        EXPECT_TRUE (record.succeeded) << record.errorText;
        EXPECT_EQ (record.bytesReceived, 3000);
    }
}

TEST_F (MultiplexedCurlNet, CallbackTakesTheBytesOutOfTheBody)
{
    const auto content = testContent (3 * 1024 * 1024, 2);
    const juce::String longText = juce::String::repeatedString ("x", 200000);
    // 3 MiB of content, which the script replaces for the first request only.
    ASSERT_TRUE (server().putStatic ("/mux/large.bin", content));
    // The first attempt breaks off part-way: what was taken from it must be thrown away.
    ASSERT_TRUE (server().script ("/mux/large.bin", "[{\"body\":\"" + longText + "\",\"truncateAfter\":100000}]"));

    MultiplexedCurl client (4);
    juce::MemoryBlock written;
    juce::int64 mostHeld = 0;
    int restarts = 0;
    Record record;

    addRecorded (client, url ("/mux/large.bin"), record, [&] (MultiplexedCurl::Transfer& transfer)
                 {
        // An unfinished call with nothing received marks a new attempt, so the bytes written from
        // the broken one are discarded.
        if (! transfer.finished && transfer.bytesReceived == 0)
        {
            ++restarts;
            written.reset();
            return;
        }

        // Measured before clearing, this is the most the body held between calls.
        mostHeld = std::max (mostHeld, (juce::int64) transfer.body.size());
        written.append (transfer.body.data(), transfer.body.size());
        // Emptying the body hands the bytes over. bytesReceived still counts them, which is why
        // the record ends with a full count and an empty body.
        transfer.body.clear(); });

    EXPECT_TRUE (client.run());

    EXPECT_TRUE (record.succeeded) << record.errorText;
    // One failed attempt came before the success.
    EXPECT_EQ (record.attemptCount, 1);
    EXPECT_EQ (restarts, 1);
    EXPECT_EQ (record.bytesReceived, (juce::int64) content.getSize());
    EXPECT_EQ (record.body.getSize(), 0u);
    EXPECT_TRUE (written == content);
    EXPECT_LT (mostHeld, (juce::int64) 1024 * 1024); // never the whole file at once
}

TEST_F (MultiplexedCurlNet, CallbackStopsItsOwnTransfer)
{
    const auto small = testContent (100, 3);
    const auto other = testContent (300000, 4);
    ASSERT_TRUE (server().putStatic ("/mux/small.bin", small));
    ASSERT_TRUE (server().putStatic ("/mux/other.bin", other));
    ASSERT_TRUE (server().putStatic ("/mux/later.bin", small));
    ASSERT_TRUE (server().script ("/mux/later.bin", R"([{"status":500}])"));

    MultiplexedCurl client (4);
    Record large, tiny, onRetry, untouched;
    int largeCallsAfterStop = 0;

    // 4000000 bytes come in drips of 65536 every 20 ms, about 61 drips over more than a second, so
    // the transfer is far from done when its first chunk arrives.
    addRecorded (client, url ("/net/bytes?size=4000000&dripBytes=65536&dripMs=20"), large, [&largeCallsAfterStop] (MultiplexedCurl::Transfer& transfer)
                 {
        // Counted before stop is called below, so the call that stops does not count itself.
        if (transfer.isStopped())
            ++largeCallsAfterStop;

        // Stops on the first chunk.
        if (! transfer.finished && transfer.bytesReceived > 0)
            transfer.stop(); });

    // Stopped on the only chunk there is: the body did arrive, but was refused.
    addRecorded (client, url ("/mux/small.bin"), tiny, [] (MultiplexedCurl::Transfer& transfer)
                 {
        if (! transfer.finished)
            transfer.stop(); });

    // Stopped in the callback of a retry, before the second attempt has received anything.
    addRecorded (client, url ("/mux/later.bin"), onRetry, [] (MultiplexedCurl::Transfer& transfer)
                 {
        if (! transfer.finished && transfer.bytesReceived == 0)
            transfer.stop(); });

    // Left alone: stopping the others must not affect it.
    addRecorded (client, url ("/mux/other.bin"), untouched);

    EXPECT_TRUE (client.run());

    // Stopped transfers end with libcurl's text for a write error.
    const juce::String refused (curl_easy_strerror (CURLE_WRITE_ERROR));

    for (auto* stopped : { &large, &tiny })
    {
        EXPECT_EQ (stopped->finalCalls, 1);
        EXPECT_FALSE (stopped->succeeded);
        EXPECT_EQ (stopped->attemptCount, 1);
        EXPECT_EQ (stopped->retryCalls, 0);
        EXPECT_EQ (stopped->errorText, refused);
    }

    EXPECT_EQ (largeCallsAfterStop, 1); // only the final call
    // Exactly one chunk call means no further chunks reached the callback after stop.
    EXPECT_EQ (large.chunkCalls, 1);
    EXPECT_LT (large.bytesReceived, (juce::int64) 4000000);
    // One request each: a stopped transfer is not retried.
    EXPECT_EQ (server().requests ("/net/bytes").size(), 1);
    EXPECT_EQ (server().requests ("/mux/small.bin").size(), 1);

    EXPECT_EQ (onRetry.finalCalls, 1);
    EXPECT_FALSE (onRetry.succeeded);
    // attemptCount 2 and two requests show that stopping in the retry notice still let the second
    // attempt go out, which was then refused.
    EXPECT_EQ (onRetry.attemptCount, 2);
    EXPECT_EQ (onRetry.errorText, refused);
    EXPECT_EQ (server().requests ("/mux/later.bin").size(), 2);

    EXPECT_TRUE (untouched.succeeded) << untouched.errorText;
    EXPECT_TRUE (untouched.body == other);
}

// An exception thrown by a callback, inside libcurl's write callback or at a transfer's end,
// fails that transfer alone: the run ends normally, the others arrive, and a later run of the
// same client works.
TEST_F (MultiplexedCurlNet, ACallbackThatThrowsFailsOnlyItsTransfer)
{
    const auto content = testContent (200000, 5);
    ASSERT_TRUE (server().putStatic ("/mux/content.bin", content));

    MultiplexedCurl client (4);
    Record onChunk, onEnd, untouched;

    addRecorded (client, url ("/mux/content.bin"), onChunk, [] (MultiplexedCurl::Transfer& transfer)
                 {
        if (! transfer.finished && transfer.bytesReceived > 0)
            transfer.body.reserve ((size_t) -5); }); // as a negative size once did: std::length_error

    // Throws before addRecorded's own code runs, so onEnd's record keeps its defaults and only the
    // log shows this transfer's end.
    addRecorded (client, url ("/mux/content.bin"), onEnd, [] (MultiplexedCurl::Transfer& transfer)
                 {
        if (transfer.finished)
            throw std::runtime_error ("thrown at the end"); });

    addRecorded (client, url ("/mux/content.bin"), untouched);
    // Log lines from here on belong to this run.
    const auto firstLogLine = logSize();

    EXPECT_TRUE (client.run());

    EXPECT_EQ (onChunk.finalCalls, 1);
    EXPECT_FALSE (onChunk.succeeded);
    // The exception failed the transfer on its first attempt, with no retry.
    EXPECT_EQ (onChunk.attemptCount, 1);
    EXPECT_TRUE (untouched.succeeded) << untouched.errorText;
    EXPECT_TRUE (untouched.body == content);

    const auto lines = logLinesFrom (firstLogLine).joinIntoString ("\n");
    // The log names the caught exception and carries its message.
    EXPECT_TRUE (lines.contains ("Stopped an exception in a transfer's callback")) << lines;
    EXPECT_TRUE (lines.contains ("thrown at the end")) << lines;

    // The same client runs again after exceptions in the previous run.
    Record again;
    addRecorded (client, url ("/mux/content.bin"), again);
    EXPECT_TRUE (client.run());
    EXPECT_TRUE (again.succeeded) << again.errorText;
    EXPECT_TRUE (again.body == content);
}

// A transfer's bound ends it at once, without a retry, whether the length is declared or not.
TEST_F (MultiplexedCurlNet, ABodyOverItsBoundFailsWithoutARetry)
{
    // The scripted reply keeps sending its body without end, so only the bound can stop it.
    ASSERT_TRUE (server().script ("/mux/endless", R"([{"endless":true,"body":"0123456789"}])"));

    MultiplexedCurl client (4);
    Record declared, endless, within;

    const auto addBounded = [&client] (const juce::String& address, Record& record)
    {
        // The fourth argument, 50000, is the transfer's bound in bytes.
        client.addRequest (
            address,
            [&record] (MultiplexedCurl::Transfer& transfer)
            {
            if (transfer.finished)
            {
                ++record.finalCalls;
                record.succeeded = transfer.succeeded;
                record.attemptCount = transfer.attemptCount;
                record.errorText = transfer.errorText;
                // bytesReceived is reused here as a flag: 1 when the transfer was marked tooLarge.
                record.bytesReceived = transfer.tooLarge ? 1 : 0;
            } },
            {},
            50000);
    };

    // 50001 bytes, one over the bound, with the length declared.
    addBounded (url ("/net/bytes?size=50001"), declared);
    addBounded (url ("/mux/endless"), endless);
    // Exactly 50000 bytes is allowed, so the bound itself is within.
    addBounded (url ("/net/bytes?size=50000"), within);

    EXPECT_TRUE (client.run());

    for (auto* refused : { &declared, &endless })
    {
        EXPECT_EQ (refused->finalCalls, 1);
        EXPECT_FALSE (refused->succeeded);
        EXPECT_EQ (refused->attemptCount, 1);
        EXPECT_EQ (refused->bytesReceived, 1) << "marked as too large";
        EXPECT_EQ (refused->errorText, "the reply is larger than 50000 bytes");
    }

    EXPECT_TRUE (within.succeeded) << within.errorText;
    // A single request shows the over-bound transfer was not retried.
    EXPECT_EQ (server().requests ("/mux/endless").size(), 1);
}

//==============================================================================
class MultiplexedCurlNginxNet : public TrustedServerTest
{
protected:
    void SetUp() override
    {
        TrustedServerTest::SetUp();
        // A fresh, not yet existing folder under temp, so each test starts its server in an empty
        // place.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nginx", {});
    }

    void TearDown() override
    {
        // The server stops before its folder is removed.
        nginx.reset();
        folder.deleteRecursively();
        TrustedServerTest::TearDown();
    }

    /** Starts nginx with count files of its own; their contents go to files. */
    void startNginx (bool http2, int count)
    {
        // HTTP/2 servers get a limit of 8 concurrent streams, matching the client's 8 in the
        // twenty-file test.
        nginx = std::make_unique<NginxServer> (folder, server().certFile(), server().keyFile(), http2, http2 ? "    http2_max_concurrent_streams 8;" : "");
        ASSERT_TRUE (nginx->isRunning()) << nginx->error;

        for (int i = 0; i < count; ++i)
        {
            // Sizes 50000 + 7919 i and seeds 100 + i make every file differ: f0 is 50000 bytes and
            // f19 is 200461. A body delivered to the wrong transfer therefore shows.
            files.push_back (testContent ((size_t) (50000 + 7919 * i), 100 + i));
            ASSERT_TRUE (nginx->file ("f" + juce::String (i) + ".bin").replaceWithData (files.back().getData(), files.back().getSize()));
        }
    }

    /** The access log's lines for our files. nginx writes a line once it has closed the
        request, which can be a moment after the client has all of it: waits for count lines. */
    juce::StringArray fileRequests (int count) const
    {
        juce::StringArray lines;
        const auto deadline = Clock::now() + std::chrono::seconds (5);

        // The do-while reads the log at least once. Whatever was found by the deadline is
        // returned, even short of count, so the caller's size check reports it.
        do
        {
            lines.clear();

            // Only GET lines for paths beginning with /f are ours.
            for (const auto& line : juce::StringArray::fromLines (nginx->accessLog()))
                if (line.contains ("\"GET /f"))
                    lines.add (line);

            if (lines.size() >= count)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        } while (Clock::now() < deadline);

        return lines;
    }

    juce::File folder;
    std::unique_ptr<NginxServer> nginx;
    std::vector<juce::MemoryBlock> files;
};

TEST_F (MultiplexedCurlNginxNet, TwentyFilesOverOneHttp2Connection)
{
    startNginx (true, 20);
    // 8 streams, the server's own limit set in startNginx.
    MultiplexedCurl client (8);
    client.userAgent = "halvane/3.1.6";
    std::deque<Record> records (20);

    for (int i = 0; i < 20; ++i)
        addRecorded (client, nginx->url ("/f" + juce::String (i) + ".bin"), records[(size_t) i]);

    EXPECT_TRUE (client.run());

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE (records[(size_t) i].succeeded) << i << " " << records[(size_t) i].errorText;
        EXPECT_TRUE (records[(size_t) i].body == files[(size_t) i]) << i;
    }

    const auto lines = fileRequests (20);
    ASSERT_EQ (lines.size(), 20) << nginx->accessLog();
    // The connection id is what follows the last " conn=" on a line, and all twenty lines must
    // share the first one's.
    const auto connection = lines[0].fromLastOccurrenceOf (" conn=", false, false);
    EXPECT_TRUE (connection.isNotEmpty());

    for (const auto& line : lines)
    {
        EXPECT_TRUE (line.contains (" HTTP/2.0\" 200 ")) << line;
        EXPECT_TRUE (line.contains ("\"halvane/3.1.6\"")) << line;
        EXPECT_EQ (line.fromLastOccurrenceOf (" conn=", false, false), connection) << nginx->accessLog();
    }
}

TEST_F (MultiplexedCurlNginxNet, Http11OnlyServerStillCompletesEverything)
{
    // No HTTP/2 on this server, so every request must go over HTTP/1.1.
    startNginx (false, 10);
    MultiplexedCurl client (4);
    std::deque<Record> records (10);

    for (int i = 0; i < 10; ++i)
        addRecorded (client, nginx->url ("/f" + juce::String (i) + ".bin"), records[(size_t) i]);

    EXPECT_TRUE (client.run());

    for (int i = 0; i < 10; ++i)
    {
        EXPECT_TRUE (records[(size_t) i].succeeded) << i << " " << records[(size_t) i].errorText;
        EXPECT_TRUE (records[(size_t) i].body == files[(size_t) i]) << i;
    }

    const auto lines = fileRequests (10);
    ASSERT_EQ (lines.size(), 10) << nginx->accessLog();
    std::set<juce::String> connections;

    for (const auto& line : lines)
    {
        EXPECT_TRUE (line.contains (" HTTP/1.1\" 200 ")) << line;
        connections.insert (line.fromLastOccurrenceOf (" conn=", false, false));
    }

    // HTTP/1.1 carries one request per connection at a time, so the client may open several
    // connections. It must stay within its 4, and ten requests on at most 4 connections means
    // connections are reused.
    EXPECT_LE (connections.size(), 4u);
}
