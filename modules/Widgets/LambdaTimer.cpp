/*
 * Adapts juce::Timer to a stored function: each tick calls it when one is set, and the destructor
 * clears it before stopping the timer.
 */
#include "LambdaTimer.h"

namespace gin
{
LambdaTimer::LambdaTimer (std::function<void()> callback)
    : onTimer (std::move (callback))
{
}

LambdaTimer::~LambdaTimer()
{
    onTimer = nullptr;
    stopTimer();
}

void LambdaTimer::setCallback (std::function<void()> callback)
{
    onTimer = std::move (callback);
}

void LambdaTimer::timerCallback()
{
    if (onTimer)
        onTimer();
}
} // namespace gin
