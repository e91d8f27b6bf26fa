#pragma once

#include "LoggingWindow.h"

#include <memory>
#include <vector>

namespace Sorvan
{
/** The GUI side of the log: owns the log window and answers the desktop's displays for the
    support information. The logger owns its host and destroys it (and so the window) with itself.
    Message thread only.
*/
class LoggingWindowHost final : public Logging::WindowHost
{
public:
    explicit LoggingWindowHost (Logging& owner);
    ~LoggingWindowHost() override;

    /** The window, made from the options on the first call; later calls ignore their options. */
    LoggingWindow& getWindow (const LoggingWindow::Options& options);

    /** The window of the logger, made on the first call: installs this host in the logger first
        when another host, or none, is installed. */
    static LoggingWindow& getWindowOf (Logging& logging, const LoggingWindow::Options& options);

    /** The logger's window when one was made, else null; never makes one. */
    static LoggingWindow* findWindowOf (Logging& logging);

    void refreshWindow() override;
    std::vector<Display> getDisplays() override;

private:
    Logging& logging;
    std::unique_ptr<LoggingWindow> window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingWindowHost)
};
} // namespace Sorvan
