#include "ExceptionBoundary.h"

#include "Logging.h"

namespace Sorvan
{
void logCaughtException (const char* where, const std::exception* caught) noexcept
{
    // Logging allocates: out of memory, the line is lost rather than thrown on.
    try
    {
        Logging::logMessage (juce::String ("Stopped an exception in ") + where + ": " + (caught != nullptr ? juce::String::fromUTF8 (caught->what()) : juce::String ("unknown")),
                             LogLevel::error);
    }
    catch (...)
    {
    }
}
} // namespace Sorvan
