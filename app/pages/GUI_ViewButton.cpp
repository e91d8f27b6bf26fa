/*
 * Two icon-only toggles, grid and list, laid side by side. They form a radio pair, so clicking one
 * turns the other off, and the grid starts selected.
 */
#include "GUI_ViewButton.h"

#include "look/AppIcons.h"
#include "look/Palette.h"

GUI_ViewButton::GUI_Button::GUI_Button (const juce::String& name, const juce::Path& iconPath)
    : juce::TextButton (name)
    , icon (iconPath)
{
    setButtonText ({});
    setDescription (name);
    setClickingTogglesState (true);
    // Radio group 1 makes sibling buttons in the same parent exclusive when one is clicked on.
    setRadioGroupId (1);
}

void GUI_ViewButton::GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A selected, hovered or pressed icon is drawn at full alpha, and any other at half.
    const auto lit = getToggleState() || highlighted || down;
    g.setColour (Palette::buttonIcon.withMultipliedAlpha (lit ? 1.0f : 0.5f));
    g.fillPath (icon, icon.getTransformToScaleToFit (getLocalBounds().reduced (4).toFloat(), true));
}

//==============================================================================
GUI_ViewButton::GUI_ViewButton()
    : iconViewButton ("icon view", getAppIcon (AppIcon::gridView))
    , listViewButton ("list view", getAppIcon (AppIcon::listView))
{
    iconViewButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (iconViewButton);
    addAndMakeVisible (listViewButton);
    setSize (75, 26);
}

void GUI_ViewButton::resized()
{
    auto area = getLocalBounds();
    // Each button takes half the width. At 75 pixels the left one gets 37 and the right one 38.
    iconViewButton.setBounds (area.removeFromLeft (getWidth() / 2));
    listViewButton.setBounds (area);
}
