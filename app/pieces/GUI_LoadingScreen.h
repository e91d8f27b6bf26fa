#pragma once

#include <Spinner.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** The page shown while the catalogue is fetched (a running line under "Updating product
    catalog..."), or when the account owns nothing. Each time it is hidden it logs the time since
    it was made: the first time, that is how long the start took. Message thread only.
*/
class GUI_LoadingScreen : public juce::Component
{
public:
    GUI_LoadingScreen();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    Sorvan::Spinner spinner;
    double createdAt = 0.0;

    /** The last catalogue held no product family; set by the main component. */
    bool noProducts = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
