/*
 * Shows and changes the user-content and VST2 folders. The constructor gives the product manager
 * the stored folders with false as second argument; the set functions, reached from the choosers,
 * check the folder, give it with true, and only then write it to the settings file and refresh the
 * labels. Asynchronous answers hold a SafePointer, so one arriving after the panel is gone does
 * nothing.
 */
#include "GUI_SettingsPaths.h"

#include "MainSettings.h"
#include "SettingsKeys.h"
#include "look/Palette.h"

#include <ProductManager.h>
#include <platform/Folders.h>

GUI_SettingsPaths::GUI_Path::GUI_Path (GUI_SettingsPaths& owningPaths, const juce::String& rowName)
    : GUI_FolderRow (rowName)
    , owner (&owningPaths)
    , name (rowName)
{
    pathLabel.setColour (juce::Label::textColourId, Palette::text.withAlpha (0.5f));
}

//==============================================================================
GUI_SettingsPaths::GUI_SettingsPaths (Sorvan::JsonFile& settingsFile, ProductManager& productManager, SettingsPrompts settingsPrompts)
    : settings (settingsFile)
    , manager (productManager)
    , prompts (std::move (settingsPrompts))
{
    setTitle ("paths");
    setDescription ("paths");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    manager.setUserFolder (MainSettings::getString (settings, SettingsKeys::userPath, MainSettings::getDefaultUserPath()), false);
    userRow.moveButton.onClick = [this]
    { moveUserFolder(); };
    userRow.defaultButton.onClick = [this]
    { resetUserFolder(); };
    addAndMakeVisible (userRow);

    manager.setVst2Folder (MainSettings::getString (settings, SettingsKeys::vst2Path, MainSettings::getDefaultVst2Path()), false);
    vst2Row.moveButton.onClick = [this]
    { moveVst2Folder(); };
    vst2Row.defaultButton.onClick = [this]
    { resetVst2Folder(); };
    addAndMakeVisible (vst2Row);

    refresh();
}

void GUI_SettingsPaths::refresh()
{
    const auto userFolder = manager.getUserFolder();
    // A default juce::File() user folder shows as empty text; the VST2 folder string is always
    // shown, with a trailing slash.
    userRow.pathLabel.setText (userFolder == juce::File() ? juce::String() : SettingsPanel::showFolder (userFolder.getFullPathName()), juce::dontSendNotification);
    vst2Row.pathLabel.setText (SettingsPanel::showFolder (manager.getVst2Folder()), juce::dontSendNotification);
    // Keeps the width the grid gave and resets the height to the fixed 169.
    setSize (getWidth(), height);
}

void GUI_SettingsPaths::paint (juce::Graphics& g)
{
    SettingsPanel::paint (g, *this, "File Locations");
}

void GUI_SettingsPaths::resized()
{
    auto area = SettingsPanel::getContentArea (*this);
    // 35 + 15 + 35 = 85 pixels, exactly the content area of a 169-high panel (169 - 84).
    userRow.setBounds (area.removeFromTop (35));
    area.removeFromTop (15);
    vst2Row.setBounds (area.removeFromTop (35));
}

//==============================================================================
void GUI_SettingsPaths::moveUserFolder()
{
    juce::Component::SafePointer<GUI_SettingsPaths> safeThis (this);

    // The answer may come later, so the panel's survival is checked before anything else.
    manager.isAnyPluginRunning ([safeThis] (const juce::String& family, bool running)
                                {
        if (safeThis == nullptr)
            return;

        if (running)
        {
            // A running plug-in stops the move before any chooser opens.
            safeThis->prompts.showError (*safeThis, family + " is currently running. Please exit your DAW before moving content.");
            return;
        }

        safeThis->prompts.chooseFolder ("Set user data folder", safeThis->manager.getUserFolder(), [safeThis] (const juce::File& chosen)
                                        {
            if (safeThis != nullptr)
                safeThis->setUserFolder (chosen); }); });
}

void GUI_SettingsPaths::setUserFolder (juce::File chosen)
{
    // A default juce::File() answer changes nothing.
    if (chosen == juce::File())
        return;

    // Case-insensitive: choosing D:/Audio makes D:/Audio/Sorvan User Content, while D:/My user
    // content is kept as it is.
    if (! chosen.getFileName().containsIgnoreCase ("User Content"))
        chosen = chosen.getChildFile ("Sorvan User Content");

    // Recorded before creating, so a failure removes only the folders made now, not ones that were
    // already there.
    const auto made = SettingsPanel::findMissingFolders (chosen);
    chosen.createDirectory();

    // createDirectory's outcome is judged by whether the folder is a directory afterwards.
    if (! chosen.isDirectory())
    {
        SettingsPanel::removeMadeFolders (made);
        prompts.showError (*this, "Can not create folder " + chosen.getFullPathName() + ".");
        return;
    }

    // Stored only once the product manager took it: a refused folder stored would be the one
    // the families look in after the next start.
    if (! manager.setUserFolder (chosen.getFullPathName(), true))
    {
        SettingsPanel::removeMadeFolders (made);
        return;
    }

    MainSettings::write (settings, SettingsKeys::userPath, chosen.getFullPathName());
    refresh();
}

void GUI_SettingsPaths::resetUserFolder()
{
    const auto folder = MainSettings::getDefaultUserPath();

    // The default is stored only if the manager accepts it; the labels refresh either way to show
    // the manager's folder.
    if (manager.setUserFolder (folder, true))
        MainSettings::write (settings, SettingsKeys::userPath, folder);

    refresh();
}

void GUI_SettingsPaths::moveVst2Folder()
{
    juce::Component::SafePointer<GUI_SettingsPaths> safeThis (this);

    // Unlike the user row, no running-plug-in check comes first.
    prompts.chooseFolder ("Set VST2 folder", juce::File (manager.getVst2Folder()), [safeThis] (const juce::File& chosen)
                          {
        if (safeThis != nullptr)
            safeThis->setVst2Folder (chosen); });
}

void GUI_SettingsPaths::setVst2Folder (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    // Spelt differently or reached through a link, a folder inside the library is still inside.
    const auto resolved = Sorvan::platform::resolveLinks (chosen);

    for (const auto& family : manager.getFamilies())
    {
        const auto path = manager.getPlaceholderPath (family);

        // Families without an absolute placeholder path, such as an empty one, are skipped.
        if (! juce::File::isAbsolutePath (path))
            continue;

        const auto library = Sorvan::platform::resolveLinks (juce::File (path));

        // Refused for the library itself or anything below it: with library /A/Lib, /A/Lib/VST is
        // refused while /A is allowed.
        if (resolved == library || resolved.isAChildOf (library))
        {
            prompts.showError (*this, "VST2 plugins can not be installed into the library folder");
            return;
        }
    }

    manager.setVst2Folder (chosen.getFullPathName(), true);
    MainSettings::write (settings, SettingsKeys::vst2Path, chosen.getFullPathName());
    refresh();
}

void GUI_SettingsPaths::resetVst2Folder()
{
    const auto folder = MainSettings::getDefaultVst2Path();
    manager.setVst2Folder (folder, true);
    MainSettings::write (settings, SettingsKeys::vst2Path, folder);
    refresh();
}
