#include "pages/GUI_ContentArea.h"

#include "pages/GUI_ExpHeader.h"
#include "pages/GUI_PluginHeader.h"
#include "pages/GUI_ProductCard.h"
#include "pieces/GUI_QueueHeader.h"
#include "pieces/ProgressFormatter.h"

#include "ContentAreaTestAccess.h"
#include "PageTestFixture.h"

#include <gtest/gtest.h>

namespace
{
using Kind = GUI_ContentArea::ItemKind;
using Item = GUI_ContentArea::Item;
using Access = GUI_ContentAreaTestAccess;

/** Pages of products added by hand, over the shared page fixture. */
class ContentAreaPage : public ::testing::Test,
                        public halvane::test::PageTestFixture
{
protected:
    ~ContentAreaPage() override { page.reset(); }

    void add (int id, const char* family, const char* category, const juce::String& name, const std::string& logo = {})
    {
        addProduct (id, logo, product::Instance::notInstalled, category);
        auto& info = ProductManagerTestAccess::products (*manager).at (id).info;
        info.FAMILY = family;
        info.DISPLAY_NAME = name;
        ProductManagerTestAccess::indexFamilyProducts (*manager);
    }

    GUI_ContentArea& makePage (const juce::String& family, int width = 1000, int height = 600)
    {
        page.reset();
        page = family.isEmpty() ? GUI_ContentArea::makeQueuePage (*manager, formatter, *controller, *metadata)
                                : std::make_unique<GUI_ContentArea> (*manager, formatter, *controller, *metadata, family);

        page->setSize (width, height);
        return *page;
    }

    /** Puts download entries of the products in the queue, each shown queued, as queueing them
        does; the page hears of it when the loop turns. */
    void enqueue (std::initializer_list<int> ids)
    {
        {
            const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (*manager));
            auto& queue = ProductManagerTestAccess::downloadQueue (*manager);

            for (const auto id : ids)
            {
                queue.add ({ &manager->getProduct (id), 0, (juce::uint64) queue.size() + 1 });
                manager->getProduct (id).action = product::Instance::queued;
            }
        }

        manager->sendQueueSizeChange (manager->getQueueSize());
    }

    Sorvan::GridView& grid() { return Access::grid (*page); }

    juce::Component* holder (int item)
    {
        auto* component = grid().getItemComponent (item);
        return component != nullptr ? component->getParentComponent() : nullptr;
    }

    /** What the grid shows, item by item: the kind of each component and a card's product. */
    std::vector<Item> shownItems()
    {
        std::vector<Item> items;

        for (int i = 0; i < page->getNumItems(); ++i)
        {
            auto* component = grid().getItemComponent (i);

            if (auto* card = dynamic_cast<GUI_ProductCard*> (component))
                items.push_back ({ Kind::card, card->getProductId() });
            else if (dynamic_cast<GUI_PluginHeader*> (component) != nullptr)
                items.push_back ({ Kind::pluginHeader, 0 });
            else if (dynamic_cast<GUI_ExpHeader*> (component) != nullptr)
                items.push_back ({ Kind::expansionHeader, 0 });
            else if (dynamic_cast<GUI_QueueHeader*> (component) != nullptr)
                items.push_back ({ Kind::queueHeader, 0 });
            else
                items.push_back ({});
        }

        return items;
    }

    ProgressFormatter formatter { *manager };
    std::unique_ptr<GUI_ContentArea> page;
};

std::string describe (const std::vector<Item>& items)
{
    static const char* const names[] = { "none", "plugin", "expansions", "queue", "card" };
    std::string text;

    for (const auto& item : items)
        text += std::string (names[(int) item.kind]) + (item.kind == Kind::card ? " " + std::to_string (item.productId) : "") + "; ";

    return text;
}
} // namespace

