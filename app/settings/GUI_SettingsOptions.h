#pragma once

#include <IOSToggle.h>
#include <JsonFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

class ProductManager;

/** The "Advanced" panel: three switches, each kept in the main settings file; the notification
    and update switches also set the product manager's flags. Message thread. */
class GUI_SettingsOptions : public juce::Component
{
public:
    GUI_SettingsOptions (Sorvan::JsonFile& settings, ProductManager& manager);

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int height = 3 * 35 + 69;

    Sorvan::IOSToggle confirmSwitch, notificationsSwitch, autoUpdateSwitch;
    juce::Array<Sorvan::IOSToggle*> switches { &confirmSwitch, &notificationsSwitch, &autoUpdateSwitch };

private:
    /** Hands a switch's value to the product manager, for the switches that have one there. */
    void apply (int index, bool value);

    Sorvan::JsonFile& settings;
    ProductManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsOptions)
};
