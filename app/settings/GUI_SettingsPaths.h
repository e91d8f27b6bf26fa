#pragma once

#include "SettingsPanel.h"
#include "SettingsPrompts.h"

#include <JsonFile.h>

class ProductManager;

/** The "File Locations" panel: the user-content folder and the VST2 plug-in folder, each with
    "Move" (choose a folder, and the product manager moves what is there) and "Default". The
    folders are kept in the main settings file. Message thread. */
class GUI_SettingsPaths : public juce::Component
{
public:
    /** One folder's row. */
    class GUI_Path : public GUI_FolderRow
    {
    public:
        GUI_Path (GUI_SettingsPaths& owner, const juce::String& name);

        GUI_SettingsPaths* const owner;
        const juce::String name;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Path)
    };

    /** Hands the stored folders (or their defaults) to the product manager, without moving
        anything. */
    GUI_SettingsPaths (Sorvan::JsonFile& settings, ProductManager& manager, SettingsPrompts prompts);

    /** Shows both folders as the product manager has them. */
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int height = 169;

    //==============================================================================
    /** "Move" of the user row: refused while a plug-in runs, else a folder chooser. */
    void moveUserFolder();
    /** The chooser's answer: a folder not named "... User Content" gets "Sorvan User Content"
        inside it; the folder is made, stored and the user files move there. */
    void setUserFolder (juce::File chosen);
    void resetUserFolder();

    /** "Move" of the VST2 row: a folder chooser. */
    void moveVst2Folder();
    /** The chooser's answer: refused inside a library folder, else stored and the installed
        plug-ins move there. */
    void setVst2Folder (const juce::File& chosen);
    void resetVst2Folder();

    GUI_Path userRow { *this, "User Folder" };
    GUI_Path vst2Row { *this, "VST2 Folder" };

private:
    Sorvan::JsonFile& settings;
    ProductManager& manager;
    const SettingsPrompts prompts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsPaths)
};
