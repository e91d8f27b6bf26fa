#pragma once

#include <juce_graphics/juce_graphics.h>

/** The application's colours, shared by every page. */
struct Palette
{
    static const juce::Colour sidebar;
    static const juce::Colour gradientLight;
    static const juce::Colour content;
    static const juce::Colour scrollbarThumb;
    static const juce::Colour scrollbarBackground;
    static const juce::Colour buttonSelected;
    static const juce::Colour buttonIcon;
    static const juce::Colour badge;
    static const juce::Colour text;
    static const juce::Colour controlBackground;
    static const juce::Colour controlForeground;
    static const juce::Colour headerPanel;
    static const juce::Colour settingsPanel;
    static const juce::Colour buttonBackground;

    /** The background of a sidebar entry: buttonSelected while it is chosen, half of it while
        the mouse is over it or it is down, else idle. */
    static juce::Colour entryBackground (bool chosen, bool highlighted, juce::Colour idle);
};
