#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** A button that draws an icon (an icon string, or a path in a unit square) over an optional
    rounded background, with colours chosen by toggle state and mouse-over. Message thread only.
*/
class PathButton : public juce::Button
{
public:
    enum ColourIds
    {
        iconColourId = 0x3000300,
        iconOverColourId = 0x3000301,
        backgroundColourId = 0x3000302,
        backgroundOverColourId = 0x3000303,
        iconOnColourId = 0x3000304,
        iconOnOverColourId = 0x3000305,
        backgroundOnColourId = 0x3000306,
        backgroundOnOverColourId = 0x3000307
    };

    PathButton (const juce::String& icon, float margin, bool square);

    juce::String icon;
    /** Drawn while the button is on, when not empty. */
    juce::String toggledIcon;
    /** The icon's inset as a fraction of the button's height. */
    float margin;
    /** Negative: the background's corner size in pixels; else times half the background's height. */
    float cornerFactor = 1.0f;
    /** Drawn when both icon strings are empty, in coordinates from 0 to 1. */
    juce::Path customPath;
    /** The drawn area is as wide as the button is high. */
    bool square;
    /** Outline the icon instead of filling it. */
    bool stroke = false;
    float strokeThickness = 1.0f;
    float disabledBrightness = 0.375f;
    float disabledSaturation = 0.0f;
    /** juce::RectanglePlacement flags for fitting icon strings. */
    int placement = 0;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void enablementChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    juce::Colour stateColour (int offColourId, bool highlighted) const;
    void updateKeyboardFocusWish();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};
} // namespace Sorvan
