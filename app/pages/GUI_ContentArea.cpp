/*
 * Lists products in a scrolling grid. refreshList picks ids from the product manager (one family,
 * the whole catalogue or the queue), sorts the expansions and hands them to the grid. The grid
 * then asks back through getNumItems and refreshComponentForItem for a header and cards.
 * layoutItems flows the item holders into rows, and pinListHeader keeps the list header at the
 * view's top while scrolling. Product-manager notifications are gathered and handled by the async
 * updater. A page that waits until shown records what it missed while hidden and catches up in
 * visibilityChanged. The queue page updates its list incrementally through updateQueueList.
 */
#include "GUI_ContentArea.h"

#include "look/Palette.h"
#include "pages/GUI_ExpHeader.h"
#include "pages/GUI_PluginHeader.h"
#include "pages/GUI_ProductCard.h"
#include "pieces/GUI_QueueHeader.h"

#include <LookAndFeelBase.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace
{
// Gap between items in a row and after a header; under a row of cards it is 20 smaller, since
// the card's lower part is mostly its name.
constexpr int itemGap = 35;
// This gives 15 below a row of cards, against 35 elsewhere.
constexpr int gapBelowCards = itemGap - 20;
constexpr int leftMargin = 56;
constexpr int rightMargin = 28;
// Headers end a right margin before the scroll bar, so from the left margin they never wrap.
constexpr int headerInset = leftMargin + rightMargin;
// From its laid-out place below the plug-in header, the expansion header can always be scrolled
// to the top of the view.
constexpr int expansionHeaderTop = 267;

/** The grid's component for an item, kept when it is of the right kind; otherwise it goes and a
    new one is made. */
template <typename ItemComponent>
ItemComponent* reuseOrMake (juce::Component* existing, std::function<std::unique_ptr<ItemComponent>()> make)
{
    // A null existing component also fails the cast, so a new one is made. When the kinds differ,
    // the old component is deleted here and the new one takes its place.
    if (auto* reused = dynamic_cast<ItemComponent*> (existing))
        return reused;

    std::unique_ptr<juce::Component> discarded (existing);
    return make().release();
}
} // namespace

GUI_ContentArea::GUI_ContentArea (ProductManager& manager,
                                  ProgressFormatter& formatter,
                                  Controller& pageController,
                                  Metadata& metadataCache,
                                  const juce::String& familyName)
    : productManager (manager)
    , progressFormatter (formatter)
    , controller (pageController)
    , metadata (metadataCache)
    , family (familyName)
    , iconLoader (manager, metadataCache)
{
    setTitle ("content");
    setDescription ("content");
    // Focus moves among the page's own items, while the grid itself does not take focus.
    setFocusContainerType (FocusContainerType::focusContainer);

    gridView.setWantsKeyboardFocus (false);
    gridView.getVerticalScrollBar().setAutoHide (false);
    gridView.getViewport()->setScrollBarThickness (scrollBarThickness);
    gridView.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    gridView.columnGap = itemGap;
    gridView.rowGap = itemGap;

    // The grid asks this object for its item count and its components, and calls back into
    // layoutItems, getContentSize and visibleAreaChanged.
    gridView.setModel (this);
    addAndMakeVisible (gridView);

    // Removed again in the destructor, which must run before the product manager goes away.
    productManager.addListener (this);
}

GUI_ContentArea::~GUI_ContentArea()
{
    productManager.removeListener (this);
    pluginHeaderRef = nullptr;
    listHeaderRef = nullptr;
}

std::unique_ptr<GUI_ContentArea> GUI_ContentArea::makeQueuePage (ProductManager& productManager,
                                                                 ProgressFormatter& progressFormatter,
                                                                 Controller& controller,
                                                                 Metadata& metadata)
{
    // The queue page uses filter and sort mode 4. Sort mode 4 orders the expansions by queue
    // position.
    auto page = std::make_unique<GUI_ContentArea> (productManager, progressFormatter, controller, metadata, juce::String());
    page->fadeHeader (true);
    page->filterMode = 4;
    page->refreshList();
    page->sortMode = 4;
    page->refreshList();
    return page;
}

