#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GUI_ProgressBar;
class ProductManager;
class ProgressFormatter;

/*  What the queue page's header and the expansion headers of the family pages share: the line,
    the bar and the "Cancel" that follow the whole download queue. Message thread.
*/

/** Shows the bar and the cancel button exactly while the queue holds a download (verifications
    alone do not count), with the batch's progress in the bar. */
void showDownloadControls (ProductManager& productManager, const ProgressFormatter& formatter, GUI_ProgressBar& progressBar, juce::Component& cancelButton);

/** "Downloading  " and the formatter's downloaded size in the text colour, then the total size,
    the time left and the speed in quietColour, in the component's look-and-feel fonts. */
juce::AttributedString createDownloadLine (const juce::Component& component, const ProgressFormatter& formatter, juce::Colour quietColour);

/** The click on a "Cancel" that stops every download. With Shift held it only pauses or resumes
    the downloads. Otherwise it pauses them and asks, from the component, whether to stop: the
    answer resumes them, and "Stop" cancels every queued download, dropping the partial files of
    products that were not installed. While "/confirmDestructive" is off the question is skipped
    as if "Stop" were chosen. */
void stopAllDownloads (juce::Component& from, ProductManager& productManager);
