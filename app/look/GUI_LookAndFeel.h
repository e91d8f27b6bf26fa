#pragma once

#include <LookAndFeel.h>

/** The application's look-and-feel: the maker's look-and-feel with the application's colours,
    the main window's own title bar, frame and window buttons, its switches, progress bars and
    modal panels. Fonts come out 1.10315 times larger again than the maker's (1.21694 times the
    requested height), which the application's layouts were made for. Message thread only.
*/
class GUI_LookAndFeel : public Sorvan::LookAndFeel
{
public:
    GUI_LookAndFeel();

    juce::Font getCachedFont (int weight, float height) override;
    bool shouldWantKeyboardFocus() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW, int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow) override;

    void drawModal (juce::Graphics&, Sorvan::Modal&, float cornerRadius) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool isHighlighted, bool isDown, const juce::String& icon) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LookAndFeel)
};