//==============================================================================
TEST (ContentArea, ItemNumberingByPageKind)
{
    const juce::Array<int> none, oneMain { 1 }, twoMains { 1, 2 }, expansions { 10, 11 };

    struct Case
    {
        const char* name;
        bool queuePage;
        const juce::Array<int>& main;
        const juce::Array<int>& expansions;
        bool hasExpansions;
        std::vector<Item> items;
    };

    const Case cases[] = {
        { "queue, nothing busy", true, none, none, false, { { Kind::queueHeader, 0 } } },
        { "queue, mains before expansions", true, twoMains, expansions, true, { { Kind::queueHeader, 0 }, { Kind::card, 1 }, { Kind::card, 2 }, { Kind::card, 10 }, { Kind::card, 11 } } },
        { "family with main and expansions", false, oneMain, expansions, true, { { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 }, { Kind::card, 10 }, { Kind::card, 11 } } },
        { "family with all expansions filtered out", false, oneMain, none, true, { { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 } } },
        { "family of two mains shows one header", false, twoMains, none, false, { { Kind::pluginHeader, 0 } } },
        { "family without expansions", false, oneMain, none, false, { { Kind::pluginHeader, 0 } } },
        { "family without a main product", false, none, expansions, true, { { Kind::expansionHeader, 0 }, { Kind::card, 10 }, { Kind::card, 11 } } },
        { "family with neither", false, none, none, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto count = GUI_ContentArea::countItems (c.queuePage, c.main, c.expansions, c.hasExpansions);
        ASSERT_EQ (count, (int) c.items.size());

        std::vector<Item> items;

        for (int i = 0; i < count; ++i)
            items.push_back (GUI_ContentArea::describeItem (i, c.queuePage, c.main, c.expansions, c.hasExpansions));

        EXPECT_EQ (describe (items), describe (c.items));
        EXPECT_EQ (GUI_ContentArea::describeItem (count, c.queuePage, c.main, c.expansions, c.hasExpansions), Item {});
    }
}

TEST_F (ContentAreaPage, ComparatorBySortMode)
{
    struct Product
    {
        const char* name;
        const char* paymentDate;
        const char* releaseDate;
        int queuePosition; // -1: not queued
    };

    struct Case
    {
        const char* name;
        Product a;
        Product b;
        int sortMode;
        bool aFirst;
    };

    const Case cases[] = {
        { "numbers by value, case ignored", { "Bass 2", "", "", -1 }, { "bass 10", "", "", -1 }, 1, true },
        { "numbers by value, reversed", { "bass 10", "", "", -1 }, { "Bass 2", "", "", -1 }, 1, false },
        { "equal names, case ignored", { "Keys", "", "", -1 }, { "keys", "", "", -1 }, 1, false },
        { "a no-break space sorts as a space", { "Pad\xc2\xa0Z", "", "", -1 }, { "Pad A", "", "", -1 }, 1, false },
        { "newer purchase first", { "A", "2024-05-01", "", -1 }, { "B", "2024-06-01", "", -1 }, 2, false },
        { "newer purchase first, reversed", { "B", "2024-06-01", "", -1 }, { "A", "2024-05-01", "", -1 }, 2, true },
        { "equal purchase dates fall back to names", { "Bass 2", "2024-05-01", "", -1 }, { "bass 10", "2024-05-01", "", -1 }, 2, true },
        { "equal purchase dates fall back to names, reversed", { "bass 10", "2024-05-01", "", -1 }, { "Bass 2", "2024-05-01", "", -1 }, 2, false },
        { "release date, not purchase date", { "A", "2025-01-01", "2020-01-01", -1 }, { "B", "2020-01-01", "2021-01-01", -1 }, 3, false },
        { "equal release dates fall back to names", { "Vol 2", "", "2021-01-01", -1 }, { "Vol 10", "", "2021-01-01", -1 }, 3, true },
        { "queue: outside the queue first", { "Z", "", "", -1 }, { "A", "", "", 0 }, 4, true },
        { "queue: by position", { "A", "", "", 1 }, { "Z", "", "", 0 }, 4, false },
        { "queue: by position, reversed", { "Z", "", "", 0 }, { "A", "", "", 1 }, 4, true },
        { "queue: names do not count", { "A", "", "", -1 }, { "Z", "", "", -1 }, 4, false },
    };

    int nextId = 100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int ids[] = { nextId++, nextId++ };
        const Product* products[] = { &c.a, &c.b };
        juce::Array<ProductManager::QueueEntry> queue;

        for (int i = 0; i < 2; ++i)
        {
            add (ids[i], "MIRAVA", "exp", juce::String::fromUTF8 (products[i]->name));
            auto& info = ProductManagerTestAccess::products (*manager).at (ids[i]).info;
            info.PAYMENT_DATE = products[i]->paymentDate;
            info.RELEASEDATE = products[i]->releaseDate;
        }

        for (int position = 0; position < 2; ++position)
            for (int i = 0; i < 2; ++i)
                if (products[i]->queuePosition == position)
                    queue.add ({ &manager->getProduct (ids[i]), 0 });

        {
            const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (*manager));
            ProductManagerTestAccess::downloadQueue (*manager) = queue;
        }

        auto& shown = makePage ("Mirava");
        shown.sortMode = c.sortMode;
        EXPECT_EQ (Access::compareItems (shown, ids[0], ids[1]), c.aFirst);
    }

    const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (*manager));
    ProductManagerTestAccess::downloadQueue (*manager).clear();
}

