#pragma once

#include <ProductManager.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <map>

/** The one summary of the download queue that the queue header, the sidebar's queue entry and
    the expansion headers show: progress, sizes, time left and speed, smoothed so that they do not
    jump. Subscribers put a function into callbacks under their own address when they are made and
    erase it when they go; the functions run, in key order, whenever the texts or the queue size
    changed. The speed is sampled four times a second while the queue is not empty and is shown
    when a subscriber paints next.

    Message thread only: the product manager delivers its notifications there.
*/
class ProgressFormatter : private juce::Timer,
                          public ProductManager::Listener
{
public:
    explicit ProgressFormatter (ProductManager& manager);
    ~ProgressFormatter() override;

    /** Reads the batch counters again; recomputes the texts only when the progress grew by at
        least 0.001, the queue grew or 100000 more bytes arrived. */
    void update();

    /** "1 minute", "n minutes", "1 hour ..." or "n hour ..." of a time left in seconds. */
    static juce::String formatTimeLeft (double seconds);

    /** A speed in MB/s as "n MB/s", "n KB/s" (one decimal below 10) or "-" below 1 KB/s. */
    static juce::String formatSpeed (double megabytesPerSecond);

    void progressUpdated (int productId) override;
    void queueSizeChanged (int newSize) override;

    /** Samples the speed; called by the timer. */
    void timerCallback() override;

    using juce::Timer::isTimerRunning;

    ProductManager& productManager;
    double smoothedTimeLeft = 0.0; // seconds; kept across batches
    juce::String downloadedText;
    juce::String totalText;
    juce::String percentText;
    juce::String timeLeftText;
    juce::String speedText;
    double progress = 0.0;
    int queueSize = 0;
    juce::int64 downloadedBytes = 0;
    juce::int64 totalBytes = 0;
    double lastTick = juce::Time::getMillisecondCounterHiRes();
    double smoothedSpeed = 0.0; // MB/s
    std::map<void*, std::function<void()>> callbacks;

private:
    void runCallbacks();
    juce::String estimateTimeLeft (juce::int64 bytesDone, juce::int64 bytesTotal);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressFormatter)
};
