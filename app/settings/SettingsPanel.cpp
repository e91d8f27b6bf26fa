/*
 * Shared pieces of the settings panels: the rounded background with its title, the content area
 * under it, path display, and a pair of helpers around making a folder, one listing which folders
 * the making will create and one removing them again. GUI_FolderRow lays out a name, a path and
 * the Move and Default buttons.
 */
#include "SettingsPanel.h"

#include "look/Palette.h"

#include <LookAndFeelBase.h>

namespace SettingsPanel
{
void paint (juce::Graphics& g, const juce::Component& panel, const juce::String& title)
{
    g.setColour (Palette::settingsPanel);
    g.fillRoundedRectangle (panel.getLocalBounds().toFloat(), 8.0f);

    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithWeight (panel, 400, 24.0f));
    // Title box at 30,15 with 30-pixel side margins, at most 24 high; a panel under 84 high gets a
    // shorter one, down to 0.
    g.drawText (title,
                juce::Rectangle<int> (30, 15, juce::jmax (0, panel.getWidth() - 60), juce::jlimit (0, 24, panel.getHeight() - 60)),
                juce::Justification::centredLeft,
                true);
}

juce::Rectangle<int> getContentArea (const juce::Component& panel)
{
    // Margins of 30 each side and at the bottom, 54 on top for the title: a 169-high panel gives
    // 85.
    return { 30, 54, juce::jmax (0, panel.getWidth() - 60), juce::jmax (0, panel.getHeight() - 84) };
}

juce::String showFolder (const juce::String& path)
{
    // Adds a slash only when missing: /a/b becomes /a/b/, /a/b/ stays.
    return path.endsWithChar ('/') ? path : path + "/";
}

juce::Array<juce::File> findMissingFolders (const juce::File& folder)
{
    juce::Array<juce::File> missing;

    // Walks up until an existing folder, a link or the root (its own parent); deepest first, so
    // with /a existing, /a/b/c gives /a/b/c then /a/b, and children are removed before parents.
    for (auto f = folder; f != juce::File() && ! f.exists() && ! f.isSymbolicLink() && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.add (f);

    return missing;
}

void removeMadeFolders (const juce::Array<juce::File>& missing)
{
    // A folder's deletion fails while anything is in it.
    for (const auto& folder : missing)
        if (folder.isDirectory() && ! folder.isSymbolicLink())
            folder.deleteFile();
}
} // namespace SettingsPanel

GUI_FolderRow::GUI_FolderRow (const juce::String& name)
{
    nameLabel.setText (name, juce::dontSendNotification);

    for (auto* child : std::initializer_list<juce::Component*> { &nameLabel, &pathLabel, &defaultButton, &moveButton })
        addAndMakeVisible (child);
}

void GUI_FolderRow::resized()
{
    constexpr int labelHeight = 17, buttonWidth = 87, buttonHeight = 26, defaultOffset = 102;

    auto area = getLocalBounds();
    nameLabel.setBounds (area.removeFromTop (labelHeight));
    pathLabel.setBounds (area.removeFromBottom (labelHeight));

    // Centred on what lies between the labels, truncated toward zero as the row's own layout is.
    const int x = getWidth() >= buttonWidth ? getWidth() - buttonWidth : (getWidth() - buttonWidth) / 2;
    // A 35-high row leaves 1 pixel between the labels, so y = 17 + (1 - 26) / 2 = 5.
    const int y = area.getY() + (area.getHeight() - buttonHeight) / 2;
    const juce::Rectangle<int> move (x, y, buttonWidth, buttonHeight);

    moveButton.setBounds (move);
    // Default sits 102 left of Move, leaving 15 pixels between the 87-wide buttons.
    defaultButton.setBounds (move.translated (-defaultOffset, 0));
}
