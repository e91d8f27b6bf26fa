// The request stream against the fake server: outcomes, the request on the wire, positions and
// lengths, upload progress and tear-down from another thread.

#include "MessagePump.h"
#include "NetTestSupport.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "CurlRequests.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

using namespace halvane::test;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** A request opened through createInputStream, with what it reported. */
struct Opened
{
    std::unique_ptr<juce::InputStream> stream;
    // Starts at -99, a value none of the cases expects, so a status that createInputStream never
    // wrote shows up as a mismatch instead of passing as 0.
    int status = -99;
    juce::StringPairArray headers;
};

// Hands createInputStream the addresses of status and headers so the caller gets back what it
// reports. The defaults are no time limit and 5 redirects, and a redirect count of 0 is used below
// to stop at the first 302.
Opened open (const juce::URL& url, bool usePost = false, const juce::String& headers = {}, int timeoutMs = 0, const juce::String& verb = {}, int redirects = 5)
{
    Opened opened;
    opened.stream = Sorvan::createInputStream (url, usePost, nullptr, nullptr, headers, timeoutMs, &opened.headers, &opened.status, redirects, verb);
    return opened;
}

/** The echo of a request sent as a stream. */
juce::var echoOf (const juce::URL& url, bool usePost = false, const juce::String& headers = {}, const juce::String& verb = {})
{
    // Uses no time limit. A stream that was not handed out gives an empty var, whose fields then
    // compare unequal to any expected text.
    auto opened = open (url, usePost, headers, 0, verb);

    if (opened.stream == nullptr)
        return {};

    return parseJson (readToEnd (*opened.stream));
}

juce::String sha256Of (const juce::MemoryBlock& block)
{
    // Hex digest of the whole block, compared with the digest the echo server reports, so a 1.2 MB
    // upload need not travel back in full.
    return juce::SHA256 (block).toHexString();
}
} // namespace

//==============================================================================
class CurlInputStreamNet : public TrustedServerTest
{
};

