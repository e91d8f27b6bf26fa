#pragma once

#include "pieces/GUI_ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ProgressFormatter;

/** The sidebar's download-queue entry: the queue icon and text, the downloaded size and the per
    cent of the batch, a bar and a badge with the number of queued entries. Message thread only.
*/
class GUI_QueueButton : public juce::TextButton
{
public:
    GUI_QueueButton (ProgressFormatter& formatter, const juce::String& text);
    ~GUI_QueueButton() override;

    void paintButton (juce::Graphics&, bool mouseOver, bool down) override;

    ProgressFormatter& progressFormatter;
    GUI_ProgressBar progressBar;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueButton)
};
