#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The switch between the icon view and the list view of a page. The expansion header keeps it
    hidden, so the pages always show the icon view. */
class GUI_ViewButton : public juce::Component
{
public:
    /** One side of the switch: an icon-only toggle of radio group 1. */
    class GUI_Button : public juce::TextButton
    {
    public:
        GUI_Button (const juce::String& name, const juce::Path& iconPath);

        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        const juce::Path icon;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Button)
    };

    GUI_ViewButton();

    void resized() override;

    GUI_Button iconViewButton;
    GUI_Button listViewButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ViewButton)
};
