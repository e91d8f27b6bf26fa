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
} // namespace Sorvan::platform
