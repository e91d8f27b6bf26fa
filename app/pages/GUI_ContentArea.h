#pragma once

#include "pages/GUI_IconLoader.h"

#include <GridView.h>
#include <GridViewModel.h>
#include <ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

class Controller;
class Metadata;
class ProgressFormatter;

/** One page of product cards: a family's main product in a plug-in header, an expansion header
    and a card per listed expansion; or, with an empty family name, the download queue under its
    header with a card per busy product.

    The page decides which products are listed, in which order and where each item goes; it is
    the model of its grid, which owns the headers and cards. The list header (the expansion
    header, or the queue header) stays pinned to the top of the view while the cards scroll under
    it. Message thread only.
*/
class GUI_ContentArea : public juce::Component,
                        public Sorvan::GridViewModel,
                        public ProductManager::Listener,
                        private juce::AsyncUpdater
{
public:
    /** The width of the page's vertical scroll bar, which runs down its right edge. */
    static constexpr int scrollBarThickness = 12;

    /** What an item of the page is. */
    enum class ItemKind
    {
        none,
        pluginHeader,
        expansionHeader,
        queueHeader,
        card
    };

    struct Item
    {
        ItemKind kind = ItemKind::none;
        int productId = 0; // the card's product; 0 when out of range or not a card

        bool operator== (const Item&) const = default;
    };

    /** What the layout needs to know of one item: its size and whether it is a card. */
    struct ItemShape
    {
        int width = 0;
        int height = 0;
        bool isCard = false;
    };

    GUI_ContentArea (ProductManager& productManager,
                     ProgressFormatter& progressFormatter,
                     Controller& controller,
                     Metadata& metadata,
                     const juce::String& family);
    ~GUI_ContentArea() override;

    /** The download-queue page: its header fades, it lists the busy products and sorts them in
        queue order, refreshing after each. */
    static std::unique_ptr<GUI_ContentArea> makeQueuePage (ProductManager& productManager,
                                                           ProgressFormatter& progressFormatter,
                                                           Controller& controller,
                                                           Metadata& metadata);

    /** Makes this the queue page; its cards then fade under the shorter queue header. */
    void fadeHeader (bool isQueuePage);

    /** Filters and sorts the products again and brings the grid up to date. */
    void refreshList();

    /** From now on the page lists and lays out only while it is visible; what it missed while
        hidden is done when it is shown again. */
    void listWhenShown();

    //==============================================================================
    int getNumItems() override;
    juce::Component* refreshComponentForItem (int item, bool isSelected, juce::Component* existingComponentToUpdate) override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;
    bool layoutItems() override;
    std::optional<juce::Point<int>> getContentSize() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    void stateUpdated (int productId) override;
    void queueSizeChanged (int size) override;

    //==============================================================================
    /** How many items a page with these lists has. */
    static int countItems (bool queuePage, const juce::Array<int>& mainIds, const juce::Array<int>& expansionIds, bool hasExpansions);

    /** What item number item is on a page with these lists. */
    static Item describeItem (int item, bool queuePage, const juce::Array<int>& mainIds, const juce::Array<int>& expansionIds, bool hasExpansions);

    /** The top-left corner of each item, in order, placed in rows that wrap before room (the
        viewport's width less its scroll bar's). */
    static std::vector<juce::Point<int>> placeItems (const std::vector<ItemShape>& items, int room);

    //==============================================================================
    /** 0 owned, 1 installed, 2 not installed, 3 outdated, 4 busy, 5 free, 6 new. */
    int filterMode = 0;
    /** 1 alphabetical, 2 purchase date, 3 release date, 4 queue position. */
    int sortMode = 1;

private:
    friend struct GUI_ContentAreaTestAccess;

    /** Whether expansion a is listed before expansion b in the sort mode. */
    bool compareItems (int a, int b);
    Item describeItem (int item) const;
    juce::Component* refreshItem (int item, juce::Component* existing);
    juce::Component* refreshQueueItem (int item, juce::Component* existing);
    juce::Component* refreshCard (int productId, juce::Component* existing);
    int getHeaderWidth() const;
    void pinListHeader();

    /** Brings the grid up to date with the lists as they are. */
    void showList();

    /** The product belongs to the family this page shows. */
    bool isOfFamily (int productId) const;

    /** Takes in the products of the queue's entries, which the queue page lists until the queue
        changes again. */
    void noteQueue (const std::vector<int>& queued);

    /** The queue page lists a product with an entry in the queue, or one shown verifying. */
    bool isOnQueuePage (int productId) const;

    /** The queue page lists the products in the queue and those verifying. It is kept
        from what changed, never from the whole catalogue: the products listed and the candidates
        given (with the whole queue when it changed) are judged again, and the lists made afresh
        when what is listed or its order changed. */
    void updateQueueList (std::vector<int> candidates, bool withWholeQueue);

    /** The changes the product manager announced are taken in when the message loop turns, all
        at once: a batch queued in one call costs the page one listing, not one per product. */
    void handleAsyncUpdate() override;

    /** The lists were made afresh: what was waiting to be taken in is in them. */
    void forgetChanges();

    /** Keeps listedIds to the lists. */
    void noteListed();

    /** Products whose change the queue page has yet to take in, and whether the queue itself
        changed; whether a family page's filtered list has to be made again. */
    std::vector<int> changedProducts;
    bool queueChanged = false;
    bool listOutdated = false;

    /** What the lists hold, for a product's change to be judged without walking them. */
    std::unordered_set<int> listedIds;

    /** The products of the queue's entries as last read. */
    std::unordered_set<int> queuedIds;

    /** Where each product was first listed in the catalogue; made once per page, on the first
        change of the queue page's list. */
    int getCataloguePosition (int productId);
    std::unordered_map<int, int> cataloguePositions;

    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    Controller& controller;
    Metadata& metadata;

public:
    /** The family shown; empty on the queue page. */
    const juce::String family;

private:
    bool queuePage = false;
    juce::Array<int> mainIds;
    juce::Array<int> expansionIds;
    bool hasExpansions = false;
    // Before the grid: the cards in it listen to the loader, so the grid goes first, and then
    // the loader ends the loads still under way.
    GUI_IconLoader iconLoader;
    Sorvan::GridView gridView;
    int listHeaderY = 0;
    bool refreshing = false;
    bool listed = false; // the lists were made at least once

    // What a page that lists only when shown has to do once it is.
    enum class Outdated
    {
        nothing,
        layout,
        list
    };

    bool waitsUntilShown = false;
    Outdated outdatedWhileHidden = Outdated::nothing;
    juce::WeakReference<juce::Component> pluginHeaderRef;
    juce::WeakReference<juce::Component> listHeaderRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
