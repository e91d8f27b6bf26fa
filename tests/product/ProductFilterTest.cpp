// The product pages' filter (search text and mode) and the name order of the automatic update.

#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ServerLogin.h"

#include <LargeCatalogues.h>
#include <gtest/gtest.h>

using namespace halvane::test;
using Access = ProductManagerTestAccess;

namespace
{
// Built from the code point so that the source holds no invisible character. Names that contain it
// are expected to match a search typed with an ordinary blank.
const juce::String noBreakSpace = juce::String::charToString (0x00a0);

class ProductFilterTest : public ::testing::Test
{
protected:
    // Runs once after the last test of the suite.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        // login and settings, as members, were already constructed from paths inside this folder.
        // The folder is created before the manager is built from them.
        home.getHome().getChildFile (".config/Sorvan/halvane").createDirectory();
        manager = std::make_unique<ProductManager> (login, settings);
    }

    void TearDown() override
    {
        // The manager goes first; pumping afterwards lets messages it left behind run while the
        // rest of the fixture still exists.
        manager.reset();
        pumpMessagesFor (10);
    }

    // Registers a product of family MIRAVA through the access class, then writes state and action
    // straight onto the stored product. A paymentDate of {} means no purchase date.
    void add (int id, const juce::String& name, int state = product::Instance::notInstalled, int action = product::Instance::idle, bool free = false, const std::string& paymentDate = {})
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "MIRAVA";
        info.DISPLAY_NAME = name;
        info.FREE = free;
        info.PAYMENT_DATE = paymentDate;
        Access::addProduct (*manager, std::move (info));

        auto& product = Access::products (*manager).at (id);
        product.state = state;
        product.action = action;
    }

    /** The ids of the visible products, ascending, with blanks between. */
    juce::String visibleIds()
    {
        // The ids are sorted so the result does not depend on the products' container order. No
        // visible product gives "".
        std::vector<int> ids;

        for (auto& [id, product] : Access::products (*manager))
            if (product.visible)
                ids.push_back (id);

        std::sort (ids.begin(), ids.end());
        juce::StringArray texts;

        for (auto id : ids)
            texts.add (juce::String (id));

        return texts.joinIntoString (" ");
    }

    PrivateHome home;
    Sorvan::ServerLogin login { home.getHome().getChildFile (".config/Sorvan/halvane"), "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { home.getHome().getChildFile (".config/Sorvan/halvane/settings.json") };
    std::unique_ptr<ProductManager> manager;
};
} // namespace

TEST_F (ProductFilterTest, SearchTextAndModeSelectTogether)
{
    // Bought on 1 January at local midnight; "now" is 30 or 31 whole days later.
    const juce::Time day30 (2026, 0, 31, 0, 0, 0, 0, true);
    // juce::Time months count from 0, so day30 is 31 January (30 days after the purchase) and
    // day31 is 1 February (31 days after).
    const juce::Time day31 (2026, 1, 1, 0, 0, 0, 0, true);

    add (1, "Analog PADS", product::Instance::installed, product::Instance::idle, false, "2026-01-01");
    add (2, "Pad" + noBreakSpace + "Collection", product::Instance::outdated, product::Instance::queued, true, "2025-12-02");
    add (3, "Bass Tools", product::Instance::unknown, product::Instance::downloading);
    // Bought after "now": the recent mode still shows it.
    add (4, "Keys 2", product::Instance::notAvailable, product::Instance::verifying, true, "2026-03-01"); // bought "in the future"
    // No readable date, so the recent mode never shows it.
    add (5, "Keys 10", product::Instance::incompatible, product::Instance::deleting, false, "garbage!!!");
    add (6, "Strings", product::Instance::notInstalled);

    struct Case
    {
        juce::String search;
        int mode;
        juce::Time now;
        juce::String expected;
    };

    // Each case sets search and mode together, so every line checks a fresh filter and not one
    // left over from the case before. Modes 7 and -1 lie outside the handled range and show
    // nothing.
    const Case cases[] = {
        { "", 0, day30, "1 2 3 4 5 6" },
        { "pad", 0, day30, "1 2" },   // any case, anywhere, no-break space read as a blank
        { "**pad", 0, day30, "1 2" }, // leading stars add nothing
        { "pad collection", 0, day30, "2" },
        { "keys 1?", 0, day30, "5" }, // wildcards keep their meaning
        { "k*s 2", 0, day30, "4" },
        { "nothing", 0, day30, "" },
        { "", 1, day30, "1 2" },     // installed or outdated
        { "", 2, day30, "3 4 5 6" }, // every other state
        { "", 3, day30, "2" },       // outdated
        { "", 4, day30, "2 3 4" },   // queued, downloading, verifying; not deleting
        { "", 5, day30, "2 4" },     // free
        { "", 6, day30, "1 4" },     // 30 days ago, and the future
        { "", 6, day31, "4" },       // 31 days ago at midnight is too old
        { "pad", 6, day30, "1" },
        { "", 7, day30, "" },
        { "", -1, day30, "" },
    };

    for (auto& c : cases)
    {
        // now is passed in so the recent mode does not depend on the real clock.
        manager->applyFilter (c.search, c.mode, c.now);
        EXPECT_EQ (visibleIds(), c.expected) << "search \"" << c.search << "\", mode " << c.mode;
    }
}

