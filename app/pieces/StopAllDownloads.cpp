/*
 * Handles the stop-all click. Shift only toggles pause. Otherwise the downloads are paused while a
 * confirmation is shown from the clicked component, and its answer decides whether they are
 * cancelled.
 */
#include "StopAllDownloads.h"

#include "MainComponent.h"
#include "SettingsKeys.h"

#include <ProductManager.h>

void stopAllDownloads (juce::Component& from, ProductManager& productManager)
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isPaused())
            productManager.resume();
        else
            productManager.pause();

        return;
    }

    // Paused before the question is asked, and every answer resumes, so choosing Continue leaves
    // the queue as it was.
    productManager.pause();

    auto* manager = &productManager;
    MainComponent::showConfirmationFrom (&from,
                                         "Cancel",
                                         "Stop all downloads?",
                                         " Continue | Stop ",
                                         [manager] (int index)
                                         {
                                             manager->resume();

                                             // Index 1 is " Stop ", the second button, and the
                                             // cancel runs after the resume.
                                             if (index == 1)
                                                 manager->cancelAllDownloads (true);
                                         },
                                         SettingsKeys::confirmDestructive);
}
