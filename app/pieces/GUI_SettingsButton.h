#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's settings entry: a cog and the button text, on a background only while it is
    chosen or under the mouse. */
class GUI_SettingsButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paintButton (juce::Graphics&, bool mouseOver, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsButton)
};
