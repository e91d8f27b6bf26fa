#include "GUI_Avatar.h"

#include "look/Palette.h"

GUI_Avatar::GUI_Avatar()
{
    setTitle ("Account");
}

void GUI_Avatar::loadAvatar()
{
    repaint();
}

void GUI_Avatar::paint (juce::Graphics& g)
{
    g.setColour (Palette::text.withAlpha (0.4f));
    g.fillEllipse (getLocalBounds().toFloat().reduced (4.0f));
}

void GUI_Avatar::mouseUp (const juce::MouseEvent& event)
{
    if (onClick != nullptr && getLocalBounds().contains (event.getPosition()))
        onClick();
}
