/*
 * Tests ProgressFormatter, which turns the fixture manager's queue into texts for progress, sizes,
 * speed and time left, and calls every subscriber in its callbacks map. The tests drive it by
 * hand: update() recomputes from the queue, timerCallback() takes a speed sample, and
 * progressUpdated and queueSizeChanged are its notifications. Formatted subscribes under its own
 * address, counts the calls in notices, and unsubscribes in its destructor, so the formatter never
 * calls into a destroyed fixture.
 */
#include "pieces/ProgressFormatter.h"

#include "QueueFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using halvane::test::QueueFixture;

namespace
{
/** A formatter over the fixture's manager that counts its callbacks. */
struct Formatted : public QueueFixture
{
    Formatted()
    {
        formatter.callbacks[this] = [this]
        { ++notices; };
    }

    ~Formatted() { formatter.callbacks.erase (this); }

    // Initialised after the QueueFixture base, so manager already exists.
    ProgressFormatter formatter { *manager };
    int notices = 0;
};
} // namespace

TEST (ProgressFormatter, TimeLeftTexts)
{
    // Whole minutes are cut, never below 1. From 3600 s the hours are split off and the remaining
    // minutes are still at least 1: 7500 s is 125 minutes, shown as 2 hour 5 minutes, and 3600 s
    // shows 1 hour 1 minute.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        { 0.0, "1 minute" },
        { 60.0, "1 minute" },
        { 90.0, "1 minute" },
        { 120.0, "2 minutes" },
        { 3599.0, "59 minutes" },
        { 3600.0, "1 hour 1 minute" },
        { 3700.0, "1 hour 1 minute" },
        { 3600.0 + 125.0, "1 hour 2 minutes" },
        { 7500.0, "2 hour 5 minutes" },
        { 3.0 * 3600.0 + 30.0, "3 hour 1 minute" },
        { 86399.0, "23 hour 59 minutes" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ProgressFormatter::formatTimeLeft (c.seconds), c.text) << c.seconds;
}

TEST (ProgressFormatter, SpeedTextsAndSmoothing)
{
    // Below a threshold the speed shows "-". Under 10 it has one decimal, from 10 up it is whole:
    // 0.0055 MB/s is 5.5 KB/s, and 123.6 MB/s becomes 124 MB/s.
    const struct
    {
        double megabytesPerSecond;
        const char* text;
    } cases[] = {
        { 0.0, "-" },
        { 0.0009, "-" },
        { 0.0055, "5.5 KB/s" },
        { 0.5, "500 KB/s" },
        { 9.94, "9.9 MB/s" },
        { 10.4, "10 MB/s" },
        { 123.6, "124 MB/s" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.megabytesPerSecond);
        Formatted f;
        f.queue (1, { 100 });

        // The first sample is taken as it is.
        f.setSpeed (c.megabytesPerSecond * 1.0e6);
        // Takes one speed sample, without notifying the subscribers.
        f.formatter.timerCallback();
        EXPECT_EQ (f.formatter.speedText, c.text);
        EXPECT_EQ (f.notices, 0) << "the speed waits for the next paint";
    }

    Formatted f;
    f.queue (1, { 100 });
    f.setSpeed (10.0e6);
    f.formatter.timerCallback();

    // Later samples move 5 % of the way.
    f.setSpeed (30.0e6);
    f.formatter.timerCallback();
    EXPECT_NEAR (f.formatter.smoothedSpeed, 11.0, 1.0e-9);
    EXPECT_EQ (f.formatter.speedText, "11 MB/s");

    // A pause shows "-" and the smoothing starts again from the next sample.
    f.manager->pause();
    f.formatter.timerCallback();
    EXPECT_EQ (f.formatter.speedText, "-");
    EXPECT_EQ (f.formatter.smoothedSpeed, 0.0);

    f.manager->resume();
    // After the reset, the first sample is taken as it is: 30 MB/s.
    f.formatter.timerCallback();
    EXPECT_EQ (f.formatter.speedText, "30 MB/s");

    // So does an empty queue.
    f.dequeue (1);
    f.formatter.timerCallback();
    EXPECT_EQ (f.formatter.speedText, "-");
}

