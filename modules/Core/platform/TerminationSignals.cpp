/*
 * Turns termination signals into callbacks on the message thread through a pipe. The signal
 * handler writes each signal's number as one byte to the pipe. The event loop watches the read
 * end, and readPipe hands each byte to the callback. The constructor installs the handlers and
 * saves the earlier ones. The destructor restores them before closing the pipe.
 */
#include "TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
// SIGINT too: the framework's own handler would end the run at once, with nothing cancelled
// and nothing logged.
constexpr std::array<int, 3> handledSignals { SIGTERM, SIGHUP, SIGINT };

// The handler may only touch these: the write end of the pipe, read without a lock.
std::atomic<int> pipeWriteEnd { -1 };
int pipeReadEnd = -1;
std::array<struct sigaction, handledSignals.size()> previousActions {};

extern "C" void writeSignalToPipe (int signalNumber)
{
    // Saved and restored so that the interrupted code never sees errno changed by this write.
    const auto savedErrno = errno;
    const auto byte = (unsigned char) signalNumber;

    // The pipe is non-blocking: when it is full the write fails and this signal is lost, rather
    // than the handler blocking.
    if (const auto fd = pipeWriteEnd.load(); fd >= 0)
        [[maybe_unused]]
        const auto written = ::write (fd, &byte, 1);

    errno = savedErrno;
}

extern "C" void doNothingOnSignal (int) {}
} // namespace

void ignoreBrokenPipes()
{
    struct sigaction action
    {
    };
    action.sa_handler = doNothingOnSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGPIPE, &action, nullptr);
}

TerminationSignals::TerminationSignals (std::function<void (int)> onSignal)
    : callback (std::move (onSignal))
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (pipeReadEnd < 0);

    int ends[2];

    // On failure no handler is installed, pipeReadEnd stays negative and the destructor does
    // nothing.
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    pipeReadEnd = ends[0];
    pipeWriteEnd = ends[1];

    juce::LinuxEventLoop::registerFdCallback (pipeReadEnd, [this] (int)
                                              { readPipe(); });

    for (size_t i = 0; i < handledSignals.size(); ++i)
    {
        struct sigaction action
        {
        };
        action.sa_handler = writeSignalToPipe;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (handledSignals[i], &action, &previousActions[i]);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (pipeReadEnd < 0)
        return;

    for (size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction (handledSignals[i], &previousActions[i], nullptr);

    juce::LinuxEventLoop::unregisterFdCallback (pipeReadEnd);

    ::close (pipeWriteEnd.exchange (-1));
    ::close (pipeReadEnd);
    pipeReadEnd = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char received[16];

    for (;;)
    {
        const auto count = ::read (pipeReadEnd, received, sizeof (received));

        // Once the pipe is drained, read fails with EAGAIN and the loop ends until the event loop
        // reports the pipe readable again.
        if (count <= 0)
            return;

        for (ssize_t i = 0; i < count; ++i)
            if (callback != nullptr)
                callback ((int) received[i]);
    }
}
} // namespace Sorvan::platform
