#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** A toggle button drawn as a switch whose knob slides between off and on in five 60 Hz ticks.
    The look-and-feel draws it from position. Message thread only.
*/
class IOSToggle : public juce::ToggleButton,
                  private juce::Timer
{
public:
    enum ColourIds
    {
        trackOffColourId = 0x2000300,
        knobOutlineOnColourId = 0x2000301,
        knobOutlineOffColourId = 0x2000302
    };

    explicit IOSToggle (const juce::String& buttonName = {});

    /** 0 (off) .. 1 (on): where the knob is drawn. */
    float position = 0.0f;

    void buttonStateChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    /** One step of the animation; public so that tests can drive it. */
    void timerCallback() override;

    using juce::Timer::isTimerRunning;

private:
    void updateKeyboardFocusWish();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
};
} // namespace Sorvan
