#include "CommandLine.h"
#include "HalvaneApplication.h"

#include <ElevatedSession.h>
#include <platform/TerminationSignals.h>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return std::make_unique<HalvaneApplication>().release();
}

// Every log line also goes to standard error; a reader of it that goes away early must not end
// the run, nor the elevated helper, which shares it. Before the static objects of the libraries
// are made: in a debug build one of the framework's writes its version there.
__attribute__ ((constructor (101))) void ignoreBrokenPipesFirst()
{
    Sorvan::platform::ignoreBrokenPipes();
}
} // namespace

int main (int argc, char* argv[])
{
    // Taken out of the environment before any thread or child process starts, so that nothing
    // this process starts inherits the password.
    CommandLine::takePasswordFromEnvironment();

    // The elevated helper runs before the framework starts: it shows no window, takes no
    // single-instance lock and, running as root, touches nothing of the user's.
    if (const auto helperExitCode = runElevatedHelper (argc, argv))
        return *helperExitCode;

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
