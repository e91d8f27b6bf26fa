#include "ProgressFormatter.h"

#include <Utilities.h>

#include <cmath>
#include <limits>

namespace
{
/** A count of 1 always reads "1 minute", never "1 minutes". */
juce::String minutesText (double seconds)
{
    const auto minutes = (juce::int64) (seconds / 60.0);
    return minutes == 1 ? juce::String ("1 minute") : juce::String (minutes) + " minutes";
}

/** Rounded to an integer from 10 on, one decimal below. */
juce::String speedNumber (double value)
{
    return value >= 10.0 ? juce::String (juce::roundToInt (value)) : juce::String (value, 1);
}
} // namespace

ProgressFormatter::ProgressFormatter (ProductManager& manager)
    : productManager (manager)
{
    productManager.addListener (this);
}

ProgressFormatter::~ProgressFormatter()
{
    stopTimer();
    productManager.removeListener (this);
}

juce::String ProgressFormatter::formatTimeLeft (double seconds)
{
    if (seconds >= 3600.0)
    {
        const auto hours = (juce::int64) (seconds / 3600.0);
        const auto rest = seconds - 3600.0 * (double) hours;
        const auto minutePart = rest <= 60.0 ? juce::String ("1 minute") : minutesText (rest);

        return juce::String (hours) + " hour " + minutePart;
    }

    return seconds <= 60.0 ? juce::String ("1 minute") : minutesText (seconds);
}

juce::String ProgressFormatter::formatSpeed (double megabytesPerSecond)
{
    if (megabytesPerSecond >= 1.0)
        return speedNumber (megabytesPerSecond) + " MB/s";

    if (megabytesPerSecond >= 0.001)
        return speedNumber (megabytesPerSecond * 1000.0) + " KB/s";

    return "-";
}

void ProgressFormatter::progressUpdated (int)
{
    update();
}

void ProgressFormatter::queueSizeChanged (int newSize)
{
    update();

    if (newSize > 0 && ! isTimerRunning())
        startTimer (250);
    else if (newSize == 0 && isTimerRunning())
        stopTimer();
}

void ProgressFormatter::timerCallback()
{
    lastTick = juce::Time::getMillisecondCounterHiRes();

    if (productManager.getQueueSize() == 0 || productManager.isPaused())
    {
        smoothedSpeed = 0.0;
        speedText = "-";
        return;
    }

    const auto sample = productManager.getDownloadSpeed() * 0.000001;
    smoothedSpeed = smoothedSpeed == 0.0 ? sample : smoothedSpeed + (sample - smoothedSpeed) * 0.05;
    speedText = formatSpeed (smoothedSpeed);
}

void ProgressFormatter::update()
{
    const auto size = productManager.getQueueSize();

    if (size == 0)
    {
        downloadedText = {};
        totalText = {};
        percentText = {};
        timeLeftText = {};
        progress = 0.0;
        queueSize = 0;
        downloadedBytes = 0;
        totalBytes = 0;
        lastTick = juce::Time::getMillisecondCounterHiRes();
        runCallbacks();
        return;
    }

    // One reading of the four counters, which the product manager keeps as files change.
    const auto [bytesTotal, bytesDone, fileCount, filesDone] = productManager.getBatchSums();

    // A lone product waiting for its installer has few, large files: count its bytes instead.
    double fraction = 0.0;

    if (size == 1 && productManager.isInstallerQueued())
        fraction = bytesTotal > 0 ? (double) bytesDone / (double) bytesTotal : 0.0;
    else
        fraction = fileCount > 0 ? (double) filesDone / (double) fileCount : 0.0;

    fraction = juce::jlimit (0.0, 1.0, fraction);

    if (fraction - progress < 0.001 && size <= queueSize && bytesDone <= downloadedBytes + 100000)
    {
        // Nothing worth recomputing; a shrinking queue still changes the subscribers' count.
        if (size != queueSize)
        {
            queueSize = size;
            runCallbacks();
        }

        return;
    }

    queueSize = size;
    downloadedBytes = bytesDone;
    totalBytes = bytesTotal;
    progress = fraction;

    percentText = juce::String ((float) (int) (fraction * 1000.0) * 0.1f, 1) + "%";
    downloadedText = formatByteSize (bytesDone, 1000, 2, false);
    totalText = formatByteSize (bytesTotal, 1000, 2, false);
    timeLeftText = estimateTimeLeft (bytesDone, bytesTotal);
    runCallbacks();
}

juce::String ProgressFormatter::estimateTimeLeft (juce::int64 bytesDone, juce::int64 bytesTotal)
{
    const auto elapsed = (juce::Time::getCurrentTime() - productManager.getBatchStart()).inSeconds();

    if (elapsed < 5.0)
        return "...";

    // Nothing done yet is an endless wait (and 0 of 0 would otherwise be NaN, which would stay in
    // the smoothed value for good). More done than the total gives a negative estimate: "---".
    const auto done = (double) (juce::uint64) bytesDone;
    const auto estimate = done == 0.0 ? std::numeric_limits<double>::infinity()
                                      : ((double) (juce::uint64) bytesTotal - done) * juce::jmax (elapsed, 1.0) / done;

    if (estimate >= 86400.0)
        return "...";

    if (estimate < 0.001)
        return "---";

    if (estimate < 60.0)
        return "< 1 min";

    smoothedTimeLeft += (estimate - smoothedTimeLeft) * 0.02;
    return formatTimeLeft (smoothedTimeLeft);
}

void ProgressFormatter::runCallbacks()
{
    // A callback may erase its own or another subscription (a page that goes): walk by key, so
    // an erased one is never called, and keep the running function alive while it runs.
    for (auto it = callbacks.begin(); it != callbacks.end();)
    {
        const auto key = it->first;
        const auto callback = it->second;

        if (callback != nullptr)
            callback();

        it = callbacks.upper_bound (key);
    }
}
