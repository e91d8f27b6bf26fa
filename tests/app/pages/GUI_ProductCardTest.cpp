// The product card: what a left click does in each state, the menu's items, and a few pixels of
// the badge, the pill, the busy veil with its ring and the fade under the page header.

#include "PageTestFixture.h"

#include "pages/GUI_ProductCard.h"

#include <ImageTestHelpers.h>
#include <MessagePump.h>

#include <gtest/gtest.h>

using namespace halvane::test;

namespace
{
using Instance = product::Instance;

const juce::Colour tile = juce::Colour (0x00bcc6ff).withAlpha (0.125f);
// The page's background.
const juce::Colour page (0xff252f3a);
const juce::Colour tileOnPage = page.overlaidWith (tile);
// The busy veil at full strength.
const juce::Colour veil = juce::Colour (0xff13161b).withAlpha (0.75f);

class ProductCard : public ::testing::Test
{
protected:
    ProductCard()
    {
        f.manager->pause();
        loader = std::make_unique<GUI_IconLoader> (*f.manager, *f.metadata);
    }

    ~ProductCard() override
    {
        card.reset();
        loader.reset();
    }

    /** A card showing a new product; the loader's picture requests are dropped. */
    GUI_ProductCard& makeCard (int id, int state, int action = Instance::idle, const char* category = "exp")
    {
        f.addProduct (id, "", state, category);
        f.set (id, state, action);
        card = std::make_unique<GUI_ProductCard> (*f.manager, *f.controller, *loader);
        card->setProduct (id);
        f.takePendingPictures();
        return *card;
    }

    juce::Image paint() { return card->createComponentSnapshot (card->getLocalBounds(), true, 1.0f); }

    /** The card painted over an opaque background, where colours keep their full precision, at
        scale device pixels per card pixel. */
    juce::Image paintOver (juce::Colour background, int scale = 1)
    {
        juce::Image image (juce::Image::RGB, card->getWidth() * scale, card->getHeight() * scale, true);
        juce::Graphics g (image);
        g.fillAll (background);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        card->paintEntireComponent (g, false);
        return image;
    }

    /** Waits until the busy veil has faded fully in or out. */
    bool settleBusy (float target)
    {
        return pumpMessagesUntil ([&]
                                  { return card->getBusyAnimation().current == target; });
    }

    /** The one question the controller asked, by its title; none for an empty title. */
    void expectQuestion (const juce::String& title)
    {
        if (title.isEmpty())
        {
            EXPECT_TRUE (f.questions.empty());
        }
        else if (const auto question = f.takeQuestion())
        {
            EXPECT_EQ (question->title, title);
        }

        f.questions.clear();
    }

    PageTestFixture f;
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<GUI_ProductCard> card;
};

juce::String describe (const juce::PopupMenu& menu)
{
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.add (item.isSeparator ? juce::String ("---") : juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (off)"));
    }

    return items.joinIntoString (" | ");
}

/** The card at y 500 of a tall page in a viewport, as a page's grid holds it; the test moves the
    view. */
struct CardInViewport
{
    explicit CardInViewport (GUI_ProductCard& cardToShow)
        : card (cardToShow)
    {
        viewport.setSize (400, 800);
        content.setSize (400, 2000);
        viewport.setViewedComponent (&content, false);
        content.addAndMakeVisible (card);
        card.setTopLeftPosition (0, 500);
    }

    ~CardInViewport()
    {
        content.removeChildComponent (&card);
        viewport.setViewedComponent (nullptr, false);
    }

    GUI_ProductCard& card;
    juce::Viewport viewport;
    juce::Component content;
};

/** The strongest green among the pixel and its eight neighbours: an antialiased 2-pixel arc. */
int greenNear (const juce::Image& image, int x, int y)
{
    int green = 0;

    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            green = juce::jmax (green, (int) image.getPixelAt (x + dx, y + dy).getGreen());

    return green;
}
} // namespace

