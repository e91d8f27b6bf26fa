#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** A wake-up for a thread that sleeps in poll: an eventfd that any thread may signal. A wait
    that sees the signal consumes it (auto-reset), so one signal wakes one wait. Threads that
    wait on descriptors end through this rather than by force. */
class StopEvent
{
public:
    StopEvent();
    ~StopEvent();

    /** False when no eventfd could be made; signal then does nothing and wait only times out. */
    bool isValid() const { return descriptor >= 0; }

    /** Any thread. */
    void signal();

    /** Waits up to timeoutMs (negative: without limit); true when signalled (the signal is
        consumed), false on time-out or error. */
    bool wait (int timeoutMs);

    /** Consumes a pending signal without waiting; true when there was one. */
    bool consume();

    /** For poll together with other descriptors: readable while signalled. */
    int getDescriptor() const { return descriptor; }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StopEvent)
};
} // namespace Sorvan::platform
