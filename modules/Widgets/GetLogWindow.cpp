/*
 * Provides the log window with options taken from a component. It keeps the name set through
 * setLogWindowName in a function-local static, and getLogWindow gives that name to the window on
 * every call when the name is not empty.
 */
#include "GetLogWindow.h"

#include "LoggingWindowHost.h"

#include "LookAndFeel.h"
#include "LookAndFeelBase.h"

namespace Sorvan
{
namespace
{
juce::String& logWindowName()
{
    static juce::String name;
    return name;
}
} // namespace

void setLogWindowName (const juce::String& name)
{
    logWindowName() = name;
}

LoggingWindow& getLogWindow (juce::Component& component)
{
    constexpr int rowHeight = 22;

    LoggingWindow::Options options;
    options.scale = juce::Component::getApproximateScaleFactorForComponent (&component);
    options.rowHeight = rowHeight;
    // 0.8 × 22 gives the 17.6 px font.
    options.font = getFontWithHeight (component, 0.8f * (float) rowHeight);
    options.createLookAndFeel = []() -> std::unique_ptr<juce::LookAndFeel>
    { return std::make_unique<LookAndFeel>(); };

    // Only null while the logger itself is being built or torn down, when no window is asked for.
    auto* logging = Logging::getInstance();
    jassert (logging != nullptr);

    auto& window = LoggingWindowHost::getWindowOf (*logging, options);

    // An empty name leaves the window's name as it is.
    if (logWindowName().isNotEmpty())
        window.setName (logWindowName());

    return window;
}

bool isLogWindowShown()
{
    auto* logging = Logging::getInstance();
    // Uses findWindowOf rather than getWindowOf, so asking never makes a window.
    auto* window = logging != nullptr ? LoggingWindowHost::findWindowOf (*logging) : nullptr;
    return window != nullptr && window->isShowing();
}
} // namespace Sorvan