TEST (ProgressFormatter, ProgressCountsFilesOrTheLoneInstallersBytes)
{
    // Files of 1.2, 1.68 and 1.68 GB make 4.56 GB. One whole file of three is 33.3%. Counted in
    // bytes, 1.2 / 4.56 is 26.3%. One file among four is 25%.
    const struct
    {
        const char* name;
        bool installer;
        bool secondProduct;
        double progress;
        const char* percent;
    } cases[] = {
        // 1 of 3 files whole; 1.2 of 4.56 GB received.
        { "files of one product", false, false, 1.0 / 3.0, "33.3%" },
        { "a lone product waiting for its installer counts bytes", true, false, 1.2 / 4.56, "26.3%" },
        { "an installer among other products counts files", true, true, 1.0 / 4.0, "25.0%" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Formatted f;
        // Started 2 s ago, inside the first five seconds, so the time left shows "...".
        f.batchStartedAgo (2.0);
        f.queue (1, { 1'200'000'000, 1'680'000'000, 1'680'000'000 }, 0, c.installer);
        f.receive (1, 0, 1'200'000'000);

        if (c.secondProduct)
            f.queue (2, { 1'000 }, 1);

        f.formatter.update();

        EXPECT_NEAR (f.formatter.progress, c.progress, 1.0e-9);
        EXPECT_EQ (f.formatter.percentText, c.percent);
        EXPECT_EQ (f.formatter.downloadedText, "1.20 GB");
        EXPECT_EQ (f.formatter.totalText, "4.56 GB");
        EXPECT_EQ (f.formatter.timeLeftText, "...") << "the first five seconds";
        EXPECT_EQ (f.formatter.queueSize, c.secondProduct ? 2 : 1);
        EXPECT_EQ (f.notices, 1);
    }

    // Per cent are cut, not rounded: 0.4567 of the bytes show 45.6%.
    Formatted f;
    // 4567 of 10000 bytes: 45.67% shows as 45.6%, and 4.567 kB shows as 4.56 kB, both cut.
    f.queue (1, { 10'000 }, 0, true);
    f.receive (1, 0, 4'567);
    f.formatter.update();
    EXPECT_EQ (f.formatter.percentText, "45.6%");
    EXPECT_EQ (f.formatter.downloadedText, "4.56 kB");
}

TEST (ProgressFormatter, TimeLeftFromTheBatchsStart)
{
    // At 10000 B/s the 590000 bytes left take 59 s, so "< 1 min". At 10 B/s the 999000 bytes left
    // take 99900 s, which is over a day. That case must show "..." although its smoothed value
    // would be only about 1998 s, so the day limit applies to the raw estimate.
    const struct
    {
        const char* name;
        double elapsed;
        juce::int64 done, total;
        const char* text;
    } cases[] = {
        { "first five seconds", 4.0, 500'000, 1'000'000, "..." },
        { "nothing received yet", 100.0, 0, 1'000'000, "..." },
        { "nothing received of nothing", 100.0, 0, 0, "..." },
        { "a day or more", 100.0, 1'000, 1'000'000, "..." },
        { "59 seconds", 100.0, 1'000'000, 1'590'000, "< 1 min" },
        { "done equals the total", 100.0, 1'000'000, 1'000'000, "---" },
        { "done above the total", 100.0, 2'000'000, 1'000'000, "---" },
        // 10000 s: the smoothed value moves 2 % of the way from 0, to 200 s.
        { "smoothed", 100.0, 1'000'000, 101'000'000, "3 minutes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Formatted f;
        f.batchStartedAgo (c.elapsed);
        f.queue (1, { c.total });
        f.receive (1, 0, c.done);
        f.formatter.update();

        EXPECT_EQ (f.formatter.timeLeftText, c.text);
        // Even with nothing received, or a total of 0, the smoothed value must stay finite.
        EXPECT_TRUE (std::isfinite (f.formatter.smoothedTimeLeft));
    }

    // The smoothed value is kept from one batch to the next.
    Formatted f;
    f.batchStartedAgo (100.0);
    f.queue (1, { 101'000'000 });
    f.receive (1, 0, 1'000'000);
    f.formatter.update();
    EXPECT_NEAR (f.formatter.smoothedTimeLeft, 200.0, 1.0);

    f.dequeue (1);
    f.formatter.update();
    // An empty queue empties the text but keeps the smoothed value for the next batch.
    EXPECT_EQ (f.formatter.timeLeftText, "");

    f.queue (2, { 101'000'000 });
    f.receive (2, 0, 1'000'000);
    f.formatter.update();
    // 200 + 9800 * 0.02 = 396 s, cut to 6 minutes.
    EXPECT_NEAR (f.formatter.smoothedTimeLeft, 200.0 + (10000.0 - 200.0) * 0.02, 1.0);
    EXPECT_EQ (f.formatter.timeLeftText, "6 minutes");
}

TEST (ProgressFormatter, SmallChangesAreNotRecomputedButTheQueueSizeIsPassedOn)
{
    Formatted f;
    f.batchStartedAgo (100.0);
    // 2000 files of 50000 bytes plus two products of one file each, 2002 files in all. Ten whole
    // files give 10 / 2002 = 0.4995%, cut to 0.4%.
    f.queue (1, std::vector<juce::int64> (2000, 50'000));
    f.queue (2, { 1'000 });
    f.queue (3, { 1'000 });

    for (size_t i = 0; i < 10; ++i)
        f.receive (1, i, 50'000);

    f.formatter.update();
    ASSERT_EQ (f.notices, 1);
    EXPECT_EQ (f.formatter.percentText, "0.4%");
    EXPECT_EQ (f.formatter.downloadedText, "500.00 kB");

    // One more file of 2002 and 50000 more bytes: below both thresholds.
    f.receive (1, 10, 50'000);
    // A progress notification by itself, with changes this small, leaves the texts and the notice
    // count as they were.
    f.formatter.progressUpdated (1);
    f.formatter.update();
    EXPECT_EQ (f.notices, 1);
    EXPECT_EQ (f.formatter.downloadedText, "500.00 kB");

    // A shrinking queue tells the subscribers, without recomputing the texts.
    f.dequeue (3);
    f.formatter.update();
    EXPECT_EQ (f.notices, 2);
    EXPECT_EQ (f.formatter.queueSize, 2);
    EXPECT_EQ (f.formatter.downloadedText, "500.00 kB");
    EXPECT_EQ (f.formatter.downloadedBytes, 500'000);

    // More than 100000 bytes more: recomputed.
    f.receive (1, 11, 100'001);
    f.formatter.update();
    EXPECT_EQ (f.notices, 3);
    EXPECT_EQ (f.formatter.downloadedText, "650.00 kB");

    // A growing queue: recomputed.
    f.queue (4, { 1'000 });
    f.formatter.update();
    EXPECT_EQ (f.notices, 4);
    EXPECT_EQ (f.formatter.queueSize, 3);

    // An empty queue empties the texts but keeps the speed.
    f.setSpeed (2.0e6);
    f.formatter.timerCallback();

    for (const int id : { 1, 2, 4 })
        f.dequeue (id);

    f.formatter.update();
    EXPECT_EQ (f.notices, 5);
    EXPECT_EQ (f.formatter.downloadedText, "");
    EXPECT_EQ (f.formatter.totalText, "");
    EXPECT_EQ (f.formatter.percentText, "");
    EXPECT_EQ (f.formatter.timeLeftText, "");
    EXPECT_EQ (f.formatter.speedText, "2.0 MB/s");
    EXPECT_EQ (f.formatter.progress, 0.0);
    EXPECT_EQ (f.formatter.queueSize, 0);
    EXPECT_EQ (f.formatter.totalBytes, 0);
}

TEST (ProgressFormatter, SpeedTimerRunsWhileTheQueueHoldsEntries)
{
    Formatted f;
    f.queue (1, { 100 });

    // A queue of 1 starts the speed timer and notifies; a queue of 0 stops it and notifies again.
    f.formatter.queueSizeChanged (1);
    EXPECT_TRUE (f.formatter.isTimerRunning());
    EXPECT_EQ (f.notices, 1);

    f.dequeue (1);
    f.formatter.queueSizeChanged (0);
    EXPECT_FALSE (f.formatter.isTimerRunning());
    EXPECT_EQ (f.notices, 2);
}

TEST (ProgressFormatter, ASubscriptionErasedDuringTheCallbacksIsNotCalled)
{
    QueueFixture fixture;
    ProgressFormatter formatter (*fixture.manager);

    // Keys in address order: the first subscriber's callback ends the second's subscription.
    int subscribers[2] = {};
    int secondCalls = 0;
    // subscribers[0] has the lower address, so its callback runs first and erases the second
    // subscription. The erased callback must not be called, and one subscription must remain.
    formatter.callbacks[&subscribers[0]] = [&]
    { formatter.callbacks.erase (&subscribers[1]); };
    formatter.callbacks[&subscribers[1]] = [&]
    { ++secondCalls; };

    // Runs the callbacks even though nothing is queued.
    formatter.update();
    EXPECT_EQ (secondCalls, 0);
    EXPECT_EQ (formatter.callbacks.size(), 1u);
}
