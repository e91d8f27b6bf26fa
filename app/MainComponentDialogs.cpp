#include "MainComponent.h"

#include "AppConstants.h"
#include "MainSettings.h"

#include <Logging.h>
#include <Utilities.h>
#include <platform/Folders.h>

int MainComponent::showDialog (const juce::String& title,
                               const juce::String& text,
                               const juce::String& buttons,
                               std::function<void (int)> callback,
                               bool skip,
                               const Placeholders& placeholders)
{
    auto labels = juce::StringArray::fromTokens (buttons, "|", {});

    if (buttons.isEmpty())
        labels.clear();

    mainDialog.border = juce::BorderSize<int> (120, 80, 36, 80);
    mainDialog.setButtonHeight (35);
    mainDialog.buttonRowInset = 36;

    const auto generation = ++lastDialog;
    postedDialogs.insert (generation);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis, generation, skip, callback, labels, placeholders, title, text]
                                     {
        // Gone, or closed before it could be shown.
        if (safeThis == nullptr || safeThis->postedDialogs.erase (generation) == 0)
            return;

        if (skip)
        {
            if (callback != nullptr)
                callback (labels.size() - 1);

            return;
        }

        auto& dialog = safeThis->mainDialog;
        dialog.setContent (title, replacePlaceholders (text, placeholders), labels, [safeThis, generation, callback] (int index)
        {
            if (safeThis == nullptr)
                return;

            safeThis->mainDialog.dismiss();

            if (safeThis->shownDialog == generation)
                safeThis->shownDialog = 0;

            if (callback != nullptr)
                callback (index);
        });

        safeThis->shownDialog = generation;
        dialog.showOver (*safeThis); });

    return generation;
}

void MainComponent::closeDialog (int generation)
{
    if (generation == 0)
        return;

    if (postedDialogs.erase (generation) > 0)
        return;

    if (shownDialog == generation)
    {
        mainDialog.dismiss();
        shownDialog = 0;
    }
}

juce::String MainComponent::replacePlaceholders (juce::String text, const Placeholders& placeholders)
{
    for (const auto& [key, value] : placeholders)
        text = text.replace ("{" + key + "}", value);

    return text;
}

void MainComponent::showDialogFrom (juce::Component* from,
                                    const juce::String& title,
                                    const juce::String& text,
                                    const juce::String& buttons,
                                    std::function<void (int)> callback,
                                    bool skip,
                                    const Placeholders& placeholders)
{
    for (auto* component = from; component != nullptr; component = component->getParentComponent())
    {
        if (auto* main = dynamic_cast<MainComponent*> (component))
        {
            main->showDialog (title, text, buttons, std::move (callback), skip, placeholders);
            return;
        }
    }
}

void MainComponent::showConfirmationFrom (juce::Component* from,
                                          const juce::String& title,
                                          const juce::String& text,
                                          const juce::String& buttons,
                                          std::function<void (int)> callback,
                                          const char* settingsKey,
                                          const Placeholders& placeholders)
{
    for (auto* component = from; component != nullptr; component = component->getParentComponent())
    {
        if (auto* main = dynamic_cast<MainComponent*> (component))
        {
            const auto skip = settingsKey != nullptr && settingsKey[0] != 0 && ! MainSettings::getBool (main->settings, settingsKey, true);
            main->showDialog (title, text, buttons, std::move (callback), skip, placeholders);
            return;
        }
    }
}

void MainComponent::showErrorFrom (juce::Component* from, const juce::String& text)
{
    showDialogFrom (from, "Error", text, "OK");
}

void MainComponent::errorReported (const juce::String& message)
{
    // Nobody reads the dialog of an unattended run.
    if (installAll)
        Sorvan::Logging::logMessage (message, Sorvan::LogLevel::error);

    showDialog ("Error", message, "OK");
}

void MainComponent::addProgressBar()
{
    progress = 0.0;
    progressBar.setSize (400, 25);
    mainDialog.addComponent (&progressBar, true);
}

void MainComponent::removeProgressBar()
{
    mainDialog.removeComponent (&progressBar);

    if (progressBar.getParentComponent() != nullptr)
        progressBar.getParentComponent()->removeChildComponent (&progressBar);
}

void MainComponent::showWaitBox (int& generation, const juce::String& title, const juce::String& text)
{
    generation = showDialog (title, text, {});
}

void MainComponent::taskStateChanged (ProductManager::Task task, ProductManager::State state, float value)
{
    if (task != ProductManager::Task::moveContentFolder)
        return;

    switch (state)
    {
        case ProductManager::State::started:
            showWaitBox (moveBox, "Move Content", "Moving content folder, please wait a moment.\n\n\n");
            addProgressBar();
            break;

        case ProductManager::State::running:
            progress = value;
            break;

        case ProductManager::State::finished:
            closeDialog (moveBox);
            removeProgressBar();
            break;
    }
}

bool MainComponent::checkWriteAccess()
{
    if (isSharedDocumentsFolderWritable())
        return true;

    const auto folder = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan");
    Sorvan::Logging::logMessage ("No write access to public documents folder: " + folder.getFullPathName(), Sorvan::LogLevel::error);

    // Nobody can fix the permissions and answer: an unattended run ends at once.
    if (installAll)
    {
        setup.quit (exitInstallFailed);
        return false;
    }

    auto quit = setup.quit;
    showDialog ("Error",
                "Sorvan Halvane does not have write access to *{file}*.\n\nPlease fix file permissions and restart Sorvan Halvane.",
                " Exit ",
                [quit] (int)
                { quit (0); },
                false,
                { { "file", folder.getFullPathName() } });
    return false;
}

void MainComponent::askUserToQuit()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    showDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?", " Continue | Exit ", [safeThis] (int index)
                {
        if (safeThis == nullptr || index != 1)
            return;

        safeThis->productManager.cancelAllDownloads (false);
        safeThis->productManager.queueQuit(); });
}
