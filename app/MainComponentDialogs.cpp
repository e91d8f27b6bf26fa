/*
 * Runs the one shared dialog of the main window and the boxes built on it. showDialog gives each
 * call a generation and posts it to the message loop. Until the post runs, only the call's onGone
 * waits in postedDialogs. When it runs, it replaces whatever is shown and records its generation
 * in shownDialog, so a click, closeDialog or a later dialog acts only on that call. The static
 * helpers find the MainComponent by walking up from a component, and the wait, progress, error and
 * quit boxes are all made through showDialog.
 */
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
                               const Placeholders& placeholders,
                               DialogChanges changes)
{
    auto labels = juce::StringArray::fromTokens (buttons, "|", {});

    // An empty button string ends up with no labels at all, which makes a wait box without
    // buttons.
    if (buttons.isEmpty())
        labels.clear();

    // Generations start at 1 because lastDialog starts at 0, so 0 stays free to mean "none"; for
    // example, the first call returns 1.
    const auto generation = ++lastDialog;
    // Kept before the post runs, so that closeDialog can undo the flow's changes even for a dialog
    // that was never shown.
    postedDialogs[generation] = std::move (changes.onGone);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis, generation, skip, callback, labels, placeholders, title, text, onShown = std::move (changes.onShown)]
                                     {
        if (safeThis == nullptr)
            return;

        // Closed before it could be shown: closeDialog has undone its changes.
        const auto posted = safeThis->postedDialogs.find (generation);

        if (posted == safeThis->postedDialogs.end())
            return;

        auto onGone = std::move (posted->second);
        safeThis->postedDialogs.erase (posted);

        // A skipped dialog leaves the shown one alone, and the callback gets the last index; for
        // example, " Continue | Exit " gives 1, while "" gives -1.
        if (skip)
        {
            if (onGone != nullptr)
                onGone();

            if (callback != nullptr)
                callback (labels.size() - 1);

            // Checked again because the callback may have ended the component.
            if (safeThis != nullptr)
                safeThis->askStartupQuestionAgain();

            return;
        }

        // The dialog it replaces goes first, and with it what its flow added or changed.
        safeThis->forgetShownDialog();

        auto& dialog = safeThis->mainDialog;
        // The default layout is set before onShown, so a flow's own border replaces it and a
        // previous flow's border does not carry over.
        dialog.border = juce::BorderSize<int> (120, 80, 36, 80);
        dialog.setButtonHeight (35);
        dialog.buttonRowInset = 36;

        if (onShown != nullptr)
            onShown();

        dialog.setContent (title, replacePlaceholders (text, placeholders), labels, [safeThis, generation, callback] (int index)
                           {
            // Only the dialog on screen is answered, and only once: a click that arrives after
            // its dialog was answered or replaced is not for the dialog shown now.
            if (safeThis == nullptr || safeThis->shownDialog != generation)
                return;

            // Dismissed and forgotten before the callback, so a dialog the callback shows is not
            // torn down straight after.
            safeThis->mainDialog.dismiss();
            safeThis->forgetShownDialog();

            if (callback != nullptr)
                callback (index);

            if (safeThis != nullptr)
                safeThis->askStartupQuestionAgain(); });

        // Recorded last, and only from here on does a click on this generation count.
        safeThis->shownDialog = generation;
        safeThis->shownDialogGone = std::move (onGone);
        dialog.showOver (*safeThis); });

    return generation;
}

void MainComponent::forgetShownDialog()
{
    // Cleared first, so a click still on its way no longer matches any generation.
    shownDialog = 0;

    // Taken out before it runs: what it does may show or close dialogs.
    if (auto onGone = std::exchange (shownDialogGone, nullptr))
        onGone();
}

void MainComponent::closeDialog (int generation)
{
    // 0 is the value of a box field that never showed anything, so closing it does nothing.
    if (generation == 0)
        return;

    if (const auto posted = postedDialogs.find (generation); posted != postedDialogs.end())
    {
        auto onGone = std::move (posted->second);
        postedDialogs.erase (posted);

        if (onGone != nullptr)
            onGone();

        // It may have been what the start-up's question was waiting for.
        askStartupQuestionAgain();
        return;
    }

    // A generation that is neither posted nor shown is stale, and the dialog shown now stays.
    if (shownDialog == generation)
    {
        mainDialog.dismiss();
        forgetShownDialog();
        askStartupQuestionAgain();
    }
}