void GUI_ContentArea::fadeHeader (bool isQueuePage)
{
    queuePage = isQueuePage;

    if (isQueuePage)
        gridView.getViewport()->getProperties().set ("fadeStart", 40);
}

//==============================================================================
void GUI_ContentArea::listWhenShown()
{
    // Once set, refreshList and resized only record what is outdated while the page is hidden.
    // visibilityChanged then catches up.
    waitsUntilShown = true;
}

void GUI_ContentArea::refreshList()
{
    // A page nobody sees costs nothing until it is shown: a catalogue of many families would
    // otherwise list and lay out every family at once.
    if (waitsUntilShown && ! isVisible())
    {
        // Nothing else changes, so the previous list stays until the page is shown.
        outdatedWhileHidden = Outdated::list;
        return;
    }

    outdatedWhileHidden = Outdated::nothing;
    // A full list makes any pending incremental or batched update moot.
    forgetChanges();

    juce::String searchText;

    // Only an expansion header has a search box. The queue header contributes no search text.
    if (auto* expansionHeader = dynamic_cast<GUI_ExpHeader*> (listHeaderRef.get()))
        searchText = expansionHeader->searchBox.editor.getText();

    // The visible flags are shared by all pages: each page sets them right before reading them,
    // a family page those of its own family only.
    const auto& ids = family.isEmpty() ? productManager.getProductIds() : productManager.getFamilyProductIds (family);

    // The queue page takes a snapshot of the queue for isOnQueuePage. The other pages apply the
    // filter, which sets the visible flags read in the loop.
    if (queuePage)
        noteQueue (productManager.getQueuedProductIds());
    else if (family.isEmpty())
        productManager.applyFilter (searchText, filterMode);
    else
        productManager.applyFilter (searchText, filterMode, ids);

    mainIds.clearQuick();
    expansionIds.clearQuick();
    hasExpansions = false;

    for (const auto id : ids)
    {
        const auto& product = productManager.getProduct (id);
        const auto& info = product.info;

        if (info.CATEGORY == "exp")
        {
            hasExpansions = true;

            // On the queue page membership decides. Elsewhere the filter's visible flag decides.
            if (queuePage ? isOnQueuePage (id) : product.visible)
                expansionIds.add (id);
        }
        else if (info.CATEGORY == "main")
        {
            // A family page shows its main product whatever the filter.
            if (! queuePage || isOnQueuePage (id))
                mainIds.add (id);
        }
    }

    // Stable, so that products that compare equal keep their catalogue order.
    std::stable_sort (expansionIds.begin(), expansionIds.end(), [this] (int a, int b)
                      { return compareItems (a, b); });

    // listedIds must be rebuilt before the grid is refreshed, so that later changes are judged
    // against this list.
    noteListed();
    showList();
}

void GUI_ContentArea::noteListed()
{
    listedIds.clear();

    // Only the queue page judges a product's change by whether it is listed.
    if (! queuePage)
        return;

    listedIds.insert (mainIds.begin(), mainIds.end());
    listedIds.insert (expansionIds.begin(), expansionIds.end());
}

void GUI_ContentArea::showList()
{
    listed = true;
    // While refreshing, layoutItems and visibleAreaChanged do not pin the header. It is pinned
    // once here afterwards. A nested call leaves the outer call's flag in place, so only the
    // outermost call pins.
    const bool wasRefreshing = std::exchange (refreshing, true);
    gridView.updateContent();
    gridView.repaint();
    refreshing = wasRefreshing;

    if (! wasRefreshing)
        pinListHeader();
}