TEST (ContentArea, LayoutWrapsRowsBeforeTheScrollBar)
{
    // A page 1000 wide with its 12-pixel scroll bar: headers 904 wide, cards 137 x 197.
    const GUI_ContentArea::ItemShape pluginHeader { 904, 232, false }, expansionHeader { 904, 101, false }, card { 137, 197, true };
    std::vector<GUI_ContentArea::ItemShape> items { pluginHeader, expansionHeader };
    items.insert (items.end(), 7, card);

    const auto positions = GUI_ContentArea::placeItems (items, 988);
    // The second header starts a row 35 below the first; 5 cards fit a row; the next row starts
    // 15 below the cards.
    const std::vector<juce::Point<int>> expected { { 56, 0 }, { 56, 267 }, { 56, 403 }, { 228, 403 }, { 400, 403 }, { 572, 403 }, { 744, 403 }, { 56, 615 }, { 228, 615 } };
    EXPECT_EQ (positions, expected);

    // An item wider than the room starts a row of its own, 35 down even as the first item.
    EXPECT_EQ (GUI_ContentArea::placeItems ({ { 2000, 50, false }, card }, 988), (std::vector<juce::Point<int>> { { 56, 35 }, { 56, 120 } }));
}

//==============================================================================
TEST_F (ContentAreaPage, PagesListTheirFamilysProducts)
{
    add (1, "MIRAVA", "main", "Mirava");
    add (10, "MIRAVA", "exp", "Bass 2");
    add (11, "MIRAVA", "exp", "bass 10");
    add (12, "MIRAVA", "exp", "Alpha");
    add (13, "MIRAVA", "bundle", "Everything");
    add (2, "MIRAVA", "main", "Mirava Two");
    add (20, "SOLO", "main", "Solo");
    add (30, "PACKS", "exp", "Pack B");
    add (31, "PACKS", "exp", "Pack A");
    add (40, "ODD", "bundle", "Odd");
    manager->getProduct (12).state = product::Instance::outdated;

    struct Case
    {
        const char* family;
        int filterMode;
        std::vector<Item> items;
    };

    const Case cases[] = {
        { "Mirava", 0, { { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 }, { Kind::card, 12 }, { Kind::card, 10 }, { Kind::card, 11 } } },
        // The main product stays whatever the filter; the expansion header stays without cards.
        { "Mirava", 3, { { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 }, { Kind::card, 12 } } },
        { "Mirava", 5, { { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 } } },
        { "Solo", 0, { { Kind::pluginHeader, 0 } } },
        { "Packs", 0, { { Kind::expansionHeader, 0 }, { Kind::card, 31 }, { Kind::card, 30 } } },
        { "Odd", 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.family) + " " + juce::String (c.filterMode));
        auto& shown = makePage (c.family);
        shown.filterMode = c.filterMode;
        shown.refreshList();
        EXPECT_EQ (describe (shownItems()), describe (c.items));
    }

    // Of two main products the page shows the first in catalogue order.
    makePage ("Mirava");
    EXPECT_EQ (dynamic_cast<GUI_PluginHeader&> (*grid().getItemComponent (0)).getShownId(), 1);
}

