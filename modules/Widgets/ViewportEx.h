#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Sorvan
{
/** A viewport that keeps the sliders and combo boxes inside it from taking the mouse wheel while
    the view is being scrolled with the wheel: the control that scrolls under the pointer has its
    wheel handling switched off, and gets it back once the wheel has been still for a moment.
    Message thread only.
*/
class ViewportEx : public juce::Viewport,
                   private juce::Timer
{
public:
    explicit ViewportEx (const juce::String& componentName = {});
    ~ViewportEx() override;

    /** How long the wheel must be still before the controls get it back. */
    static constexpr int restoreDelayMs = 500;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    std::vector<juce::Component::SafePointer<juce::Slider>> mutedSliders;
    std::vector<juce::Component::SafePointer<juce::ComboBox>> mutedComboBoxes;

private:
    void timerCallback() override;
    void muteControlAt (juce::Point<int> position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportEx)
};
} // namespace Sorvan