bool GUI_ContentArea::compareItems (int a, int b)
{
    // Products outside the queue are at position -1, so they come first.
    if (sortMode == 4)
        return productManager.getQueuePosition (a) < productManager.getQueuePosition (b);

    // Sort mode 3 compares release dates and mode 2 payment dates, newest first. Equal dates and
    // any other mode fall through to name order.
    if (sortMode == 2 || sortMode == 3)
    {
        const auto& infoA = productManager.getProduct (a).info;
        const auto& infoB = productManager.getProduct (b).info;
        const auto& dateA = sortMode == 3 ? infoA.RELEASEDATE : infoA.PAYMENT_DATE;
        const auto& dateB = sortMode == 3 ? infoB.RELEASEDATE : infoB.PAYMENT_DATE;

        // The dates begin with year, month and day, so the greater text is the newer date.
        if (dateA != dateB)
            return dateA > dateB;
    }

    return compareProductNames (productManager, a, b);
}

//==============================================================================
int GUI_ContentArea::countItems (bool isQueuePage, const juce::Array<int>& main, const juce::Array<int>& expansions, bool withExpansions)
{
    // The queue page has its header plus one card per product. With main ids 1 and 2 and three
    // expansions, that makes six items.
    if (isQueuePage)
        return main.size() + expansions.size() + 1;

    // Without expansions a page shows only the plug-in header, or nothing when there is no main
    // product.
    if (! withExpansions)
        return main.isEmpty() ? 0 : 1;

    // An expansion header and one card per expansion, plus the plug-in header when there is a main
    // product. One main product and three expansions make five items.
    return expansions.size() + (main.isEmpty() ? 1 : 2);
}

GUI_ContentArea::Item GUI_ContentArea::describeItem (int item, bool isQueuePage, const juce::Array<int>& main, const juce::Array<int>& expansions, bool withExpansions)
{
    // Out-of-range items get a default Item.
    if (item < 0 || item >= countItems (isQueuePage, main, expansions, withExpansions))
        return {};

    if (isQueuePage)
    {
        if (item == 0)
            return { ItemKind::queueHeader, 0 };

        // With two main ids and three expansions, items 1 and 2 are the main products and item 3
        // is expansions[0].
        return { ItemKind::card, item <= main.size() ? main[item - 1] : expansions[item - main.size() - 1] };
    }

    // Without a main product the page starts with the expansion header.
    if (main.isEmpty() && withExpansions)
        ++item;

    if (item == 0)
        return { ItemKind::pluginHeader, 0 };

    if (item == 1)
        return { ItemKind::expansionHeader, 0 };

    return { ItemKind::card, expansions[item - 2] };
}

GUI_ContentArea::Item GUI_ContentArea::describeItem (int item) const
{
    return describeItem (item, queuePage, mainIds, expansionIds, hasExpansions);
}

int GUI_ContentArea::getNumItems()
{
    return countItems (queuePage, mainIds, expansionIds, hasExpansions);
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int item, bool, juce::Component* existing)
{
    return queuePage ? refreshQueueItem (item, existing) : refreshItem (item, existing);
}