TEST_F (ContentAreaPage, QueuePageListsBusyProductsInQueueOrder)
{
    add (1, "MIRAVA", "main", "Mirava");
    add (10, "MIRAVA", "exp", "Bass");
    add (11, "MIRAVA", "exp", "Choir");
    add (12, "MIRAVA", "exp", "Drums");
    add (20, "SOLO", "main", "Solo");

    makePage ({});
    EXPECT_EQ (describe (shownItems()), describe ({ { Kind::queueHeader, 0 } }));

    enqueue ({ 12, 20, 10 });
    manager->getProduct (12).action = product::Instance::downloading;

    // Taken in as the message loop turns.
    EXPECT_EQ (describe (shownItems()), describe ({ { Kind::queueHeader, 0 } }));
    Access::takeInChanges (*page);

    // The queue's main product comes first, then the expansions by their place in the queue.
    EXPECT_EQ (describe (shownItems()), describe ({ { Kind::queueHeader, 0 }, { Kind::card, 20 }, { Kind::card, 12 }, { Kind::card, 10 } }));
}

// The queue page lists what the queue holds, whatever a product's action says: a product waiting
// in the queue that work left idle is listed, one whose entry the queue no longer holds (all
// downloads stopped, its download not yet ended) is not. A check shown outside the queue (a first
// run's) is listed too. Taken in from the changes and made afresh alike.
TEST_F (ContentAreaPage, QueuePageListsWhatTheQueueHolds)
{
    using product::Instance;
    add (1, "MIRAVA", "main", "Mirava");
    add (10, "MIRAVA", "exp", "Bass");
    add (11, "MIRAVA", "exp", "Choir");
    add (12, "MIRAVA", "exp", "Drums");

    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> queued;  // product and its action, in queue order
        std::vector<std::pair<int, int>> outside; // product and its action, not in the queue
        std::vector<int> cards;
    };

    const Case cases[] = {
        { "waiting, left idle", { { 11, Instance::downloading }, { 12, Instance::idle }, { 10, Instance::idle } }, {}, { 11, 12, 10 } },
        { "a main product waiting, left idle", { { 12, Instance::queued }, { 1, Instance::idle } }, {}, { 1, 12 } },
        { "left queued or downloading outside the queue", {}, { { 10, Instance::queued }, { 11, Instance::downloading } }, {} },
        { "checked outside the queue", { { 12, Instance::queued } }, { { 10, Instance::verifying } }, { 10, 12 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        makePage ({});

        for (const auto& [id, action] : c.queued)
            enqueue ({ id });

        for (const auto& [id, action] : c.queued)
            manager->getProduct (id).action = action;

        for (const auto& [id, action] : c.outside)
        {
            manager->getProduct (id).action = action;
            manager->sendStateUpdate (id);
        }

        std::vector<Item> expected { { Kind::queueHeader, 0 } };

        for (const auto id : c.cards)
            expected.push_back ({ Kind::card, id });

        Access::takeInChanges (*page);
        EXPECT_EQ (describe (shownItems()), describe (expected)) << "taken in from the changes";
        page->refreshList();
        EXPECT_EQ (describe (shownItems()), describe (expected)) << "made afresh";

        const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (*manager));
        ProductManagerTestAccess::downloadQueue (*manager).clear();

        for (auto& [id, product] : ProductManagerTestAccess::products (*manager))
            product.action = Instance::idle;
    }
}

