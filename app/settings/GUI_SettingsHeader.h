#pragma once

#include "pieces/GUI_HeaderText.h"

/** The title at the top of the settings page. */
class GUI_SettingsHeader : public juce::Component
{
public:
    GUI_SettingsHeader();

    void resized() override;

    static constexpr int height = 74;

    GUI_HeaderText title { {}, "Settings" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsHeader)
};
