#pragma once

#include "SettingsPrompts.h"

#include <GridView.h>
#include <JsonFile.h>
#include <ProductManager.h>

class Controller;

/** The settings page: a grid of four sections stacked and centred: the title, the file
    locations, the content locations and the advanced switches. The sections live in the grid's
    item holders and survive every refresh. Message thread. */
class GUI_SettingsFrame : public juce::Component,
                          public Sorvan::GridViewModel,
                          public ProductManager::Listener
{
public:
    GUI_SettingsFrame (Sorvan::JsonFile& settings, Controller& controller, ProductManager& manager, SettingsPrompts prompts = SettingsPrompts::native());
    ~GUI_SettingsFrame() override;

    int getNumItems() override;
    juce::Component* refreshComponentForItem (int item, bool isSelected, juce::Component* existing) override;
    bool layoutItems() override;

    void productsChanged() override;
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override;

    void resized() override;

    /** Runs "Default" of the content locations of the named families. */
    void resetFamilyFolders (const juce::StringArray& familyNames);

    /** The width of every section in a grid that wide. */
    static int getSectionWidth (int gridWidth);

    Sorvan::JsonFile& settings;
    Controller& controller;
    ProductManager& manager;
    Sorvan::GridView grid;

private:
    const SettingsPrompts prompts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFrame)
};
