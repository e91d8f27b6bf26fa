#pragma once

#include "pieces/GUI_Button.h"
#include "pieces/GUI_HeaderText.h"
#include "pieces/GUI_ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ProductManager;
class ProgressFormatter;

/** The header of the download-queue page: the title, and while downloads are queued the progress
    line ("Downloading  1.20 GB - 4.56 GB // 5 minutes // 12 MB/s"), its bar and the button that
    stops all downloads (with Shift held it only pauses or resumes them). Message thread only.
*/
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ProductManager& manager, ProgressFormatter& formatter);
    ~GUI_QueueHeader() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    GUI_HeaderText title { "Queue", "Queue" };
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

private:
    void progressChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueHeader)
};