juce::String MainComponent::replacePlaceholders (juce::String text, const Placeholders& placeholders)
{
    // Replacement happens in the unordered map's order, so a value that itself holds "{other}" may
    // or may not be replaced again.
    for (const auto& [key, value] : placeholders)
        text = text.replace ("{" + key + "}", value);

    return text;
}

MainComponent* MainComponent::findMainComponent (juce::Component* from)
{
    // Starts at from itself, then goes up through its parents.
    for (auto* component = from; component != nullptr; component = component->getParentComponent())
        if (auto* main = dynamic_cast<MainComponent*> (component))
            return main;

    return nullptr;
}

void MainComponent::showDialogFrom (juce::Component* from,
                                    const juce::String& title,
                                    const juce::String& text,
                                    const juce::String& buttons,
                                    std::function<void (int)> callback,
                                    bool skip,
                                    const Placeholders& placeholders,
                                    DialogChanges changes)
{
    auto* main = findMainComponent (from);

    if (main != nullptr)
        main->showDialog (title, text, buttons, std::move (callback), skip, placeholders, std::move (changes));
    else if (changes.onGone != nullptr)
        changes.onGone(); // nothing is shown, so nothing is left changed
}

void MainComponent::showConfirmationFrom (juce::Component* from,
                                          const juce::String& title,
                                          const juce::String& text,
                                          const juce::String& buttons,
                                          std::function<void (int)> callback,
                                          const char* settingsKey,
                                          const Placeholders& placeholders,
                                          DialogChanges changes)
{
    auto* main = findMainComponent (from);
    // Skipping needs a found main component, a non-empty key and a stored false; a missing setting
    // counts as true, so the question is asked.
    const auto skip = main != nullptr && settingsKey != nullptr && settingsKey[0] != 0 && ! MainSettings::getBool (main->settings, settingsKey, true);
    showDialogFrom (main, title, text, buttons, std::move (callback), skip, placeholders, std::move (changes));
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
    progressBar.setSize (400, 25);
    mainDialog.addComponent (&progressBar, true);
}

void MainComponent::removeProgressBar()
{
    mainDialog.removeComponent (&progressBar);

    // Any parent the bar still has after the dialog lets it go is left too, so the bar can be
    // added again to the next box.
    if (progressBar.getParentComponent() != nullptr)
        progressBar.getParentComponent()->removeChildComponent (&progressBar);
}

void MainComponent::showWaitBox (int& generation, const juce::String& title, const juce::String& text, DialogChanges changes)
{
    // The generation goes into the caller's field (installBox, setupBox and so on), which the
    // matching action message later passes to closeDialog.
    generation = showDialog (title, text, {}, nullptr, false, {}, std::move (changes));
}

void MainComponent::showProgressBox (int& generation, const juce::String& title, const juce::String& text)
{
    // The bar was built on progress, so resetting it here starts each box at empty.
    progress = 0.0;

    // The bar belongs to this box: it leaves with it, also when another dialog replaces it.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    DialogChanges changes;
    changes.onShown = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->addProgressBar();
    };
    changes.onGone = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->removeProgressBar();
    };

    showWaitBox (generation, title, text, std::move (changes));
}

void MainComponent::taskStateChanged (ProductManager::Task task, ProductManager::State state, float value)
{
    // Only the content-folder move has a box; other tasks are ignored here.
    if (task != ProductManager::Task::moveContentFolder)
        return;

    switch (state)
    {
        case ProductManager::State::started:
            showProgressBox (moveBox, "Move Content", "Moving content folder, please wait a moment.\n\n\n");
            break;

        case ProductManager::State::running:
            // The bar draws from progress, so this is the only update the box needs.
            progress = value;
            break;

        case ProductManager::State::finished:
            closeDialog (moveBox);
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
        // Ends with exitInstallFailed, which is 2, without any dialog.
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
        // Index 0 is "Continue" and leaves everything as it is.
        if (safeThis == nullptr || index != 1)
            return;

        // Downloads are cancelled first, and the quit itself is left to the product manager's
        // queue.
        safeThis->productManager.cancelAllDownloads (false);
        safeThis->productManager.queueQuit(); });
}
