/*
 * Shows a centred status message with a spinner below it. The message depends on noProducts, and
 * each hiding logs the time since construction.
 */
#include "GUI_LoadingScreen.h"

#include "look/Palette.h"

#include <Logging.h>
#include <LookAndFeelBase.h>

GUI_LoadingScreen::GUI_LoadingScreen()
{
    spinner.thickness = 4.0f;
    spinner.setColour (Sorvan::Spinner::arcColourId, Palette::text);
    addAndMakeVisible (spinner);
    // High-resolution milliseconds from construction, logged each time the screen is hidden.
    createdAt = juce::Time::getMillisecondCounterHiRes();
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 14.0f));
    g.drawText (noProducts ? "There are no products in your account." : "Updating product catalog...",
                getLocalBounds(),
                juce::Justification::centred,
                true);
}

void GUI_LoadingScreen::resized()
{
    const auto bounds = getLocalBounds();
    // A 250 by 8 strip, centred across and 20 pixels below the middle. In a 548 by 548 screen it
    // lands at 149, 290.
    spinner.setBounds ((bounds.getWidth() - 250) / 2 + bounds.getX(), (bounds.getHeight() - 8) / 2 + bounds.getY() + 20, 250, 8);
}

void GUI_LoadingScreen::visibilityChanged()
{
    // Only hiding logs. Becoming visible does nothing.
    if (isVisible())
        return;

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - createdAt;
    Sorvan::Logging::logMessage ("Start up time: " + juce::String (elapsed, 1) + "ms", Sorvan::LogLevel::info);
}
