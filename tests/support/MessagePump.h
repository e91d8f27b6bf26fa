#pragma once

#include <functional>

namespace halvane::test
{
/** Runs the message loop on the calling (message) thread until the condition holds or the time
    limit passes; returns the condition's last answer. Posted calls, timers and async updates are
    delivered while it waits.
*/
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeLimitMs = 5000);

/** Runs the message loop for the given time. */
void pumpMessagesFor (int milliseconds);

/** Runs the message loop until every message posted before the call (posted calls, async
    updates) has been delivered: the changes that the window takes in when the loop turns are then
    in. */
void deliverPostedMessages();
} // namespace halvane::test