// A product's change reaches only the pages that may list it: the queue page takes the product
// in or out without filtering the catalogue, and a filtered family page refreshes for its own
// products only. The pages' filter leaves its marks on every product it looks at, so marks left
// as they were show that no filter ran.
TEST_F (ContentAreaPage, AProductsChangeTouchesOnlyThePagesThatMayListIt)
{
    using product::Instance;
    add (1, "MIRAVA", "main", "Mirava");
    add (10, "MIRAVA", "exp", "Bass");
    add (11, "MIRAVA", "exp", "Choir");
    add (2, "PACKS", "main", "Packs");
    add (30, "PACKS", "exp", "Pack A");
    add (31, "PACKS", "exp", "Pack B");

    auto mirava = std::make_unique<GUI_ContentArea> (*manager, formatter, *controller, *metadata, "Mirava");
    mirava->setSize (1000, 600);
    mirava->filterMode = 1; // installed
    mirava->refreshList();
    auto& queuePage = makePage ({});

    const auto setAction = [this] (int id, int action, bool inQueue)
    {
        {
            const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (*manager));
            auto& queue = ProductManagerTestAccess::downloadQueue (*manager);
            queue.removeIf ([id] (auto& entry)
                            { return entry.product->info.PRODUCT_ID == id; });

            if (inQueue)
                queue.add ({ &manager->getProduct (id), 0, 1 });
        }

        manager->getProduct (id).action = action;
        manager->sendStateUpdate (id);
        manager->sendQueueSizeChange (manager->getQueueSize());
    };

    const auto install = [this] (int id)
    {
        manager->getProduct (id).state = Instance::installed;
        manager->sendStateUpdate (id);
    };

    const struct
    {
        const char* what;
        std::function<void()> change;
        std::vector<Item> queueItems;
        std::vector<int> miravaCards;
        bool filtered; // a page's filter ran: the marks may change
    } steps[] = {
        { "another family's product installed", [&]
          { install (30); },
          { { Kind::queueHeader, 0 } },
          {},
          false },
        { "queued", [&]
          { setAction (31, Instance::queued, true); },
          { { Kind::queueHeader, 0 }, { Kind::card, 31 } },
          {},
          false },
        { "downloading", [&]
          { setAction (31, Instance::downloading, true); },
          { { Kind::queueHeader, 0 }, { Kind::card, 31 } },
          {},
          false },
        { "main product queued", [&]
          { setAction (2, Instance::queued, true); },
          { { Kind::queueHeader, 0 }, { Kind::card, 2 }, { Kind::card, 31 } },
          {},
          false },
        { "finished", [&]
          { setAction (31, Instance::idle, false); },
          { { Kind::queueHeader, 0 }, { Kind::card, 2 } },
          {},
          false },
        { "the page's own product installed", [&]
          { install (10); },
          { { Kind::queueHeader, 0 }, { Kind::card, 2 } },
          { 10 },
          true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        for (auto& [id, product] : ProductManagerTestAccess::products (*manager))
            product.visible = true;

        step.change();
        Access::takeInChanges (queuePage);
        Access::takeInChanges (*mirava);

        EXPECT_EQ (describe (shownItems()), describe (step.queueItems));

        std::vector<int> cards;

        for (int i = 0; i < mirava->getNumItems(); ++i)
            if (auto* card = dynamic_cast<GUI_ProductCard*> (Access::grid (*mirava).getItemComponent (i)))
                cards.push_back (card->getProductId());

        EXPECT_EQ (cards, step.miravaCards);

        if (! step.filtered)
        {
            for (auto& [id, product] : ProductManagerTestAccess::products (*manager))
                EXPECT_TRUE (product.visible) << id << ": a page filtered the catalogue";
        }
    }

    // The list kept from the changes is the one a refresh over the catalogue makes.
    const auto kept = describe (shownItems());
    queuePage.refreshList();
    EXPECT_EQ (describe (shownItems()), kept);
    mirava.reset();
}

