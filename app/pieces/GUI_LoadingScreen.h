#pragma once

#include <Spinner.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** Shown while the selected family page does not exist yet. Stand-in: becomes the loading
    screen of the avatar, background and loading-screen issue; until then a spinner, or the words
    "No products" once a catalogue without families arrived. */
class GUI_LoadingScreen : public juce::Component
{
public:
    GUI_LoadingScreen();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The last catalogue held no product family. */
    bool noProducts = false;
    Sorvan::Spinner spinner;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