// Each case runs twice. The first pass goes through createInputStream and checks whether a stream
// is handed out and which status it reports. The second makes a CurlInputStream directly; its
// connect is expected to return true even when the transfer failed, and the failure is then read
// from the impl's curl codes and completion flag.
TEST_F (CurlInputStreamNet, OutcomesOfRequests)
{
    SilentListener silent;
    // Feeds the "refused port" case, which expects CURLE_COULDNT_CONNECT and no stream.
    const auto refusedPort = findRefusingPort();
    // The app's own port, reached over plain http by the two cases that expect
    // CURLE_UNSUPPORTED_PROTOCOL.
    const auto appPort = juce::URL (server().appUrl()).getPort();
    struct Case
    {
        const char* name;
        juce::String address;
        int timeoutMs;
        bool handedOut; // createInputStream gives a stream
        int status;
        // Both {} and std::nullopt leave this empty, so the body is compared only in the cases
        // that give bytes: hello, or the 20000 generated bytes.
        std::optional<juce::MemoryBlock> body; // all that read() delivers, when it is known
        // 0 is CURLE_OK; the impl is expected to report the same code from both getTransferError
        // and getLastCurlCode.
        int curlCode;                          // the transfer's end
        bool completed;                        // libcurl ended the transfer with CURLE_OK
    };

    const auto hello = juce::MemoryBlock ("hello", 5);

    // Truncated bodies still deliver what arrived: with truncateAfter=20000 of 50000, both the
    // announced length and length=0 give exactly 20000 bytes and CURLE_PARTIAL_FILE. A sixth
    // redirect exceeds open's default of 5, so no stream is handed out, yet the last status, 302,
    // is still reported.
    const std::vector<Case> cases {
        { "200 with a body", url ("/net/status/200?body=hello"), 0, true, 200, hello, 0, true },
        { "204", url ("/net/status/204"), 0, true, 204, {}, 0, true },
        { "200 with an empty body", url ("/net/status/200"), 0, true, 200, {}, 0, true },
        { "404 delivers its page", url ("/net/status/404?body=hello"), 0, true, 404, hello, 0, true },
        { "refused port", "https://127.0.0.1:" + juce::String (refusedPort) + "/", 0, false, 0, {}, CURLE_COULDNT_CONNECT, false },
        { "silent listener times out", silent.url(), 1000, false, 0, {}, CURLE_OPERATION_TIMEDOUT, false },
        { "cut short with a length", url ("/net/bytes?size=50000&dripBytes=10000&dripMs=50&truncateAfter=20000"), 0, true, 200, generatedBytes (20000), CURLE_PARTIAL_FILE, false },
        { "cut short without a length", url ("/net/bytes?size=50000&length=0&dripBytes=10000&dripMs=50&truncateAfter=20000"), 0, true, 200, generatedBytes (20000), CURLE_PARTIAL_FILE, false },
        { "connection reset before the answer", url ("/net/scripted/reset"), 0, false, 0, {}, CURLE_GOT_NOTHING, false },
        { "5 redirects are followed", url ("/net/redirect/5"), 0, true, 200, std::nullopt, 0, true },
        { "a 6th redirect fails", url ("/net/redirect/6"), 0, false, 302, {}, CURLE_TOO_MANY_REDIRECTS, false },
        { "http is refused", "http://127.0.0.1:" + juce::String (appPort) + "/net/status/200", 0, false, 0, {}, CURLE_UNSUPPORTED_PROTOCOL, false },
        { "a redirect to http is refused", url ("/net/redirect-to?url=http%3A%2F%2F127.0.0.1%3A" + juce::String (appPort) + "%2Fnet%2Fecho"), 0, false, 302, {}, CURLE_UNSUPPORTED_PROTOCOL, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built without parsing, so the address goes out as the case spells it.
        const auto address = juce::URL::createWithoutParsing (c.address);

        // Scripted again before every case, with one reset for each of the two passes below, since
        // each pass sends its own request.
        ASSERT_TRUE (server().script ("/net/scripted/reset", R"([{"reset":true},{"reset":true}])"));

        {
            // The inner block destroys the first stream before the second pass opens its own
            // request.
            auto opened = open (address, false, {}, c.timeoutMs);
            EXPECT_EQ (opened.stream != nullptr, c.handedOut);
            EXPECT_EQ (opened.status, c.status);
        }

        Sorvan::CurlInputStream stream (address, false);
        stream.withConnectionTimeout (c.timeoutMs);
        EXPECT_TRUE (stream.connect (nullptr));

        auto& impl = stream.getImpl();
        // Matches the status createInputStream reported in the first pass, for example 302 when
        // the sixth redirect is refused, or 0 when nothing answered.
        EXPECT_EQ (impl.getStatusCode(), c.status);

        // On a failed transfer this yields only the bytes that arrived, possibly none, and
        // getPosition below must equal that count.
        const auto body = readToEnd (stream);
        if (c.body.has_value())
        {
            EXPECT_TRUE (body == *c.body) << body.getSize() << " bytes";
        }

        // Every case, whether it succeeded or failed, ends exhausted once read to the end.
        EXPECT_TRUE (stream.isExhausted());
        EXPECT_EQ (impl.getTransferError(), c.curlCode);
        EXPECT_EQ (impl.getLastCurlCode(), c.curlCode);
        EXPECT_EQ (impl.hasCompletedTransfer(), c.completed);
        EXPECT_EQ (stream.getPosition(), (juce::int64) body.getSize());
    }
}

TEST_F (CurlInputStreamNet, OneCallFunctions)
{
    // A 404 still yields its page as text, while a refused connection yields an empty string.
    EXPECT_EQ (Sorvan::downloadAsString (juce::URL (url ("/net/status/404?body=no%20such%20page"))), "no such page");
    EXPECT_EQ (Sorvan::downloadAsString (juce::URL ("https://127.0.0.1:" + juce::String (findRefusingPort()) + "/")), "");

    juce::MemoryBlock block ("prefix:", 7);
    juce::StringPairArray headers;
    // The download is appended after the block's 7 prefix bytes, so the block ends at 300007
    // bytes, and the response headers are filled in.
    EXPECT_TRUE (Sorvan::downloadToMemory (juce::URL (url ("/net/bytes?size=300000&seed=3")), block, false, &headers));
    juce::MemoryBlock expected ("prefix:", 7);
    expected.append (generatedBytes (300000, 3).getData(), 300000);
    EXPECT_TRUE (block == expected) << "appended after what the block held";
    EXPECT_EQ (headers["Content-Length"], "300000");

    juce::MemoryBlock untouched;
    // On failure the result is false and the block gets no bytes.
    EXPECT_FALSE (Sorvan::downloadToMemory (juce::URL ("https://127.0.0.1:" + juce::String (findRefusingPort()) + "/"), untouched));
    EXPECT_TRUE (untouched.isEmpty());

    // A local file is read as a file, without any request.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("local", ".txt");
    ASSERT_TRUE (file.replaceWithText ("from disk"));
    EXPECT_EQ (Sorvan::downloadAsString (juce::URL (file)), "from disk");
    // A file address also gets a stream from createInputStream.
    EXPECT_NE (Sorvan::createInputStream (juce::URL (file), false, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {}), nullptr);
    file.deleteFile();
}

TEST_F (CurlInputStreamNet, TimeLimitCoversTheWholeRequest)
{
    // 20 bytes every 200 ms: fast enough for the stall limit, far too slow for a limit of 1 s.
    const auto trickle = url ("/net/bytes?size=2000&dripBytes=20&dripMs=200");
    // The millisecond counter is an unsigned 32-bit value, which is why the bound below is written
    // 5000u.
    const auto start = juce::Time::getMillisecondCounter();

    // 2000 bytes at 20 per 200 ms take about 20 s, so a 1000 ms limit must end the download with
    // an empty string, well inside the 5 s the check allows.
    EXPECT_EQ (Sorvan::downloadAsString (juce::URL (trickle), false, 1000), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);

    // Within its limit a body arrives whole.
    EXPECT_EQ (Sorvan::downloadAsString (juce::URL (url ("/net/status/200?body=whole")), false, 5000), "whole");
}

// A maxBytes of 0 means no bound, and a body of exactly maxBytes is accepted: "whole" is 5 bytes,
// so 5 passes and 4 is refused.
TEST_F (CurlInputStreamNet, BoundedTextRefusesALongerBody)
{
    const struct
    {
        const char* name;
        const char* path;
        int maxBytes;
        bool tooLong;
    } cases[] = {
        { "shorter", "/net/status/200?body=whole", 6, false },
        { "exactly the bound", "/net/status/200?body=whole", 5, false },
        { "one byte over", "/net/status/200?body=whole", 4, true },
        { "no bound", "/net/status/200?body=whole", 0, false },
        { "far over, announced", "/net/bytes?size=3000000", 1000, true },
        { "far over, no length announced", "/net/bytes?size=3000000&length=0", 1000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts as the opposite of the expected value, so the check fails unless downloadAsString
        // writes the flag.
        bool tooLong = ! c.tooLong;
        // A 10 s limit keeps the 3000000-byte cases from hanging if the bound is not applied.
        const auto text = Sorvan::downloadAsString (juce::URL (url (c.path)), false, 10000, c.maxBytes, &tooLong);
        EXPECT_EQ (tooLong, c.tooLong);

        if (c.tooLong)
            EXPECT_EQ (text, "");
        else
            EXPECT_EQ (text, "whole");
    }
}

// The total length is known only for a plain body with a Content-Length. A gzip body is delivered
// decoded, so its announced length does not apply and -1 is reported, as for chunked.
TEST_F (CurlInputStreamNet, LengthsOfPlainEncodedAndChunkedBodies)
{
    const auto expected = generatedBytes (200000, 9);

    struct Case
    {
        const char* name;
        const char* query;
        juce::int64 totalLength;
    };

    for (const auto& c : { Case { "with a length", "", 200000 },
                           Case { "gzip with a length: delivered decoded, length unknown", "&gzip=1", -1 },
                           Case { "chunked", "&length=0", -1 } })
    {
        SCOPED_TRACE (c.name);
        Sorvan::CurlInputStream stream (juce::URL (url ("/net/bytes?size=200000&seed=9" + juce::String (c.query))), false);
        EXPECT_EQ (stream.getTotalLength(), c.totalLength);
        // Read in 7000-byte pieces, which do not divide 200000: 28 full reads reach 196000 and the
        // last read gets 4000.
        EXPECT_TRUE (readToEnd (stream, 7000) == expected);
        EXPECT_TRUE (stream.getImpl().hasCompletedTransfer());
    }
}

TEST_F (CurlInputStreamNet, SkippingForward)
{
    const auto expected = generatedBytes (1000000, 1);
    Sorvan::CurlInputStream stream (juce::URL (url ("/net/bytes?size=1000000&seed=1")), false);

    char first[10];
    ASSERT_EQ (stream.read (first, 10), 10);
    // A move to the current position needs no reading.
    EXPECT_TRUE (stream.setPosition (10)) << "to where it is: nothing to do";
    // Moving forward reads past 699990 bytes, and getPosition then reports the new place.
    EXPECT_TRUE (stream.setPosition (700000));
    EXPECT_EQ (stream.getPosition(), 700000);
    // Fails because the bytes before the position are no longer held.
    EXPECT_FALSE (stream.setPosition (5)) << "never backwards";

    const auto rest = readToEnd (stream);
    EXPECT_TRUE (rest == juce::MemoryBlock (static_cast<const char*> (expected.getData()) + 700000, 300000));
    // A target beyond the 1000000-byte body fails and leaves the position at the end.
    EXPECT_FALSE (stream.setPosition (1000001)) << "past the end";
    EXPECT_EQ (stream.getPosition(), 1000000);
}

// Creating, seeking to 0 and destroying a stream sends no request; the first read does, even when
// it asks for 0 bytes.
TEST_F (CurlInputStreamNet, NoRequestUntilNeeded)
{
    {
        Sorvan::CurlInputStream stream (juce::URL (url ("/net/echo/lazy")), false);
        EXPECT_TRUE (stream.setPosition (0));
        EXPECT_EQ (stream.getPosition(), 0);
    }
    EXPECT_EQ (server().requests ("/net/echo/lazy").size(), 0);

    Sorvan::CurlInputStream stream (juce::URL (url ("/net/echo/lazy")), false);
    char byte;
    EXPECT_EQ (stream.read (&byte, 0), 0);
    EXPECT_EQ (server().requests ("/net/echo/lazy").size(), 1) << "a read of 0 bytes still sends the request";
    EXPECT_EQ (stream.getImpl().getStatusCode(), 200);
}

TEST_F (CurlInputStreamNet, ErrorTextIsGivenOnce)
{
    Sorvan::CurlInputStream stream (juce::URL ("https://127.0.0.1:" + juce::String (findRefusingPort()) + "/"), false);
    // connect returns true even though the port refuses; the failure shows up as an exhausted
    // stream and error text.
    EXPECT_TRUE (stream.connect (nullptr));
    EXPECT_TRUE (stream.isExhausted());

    // The first call gives the message followed by the bracketed code. The second gives only the
    // bracket, so the message is handed out once.
    const auto first = stream.getImpl().getErrorText();
    EXPECT_TRUE (first.endsWith (" [7]")) << first;
    EXPECT_GT (first.length(), 4);
    EXPECT_EQ (stream.getImpl().getErrorText(), " [7]");
}

TEST_F (CurlInputStreamNet, ResponseHeadersAreTheFinalResponses)
{
    // Three redirects plus the final answer make 4 requests in the server's log. Only the final
    // response's headers come back, so no location header is among them.
    auto opened = open (juce::URL (url ("/net/redirect/3")));
    ASSERT_NE (opened.stream, nullptr);
    EXPECT_EQ (opened.status, 200);
    EXPECT_FALSE (opened.headers.containsKey ("location")) << opened.headers.getDescription();
    EXPECT_EQ (opened.headers["content-type"], "application/json");
    EXPECT_EQ (server().requests().size(), 4);

    // With no redirects to follow, the redirect itself is the answer.
    auto unfollowed = open (juce::URL (url ("/net/redirect/3")), false, {}, 0, {}, 0);
    ASSERT_NE (unfollowed.stream, nullptr);
    EXPECT_EQ (unfollowed.status, 302);
    EXPECT_EQ (unfollowed.headers["location"], "/net/redirect/2");
}

//==============================================================================
class CurlRequestShapeNet : public TrustedServerTest
{
};

TEST_F (CurlRequestShapeNet, GetSendsParametersInTheAddress)
{
    // Parameters are percent-encoded into the query: the space in "1 2" becomes %20 and the & in
    // "x&y" becomes %26.
    const auto echo = echoOf (juce::URL (url ("/net/echo/get")).withParameter ("a", "1 2").withParameter ("b", "x&y"));

    EXPECT_EQ (echo["method"].toString(), "GET");
    EXPECT_EQ (echo["rawQuery"].toString(), "a=1%202&b=x%26y");
    EXPECT_EQ ((int) echo["bodyLength"], 0);
    EXPECT_EQ (echo["httpVersion"].toString(), "1.1");

    const auto headers = echo["headers"];
    // The request carries libcurl's default user agent, built from the running library's version,
    // offers gzip, and has no body headers.
    EXPECT_EQ (headers["user-agent"].toString(), "curl/" + juce::String (curl_version_info (CURLVERSION_NOW)->version));
    EXPECT_TRUE (headers["accept-encoding"].toString().contains ("gzip")) << headers["accept-encoding"].toString();
    EXPECT_FALSE (headers.hasProperty ("content-type"));
    EXPECT_FALSE (headers.hasProperty ("content-length"));
}

TEST_F (CurlRequestShapeNet, PostSendsParametersAndDataInTheBody)
{
    // The parameter and the POST data are joined into the body: "a=1%202" (7 bytes) and "&b=3" (4
    // bytes) give 11 bytes, hence a content-length of 11, with an empty query.
    const auto echo = echoOf (juce::URL (url ("/net/echo/post")).withParameter ("a", "1 2").withPOSTData ("&b=3"), true);

    EXPECT_EQ (echo["method"].toString(), "POST");
    EXPECT_EQ (echo["rawQuery"].toString(), "");
    EXPECT_EQ (decodeBase64 (echo["bodyBase64"]).toString(), "a=1%202&b=3");
    EXPECT_EQ (echo["headers"]["content-type"].toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ (echo["headers"]["content-length"].toString(), "11");
    EXPECT_EQ (echo["form"]["a"].toString(), "1 2");
    EXPECT_EQ (echo["form"]["b"].toString(), "3");
}

TEST_F (CurlRequestShapeNet, ExtraHeadersAndOwnContentType)
{
    // The extra header lines may end in \n or \r\n. The caller's own Content-Type replaces the
    // form type a POST otherwise gets.
    const auto echo = echoOf (juce::URL (url ("/net/echo/json")).withPOSTData (R"({"x":1})"),
                              true,
                              "Content-Type: application/json\nX-One: 1\r\nX-Two: two words");

    EXPECT_EQ (echo["headers"]["content-type"].toString(), "application/json");
    EXPECT_EQ (echo["headers"]["x-one"].toString(), "1");
    EXPECT_EQ (echo["headers"]["x-two"].toString(), "two words");
    EXPECT_EQ (decodeBase64 (echo["bodyBase64"]).toString(), R"({"x":1})");
}

TEST_F (CurlRequestShapeNet, MultipartUpload)
{
    // Big enough that libcurl asks for "100-continue" first.
    const auto dump = generatedBytes (1200000, 5);

    // The parameters become form fields beside the file part, and the request goes out as
    // multipart/form-data with a boundary.
    const auto address = juce::URL (url ("/net/echo/upload"))
                             .withParameter ("product", "halvane")
                             .withParameter ("version", "3.1.6")
                             .withDataToUpload ("files", "dump.zip", dump, "application/zip");
    const auto echo = echoOf (address, true);

    EXPECT_EQ (echo["method"].toString(), "POST");
    EXPECT_TRUE (echo["headers"]["content-type"].toString().startsWith ("multipart/form-data; boundary="));
    EXPECT_EQ (echo["form"]["product"].toString(), "halvane");
    EXPECT_EQ (echo["form"]["version"].toString(), "3.1.6");

    const auto file = echo["form"]["files"];
    EXPECT_EQ (file["filename"].toString(), "dump.zip");
    EXPECT_EQ (file["contentType"].toString(), "application/zip");
    EXPECT_EQ ((int) file["length"], 1200000);
    EXPECT_EQ (file["sha256"].toString(), sha256Of (dump));
    // The announced length must match the bytes the server counted, boundaries included.
    EXPECT_EQ (echo["headers"]["content-length"].toString(), echo["bodyLength"].toString());
}

TEST_F (CurlRequestShapeNet, OwnVerbs)
{
    // The verb replaces POST while the POST data is still sent as the body.
    auto echo = echoOf (juce::URL (url ("/net/echo/put")).withPOSTData ("data"), true, {}, "PUT");
    EXPECT_EQ (echo["method"].toString(), "PUT");
    EXPECT_EQ (decodeBase64 (echo["bodyBase64"]).toString(), "data");

    // A verb can also be given without any body.
    echo = echoOf (juce::URL (url ("/net/echo/delete")), false, {}, "DELETE");
    EXPECT_EQ (echo["method"].toString(), "DELETE");
}

TEST_F (CurlRequestShapeNet, PostAnsweredByRedirects)
{
    struct Case
    {
        const char* status;
        const char* finalMethod;
        bool bodyFollows;
    };

    // After a 302 the request goes on as a GET without a body; a length line of the POST's own
    // would follow it and stall it. A 307 sends the whole body again (the body is rewound).
    for (const auto& c : { Case { "302", "GET", false }, Case { "303", "GET", false }, Case { "307", "POST", true } })
    {
        SCOPED_TRACE (c.status);
        // Cleared for each case, so the log holds exactly the POST and the request that follows
        // it.
        ASSERT_TRUE (server().clearRequests());

        // Unparsed, so that the query stays in the address of the POST.
        const auto address = juce::URL::createWithoutParsing (url ("/net/redirect/1?status=" + juce::String (c.status)));
        // The 5000 ms limit turns a stalled follow-up request into a failure rather than a hang.
        auto opened = open (address.withPOSTData ("name=value"), true, {}, 5000);
        ASSERT_NE (opened.stream, nullptr);
        const auto echo = parseJson (readToEnd (*opened.stream));

        EXPECT_EQ (echo["method"].toString(), c.finalMethod);
        EXPECT_EQ (decodeBase64 (echo["bodyBase64"]).toString(), c.bodyFollows ? "name=value" : "");
        EXPECT_EQ (echo["headers"].hasProperty ("content-length"), c.bodyFollows);

        const auto log = server().requests();
        ASSERT_EQ (log.size(), 2);
        EXPECT_EQ (log[0]["method"].toString(), "POST");
        // "name=value" is 10 bytes, sent whole with the first request in every case.
        EXPECT_EQ ((int) log[0]["bodyLength"], 10);
    }
}

//==============================================================================
class CurlUploadProgressNet : public TrustedServerTest
{
};

TEST_F (CurlUploadProgressNet, ListenerHearsTheUploadAndMayCancelIt)
{
    // Records each progress call as (sent, total). Returning false asks for the upload to stop,
    // which happens once sent reaches cancelAt.
    struct Recorder : public Sorvan::CurlInputStream::Listener
    {
        bool uploadProgress (Sorvan::CurlInputStream&, int sent, int total) override
        {
            calls.push_back ({ sent, total });
            return sent < cancelAt;
        }

        std::vector<std::pair<int, int>> calls;
        // The largest int, so the first recorder never cancels.
        int cancelAt = std::numeric_limits<int>::max();
    };

    const juce::String body = juce::String::repeatedString ("x", 300000);

    Recorder hearing;
    Sorvan::CurlInputStream stream (juce::URL (url ("/net/echo/upload")).withPOSTData (body), true);
    // With a listener that never cancels, connect succeeds, and the first and last calls report
    // the full 300000 bytes.
    ASSERT_TRUE (stream.connect (&hearing));
    ASSERT_FALSE (hearing.calls.empty());
    EXPECT_EQ (hearing.calls.front().second, 300000);
    EXPECT_EQ (hearing.calls.back(), std::make_pair (300000, 300000));
    EXPECT_EQ ((int) parseJson (readToEnd (stream))["bodyLength"], 300000);

    Recorder cancelling;
    // The call with sent at 0 continues; the first call with sent of 1 or more returns false and
    // cancels.
    cancelling.cancelAt = 1;
    Sorvan::CurlInputStream cancelled (juce::URL (url ("/net/echo/cancelled")).withPOSTData (body), true);
    // After a cancel, connect returns false, the handles are freed, and a later read returns 0
    // bytes.
    EXPECT_FALSE (cancelled.connect (&cancelling));
    EXPECT_TRUE (cancelled.isExhausted());
    EXPECT_FALSE (cancelled.getImpl().hasHandles());
    char byte;
    EXPECT_EQ (cancelled.read (&byte, 1), 0);
}

//==============================================================================
class CurlTearDownNet : public TrustedServerTest
{
};

TEST_F (CurlTearDownNet, CleanupFromAnotherThreadEndsAReadAtOnce)
{
    // 100 bytes every 100 ms: over a minute for the whole body.
    Sorvan::CurlInputStream stream (juce::URL (url ("/net/bytes?size=600000&dripBytes=100&dripMs=100")), false);

    std::atomic<bool> gotBytes { false };
    std::atomic<int> lastRead { -1 };
    std::atomic<bool> done { false };

    // Reads 50 bytes first to prove the body is flowing, then blocks in a read of 600000 bytes
    // that cannot be filled before the tear-down.
    std::thread reader ([&]
                        {
                            char buffer[50];
                            if (stream.read (buffer, 50) == 50)
                                gotBytes = true;
                            // Asks for far more than will ever come before the tear-down.
                            juce::HeapBlock<char> big (600000);
                            lastRead = stream.read (big.get(), 600000);
                            done = true; });

    const auto waitStart = Clock::now();
    // Waits up to 10 s for the first 50 bytes; without them the tear-down would not be tested
    // mid-body.
    while (! gotBytes && secondsSince (waitStart) < 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (gotBytes.load());

    std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the reader is waiting in its poll
    const auto tearDown = Clock::now();
    // Called from the main thread while the reader is blocked. The pending read must return within
    // 3 s with a partial count, and the stream must end exhausted with its handles freed.
    stream.getImpl().cleanup();

    // Bounded by 10 s, so a read that never returns fails the checks instead of hanging before the
    // join.
    while (! done && secondsSince (tearDown) < 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    reader.join();

    EXPECT_LT (secondsSince (tearDown), 3.0) << "the read waited on after the tear-down";
    EXPECT_GE (lastRead.load(), 0);
    EXPECT_LT (lastRead.load(), 600000);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_FALSE (stream.getImpl().hasHandles());
    EXPECT_FALSE (stream.getImpl().hasCompletedTransfer());

    stream.getImpl().cleanup(); // again: harmless
}

TEST_F (CurlTearDownNet, CleanupWhileWaitingForTheAnswer)
{
    // The server holds its answer for 30 s, so connect is still waiting when cleanup runs.
    ASSERT_TRUE (server().script ("/net/scripted/late", R"([{"delayMs":30000,"body":"late"}])"));
    auto stream = std::make_unique<Sorvan::CurlInputStream> (juce::URL (url ("/net/scripted/late")), false);

    std::atomic<int> connected { -1 };
    std::thread connecting ([&]
                            { connected = stream->connect (nullptr) ? 1 : 0; });

    // Waits until the server has logged the request, so cleanup hits a request in flight, not one
    // not yet sent.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return server().requests ("/net/scripted/late").size() == 1; },
                                    10000));
    const auto tearDown = Clock::now();
    // connect must then return false within 3 s, far short of the 30 s delay.
    stream->getImpl().cleanup();
    connecting.join();

    EXPECT_LT (secondsSince (tearDown), 3.0);
    EXPECT_EQ (connected.load(), 0);
    // The stream is destroyed only after the connecting thread has joined, since that thread still
    // uses it.
    stream.reset();
}

// The caller's own stop test ends a request that a slow server keeps alive, wherever it waits:
// for the answer, or between the pieces of a dripping body.
TEST_F (CurlTearDownNet, AnAbortTestEndsTheRequestWhereverItWaits)
{
    ASSERT_TRUE (server().script ("/net/scripted/late", R"([{"delayMs":30000,"body":"late"}])"));

    struct Case
    {
        const char* name;
        const char* path;
    };

    const Case cases[] = {
        { "waiting for the answer", "/net/scripted/late" },
        { "while the body drips", "/net/bytes?size=600000&dripBytes=100&dripMs=100" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sorvan::CurlInputStream stream (juce::URL (url (c.path)), false);
        std::atomic<bool> stop { false };
        std::atomic<bool> done { false };
        // The abort test is set before any request, so it covers both the wait for the answer and
        // the gaps between drips.
        stream.getImpl().setAbortTest ([&stop]
                                       { return stop.load(); });

        std::thread reader ([&]
                            {
                                juce::MemoryBlock body;
                                stream.readIntoMemoryBlock (body);
                                done = true; });

        const auto waitStart = Clock::now();
        // The server logs requests by path, so the query is cut off at the ? before looking up the
        // request.
        while (server().requests (juce::String (c.path).upToFirstOccurrenceOf ("?", false, false)).size() == 0 && secondsSince (waitStart) < 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        // Another half second inside the slow request, after which the read must still be running,
        // so that only the stop can end it.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        ASSERT_FALSE (done.load());

        const auto stopped = Clock::now();
        stop = true;

        while (! done && secondsSince (stopped) < 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        reader.join();

        EXPECT_LT (secondsSince (stopped), 3.0) << "the request went on after its stop";
        // The request stopped by the abort test ends with CURLE_ABORTED_BY_CALLBACK, not
        // completed.
        EXPECT_EQ (stream.getImpl().getTransferError(), (int) CURLE_ABORTED_BY_CALLBACK);
        EXPECT_FALSE (stream.getImpl().hasCompletedTransfer());
        EXPECT_TRUE (stream.isExhausted());
    }
}

TEST_F (CurlTearDownNet, CleanupBeforeConnecting)
{
    Sorvan::CurlInputStream stream (juce::URL (url ("/net/echo/never")), false);
    // Cleaning up before any request makes connect fail and reads return 0, and no request reaches
    // the server.
    stream.getImpl().cleanup();

    EXPECT_FALSE (stream.connect (nullptr));
    EXPECT_TRUE (stream.isExhausted());
    char byte;
    EXPECT_EQ (stream.read (&byte, 1), 0);
    EXPECT_EQ (server().requests ("/net/echo/never").size(), 0);
}

TEST_F (CurlTearDownNet, DestroyingAStreamInTheMiddleOfItsBody)
{
    auto stream = std::make_unique<Sorvan::CurlInputStream> (juce::URL (url ("/net/bytes?size=100000&dripBytes=1000&dripMs=50")), false);
    char buffer[1000];
    // At least one read succeeds, so the transfer is under way when the stream is destroyed.
    EXPECT_GT (stream->read (buffer, 1000), 0);
    stream.reset(); // frees the handles of a transfer in progress
    // Passes as long as destroying the stream mid-body neither crashes nor hangs.
    SUCCEED();
}
