/*
 * Defines the shared colour values, along with the rule for choosing a sidebar entry's background
 * from its state.
 */
#include "Palette.h"

const juce::Colour Palette::sidebar { 0xff13161b };
const juce::Colour Palette::gradientLight { 0xff143646 };
const juce::Colour Palette::content { 0xff191f26 };
const juce::Colour Palette::scrollbarThumb { 0xff94aac2 };
const juce::Colour Palette::scrollbarBackground { 0x66000000 };
const juce::Colour Palette::buttonSelected { 0xff252f3a };
const juce::Colour Palette::buttonIcon { 0xff94aac2 };
const juce::Colour Palette::badge { 0xfffaa020 };
const juce::Colour Palette::text { 0xff94aac2 };
const juce::Colour Palette::controlBackground { 0x26000000 };
const juce::Colour Palette::controlForeground { 0xff94aac2 };
const juce::Colour Palette::headerPanel { 0x26000000 };
const juce::Colour Palette::settingsPanel { 0x26000000 };
const juce::Colour Palette::buttonBackground { 0xff0e1014 };

juce::Colour Palette::entryBackground (bool chosen, bool highlighted, juce::Colour idle)
{
    if (chosen)
        return buttonSelected;

    // A chosen entry wins over highlighting. A highlighted one gets buttonSelected at half its
    // alpha, drawn over whatever lies beneath.
    return highlighted ? buttonSelected.withMultipliedAlpha (0.5f) : idle;
}