//==============================================================================
TEST_F (ProductCard, LeftClickGoesThroughTheController)
{
    const struct
    {
        const char* name;
        int state;
        int action;
        GUI_ProductCard::ClickAction expected;
        bool queued;
        const char* question;
    } cases[] = {
        { "not installed", Instance::notInstalled, Instance::idle, GUI_ProductCard::ClickAction::download, true, "" },
        { "outdated", Instance::outdated, Instance::idle, GUI_ProductCard::ClickAction::download, true, "" },
        { "installed", Instance::installed, Instance::idle, GUI_ProductCard::ClickAction::none, false, "" },
        { "incompatible", Instance::incompatible, Instance::idle, GUI_ProductCard::ClickAction::none, false, "" },
        { "unknown", Instance::unknown, Instance::idle, GUI_ProductCard::ClickAction::none, false, "" },
        { "not available", Instance::notAvailable, Instance::idle, GUI_ProductCard::ClickAction::none, false, "" },
        { "queued", Instance::notInstalled, Instance::queued, GUI_ProductCard::ClickAction::cancel, false, "Cancel" },
        { "downloading", Instance::outdated, Instance::downloading, GUI_ProductCard::ClickAction::cancel, false, "Cancel" },
        { "verifying", Instance::installed, Instance::verifying, GUI_ProductCard::ClickAction::cancel, false, "" },
    };

    int id = 10;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& shown = makeCard (++id, c.state, c.action);
        EXPECT_EQ (GUI_ProductCard::getClickAction (f.manager->getProduct (id)), c.expected);

        shown.clicked (juce::ModifierKeys());

        EXPECT_EQ (f.queued (id), c.queued);

        expectQuestion (c.question);
    }
}

TEST_F (ProductCard, ActionsButtonLeavesTheMouseToTheCard)
{
    auto& shown = makeCard (20, Instance::notInstalled);
    shown.setVisible (true);
    ASSERT_EQ (shown.getNumChildComponents(), 1);
    auto* actions = shown.getChildComponent (0);

    EXPECT_EQ (actions->getBounds(), juce::Rectangle<int> (81, 141, 52, 52));
    EXPECT_EQ (actions->getAlpha(), 0.0f);
    EXPECT_TRUE (actions->getWantsKeyboardFocus());
    EXPECT_EQ (shown.getComponentAt (100, 160), &shown);
    EXPECT_EQ (dynamic_cast<juce::Button*> (actions)->getButtonText(), "Product 20 actions");
}

//==============================================================================
TEST_F (ProductCard, MenuItemsByState)
{
    const struct
    {
        const char* name;
        const char* category;
        int state;
        int action;
        bool parentInstalled;
        const char* items;
    } cases[] = {
        { "not installed", "exp", Instance::notInstalled, Instance::idle, false, "2 Verify (off) | --- | 4 Download | 1 Uninstall (off)" },
        { "installed", "exp", Instance::installed, Instance::idle, false, "2 Verify | --- | 1 Uninstall" },
        { "outdated", "exp", Instance::outdated, Instance::idle, false, "2 Verify | --- | 4 Download | 1 Uninstall" },
        { "outdated main product", "main", Instance::outdated, Instance::idle, false, "5 Version History | 2 Verify | --- | 4 Download | 1 Uninstall" },
        { "incompatible", "exp", Instance::incompatible, Instance::idle, false, "2 Verify | --- | 1 Uninstall" },
        { "unknown", "exp", Instance::unknown, Instance::idle, false, "2 Verify (off) | --- | 1 Uninstall (off)" },
        { "not available", "exp", Instance::notAvailable, Instance::idle, false, "2 Verify (off) | --- | 1 Uninstall (off)" },
        { "installed under an installed parent", "exp", Instance::installed, Instance::idle, true, "2 Verify | --- | 1 Uninstall [Disabled: required expansion] (off)" },
        { "outdated, downloading", "exp", Instance::outdated, Instance::downloading, false, "2 Verify (off) | --- | 1 Uninstall (off)" },
        { "installed main product, verifying", "main", Instance::installed, Instance::verifying, false, "5 Version History | 2 Verify (off) | --- | 1 Uninstall (off)" },
    };

    int id = 30;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parent = ++id;
        f.addProduct (parent, "", c.parentInstalled ? Instance::installed : Instance::notInstalled, "main");
        f.addProduct (++id, "", c.state, c.category);
        f.set (id, c.state, c.action);
        ProductManagerTestAccess::products (*f.manager).at (id).info.HALVANE_PARENTS = { parent };

        EXPECT_EQ (describe (GUI_ProductCard::createContextMenu (*f.manager, id)), c.items);
    }

    // An id the manager does not know shows as unknown.
    EXPECT_EQ (describe (GUI_ProductCard::createContextMenu (*f.manager, 999)), "2 Verify (off) | --- | 1 Uninstall (off)");
}

