/*
 * Builds the prompt set the page uses outside tests, with each of its three functions a lambda
 * wired to the system's folder chooser or to the main component's dialogs and error display.
 */
#include "SettingsPrompts.h"

#include "MainComponent.h"

SettingsPrompts SettingsPrompts::native()
{
    SettingsPrompts prompts;

    prompts.chooseFolder = [] (const juce::String& title, const juce::File& start, FolderChosen chosen)
    {
        // The chooser must outlive its own callback: the callback holds the last reference.
        auto chooser = std::make_shared<juce::FileChooser> (title, start, juce::String(), true);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [chooser, chosen = std::move (chosen)] (const juce::FileChooser& result)
                              { chosen (result.getResult()); });
    };

    prompts.showDialog = [] (juce::Component& from, std::shared_ptr<Sorvan::ModalDialog> dialog, DialogAnswered answered)
    {
        auto* main = from.findParentComponentOfClass<MainComponent>();

        // Without a main component above from, the dialog is not shown and answered is never
        // called.
        if (main == nullptr)
            return;

        // The callback captures dialog, so the shared dialog stays alive at least until its answer
        // arrives.
        dialog->show (*main, [dialog, answered = std::move (answered)] (int index)
                      { answered (index); });
    };

    prompts.showError = [] (juce::Component& from, const juce::String& text)
    { MainComponent::showErrorFrom (&from, text); };

    return prompts;
}
