#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The user-menu button at the top right. Stand-in: becomes the round picture of the signed-in
    user of the avatar issue; until then a plain circle that calls onClick. */
class GUI_Avatar : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    GUI_Avatar();

    /** Reads the signed-in user's picture again. */
    void loadAvatar();

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
