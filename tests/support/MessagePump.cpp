/*
 * Runs the JUCE message loop in slices of at most 5 ms until a condition holds or a deadline
 * passes, and must be called on the message thread. pumpMessagesFor passes a condition that never
 * holds, so it simply pumps for the given time; deliverPostedMessages posts a marker call and
 * pumps until that call has run.
 */
#include "MessagePump.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace halvane::test
{
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeLimitMs)
{
    auto* messageManager = juce::MessageManager::getInstance();
    jassert (messageManager->isThisTheMessageThread());

    // A negative limit is clamped to 0, so the deadline has already passed and the condition is
    // checked only.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeLimitMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        messageManager->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([]
                       { return false; },
                       milliseconds);
}

void deliverPostedMessages()
{
    // Messages are delivered in the order they were posted: the last one posted is delivered last.
    auto delivered = std::make_shared<bool> (false);
    // The flag is shared so the posted call still has it if the wait gives up and this function
    // returns first.
    juce::MessageManager::callAsync ([delivered]
                                     { *delivered = true; });
    pumpMessagesUntil ([delivered]
                       { return *delivered; },
                       60000);
}
} // namespace halvane::test
