/*
 * Supplies the settings page's four sections to the grid and places them. refreshComponentForItem
 * keeps a section the grid offers back when it is already of the item's class, so a section's
 * state lasts across refreshes, and gives every section one width derived from the grid's width;
 * layoutItems then stacks the holders and centres them. Product list changes and finished
 * content-folder moves make the grid refresh its items.
 */
#include "GUI_SettingsFrame.h"

#include "GUI_SettingsFamilies.h"
#include "GUI_SettingsHeader.h"
#include "GUI_SettingsOptions.h"
#include "GUI_SettingsPaths.h"

namespace
{
/** The section of the class for the item: the one offered when it is of that class, else a new
    one (the offered one is deleted). */
template <typename Section, typename Make>
juce::Component* reuseOrMake (juce::Component* existing, Make&& make)
{
    // A null or differently classed component fails the cast; it is then deleted (deleting null
    // does nothing) and replaced by what make returns.
    if (auto* section = dynamic_cast<Section*> (existing))
        return section;

    delete existing;
    return make();
}

// Looks at the direct children first, then searches each child's subtree in turn; the first match
// wins, null when there is none.
GUI_SettingsFamilies* findFamiliesSection (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* section = dynamic_cast<GUI_SettingsFamilies*> (child))
            return section;

    for (auto* child : parent.getChildren())
        if (auto* section = findFamiliesSection (*child))
            return section;

    return nullptr;
}
} // namespace

GUI_SettingsFrame::GUI_SettingsFrame (Sorvan::JsonFile& settingsFile, Controller& controllerToUse, ProductManager& productManager, SettingsPrompts settingsPrompts)
    : settings (settingsFile)
    , controller (controllerToUse)
    , manager (productManager)
    , prompts (std::move (settingsPrompts))
{
    setTitle ("Settings");

    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (12);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.columnGap = 35;
    grid.rowGap = 35;
    grid.setModel (this);
    addAndMakeVisible (grid);
    // Paired with removeListener in the destructor.
    manager.addListener (this);
}

GUI_SettingsFrame::~GUI_SettingsFrame()
{
    manager.removeListener (this);
    grid.setModel (nullptr);
}

int GUI_SettingsFrame::getSectionWidth (int gridWidth)
{
    // Grids narrower than 670 leave a 10-pixel margin each side, e.g. 500 gives 480 and 669 gives
    // 649, never below 0; from 670 up every section stays at 650.
    return gridWidth < 670 ? juce::jmax (0, gridWidth - 20) : 650;
}

int GUI_SettingsFrame::getNumItems()
{
    // Fixed count; items 0 to 3 match the cases of refreshComponentForItem.
    return 4;
}

juce::Component* GUI_SettingsFrame::refreshComponentForItem (int item, bool, juce::Component* existing)
{
    juce::Component* section = nullptr;

    switch (item)
    {
        case 0:
            section = reuseOrMake<GUI_SettingsHeader> (existing, []
                                                       { return new GUI_SettingsHeader(); });
            break;

        case 1:
            section = reuseOrMake<GUI_SettingsPaths> (existing, [this]
                                                      {
                auto* paths = new GUI_SettingsPaths (settings, manager, prompts);
                paths->refresh();
                return paths; });
            break;

        case 2:
            section = reuseOrMake<GUI_SettingsFamilies> (existing, [this]
                                                         {
                auto* families = new GUI_SettingsFamilies (controller, manager, prompts);
                // Default rebuild: the folders are looked at now, not on the panel's thread.
                families->rebuild();
                return families; });
            break;

        case 3:
            section = reuseOrMake<GUI_SettingsOptions> (existing, [this]
                                                        { return new GUI_SettingsOptions (settings, manager); });
            break;

        default:
            // An unknown item gets no section; anything offered for it is deleted.
            delete existing;
            return nullptr;
    }

    // Only the width is set here; each section keeps the height it gave itself.
    section->setSize (getSectionWidth (grid.getWidth()), section->getHeight());
    return section;
}

bool GUI_SettingsFrame::layoutItems()
{
    const int width = grid.getViewport()->getWidth() - getLookAndFeel().getDefaultScrollbarWidth();
    int bottom = 0;

    for (int item = 0; item < getNumItems(); ++item)
    {
        auto* section = grid.getItemComponent (item);
        auto* holder = section != nullptr ? section->getParentComponent() : nullptr;

        if (holder == nullptr)
            continue;

        // Each holder goes rowGap below the lowest bottom so far, centred: a viewport 812 wide
        // with a 12-pixel scroll bar gives width 800, so a 650 section starts at x 75.
        holder->setTopLeftPosition (width / 2 - section->getWidth() / 2, grid.rowGap + bottom);
        bottom = juce::jmax (bottom, holder->getBottom());
    }

    return true;
}

void GUI_SettingsFrame::productsChanged()
{
    grid.updateContent();
}

void GUI_SettingsFrame::taskStateChanged (ProductManager::Task task, ProductManager::State state, float)
{
    // Other tasks, other states and the progress value are ignored.
    if (task == ProductManager::Task::moveContentFolder && state == ProductManager::State::finished)
        grid.updateContent();
}

void GUI_SettingsFrame::resized()
{
    grid.setBounds (getLocalBounds());
    // Section widths follow the page's width.
    grid.updateContent();
}

void GUI_SettingsFrame::resetFamilyFolders (const juce::StringArray& familyNames)
{
    // Does nothing while no families section exists in the tree.
    if (auto* section = findFamiliesSection (*this))
        section->resetFamilyFolders (familyNames);
}