// The year, month and day are read from characters 0-3, 5-6 and 8-9; whatever stands between
// them does not matter, anything that is no date there is not recent.
TEST_F (ProductFilterTest, RecentPurchasesNeedAWellFormedDate)
{
    // Month 5 is June, so this is 15 June at noon. "2026-05-15" is 31 days earlier and
    // "2026-06-10" 5 days earlier.
    const auto now = juce::Time (2026, 5, 15, 12, 0, 0, 0, true);

    const std::pair<std::string, bool> dates[] = {
        { "2026-06-10", true },
        { "2026-06-10 08:30:00", true },
        { "2026/06/15", true },
        { "2026.06.15", true },
        { "2026x06y15", true },
        { "2026-07-01", true },  // in the future
        { "2026-05-15", false }, // 31 days before
        { "", false },
        { "2026-6-15", false },
        { "2026-06", false },
        { "20260615", false },
        { "2026-06-1x", false },
        { "2026-0a-15", false },
        { " 2026-06-15", false },
        { "0000-00-00", false },
        { "2026-13-01", false },
        { "2026-00-10", false },
        { "2026-06-00", false },
        { "2026-06-32", false },
    };

    // One installed product per date, with ids from 1, so id i+1 answers for dates[i].
    for (int i = 0; i < (int) std::size (dates); ++i)
        add (i + 1, "Product " + juce::String (i), product::Instance::installed, product::Instance::idle, false, dates[i].first);

    // Mode 6 with no search text: each product's visibility depends on its date alone.
    manager->applyFilter ({}, 6, now);

    for (int i = 0; i < (int) std::size (dates); ++i)
        EXPECT_EQ (Access::products (*manager).at (i + 1).visible, dates[i].second) << "\"" << dates[i].first << "\"";
}

// Expected order: digits compare by value, so 2 < 3 < 10, case is ignored, and the no-break space
// counts as a blank, so "Alpha Beta" precedes "Alpha Bets".
TEST_F (ProductFilterTest, NamesSortNaturallyIgnoringCase)
{
    add (1, "Expansion 10");
    add (2, "expansion 3");
    add (3, "Expansion 2");
    add (4, "Alpha" + noBreakSpace + "Beta");
    add (5, "Alpha Bets");
    add (6, "EXPANSION 2");

    std::vector<int> ids { 1, 2, 3, 4, 5, 6 };
    // compareProductNames serves as a strict less-than. stable_sort keeps the input order only
    // where names are equal.
    std::stable_sort (ids.begin(), ids.end(), [this] (int a, int b)
                      { return compareProductNames (*manager, a, b); });

    // Equal names keep no order against each other: 3 and 6 may come either way round.
    ASSERT_EQ (ids.size(), 6u);
    EXPECT_EQ (ids[0], 4);
    EXPECT_EQ (ids[1], 5);
    EXPECT_TRUE ((ids[2] == 3 && ids[3] == 6) || (ids[2] == 6 && ids[3] == 3));
    EXPECT_EQ (ids[4], 2);
    EXPECT_EQ (ids[5], 1);

    // Neither "Expansion 2" nor "EXPANSION 2" is less than the other, so the comparator treats
    // them as equal.
    EXPECT_FALSE (compareProductNames (*manager, 3, 6));
    EXPECT_FALSE (compareProductNames (*manager, 6, 3));
}

