#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's background behind the pages: the content colour with a glow from its top-left
    corner. It keeps the place it gives itself; the main component's layout leaves it alone. */
class GUI_Background : public juce::Component
{
public:
    GUI_Background();

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
