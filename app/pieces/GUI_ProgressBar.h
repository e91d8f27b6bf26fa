#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A thin pill that fills from the left. Owners set the two fields and repaint; a value outside
    0..1 is drawn as it is (clipped by the pill above 1, nothing filled below 0). */
class GUI_ProgressBar : public juce::Component
{
public:
    GUI_ProgressBar() = default;

    void paint (juce::Graphics&) override;

    juce::Colour trackColour { juce::Colour (0xff242a3a).withAlpha (0.2f) };
    double value = 0.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProgressBar)
};
