#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Sorvan::platform
{
/** Brings SIGTERM, SIGHUP and SIGINT (Ctrl-C) to the message thread: the signal handler only
    writes the signal's number into a pipe, which the framework's event loop watches; the callback
    then runs on the message thread, once per signal received.

    One instance at a time; made and destroyed on the message thread. The destructor puts the
    earlier signal handlers back.
*/
class TerminationSignals
{
public:
    explicit TerminationSignals (std::function<void (int signalNumber)> onSignal);
    ~TerminationSignals();

private:
    void readPipe();

    std::function<void (int)> callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TerminationSignals)
};

/** Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending the
    process: standard output and error may be a pipe that its reader closes early (`… | head`),
    and a run must still get to its end and its exit code. The signal is caught by a handler
    that does nothing rather than ignored: an ignored signal stays ignored across exec, a caught
    one returns to its default, so no program this process starts inherits the change, whatever
    started it. Call once, before any thread starts. */
void ignoreBrokenPipes();
} // namespace Sorvan::platform
