#pragma once

#include "GUI_SearchBox.h"
#include "GUI_ViewButton.h"
#include "pieces/GUI_Button.h"
#include "pieces/GUI_HeaderText.h"
#include "pieces/GUI_ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ProductManager;
class ProgressFormatter;

/** The head of a family page's expansions: the search box, the "Filter" menu (filter and sort),
    the bulk menu over the listed expansions and, while downloads are queued, the progress line
    with its bar and the button that stops all downloads. Message thread only. */
class GUI_ExpHeader : public juce::Component
{
public:
    /** The ids of the bulk menu's entries. */
    enum BulkItem
    {
        installAllItem = 1,
        updateAllItem,
        verifyAllItem,
        uninstallAllItem
    };

    /** A filter entry's id is filterItemBase + its mode, a sort entry's sortItemBase + its mode. */
    static constexpr int filterItemBase = 1;
    static constexpr int sortItemBase = 101;

    /** Both must outlive the header. */
    GUI_ExpHeader (ProductManager& productManager, ProgressFormatter& progressFormatter);
    ~GUI_ExpHeader() override;

    /** The "Filter" menu with the current modes ticked. */
    juce::PopupMenu createFilterMenu() const;

    /** Sets the chosen filter or sort mode and tells the page. */
    void filterMenuItemChosen (int itemId);

    /** The bulk menu. */
    juce::PopupMenu createBulkMenu() const;

    /** Runs a bulk entry over a copy of listedIds taken now. */
    void bulkMenuItemChosen (int itemId);

    /** The texts of the progress line, from the progress formatter. */
    juce::AttributedString createProgressText() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Called with (filter, sort) after a menu choice; set by the page. */
    std::function<void (int filter, int sort)> onFilterChanged;

private:
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;

public:
    /** The page's listed expansions in display order; the page refreshes it. */
    juce::Array<int> listedIds;

    GUI_HeaderText titleLabel { "Expansions", "Expansions" };
    GUI_SearchBox searchBox;
    GUI_Button filterButton { "Filter" };
    GUI_Button menuButton { "menu" };
    GUI_ViewButton viewButton;
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

    /** The modes last chosen in the menu; they only set the menu's ticks. */
    int filterMode = 0;
    int sortMode = 1;

private:
    void showMenu (juce::PopupMenu menu, juce::Component& target, void (GUI_ExpHeader::*chosen) (int));
    void progressChanged();

    void installAll (const juce::Array<int>& ids, bool updatesOnly);
    void verifyAll (const juce::Array<int>& ids);
    void uninstallAll (const juce::Array<int>& ids);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ExpHeader)
};