TEST_F (ProductCard, MenuChoicesGoThroughTheController)
{
    const struct
    {
        int item;
        bool queued;
        const char* question;
    } cases[] = {
        { 0, false, "" },
        { 1, false, "Uninstall" },
        { 2, true, "" }, // a verification shown in the queue
        { 4, true, "" },
        { 3, false, "" },
        { 99, false, "" },
    };

    int id = 60;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        f.addProduct (++id, "", Instance::outdated);
        GUI_ProductCard::performMenuItem (*f.controller, id, c.item);

        EXPECT_EQ (f.queued (id), c.queued);

        expectQuestion (c.question);
    }
}

//==============================================================================
TEST_F (ProductCard, BadgeAndPill)
{
    const auto freeBadge = juce::Colour (0x4d38bdf8), newBadge = juce::Colour (0x4dfaa020);
    const auto today = juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString();

    const struct
    {
        const char* name;
        int state;
        int action;
        bool isFree;
        std::string purchased;
        juce::uint32 pill; // 0: no pill
        juce::Colour badge;
    } cases[] = {
        { "not installed", Instance::notInstalled, Instance::idle, false, "2020-01-01", 0xff01e789, {} },
        { "outdated, free and new", Instance::outdated, Instance::idle, true, today, 0xff01e789, freeBadge },
        { "installed, new", Instance::installed, Instance::idle, false, today, 0, newBadge },
        { "unknown", Instance::unknown, Instance::idle, false, "", 0xff666666, {} },
        { "incompatible", Instance::incompatible, Instance::idle, false, "", 0xff666666, {} },
        { "queued", Instance::notInstalled, Instance::queued, false, "", 0xffff662a, {} },
        { "downloading", Instance::notInstalled, Instance::downloading, false, "", 0xffff662a, {} },
        { "verifying", Instance::installed, Instance::verifying, false, "", 0, {} },
        { "deleting", Instance::installed, Instance::deleting, false, "", 0, {} },
    };

    int id = 80;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeCard (++id, c.state, c.action);
        auto& info = ProductManagerTestAccess::products (*f.manager).at (id).info;
        info.FREE = c.isFree;
        info.PAYMENT_DATE = c.purchased;

        const auto image = paintOver (page);

        // A busy product's card is veiled from the start; the pill lies above the veil, the badge
        // under it.
        const auto busy = c.action == Instance::downloading || c.action == Instance::verifying || c.action == Instance::deleting;
        const auto veiled = [busy] (juce::Colour colour)
        { return busy ? colour.overlaidWith (veil) : colour; };

        // Left of the pill's text, and left of and above the badge's.
        const auto expectedPill = c.pill == 0 ? veiled (tileOnPage) : juce::Colour (0xff252f3a).overlaidWith (juce::Colour (c.pill).withAlpha (0.3f));
        EXPECT_TRUE (coloursNear (image.getPixelAt (11, 117), expectedPill, 2));
        EXPECT_TRUE (coloursNear (image.getPixelAt (86, 12), veiled (tileOnPage.overlaidWith (c.badge)), 2));
    }
}

TEST_F (ProductCard, VeilAndRingWhileBusy)
{
    makeCard (100, Instance::notInstalled, Instance::downloading);
    auto& product = f.manager->getProduct (100);
    product.fileCompletion = 0.25;
    product.completion = 0.5;

    // Veiled from the start, without waiting for a state notice.
    EXPECT_EQ (card->getBusyAnimation().current, 1.0f);

    const auto busy = paintOver (page);
    EXPECT_TRUE (coloursNear (busy.getPixelAt (20, 60), tileOnPage.overlaidWith (veil), 2));
    // The ring, centred above the pill: a quarter done in the download's green, the rest in the
    // ring's dark track.
    EXPECT_GT (greenNear (busy, 89, 36), 150);
    EXPECT_LT (greenNear (busy, 68, 86), 60);
    EXPECT_LT (greenNear (busy, 48, 37), 60);

    // Done: no veil even while busy.
    product.fileCompletion = 1.0;
    EXPECT_TRUE (coloursNear (paintOver (page).getPixelAt (20, 60), tileOnPage, 2));

    // Idle again: the veil fades out and is gone.
    product.fileCompletion = 0.25;
    f.set (100, Instance::installed);
    card->stateUpdated (100);
    ASSERT_TRUE (settleBusy (0.0f));
    EXPECT_TRUE (coloursNear (paintOver (page).getPixelAt (20, 60), tileOnPage, 2));
}

