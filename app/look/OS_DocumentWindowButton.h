#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A title-bar button of the main window: a white shape on a square of its colour that shows
    while the mouse is over it. The shapes lie in a unit square.
*/
class OS_DocumentWindowButton : public juce::Button
{
public:
    OS_DocumentWindowButton (const juce::String& name, juce::Colour colour, const juce::Path& normalShape, const juce::Path& toggledShape);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    const juce::Colour colour;
    const juce::Path normalShape, toggledShape;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OS_DocumentWindowButton)
};
