#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProductManager;

/** The click on a "Cancel" that stops every download. With Shift held it only pauses or resumes
    the downloads. Otherwise it pauses them and asks, from the component, whether to stop: the
    answer resumes them, and "Stop" cancels every queued download, dropping the partial files of
    products that were not installed. The question is skipped (as if "Stop" were chosen) while
    "/confirmDestructive" is off. Message thread. */
void stopAllDownloads (juce::Component& from, ProductManager& productManager);