// The page hands its cards to other products after every search, filter or queue change: the
// veil, the ring and the pill are the new product's at once, whatever the card showed before.
TEST_F (ProductCard, ReusedCardShowsTheActivityOfItsNewProduct)
{
    const struct
    {
        const char* name;
        int fromAction;
        int toAction;
    } cases[] = {
        { "busy, then idle", Instance::downloading, Instance::idle },
        { "idle, then busy", Instance::idle, Instance::downloading },
    };

    int id = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = ++id, after = ++id;
        makeCard (before, Instance::notInstalled, c.fromAction);
        // The card shows its first product's activity, as it does once the state notice came.
        card->stateUpdated (before);
        ASSERT_TRUE (settleBusy (c.fromAction != Instance::idle ? 1.0f : 0.0f));

        f.addProduct (after, "", Instance::notInstalled);
        f.set (after, Instance::notInstalled, c.toAction);

        for (auto productId : { before, after })
        {
            f.manager->getProduct (productId).fileCompletion = 0.25;
            f.manager->getProduct (productId).verifyProgress = 0.25;
        }

        card->setProduct (after);
        f.takePendingPictures();

        const auto busy = c.toAction != Instance::idle;
        EXPECT_EQ (card->getBusyAnimation().current, busy ? 1.0f : 0.0f);
        EXPECT_EQ (card->getBusyAnimation().target, busy ? 1.0f : 0.0f);

        const auto image = paintOver (page);
        EXPECT_TRUE (coloursNear (image.getPixelAt (20, 60), busy ? tileOnPage.overlaidWith (veil) : tileOnPage, 2));

        // The quarter of the ring in the download's green, or the bare tile.
        if (busy)
        {
            EXPECT_GT (greenNear (image, 89, 36), 150);
        }
        else
        {
            EXPECT_TRUE (coloursNear (image.getPixelAt (89, 36), tileOnPage, 2));
        }

        // Nothing eases in or out afterwards.
        pumpMessagesFor (50);
        EXPECT_EQ (card->getBusyAnimation().current, busy ? 1.0f : 0.0f);
    }
}

// Under the pinned expansion header the fade hides the cards down to its start: a click there
// must not download or cancel a product the user cannot see.
TEST_F (ProductCard, TakesNoClickWhereTheFadeHidesIt)
{
    const struct
    {
        const char* name;
        int top;      // the card's top in the viewport; the fade starts at 115
        int firstRow; // the first row of the card that takes clicks; card height when none
    } cases[] = {
        { "below the band", 135, 0 },
        { "top inside the band", 125, 0 },
        { "crossing the band", 100, 15 },
        { "top at the band's start", 115, 0 },
        { "completely above the band", -100, GUI_ProductCard::cardHeight },
    };

    makeCard (130, Instance::notInstalled);

    CardInViewport view (*card);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        view.viewport.setViewPosition (0, 500 - c.top);

        // Where a click lands, as the framework finds it.
        const auto takesClickAt = [&] (int y)
        { return view.content.getComponentAt (juce::Point<int> (68, 500 + y)) == card.get(); };

        if (c.firstRow > 0)
        {
            EXPECT_FALSE (takesClickAt (c.firstRow - 1));
        }

        if (c.firstRow < GUI_ProductCard::cardHeight)
        {
            EXPECT_TRUE (takesClickAt (c.firstRow));
            EXPECT_TRUE (takesClickAt (GUI_ProductCard::cardHeight - 1));
        }
        else
        {
            EXPECT_FALSE (takesClickAt (GUI_ProductCard::cardHeight - 1));
        }
    }
}

