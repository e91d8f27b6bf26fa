#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  What the panels of the settings page share: their background and title, the area of their
    content, the folder rows and how a folder is shown.
*/
namespace SettingsPanel
{
/** The rounded background and the title of a panel. */
void paint (juce::Graphics& g, const juce::Component& panel, const juce::String& title);

/** Where a panel's content lies: 30 px in from the sides, 54 px from the top, 30 from the
    bottom. */
juce::Rectangle<int> getContentArea (const juce::Component& panel);

/** A folder as the page shows it: its path followed by the separator. */
juce::String showFolder (const juce::String& path);

/** The folder and those of its parents that do not exist yet, deepest first: what making the
    folder makes, and what to take back when the choice is refused after all. */
juce::Array<juce::File> findMissingFolders (const juce::File& folder);

/** Removes the folders of findMissingFolders that exist now, each only while it is empty. */
void removeMadeFolders (const juce::Array<juce::File>& missing);
} // namespace SettingsPanel

/** A row of one folder: its name on top, its path (or status) below, and the "Move" and
    "Default" buttons at the right. */
class GUI_FolderRow : public juce::Component
{
public:
    explicit GUI_FolderRow (const juce::String& name);

    void resized() override;

    juce::Label nameLabel;
    juce::Label pathLabel;
    juce::TextButton moveButton { "Move" };
    juce::TextButton defaultButton { "Default" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_FolderRow)
};
