#include "IOSToggle.h"

#include "LookAndFeel.h"

#include <cmath>

namespace Sorvan
{
IOSToggle::IOSToggle (const juce::String& buttonName)
    : juce::ToggleButton (buttonName)
{
}

void IOSToggle::buttonStateChanged()
{
    const auto target = getToggleState() ? 1.0f : 0.0f;

    if (position == target)
        return;

    // A switch nobody sees jumps to its end at once: no timer runs for it.
    if (isShowing())
    {
        startTimerHz (60);
    }
    else
    {
        position = target;
        repaint();
    }
}

void IOSToggle::timerCallback()
{
    const auto target = getToggleState() ? 1.0f : 0.0f;
    position = juce::jlimit (0.0f, 1.0f, position + (getToggleState() ? 0.2f : -0.2f));

    // Five float steps of 0.2 down from 1 stop a hair above 0: snap, or a sixth tick would run.
    if (std::abs (position - target) < 1.0e-4f)
        position = target;

    if (position == 0.0f || position == 1.0f)
        stopTimer();

    repaint();
}

void IOSToggle::lookAndFeelChanged()
{
    juce::ToggleButton::lookAndFeelChanged();
    updateKeyboardFocusWish();
}

void IOSToggle::parentHierarchyChanged()
{
    juce::ToggleButton::parentHierarchyChanged();
    updateKeyboardFocusWish();
}

void IOSToggle::updateKeyboardFocusWish()
{
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lookAndFeel->shouldWantKeyboardFocus());
}
} // namespace Sorvan