//==============================================================================
// The card keeps its pictures resampled to the pixels they cover; the copies must follow a new
// picture, another display scale and another card size.
TEST_F (ProductCard, PictureFollowsItsImageScaleAndSize)
{
    const auto id = f.addProduct (40, "/products/40_picture_1700000000.png", Instance::installed);
    f.manager->getProduct (id).completion = 1.0;
    juce::PNGImageFormat png;

    const auto showPicture = [&] (juce::Colour colour)
    {
        ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("picture.png"), PageTestFixture::makePicture (64, 64, colour), png));
        loader->loadIconAsync (id);
        f.takePendingPictures();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { const auto& plain = loader->getIcons (id).plain;
                                          return plain.isValid() && plain.getPixelAt (32, 32) == colour; }));
    };

    card = std::make_unique<GUI_ProductCard> (*f.manager, *f.controller, *loader);
    card->setProduct (id);
    showPicture (juce::Colours::red);
    EXPECT_TRUE (coloursNear (paintOver (page).getPixelAt (68, 68), juce::Colours::red, 3));

    showPicture (juce::Colours::blue);
    EXPECT_TRUE (coloursNear (paintOver (page).getPixelAt (68, 68), juce::Colours::blue, 3));

    // A wider card has a larger picture: column 170 lies beyond the old one.
    card->setSize (200, 260);
    EXPECT_TRUE (coloursNear (paintOver (page).getPixelAt (170, 100), juce::Colours::blue, 3));

    // The picture's left edge now lies at 24.8 card pixels: at twice the scale column 50 is
    // covered fully, where the copy made for scale 1 and stretched would blur it.
    EXPECT_TRUE (coloursNear (paintOver (page, 2).getPixelAt (50, 200), juce::Colours::blue, 3));
}

//==============================================================================
TEST_F (ProductCard, FadesUnderThePageHeader)
{
    const struct
    {
        const char* name;
        int top;            // the card's top in the viewport; the band is 115 to 135
        float topRowFactor; // alpha of row 1 against an unfaded row
        float lowRowFactor; // alpha of row 40
    } cases[] = {
        { "below the band", 135, 1.0f, 1.0f },
        { "top inside the band", 125, 0.575f, 1.0f },
        { "crossing the band", 100, 0.0f, 1.0f },
        { "top at the band's start", 115, 0.075f, 1.0f },
        { "completely above the band", -100, 0.0f, 0.0f },
    };

    makeCard (120, Instance::installed);
    const auto unfaded = (float) paint().getPixelAt (68, 1).getAlpha();
    ASSERT_GT (unfaded, 20.0f);

    CardInViewport view (*card);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        view.viewport.setViewPosition (0, 500 - c.top);
        ASSERT_EQ (view.viewport.getLocalArea (card.get(), card->getLocalBounds()).getY(), c.top);

        const auto image = paint();

        if (c.lowRowFactor == 0.0f)
        {
            EXPECT_TRUE (isBlank (image));
            continue;
        }

        EXPECT_NEAR (image.getPixelAt (68, 1).getAlpha(), unfaded * c.topRowFactor, 3.0f);
        EXPECT_NEAR (image.getPixelAt (68, 40).getAlpha(), unfaded * c.lowRowFactor, 3.0f);
    }
}

//==============================================================================
TEST (ProductCardGui, RightClickOpensTheMenuAndStartsNothing)
{
    PageTestFixture f;
    f.manager->pause();
    GUI_IconLoader loader (*f.manager, *f.metadata);
    f.addProduct (140, "", Instance::notInstalled);
    GUI_ProductCard card (*f.manager, *f.controller, loader);
    card.setProduct (140);
    f.takePendingPictures();

    card.clicked (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));

    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    pumpMessagesFor (50);
    EXPECT_FALSE (f.queued (140));
    EXPECT_TRUE (f.questions.empty());
}

// The menu is chosen from after the page may have rebuilt its cards: the choice reaches the
// controller only while the card lives.
TEST (ProductCardGui, MenuChoiceIsDroppedWhenTheCardIsGone)
{
    for (const auto cardGone : { false, true })
    {
        SCOPED_TRACE (cardGone ? "card gone" : "card alive");
        PageTestFixture f;
        f.manager->pause();
        GUI_IconLoader loader (*f.manager, *f.metadata);
        f.addProduct (150, "", Instance::installed);
        auto card = std::make_unique<GUI_ProductCard> (*f.manager, *f.controller, loader);
        card->setProduct (150);
        f.takePendingPictures();

        card->showContextMenu (nullptr);
        auto* menu = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (menu, nullptr);

        // "Verify", then "Uninstall".
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        if (cardGone)
            card.reset();

        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessagesFor (100);

        EXPECT_EQ (f.questions.size(), cardGone ? 0u : 1u);

        if (! f.questions.empty())
        {
            EXPECT_EQ (f.questions.front().title, "Uninstall");
        }

        juce::PopupMenu::dismissAllActiveMenus();
    }
}
