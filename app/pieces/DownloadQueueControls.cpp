/*
 * Holds the helpers that headers share to follow the download queue. One shows and fills the bar
 * and the cancel button, one builds the status line, and one handles the cancel click. The first
 * two only read the formatter's texts and progress, which the caller keeps current.
 */
#include "DownloadQueueControls.h"

#include "MainComponent.h"
#include "SettingsKeys.h"
#include "look/Palette.h"
#include "pieces/GUI_ProgressBar.h"
#include "pieces/ProgressFormatter.h"

#include <LookAndFeelBase.h>
#include <ProductManager.h>

void showDownloadControls (ProductManager& productManager, const ProgressFormatter& formatter, GUI_ProgressBar& progressBar, juce::Component& cancelButton)
{
    const auto downloading = productManager.hasPendingDownloads();
    cancelButton.setVisible (downloading);
    progressBar.setVisible (downloading);
    // The bar gets the value even while hidden, so it is current when it appears.
    progressBar.value = formatter.progress;
    progressBar.repaint();
}

juce::AttributedString createDownloadLine (const juce::Component& component, const ProgressFormatter& formatter, juce::Colour quietColour)
{
    // Only the heading uses a larger, heavier font. The figures all share this small one.
    const auto small = Sorvan::getFontWithWeight (component, 400, 10.0f);

    juce::AttributedString line;
    line.setJustification (juce::Justification::bottomLeft);
    line.append ("Downloading  ", Sorvan::getFontWithWeight (component, 500, 14.0f), Palette::text);
    line.append (formatter.downloadedText, small, Palette::text);
    line.append (" - " + formatter.totalText + " // ", small, quietColour);
    line.append (formatter.timeLeftText, small, quietColour);
    line.append (" // " + formatter.speedText, small, quietColour);
    return line;
}

void stopAllDownloads (juce::Component& from, ProductManager& productManager)
{
    // Holding Shift turns the click into a pause toggle, and no question is asked.
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isPaused())
            productManager.resume();
        else
            productManager.pause();

        return;
    }

    // Nothing is sent while the user decides. The answer goes to the manager, which outlives
    // every page: a header rebuilt meanwhile, or a question replaced before its answer, must not
    // leave the downloads paused.
    auto endPause = Controller::pauseDownloadsWhileAsking (productManager);
    MainComponent::showConfirmationFrom (
        &from,
        "Cancel",
        "Stop all downloads?",
        " Continue | Stop ",
        [manager = &productManager] (int answer)
        {
        // Every answer ends the pause first, so "Continue" simply resumes.
        manager->resume();

        // Only answer 1 cancels. Any other answer leaves the downloads running.
        if (answer == 1)
            manager->cancelAllDownloads (true);
        },
        SettingsKeys::confirmDestructive,
        {},
        { nullptr, std::move (endPause) });
}