// A page filters its own family's products, found through the registry's index: what it lists and
// how each is marked are what filtering every product and picking the family's out of the
// catalogue's order gave.
TEST (FamilyProductIds, ListAndFilterAFamilyAsTheWholeCatalogueDid)
{
    struct Catalogue
    {
        const char* what;
        std::string json;
    };

    // The first catalogue has a product listed twice, a family key in other case, a product of an
    // unlisted family, and one id under two families. The second puts main products after the
    // expansions.
    const Catalogue catalogues[] = {
        { "listed twice, a key in other case, a product of no listed family, one that moves family",
          R"({"families":["KEYS","PADS"],"familyNames":{"KEYS":"Keys","PADS":"Pads"},
              "categories":{"KEYS":["main","exp","extra"],"PADS":["exp"]},
              "data":{"KEYS":{"main":[{"PRODUCT_ID":1,"FAMILY":"KEYS","CATEGORY":"main","DISPLAY_NAME":"Keys"}],
                              "exp":[{"PRODUCT_ID":2,"FAMILY":"KEYS","CATEGORY":"exp","DISPLAY_NAME":"Keys_Dusk"},
                                     {"PRODUCT_ID":3,"FAMILY":"GHOST","CATEGORY":"exp","DISPLAY_NAME":"Ghost Dusk"},
                                     {"PRODUCT_ID":7,"FAMILY":"KEYS","CATEGORY":"exp","DISPLAY_NAME":"Wanderer"}],
                              "extra":[{"PRODUCT_ID":2,"FAMILY":"KEYS","CATEGORY":"exp","DISPLAY_NAME":"Keys_Dusk"}]},
                      "PADS":{"exp":[{"PRODUCT_ID":4,"FAMILY":"pads","CATEGORY":"exp","DISPLAY_NAME":"Pads Tide"},
                                     {"PRODUCT_ID":7,"FAMILY":"PADS","CATEGORY":"exp","DISPLAY_NAME":"Wanderer"},
                                     {"PRODUCT_ID":5,"FAMILY":"Pads","CATEGORY":"main","DISPLAY_NAME":"Pads"}]}}})" },
        { "main products after the expansions", halvane::test::lateMainProductsCatalogue (30, 4) },
    };

    struct Filter
    {
        const char* search;
        int mode;
    };

    // Covers an empty search, a plain word, leading stars with a wildcard, the state modes, a
    // search combined with a mode, and mode 7, which shows nothing.
    const Filter filters[] = { { "", 0 }, { "dusk", 0 }, { "**k?ys", 0 }, { "", 1 }, { "", 2 }, { "wander", 2 }, { "", 7 } };

    PrivateHome home;
    home.getHome().getChildFile (".config/Sorvan/halvane").createDirectory();
    Sorvan::ServerLogin login { home.getHome().getChildFile (".config/Sorvan/halvane"), "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { home.getHome().getChildFile (".config/Sorvan/halvane/settings.json") };
    const juce::Time now (2026, 5, 1, 12, 0, 0, 0, true);

    for (const auto& catalogue : catalogues)
    {
        SCOPED_TRACE (catalogue.what);
        ProductManager manager (login, settings);
        // Loads the catalogue as a server reply, filling both the product list and the family
        // index.
        Access::handleCatalogueReply (manager, replyWith (catalogue.json));

        // Some installed, so that the modes that ask for a state tell products apart.
        for (auto& [id, product] : Access::products (manager))
            product.state = id % 2 == 0 ? product::Instance::installed : product::Instance::notInstalled;

        // "keys" differs from KEYS only in case; "Nobody" and "f3" are no family; "Ghost" appears
        // only as a product's FAMILY, under another family's category. The manager's own families
        // follow.
        juce::StringArray families { "keys", "Nobody", "Ghost", "f3" };

        for (const auto& family : manager.getFamilies())
            families.add (family);

        for (const auto& family : families)
        {
            for (const auto& filter : filters)
            {
                SCOPED_TRACE (family + " / " + filter.search + " / " + juce::String (filter.mode));

                std::vector<std::pair<int, bool>> before, after;
                // The reference result: filter every product, then take the family's ones, matched
                // ignoring case, in catalogue order.
                manager.applyFilter (filter.search, filter.mode, now);

                for (const auto id : manager.getProductIds())
                    if (manager.hasProduct (id) && family.equalsIgnoreCase (juce::String (manager.getProduct (id).info.FAMILY)))
                        before.emplace_back (id, manager.getProduct (id).visible);

                // Every flag turned, so that only what the family's filter sets counts.
                for (auto& [id, product] : Access::products (manager))
                    product.visible = ! product.visible;

                // The family's ids from the index; the product-by-id comparison below expects them
                // in catalogue order.
                const auto& ids = manager.getFamilyProductIds (family);
                // The overload that filters only the given ids. Its result must equal the
                // reference.
                manager.applyFilter (filter.search, filter.mode, ids, now);

                for (const auto id : ids)
                    after.emplace_back (id, manager.getProduct (id).visible);

                // Compares order, ids and visibility at once.
                EXPECT_EQ (after, before);
            }
        }

        // Clearing the products must also clear the family index.
        manager.clearProducts();
        EXPECT_TRUE (manager.getFamilyProductIds ("Keys").empty());
    }

    // Lets messages left by the managers destroyed in the loop run before the home goes.
    pumpMessagesFor (10);
}
