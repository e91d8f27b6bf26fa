#pragma once

#include <JsonFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;
class ProductManager;

/** The settings page. Stand-in: becomes the settings page of the settings issue; until then an
    empty page. */
class GUI_SettingsFrame : public juce::Component
{
public:
    GUI_SettingsFrame (Sorvan::JsonFile& settings, Controller& controller, ProductManager& manager);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFrame)
};
