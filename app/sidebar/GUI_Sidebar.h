#pragma once

#include <JsonFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ProductManager;
class ProgressFormatter;

/** The page list at the left. Stand-in: becomes the sidebar of the sidebar issue; until then the
    sidebar's colour and nothing to choose. */
class GUI_Sidebar : public juce::Component
{
public:
    GUI_Sidebar (Sorvan::JsonFile& settings, ProductManager& manager, ProgressFormatter& formatter, std::function<void (int)> onPageSelected);

    void paint (juce::Graphics&) override;

    /** Called with the chosen page index (family pages from 0, -1 the queue, -2 the settings). */
    std::function<void (int)> onSelect;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Sidebar)
};
