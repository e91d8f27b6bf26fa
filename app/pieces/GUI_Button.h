#pragma once

#include "look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The small header button: an icon when one is set, else its text. */
class GUI_Button : public juce::Button
{
public:
    explicit GUI_Button (const juce::String& text);

    void paintButton (juce::Graphics&, bool mouseOver, bool down) override;

    juce::Colour background { Palette::controlBackground };
    juce::Colour foreground { Palette::controlForeground };
    juce::Path icon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Button)
};
