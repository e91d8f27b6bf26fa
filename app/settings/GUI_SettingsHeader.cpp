/*
 * The header sizes itself to 74 pixels high; the title fills it.
 */
#include "GUI_SettingsHeader.h"

GUI_SettingsHeader::GUI_SettingsHeader()
{
    addAndMakeVisible (title);
    setSize (0, height);
}

void GUI_SettingsHeader::resized()
{
    title.setBounds (getLocalBounds());
}
