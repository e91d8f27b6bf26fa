/*
 * Checks the stop event. Signals given before a wait are kept, and all of them are taken by the
 * next wait. A zero wait only polls, and a wait ends on its time limit or when another thread
 * signals.
 */
#include "platform/StopEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
TEST (StopEvent, SignalWakesOneWaitAndIsConsumed)
{
    Sorvan::platform::StopEvent stop;
    ASSERT_TRUE (stop.isValid());

    EXPECT_FALSE (stop.wait (0));
    EXPECT_FALSE (stop.consume());

    stop.signal();
    stop.signal();
    EXPECT_TRUE (stop.wait (0)) << "signals before the wait are kept";
    EXPECT_FALSE (stop.wait (0)) << "and taken together by one wait";
}

TEST (StopEvent, WaitEndsOnTimeOutOrOnASignalFromAnotherThread)
{
    Sorvan::platform::StopEvent stop;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (stop.wait (150));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 149.0);

    std::thread signaller ([&] { juce::Thread::sleep (100); stop.signal(); });
    // -1 waits without a limit; it returns true once the other thread signals after about 100 ms.
    EXPECT_TRUE (stop.wait (-1));
    signaller.join();
}
} // namespace
