#pragma once

#include "pieces/GUI_QueueButton.h"
#include "pieces/GUI_SettingsButton.h"

#include <JsonFile.h>
#include <ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <unordered_map>

class ProgressFormatter;

/** The page list at the left: under the maker's logo one button per product family (scrolling),
    then the download queue and the settings. Choosing an entry tells onSelect its page index
    (families from 0, -1 the queue, -2 the settings) and remembers a chosen family in the main
    settings file, so the next start opens it again. A family with an outdated product carries an
    orange dot. The entries marked are always those of the page shown. The list is rebuilt after
    every catalogue change, and each rebuild ends with a selection. Message thread only.
*/
class GUI_Sidebar : public juce::Component,
                    public juce::AsyncUpdater,
                    public ProductManager::Listener
{
public:
    /** A family's entry: its name, and the dot while one of its products is outdated. */
    class GUI_SidebarButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;

        void paintButton (juce::Graphics&, bool mouseOver, bool down) override;

        bool hasUpdates = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SidebarButton)
    };

    /** onPageSelected is told the chosen index and answers the index of the page it shows then
        (the owner may keep a page, refusing the choice). */
    GUI_Sidebar (Sorvan::JsonFile& settings, ProductManager& manager, ProgressFormatter& formatter, std::function<int (int)> onPageSelected);
    ~GUI_Sidebar() override;

    /** Shows the page of the index, then marks the entry of the page shown; a family shown is
        remembered. */
    void selectItem (int index);

    /** Makes one button per family of the product manager, in its order. */
    void build();

    /** Puts the dot on the families that have an outdated product, and takes it off the others,
        from the counts kept as products change. */
    void updateMarks();

    void paint (juce::Graphics&) override;
    void resized() override;

    void productsChanged() override;
    void stateUpdated (int productId) override;
    void handleAsyncUpdate() override;

    Sorvan::JsonFile& settings;
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    juce::Viewport viewport { {} };
    juce::Component content;
    juce::OwnedArray<GUI_SidebarButton> familyButtons;
    GUI_QueueButton queueButton { progressFormatter, "Queued..." };
    GUI_SettingsButton settingsButton { "Settings" };
    std::function<int (int)> onSelect;

    // Set by a catalogue change, taken by the asynchronous update that follows.
    std::atomic<bool> needsRebuild { false };

private:
    /** Counts the outdated products of every family afresh: once per catalogue. */
    void countOutdatedProducts();

    /** Counts the product again; true when its family's count changed. */
    bool noteOutdated (int productId);

    // Per family (in lower case) the number of its outdated products, and for each outdated
    // product the family it counts in: a product's change costs its own count, not a walk of
    // the catalogue.
    std::map<juce::String, int> outdatedCounts;
    std::unordered_map<int, juce::String> outdatedProducts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Sidebar)
};
