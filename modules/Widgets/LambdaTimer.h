#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

namespace gin
{
/** A timer that calls a function on every tick, on the message thread. */
class LambdaTimer : public juce::Timer
{
public:
    explicit LambdaTimer (std::function<void()> callback = nullptr);
    ~LambdaTimer() override;

    void setCallback (std::function<void()> callback);

    void timerCallback() override;

private:
    std::function<void()> onTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LambdaTimer)
};
} // namespace gin