TEST_F (ContentAreaPage, EmptyQueueTextOnlyWhileNothingIsBusy)
{
    add (10, "MIRAVA", "exp", "Bass");

    // The centre of the page, well away from the header at the top and the cards on the left.
    const auto inkInCentre = [this]
    {
        const auto snapshot = page->createComponentSnapshot (page->getLocalBounds());
        const juce::Image::BitmapData data (snapshot, juce::Image::BitmapData::readOnly);
        int inked = 0;

        for (int y = 280; y < 320; ++y)
            for (int x = 300; x < 700; ++x)
                inked += data.getPixelColour (x, y).getAlpha() > 0 ? 1 : 0;

        return inked;
    };

    makePage ({});
    EXPECT_GT (inkInCentre(), 50);

    enqueue ({ 10 });
    page->refreshList();
    ASSERT_EQ (page->getNumItems(), 2);
    EXPECT_EQ (inkInCentre(), 0);

    // A family page never shows the text.
    makePage ("Mirava");
    EXPECT_EQ (inkInCentre(), 0);
}

TEST_F (ContentAreaPage, FiveCardsPerRowAtAThousandPixels)
{
    add (1, "MIRAVA", "main", "Mirava");

    for (int id = 10; id < 17; ++id)
        add (id, "MIRAVA", "exp", "Expansion " + juce::String (id));

    makePage ("Mirava", 1000, 600);
    ASSERT_EQ (grid().getVerticalScrollBar().getWidth(), 12);
    ASSERT_EQ (page->getNumItems(), 9);

    EXPECT_EQ (holder (0)->getBounds(), juce::Rectangle<int> (56, 0, 904, 232));
    EXPECT_EQ (holder (1)->getBounds(), juce::Rectangle<int> (56, 267, 904, 101));

    for (int item = 2; item < 7; ++item)
        EXPECT_EQ (holder (item)->getBounds(), juce::Rectangle<int> (56 + (item - 2) * 172, 403, 137, 197)) << item;

    EXPECT_EQ (holder (7)->getPosition(), juce::Point<int> (56, 403 + 197 + 15));
}

TEST_F (ContentAreaPage, ListHeaderPinnedWhileScrollingAndBack)
{
    add (1, "MIRAVA", "main", "Mirava");

    for (int id = 10; id < 50; ++id)
        add (id, "MIRAVA", "exp", "Expansion " + juce::String (id));

    makePage ("Mirava", 1000, 600);
    auto& viewport = *grid().getViewport();
    auto* listHeader = holder (1);
    ASSERT_NE (dynamic_cast<GUI_ExpHeader*> (grid().getItemComponent (1)), nullptr);
    EXPECT_EQ (listHeader->getY(), 267);

    struct Step
    {
        int viewY;
        int headerY;
    };

    // Above its laid-out place the header stays there; below it, it sits at the top of the view.
    for (const auto step : { Step { 100, 267 }, Step { 900, 900 }, Step { 1400, 1400 }, Step { 0, 267 } })
    {
        viewport.setViewPosition (0, step.viewY);
        ASSERT_EQ (viewport.getViewPositionY(), step.viewY);
        EXPECT_EQ (listHeader->getY(), step.headerY) << step.viewY;
    }

    // The header stays over the cards that scroll under it, also after a refresh.
    viewport.setViewPosition (0, 900);
    page->refreshList();
    EXPECT_EQ (listHeader->getY(), 900);
    EXPECT_TRUE (listHeader->isAlwaysOnTop());
    EXPECT_EQ (listHeader->getParentComponent()->getChildren().getLast(), listHeader);
}

TEST_F (ContentAreaPage, FewCardsStillScrollTheHeaderToTheTop)
{
    add (1, "MIRAVA", "main", "Mirava");
    add (10, "MIRAVA", "exp", "Bass");

    makePage ("Mirava", 1000, 600);
    auto& viewport = *grid().getViewport();
    viewport.setViewPosition (0, 267);

    EXPECT_EQ (viewport.getViewPositionY(), 267);
    EXPECT_EQ (holder (1)->getY(), 267);
}

