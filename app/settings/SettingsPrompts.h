#pragma once

#include <ModalDialog.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** How the settings page asks the user something: a folder chooser, a dialog of its own and an
    error. The page keeps one set; tests put in their own and answer in the user's stead. Every
    function is called, and calls back, on the message thread. */
struct SettingsPrompts
{
    using FolderChosen = std::function<void (const juce::File& folder)>;
    using DialogAnswered = std::function<void (int buttonIndex)>;

    /** Asks for a folder, starting at start; chosen gets it, or juce::File() when the user
        cancelled. */
    std::function<void (const juce::String& title, const juce::File& start, FolderChosen chosen)> chooseFolder;

    /** Shows the dialog over the first main component above from and calls answered with the
        pressed button; nothing is shown (and nothing called) without a main component. */
    std::function<void (juce::Component& from, std::shared_ptr<Sorvan::ModalDialog> dialog, DialogAnswered answered)> showDialog;

    /** An "Error" dialog with "OK". */
    std::function<void (juce::Component& from, const juce::String& text)> showError;

    /** The system's folder chooser and the main component's dialogs. */
    static SettingsPrompts native();
};
