/*
 * Paints the component's text in the text colour as a large, left-aligned heading, ending in an
 * ellipsis when it does not fit.
 */
#include "GUI_HeaderText.h"

#include "look/Palette.h"

#include <LookAndFeelBase.h>

void GUI_HeaderText::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 40.0f));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centredLeft, true);
}