TEST_F (ContentAreaPage, QueueHeaderPinnedOnTheQueuePage)
{
    for (int id = 10; id < 40; ++id)
    {
        add (id, "MIRAVA", "exp", "Expansion " + juce::String (id));
        enqueue ({ id });
    }

    makePage ({}, 1000, 600);
    auto& viewport = *grid().getViewport();
    ASSERT_NE (dynamic_cast<GUI_QueueHeader*> (grid().getItemComponent (0)), nullptr);
    EXPECT_EQ (holder (0)->getY(), 0);

    viewport.setViewPosition (0, 700);
    EXPECT_EQ (holder (0)->getY(), 700);
    viewport.setViewPosition (0, 0);
    EXPECT_EQ (holder (0)->getY(), 0);
    EXPECT_EQ (viewport.getProperties()["fadeStart"], juce::var (40));
}

TEST_F (ContentAreaPage, PageDestroyedWhileItsImagesLoad)
{
    // Large pictures keep the loader's thread busy with their effects; vector pictures make it
    // wait for the message thread, which is busy destroying the page.
    juce::PNGImageFormat png;
    const auto picture = makePicture (900, 900, juce::Colours::orange);
    const juce::String svg ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><circle cx=\"5\" cy=\"5\" r=\"4\" fill=\"#38bdf8\"/></svg>");

    add (1, "MIRAVA", "main", "Mirava");
    ASSERT_TRUE (imageFile ("picture").getParentDirectory().createDirectory());

    for (int id = 10; id < 30; ++id)
    {
        const bool vector = id % 2 == 0;
        const auto name = "pic" + juce::String (id);
        add (id, "MIRAVA", "exp", "Expansion " + juce::String (id), vector ? "/images/" + name.toStdString() + "_1.svg" : "/images/" + std::to_string (id) + "_" + name.toStdString() + "_1.png");
        ASSERT_TRUE (vector ? imageFile (name + ".svg").replaceWithText (svg) : writeImage (imageFile (name + ".png"), picture, png));
    }

    makePage ("Mirava");
    ASSERT_EQ (page->getNumItems(), 22);
    takePendingPictures(); // the pictures are cached; nothing needs a server

    // Give the loader's thread time to be inside a load.
    juce::Thread::sleep (100);
    page.reset();

    // Whatever the loads posted before they were stopped arrives now and must find nothing.
    halvane::test::pumpMessagesFor (300);
}

// A page made to list only when shown costs nothing while hidden, and catches up on what it missed
// (a list, a layout) as it is shown.
TEST_F (ContentAreaPage, PageListingWhenShownCatchesUpAsItIsShown)
{
    add (1, "MIRAVA", "main", "Mirava");
    add (10, "MIRAVA", "exp", "Bass");
    add (11, "MIRAVA", "exp", "Keys");

    page = std::make_unique<GUI_ContentArea> (*manager, formatter, *controller, *metadata, "Mirava");
    page->listWhenShown();
    page->setVisible (false);
    page->setSize (1000, 600);
    EXPECT_EQ (page->getNumItems(), 0);

    page->setVisible (true);
    EXPECT_EQ (describe (shownItems()), describe ({ { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 }, { Kind::card, 10 }, { Kind::card, 11 } }));

    // Hidden, it misses a state that its filter hears of, and a new width.
    page->filterMode = 1;
    page->refreshList();
    page->setVisible (false);
    manager->getProduct (11).state = product::Instance::installed;
    manager->sendStateUpdate (11);
    page->setSize (500, 600);
    EXPECT_EQ (page->getNumItems(), 2);

    page->setVisible (true);
    EXPECT_EQ (describe (shownItems()), describe ({ { Kind::pluginHeader, 0 }, { Kind::expansionHeader, 0 }, { Kind::card, 11 } }));
    EXPECT_EQ (Access::viewport (*page).getWidth(), 500);
    EXPECT_EQ (grid().getItemComponent (1)->getWidth(), 500 - grid().getVerticalScrollBar().getWidth() - 84);
}
