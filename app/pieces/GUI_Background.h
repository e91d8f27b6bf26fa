#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's background. Stand-in: becomes the background picture of the avatar, background
    and loading-screen issue; until then it draws nothing and lets the main component's colours
    show. */
class GUI_Background : public juce::Component
{
public:
    GUI_Background();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
