#include "GUI_LoadingScreen.h"

#include "look/Palette.h"

#include <LookAndFeelBase.h>

GUI_LoadingScreen::GUI_LoadingScreen()
{
    addAndMakeVisible (spinner);
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    if (! noProducts)
        return;

    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithHeight (*this, 18.0f));
    g.drawText ("No products", getLocalBounds(), juce::Justification::centred);
}

void GUI_LoadingScreen::resized()
{
    spinner.setBounds (getLocalBounds().withSizeKeepingCentre (40, 40));
}
