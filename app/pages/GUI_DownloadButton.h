#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in header's main button: its text and icon, and the running download's progress
    drawn into its background. The header sets the four fields and repaints. */
class GUI_DownloadButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Path icon;

    /** Strictly between 0 and 1 while a download runs; 0 and 1 draw no progress. */
    double progress = 0.0;

    /** The icon's colour when useIconColour is set; otherwise the icon takes the text colour. */
    juce::Colour iconColour;
    bool useIconColour = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DownloadButton)
};
