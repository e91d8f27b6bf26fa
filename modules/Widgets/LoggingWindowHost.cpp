/*
 * Keeps one log window per host and lets callers reach it through the logger. The window is made
 * lazily on the first getWindow call. getWindowOf installs a host of this class when the logger
 * holds a host of another type or none, while findWindowOf only looks. The logger calls
 * refreshWindow, which does nothing until a window exists, and getDisplays, which reports each
 * desktop display's total width, height and scale.
 */
#include "LoggingWindowHost.h"

namespace Sorvan
{
LoggingWindowHost::LoggingWindowHost (Logging& owner)
    : logging (owner)
{
}

LoggingWindowHost::~LoggingWindowHost()
{
    // The window saves its position as it goes.
    window.reset();
}

LoggingWindow& LoggingWindowHost::getWindow (const LoggingWindow::Options& options)
{
    if (window == nullptr)
        window = std::make_unique<LoggingWindow> (logging, options);

    return *window;
}

LoggingWindow& LoggingWindowHost::getWindowOf (Logging& logging, const LoggingWindow::Options& options)
{
    auto* host = dynamic_cast<LoggingWindowHost*> (logging.getWindowHost());

    if (host == nullptr)
    {
        auto newHost = std::make_unique<LoggingWindowHost> (logging);
        // The raw pointer is taken before ownership moves to the logger, so it still points at the
        // host the logger now owns.
        host = newHost.get();
        logging.setWindowHost (std::move (newHost));
    }

    return host->getWindow (options);
}

LoggingWindow* LoggingWindowHost::findWindowOf (Logging& logging)
{
    auto* host = dynamic_cast<LoggingWindowHost*> (logging.getWindowHost());
    return host != nullptr ? host->window.get() : nullptr;
}

void LoggingWindowHost::refreshWindow()
{
    if (window != nullptr)
        window->refresh();
}

std::vector<Logging::WindowHost::Display> LoggingWindowHost::getDisplays()
{
    std::vector<Display> result;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        result.push_back ({ display.totalArea.getWidth(), display.totalArea.getHeight(), display.scale });

    return result;
}
} // namespace Sorvan
