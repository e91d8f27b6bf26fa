/*
 * A button with public colour and icon fields. It paints a rounded background, then either the
 * icon centred in a square of at most 20 pixels, or its text when no icon is set.
 */
#include "GUI_Button.h"

#include <LookAndFeelBase.h>

GUI_Button::GUI_Button (const juce::String& text)
    : juce::Button (text)
{
}

void GUI_Button::paintButton (juce::Graphics& g, bool mouseOver, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    // A translucent background is drawn twice under the mouse, so it looks denser.
    g.setColour (background);
    g.fillRoundedRectangle (bounds, 4.0f);
    if (mouseOver || down)
        g.fillRoundedRectangle (bounds, 4.0f);

    g.setColour (foreground);
    if (! icon.isEmpty())
    {
        // The smaller side caps the square. A 13 by 13 button gets a 13-pixel square at 0,0, while
        // a 40 by 30 one gets 20 pixels at 10,5.
        const auto side = juce::jmin (20.0f, bounds.getWidth(), bounds.getHeight());
        const juce::Rectangle<float> square ((bounds.getWidth() - side) / 2.0f, (bounds.getHeight() - side) / 2.0f, side, side);
        g.fillPath (icon, icon.getTransformToScaleToFit (square, true));
        return;
    }

    // This is reached only when there is no icon, because the icon branch returns.
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 15.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}