juce::Component* GUI_ContentArea::refreshItem (int item, juce::Component* existing)
{
    const auto described = describeItem (item);

    if (described.kind == ItemKind::pluginHeader)
    {
        // The header shows the main products. Keeping it above its neighbours lets it cover the
        // cards when it is pinned.
        auto* header = reuseOrMake<GUI_PluginHeader> (existing, [this]
                                                      { return std::make_unique<GUI_PluginHeader> (controller, productManager, metadata); });
        pluginHeaderRef = header;
        header->update (mainIds);
        header->setSize (getHeaderWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    if (described.kind == ItemKind::expansionHeader)
    {
        auto* header = reuseOrMake<GUI_ExpHeader> (existing, [this]
                                                   {
                                                       auto made = std::make_unique<GUI_ExpHeader> (productManager, progressFormatter);
                                                       // Every edit of the search text lists the page again
                                                       // from scratch.
                                                       made->searchBox.onTextChanged = [this] (const juce::String&)
                                                       { refreshList(); };
                                                       made->onFilterChanged = [this] (int filter, int sort)
                                                       {
                                                           filterMode = filter;
                                                           sortMode = sort;
                                                           refreshList();
                                                       };
                                                       return made; });
        listHeaderRef = header;
        header->setSize (getHeaderWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        // The header receives the listed expansions every time the grid refreshes it.
        header->listedIds = expansionIds;
        return header;
    }

    return refreshCard (described.productId, existing);
}

juce::Component* GUI_ContentArea::refreshQueueItem (int item, juce::Component* existing)
{
    const auto described = describeItem (item);

    if (described.kind == ItemKind::queueHeader)
    {
        auto* header = reuseOrMake<GUI_QueueHeader> (existing, [this]
                                                     { return std::make_unique<GUI_QueueHeader> (productManager, progressFormatter); });
        listHeaderRef = header;
        header->setSize (getHeaderWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    return refreshCard (described.productId, existing);
}

juce::Component* GUI_ContentArea::refreshCard (int productId, juce::Component* existing)
{
    auto* card = reuseOrMake<GUI_ProductCard> (existing, [this]
                                               { return std::make_unique<GUI_ProductCard> (productManager, controller, iconLoader); });
    // A reused card is pointed at the item's product, so cards may move between products.
    card->setProduct (productId);
    return card;
}

int GUI_ContentArea::getHeaderWidth() const
{
    // For a viewport 800 wide with a 12-wide scroll bar, headers are 800 - 12 - 84 = 704 wide. The
    // result is never below 0.
    return juce::jmax (0, gridView.getViewport()->getWidth() - gridView.getVerticalScrollBar().getWidth() - headerInset);
}

//==============================================================================
std::vector<juce::Point<int>> GUI_ContentArea::placeItems (const std::vector<ItemShape>& items, int room)
{
    std::vector<juce::Point<int>> positions;
    positions.reserve (items.size());

    // Items flow left to right from the left margin. An item starts a new row when its right edge
    // would pass room - rightMargin. With room 1000 and cards 200 wide, cards start at 56, 291,
    // 526 and 761, and the next one wraps, giving four per row.
    int x = leftMargin, y = 0, rowBottom = 0;
    const ItemShape* previous = nullptr;

    for (const auto& item : items)
    {
        // Also for the first item: one wider than the room starts a row of its own.
        if (room - rightMargin < x + item.width)
        {
            x = leftMargin;
            // The gap depends on the last item of the row above. A first item wider than the room
            // wraps at once to y = 35.
            y = rowBottom + (previous != nullptr && previous->isCard ? gapBelowCards : itemGap);
            rowBottom = 0;
        }

        positions.push_back ({ x, y });
        x += item.width + itemGap;
        // The row's bottom is that of its tallest item.
        rowBottom = juce::jmax (rowBottom, y + item.height);
        previous = &item;
    }

    return positions;
}

bool GUI_ContentArea::layoutItems()
{
    const auto count = getNumItems();
    std::vector<ItemShape> shapes;
    std::vector<juce::Component*> holders;
    shapes.reserve ((size_t) count);
    holders.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto* component = gridView.getItemComponent (i);
        auto* holder = component != nullptr ? component->getParentComponent() : nullptr;

        // Items the grid has not yet made a component for are left out. positions therefore lines
        // up with holders, not with item numbers.
        if (holder == nullptr)
            continue;

        shapes.push_back ({ holder->getWidth(), holder->getHeight(), dynamic_cast<GUI_ProductCard*> (component) != nullptr });
        holders.push_back (holder);
    }

    // The full width inside the scroll bar; placeItems applies the margins itself.
    const auto room = gridView.getViewport()->getWidth() - gridView.getVerticalScrollBar().getWidth();
    const auto positions = placeItems (shapes, room);

    for (size_t i = 0; i < holders.size(); ++i)
    {
        holders[i]->setTopLeftPosition (positions[i]);

        // The header's laid-out place is kept, so that pinning can return it there when scrolled
        // back.
        if (listHeaderRef != nullptr && holders[i] == listHeaderRef->getParentComponent())
            listHeaderY = positions[i].y;
    }

    if (! refreshing)
        pinListHeader();

    return true;
}

std::optional<juce::Point<int>> GUI_ContentArea::getContentSize()
{
    int right = 0, bottom = 0;

    for (int i = 0; i < getNumItems(); ++i)
    {
        if (auto* component = gridView.getItemComponent (i))
        {
            if (auto* holder = component->getParentComponent())
            {
                right = juce::jmax (right, holder->getRight());
                bottom = juce::jmax (bottom, holder->getBottom());
            }
        }
    }

    // This extends the content so that the expansion header's place of 267 can reach the view's
    // top. A 600-high view makes the bottom at least 867.
    if (! queuePage && hasExpansions)
        bottom = juce::jmax (bottom, gridView.getHeight() + expansionHeaderTop);

    return juce::Point<int> { right, bottom };
}

void GUI_ContentArea::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (! refreshing)
        pinListHeader();
}

void GUI_ContentArea::pinListHeader()
{
    if (listHeaderRef == nullptr)
        return;

    if (auto* holder = listHeaderRef->getParentComponent())
    {
        // The header stays at its laid-out y until the view scrolls past it, then rides at the
        // view's top. With listHeaderY 267 and the view at 400, it sits at 400.
        holder->setTopLeftPosition (holder->getX(), juce::jmax (gridView.getViewport()->getViewPositionY(), listHeaderY));
        holder->setAlwaysOnTop (true);
    }
}

//==============================================================================
void GUI_ContentArea::paint (juce::Graphics& g)
{
    // Only an empty queue page, which holds just its header, shows the message.
    if (! queuePage || getNumItems() != 1)
        return;

    g.setFont (Sorvan::getFontWithWeight (*this, 500, 14.0f));
    g.setColour (Palette::text);
    g.drawText ("The download queue is currently empty.", getLocalBounds(), juce::Justification::centred, true);
}

void GUI_ContentArea::resized()
{
    gridView.setBounds (getLocalBounds());

    // The lists do not depend on the size: only the layout is made again.
    if (! listed)
        refreshList();
    else if (waitsUntilShown && ! isVisible())
        outdatedWhileHidden = juce::jmax (outdatedWhileHidden, Outdated::layout);
    else
        showList();
}

void GUI_ContentArea::visibilityChanged()
{
    if (! isVisible())
        return;

    // Clears the record before acting on it, so each missed change is caught up once.
    const auto outdated = std::exchange (outdatedWhileHidden, Outdated::nothing);

    if (outdated == Outdated::list)
        refreshList();
    else if (outdated == Outdated::layout)
        showList();
}

void GUI_ContentArea::stateUpdated (int productId)
{
    // A product's change touches the pages that may list it, and no other.
    if (queuePage)
    {
        changedProducts.push_back (productId);
        triggerAsyncUpdate();
    }
    else if (filterMode != 0 && isOfFamily (productId))
    {
        // A hidden page that lists when shown only notes at once that it missed a list.
        if (waitsUntilShown && ! isVisible())
        {
            // Here refreshList only records Outdated::list, because the page is hidden and waits
            // until shown.
            refreshList();
            return;
        }

        listOutdated = true;
        triggerAsyncUpdate();
    }
}

void GUI_ContentArea::queueSizeChanged (int)
{
    if (queuePage)
    {
        queueChanged = true;
        triggerAsyncUpdate();
    }
}

void GUI_ContentArea::handleAsyncUpdate()
{
    if (listOutdated)
        refreshList();

    if (! queuePage)
        return;

    // The changed products and the queue flag are taken and cleared together, so changes that
    // arrive during the update start a new batch.
    auto candidates = std::exchange (changedProducts, {});
    const auto queueOrderMayChange = std::exchange (queueChanged, false);

    if (queueOrderMayChange || ! candidates.empty())
        updateQueueList (std::move (candidates), queueOrderMayChange);
}

void GUI_ContentArea::forgetChanges()
{
    changedProducts.clear();
    queueChanged = false;
    listOutdated = false;
    // Any update already triggered is cancelled, since the state it would act on has just been
    // cleared.
    cancelPendingUpdate();
}

bool GUI_ContentArea::isOfFamily (int productId) const
{
    if (! productManager.hasProduct (productId))
        return false;

    const auto& info = productManager.getProduct (productId).info;
    // A page with no family accepts every product that exists, and the family name is matched
    // without regard to case.
    return family.isEmpty() || family.equalsIgnoreCase (juce::String (info.FAMILY));
}

int GUI_ContentArea::getCataloguePosition (int productId)
{
    // The catalogue positions are cached on first use. An id missing from the catalogue sorts
    // last.
    if (cataloguePositions.empty())
    {
        const auto& ids = productManager.getProductIds();

        for (size_t i = 0; i < ids.size(); ++i)
            cataloguePositions.emplace (ids[i], (int) i);
    }

    const auto found = cataloguePositions.find (productId);
    return found != cataloguePositions.end() ? found->second : std::numeric_limits<int>::max();
}

void GUI_ContentArea::noteQueue (const std::vector<int>& queued)
{
    queuedIds.clear();
    queuedIds.insert (queued.begin(), queued.end());
}

bool GUI_ContentArea::isOnQueuePage (int productId) const
{
    // The queue decides, not the product's action, so the page and the queue's count cannot
    // disagree; a check shown outside the queue (a first run's) is listed as well.
    return queuedIds.count (productId) > 0 || productManager.getProduct (productId).action.load() == product::Instance::verifying;
}

void GUI_ContentArea::updateQueueList (std::vector<int> candidates, bool withWholeQueue)
{
    // The queue is read at most once for everything that changed since the loop last turned.
    std::optional<std::vector<int>> queued;

    // With the whole queue, every queued id becomes a candidate, so products newly queued are
    // judged too.
    if (withWholeQueue)
    {
        queued = productManager.getQueuedProductIds();
        noteQueue (*queued);
        candidates.insert (candidates.end(), queued->begin(), queued->end());
    }

    const auto isListed = [this] (int id)
    {
        if (! productManager.hasProduct (id))
            return false;

        const auto& category = productManager.getProduct (id).info.CATEGORY;
        return (category == "main" || category == "exp") && isOnQueuePage (id);
    };

    const auto wasListed = [this] (int id)
    { return listedIds.count (id) > 0; };

    // Products' own changes: nothing to do unless one joins or leaves the list.
    if (! withWholeQueue && std::all_of (candidates.begin(), candidates.end(), [&] (int id)
                                         { return wasListed (id) == isListed (id); }))
        return;

    std::set<int> judged;
    std::vector<int> listed;

    // Current entries are judged first, then candidates, each once. Products that no longer
    // qualify drop out and new ones join.
    for (const auto& ids : { std::vector<int> (mainIds.begin(), mainIds.end()), std::vector<int> (expansionIds.begin(), expansionIds.end()), candidates })
        for (const auto id : ids)
            if (judged.insert (id).second && isListed (id))
                listed.push_back (id);

    // In catalogue order, as the whole list would be; then the expansions in the page's order.
    std::sort (listed.begin(), listed.end(), [this] (int a, int b)
               { return getCataloguePosition (a) < getCataloguePosition (b); });

    mainIds.clearQuick();
    expansionIds.clearQuick();

    // The ids are split by category, and each part keeps the catalogue order.
    for (const auto id : listed)
        (productManager.getProduct (id).info.CATEGORY == "main" ? mainIds : expansionIds).add (id);

    if (sortMode == 4)
    {
        // The positions read once: asking the queue at each comparison costs its length.
        if (! queued.has_value())
            queued = productManager.getQueuedProductIds();

        std::unordered_map<int, int> positions;

        // Products not in the queue get -1 and come first, as in compareItems.
        for (size_t i = 0; i < queued->size(); ++i)
            positions.emplace ((*queued)[i], (int) i);

        const auto positionOf = [&positions] (int id)
        {
            const auto found = positions.find (id);
            return found != positions.end() ? found->second : -1;
        };

        std::stable_sort (expansionIds.begin(), expansionIds.end(), [&] (int a, int b)
                          { return positionOf (a) < positionOf (b); });
    }
    else
    {
        std::stable_sort (expansionIds.begin(), expansionIds.end(), [this] (int a, int b)
                          { return compareItems (a, b); });
    }

    // The new list becomes the baseline for judging the next changes, before the grid is
    // refreshed.
    noteListed();
    showList();
}
