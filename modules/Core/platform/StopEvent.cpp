/*
 * Wraps a non-blocking eventfd counter. signal adds one to it. consume reads the whole counter,
 * which resets it to zero, so several signals before a wait wake only one wait. wait polls for
 * readability and then consumes.
 */
#include "StopEvent.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Sorvan::platform
{
StopEvent::StopEvent()
    : descriptor (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

StopEvent::~StopEvent()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

void StopEvent::signal()
{
    if (descriptor < 0)
        return;

    const std::uint64_t one = 1;

    // EAGAIN only when the counter is full, which still leaves it signalled.
    while (::write (descriptor, &one, sizeof (one)) < 0 && errno == EINTR)
    {
    }
}

bool StopEvent::consume()
{
    if (descriptor < 0)
        return false;

    std::uint64_t value = 0;

    for (;;)
    {
        // With the counter at zero the non-blocking read fails with EAGAIN, giving false; EINTR is
        // retried.
        if (::read (descriptor, &value, sizeof (value)) == (ssize_t) sizeof (value))
            return true;

        if (errno != EINTR)
            return false;
    }
}

bool StopEvent::wait (int timeoutMs)
{
    if (descriptor < 0)
    {
        if (timeoutMs > 0)
            juce::Thread::sleep (timeoutMs);

        return false;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        int remaining = -1;

        // The deadline is fixed once and the time left is recomputed on each pass, so interrupted
        // polls do not stretch the wait. Rounding up keeps the wait from ending early.
        if (timeoutMs >= 0)
            remaining = juce::jmax (0, (int) std::ceil (deadline - juce::Time::getMillisecondCounterHiRes()));

        pollfd entry { descriptor, POLLIN, 0 };
        const int ready = ::poll (&entry, 1, remaining);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            return false;

        // Another waiter may have taken the signal between poll and read.
        if (consume())
            return true;

        if (remaining == 0)
            return false;
    }
}
} // namespace Sorvan::platform
