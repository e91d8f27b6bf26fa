// The time limits that take their full length to show: the default connect limit and the stall
// limit. Each test waits for the limit itself.

#include "NetTestSupport.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "CurlRequests.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace halvane::test;

namespace
{
using Clock = std::chrono::steady_clock;
}

class CurlDefaultTimeoutSlow : public ::testing::Test
{
};

TEST_F (CurlDefaultTimeoutSlow, AnUnansweredConnectionFailsAfterHalfAMinute)
{
    // Without a time-out of its own a request gets 30 s to connect, not the 83 minutes that
    // a limit of "5000" seconds would give.
    SilentListener silent;
    const auto start = Clock::now();
    auto answer = std::async (std::launch::async, [&]
                              { return Sorvan::downloadAsString (juce::URL (silent.url ("/version-history"))); });

    ASSERT_EQ (answer.wait_for (std::chrono::seconds (90)), std::future_status::ready) << "no connect limit";
    EXPECT_EQ (answer.get(), "");

    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    EXPECT_GE (seconds, 25.0);
    EXPECT_LE (seconds, 60.0);
}

class CurlStallSlow : public TrustedServerTest
{
};

TEST_F (CurlStallSlow, BelowOneHundredBytesPerSecondForTenSecondsFails)
{
    // 20 bytes every 400 ms: 50 bytes per second.
    for (const auto timeoutMs : { 0, 5000 })
    {
        SCOPED_TRACE (timeoutMs);
        Sorvan::CurlInputStream stream (juce::URL (url ("/net/bytes?size=100000&dripBytes=20&dripMs=400")), false);
        stream.withConnectionTimeout (timeoutMs);

        const auto body = readToEnd (stream);
        EXPECT_EQ (stream.getImpl().getLastCurlCode(), CURLE_OPERATION_TIMEDOUT);
        EXPECT_GT (body.getSize(), 0u);
        EXPECT_LT (body.getSize(), 100000u);
    }
}
