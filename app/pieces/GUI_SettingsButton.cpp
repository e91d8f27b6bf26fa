/*
 * Paints the settings entry: a rounded fill coloured by toggle and hover state, then the cog and
 * the text, both in one 20 px band centred vertically.
 */
#include "GUI_SettingsButton.h"

#include "look/AppIcons.h"
#include "look/Palette.h"

#include <LookAndFeelBase.h>

void GUI_SettingsButton::paintButton (juce::Graphics& g, bool mouseOver, bool down)
{
    g.setColour (Palette::entryBackground (getToggleState(), mouseOver || down, juce::Colours::transparentBlack));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    // At a height of 40, middle is 20, so the icon and the text both span y 10 to 30.
    const auto middle = (float) getHeight() / 2.0f;
    const auto& icon = getAppIcon (AppIcon::settings);
    g.setColour (Palette::buttonIcon);
    g.fillPath (icon, icon.getTransformToScaleToFit ({ 10.0f, middle - 10.0f, 20.0f, 20.0f }, true));

    g.setFont (Sorvan::getFontWithWeight (*this, 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, middle - 10.0f, (float) getWidth() - 40.0f, 20.0f), juce::Justification::centredLeft, false);
}
