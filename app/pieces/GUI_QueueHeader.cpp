#include "GUI_QueueHeader.h"

#include "MainComponent.h"
#include "SettingsKeys.h"
#include "look/AppIcons.h"
#include "look/Palette.h"
#include "pieces/ProgressFormatter.h"

#include <LookAndFeelBase.h>

GUI_QueueHeader::GUI_QueueHeader (ProductManager& manager, ProgressFormatter& formatter)
    : productManager (manager)
    , progressFormatter (formatter)
{
    addAndMakeVisible (title);

    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    addChildComponent (progressBar);

    cancelButton.background = juce::Colour (0x00000000);
    cancelButton.foreground = juce::Colour (0xffff662a);
    cancelButton.icon = getAppIcon (AppIcon::cancel);
    cancelButton.setSize (13, 13);
    cancelButton.onClick = [this]
    { cancelClicked(); };
    addChildComponent (cancelButton);

    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (10, 40);

    progressFormatter.callbacks[this] = [this]
    { progressChanged(); };
}

GUI_QueueHeader::~GUI_QueueHeader()
{
    progressFormatter.callbacks.erase (this);
}

void GUI_QueueHeader::progressChanged()
{
    const auto downloading = productManager.hasPendingDownloads();
    cancelButton.setVisible (downloading);
    progressBar.setVisible (downloading);
    progressBar.value = progressFormatter.progress;
    progressBar.repaint();

    // The progress line is painted here, not by a child: it has to follow the texts too.
    repaint();
}

void GUI_QueueHeader::cancelClicked()
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isPaused())
            productManager.resume();
        else
            productManager.pause();

        return;
    }

    // Nothing is sent while the user decides. The answer goes to the manager, which outlives
    // every page: a header rebuilt meanwhile must not leave the downloads paused.
    productManager.pause();
    MainComponent::showConfirmationFrom (
        this,
        "Cancel",
        "Stop all downloads?",
        " Continue | Stop ",
        [manager = &productManager] (int answer)
        {
        manager->resume();

        if (answer == 1)
            manager->cancelAllDownloads (true);
        },
        SettingsKeys::confirmDestructive);
}

void GUI_QueueHeader::resized()
{
    title.setBounds (0, 0, 471, 40);
    progressBar.setBounds (130, 28, getWidth() - 220, 4);
    cancelButton.setTopLeftPosition (progressBar.getRight() - 4 - cancelButton.getWidth(),
                                     progressBar.getY() - cancelButton.getHeight() - 4);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    if (! productManager.hasPendingDownloads())
        return;

    const auto small = Sorvan::getFontWithWeight (*this, 400, 10.0f);
    const auto dimmed = Palette::text.withAlpha (0.6f);

    juce::AttributedString line;
    line.setJustification (juce::Justification::bottomLeft);
    line.append ("Downloading  ", Sorvan::getFontWithWeight (*this, 500, 14.0f), Palette::text);
    line.append (progressFormatter.downloadedText, small, Palette::text);
    line.append (" - " + progressFormatter.totalText + " // ", small, dimmed);
    line.append (progressFormatter.timeLeftText, small, dimmed);
    line.append (" // " + progressFormatter.speedText, small, dimmed);
    line.draw (g, juce::Rectangle<float> (132.0f, 0.0f, (float) getWidth() - 224.0f, 26.0f));
}
