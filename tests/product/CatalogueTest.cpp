// The catalogue reader: which families and products it keeps, how each product field is read and
// defaulted, and the three maintenance lists.

#include "Catalogue.h"
#include "Logging.h"
#include "ProductTestSupport.h"
#include "ReplyReader.h"

#include <BoundedChild.h>
#include <LargeCatalogues.h>
#include <ProcessFigures.h>
#include <gtest/gtest.h>

#include <functional>

using halvane::test::LogWatch;

namespace
{
using product::Catalogue;
using product::Info;

// Fixture text is decoded as UTF-8 before JSON parsing, so non-ASCII characters in a fixture reach
// the reader unchanged.
Catalogue parse (const char* json)
{
    return product::parseProductCatalogue (juce::JSON::parse (juce::String::fromUTF8 (json)));
}

// Two families with products in two categories, a family without a display name, one whose name
// is empty, and one listed but without categories.
const char* const twoFamilies = R"({
  "families": ["MIRAVA", "NONAME", "BRENNET", "EMPTY", "BARE"],
  "familyNames": { "MIRAVA": "Mirava", "BRENNET": "Brennet", "EMPTY": "", "BARE": "Bare" },
  "categories": { "MIRAVA": ["main", "exp", "missing"], "NONAME": ["main"], "BRENNET": ["main"], "EMPTY": ["main"] },
  "data": {
    "MIRAVA": { "main": [ { "PRODUCT_ID": "1001", "FAMILY": "MIRAVA", "CATEGORY": "main" } ],
                "exp":  [ { "PRODUCT_ID": 1002 }, { "PRODUCT_ID": 1003 }, "not an object" ] },
    "NONAME": { "main": [ { "PRODUCT_ID": 9001 } ] },
    "BRENNET": { "main": [ { "PRODUCT_ID": 2001 } ] },
    "EMPTY": { "main": [ { "PRODUCT_ID": 9002 } ] }
  }
})";
} // namespace

TEST (Catalogue, KeepsNamedFamiliesAndTheirProductsInOrder)
{
    LogWatch log;
    const auto catalogue = parse (twoFamilies);

    // Families are kept in listing order, and only those with a non-empty display name: NONAME has
    // no name and EMPTY an empty one, so both are dropped with their products 9001 and 9002. BARE
    // is kept even though it has no categories.
    EXPECT_EQ (catalogue.families, (std::vector<juce::String> { "Mirava", "Brennet", "Bare" }));

    std::vector<int> ids;
    std::vector<std::string> familyNames;

    for (auto& info : catalogue.products)
    {
        ids.push_back (info.PRODUCT_ID);
        familyNames.push_back (info.FAMILY_NAME);
    }

    // The entry that is not an object still yields a record, with every field at its default.
    EXPECT_EQ (ids, (std::vector<int> { 1001, 1002, 1003, 0, 2001 }));
    // FAMILY_NAME comes from the family being read, even for 1002, which has no FAMILY member, and
    // for the default record.
    EXPECT_EQ (familyNames, (std::vector<std::string> { "Mirava", "Mirava", "Mirava", "Mirava", "Brennet" }));

    // Each dropped family is logged once, at error level.
    EXPECT_EQ (log.count ("NONAME is missing a family name", Sorvan::LogLevel::error), 1);
    EXPECT_EQ (log.count ("EMPTY is missing a family name", Sorvan::LogLevel::error), 1);
}

TEST (Catalogue, RepliesWithoutFamiliesStillGiveTheLists)
{
    struct Case
    {
        const char* what;
        const char* json;
        size_t families, products, downloads;
    };

    // The maintenance lists are read independently of the families: a string under "families"
    // still yields its one auto-download. When "categories" or "data" has the wrong type, the
    // named family is kept but yields no products.
    const Case cases[] = {
        { "not an object", R"([1, 2, 3])", 0, 0, 0 },
        { "text that did not parse", R"({"families": [)", 0, 0, 0 },
        { "families not an array", R"({"families": "MIRAVA", "auto-downloads": [{"NAME": "$app$/a", "URL": "https://x/a"}]})", 0, 0, 1 },
        { "categories not an array", R"({"families": ["MIRAVA"], "familyNames": {"MIRAVA": "Mirava"}, "categories": {"MIRAVA": "main"}})", 1, 0, 0 },
        { "data not an object", R"({"families": ["MIRAVA"], "familyNames": {"MIRAVA": "Mirava"}, "categories": {"MIRAVA": ["main"]}, "data": 7})", 1, 0, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto catalogue = parse (c.json);
        EXPECT_EQ (catalogue.families.size(), c.families);
        EXPECT_EQ (catalogue.products.size(), c.products);
        EXPECT_EQ (catalogue.autoDownloads.size(), c.downloads);
    }
}

// Family keys and names become folder names: one that could climb out of its folder is refused.
TEST (Catalogue, FamiliesThatCannotBeFolderNamesAreSkipped)
{
    LogWatch log;
    // "../ETC" is refused for its key, "a/b" and "~root" for their names; only GOOD is left,
    // together with its product 2.
    const auto catalogue = parse (R"({
      "families": ["../ETC", "GOOD", "SLASH", "TILDE"],
      "familyNames": { "../ETC": "Etc", "GOOD": "Good", "SLASH": "a/b", "TILDE": "~root" },
      "categories": { "../ETC": ["main"], "GOOD": ["main"], "SLASH": ["main"], "TILDE": ["main"] },
      "data": { "../ETC": { "main": [ { "PRODUCT_ID": 1 } ] }, "GOOD": { "main": [ { "PRODUCT_ID": 2 } ] },
                "SLASH": { "main": [ { "PRODUCT_ID": 3 } ] }, "TILDE": { "main": [ { "PRODUCT_ID": 4 } ] } }
    })");

    EXPECT_EQ (catalogue.families, (std::vector<juce::String> { "Good" }));
    ASSERT_EQ (catalogue.products.size(), 1u);
    EXPECT_EQ (catalogue.products[0].PRODUCT_ID, 2);
    // One "Family skipped" line is logged for each of the three refused families.
    EXPECT_EQ (log.linesStartingWith ("Family skipped").size(), 3);
}

// One product object, one member changed at a time, against the field it fills.
TEST (Catalogue, ProductFields)
{
    struct Case
    {
        const char* members; // the members of the product object
        std::function<void (const Info&)> check;
    };

    // Underscores in DISPLAY_NAME become no-break spaces (U+00A0), and the checks are built from
    // this character.
    const auto nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);

    // The first case is an empty object, which gives the defaults: id 0, version "0.0.0", colour
    // 0xff505254, flags false and empty lists. In the cases that follow, an id is read from a
    // number or a string, and "12abc" keeps its leading digits (12). A colour always gets alpha
    // ff: "80112233" becomes 0xff112233, "#a1b2c3" is accepted, and "00ff0000" becomes 0xffff0000,
    // while an empty value or "00000000" falls back to the default. STATUS must match "IN
    // DEVELOPMENT" with that exact case.
    const Case cases[] = {
        { R"()", [] (const Info& i)
          {
        EXPECT_EQ (i.PRODUCT_ID, 0);
        EXPECT_EQ (i.VERSION, "0.0.0");
        EXPECT_EQ (i.PRIMARY_COLOR, 0xff505254u);
        EXPECT_FALSE (i.HAS_VST3);
        EXPECT_FALSE (i.IN_DEVELOPMENT);
        EXPECT_TRUE (i.PAYMENT_DATE.empty());
        EXPECT_TRUE (i.HALVANE_REQUIREMENTS.empty());
        EXPECT_EQ (i.FAMILY_NAME, "Mirava");
         } },
        { R"("PRODUCT_ID": "1001")", [] (const Info& i)
          { EXPECT_EQ (i.PRODUCT_ID, 1001); } },
        { R"("PRODUCT_ID": 1001)", [] (const Info& i)
          { EXPECT_EQ (i.PRODUCT_ID, 1001); } },
        { R"("PRODUCT_ID": "12abc")", [] (const Info& i)
          { EXPECT_EQ (i.PRODUCT_ID, 12); } },
        { R"("DISPLAY_NAME": "Big_Pad_One")", [nbsp] (const Info& i)
          { EXPECT_EQ (i.DISPLAY_NAME, "Big" + nbsp + "Pad" + nbsp + "One"); } },
        { R"("DISPLAY_NAME_SHORT": "B_P")", [] (const Info& i)
          { EXPECT_EQ (i.DISPLAY_NAME_SHORT, "B_P"); } },
        { R"("VERSION": "2.1.0")", [] (const Info& i)
          { EXPECT_EQ (i.VERSION, "2.1.0"); } },
        { R"("VERSION": 3)", [] (const Info& i)
          { EXPECT_EQ (i.VERSION, "3"); } },
        { R"("PRIMARY_COLOR": "")", [] (const Info& i)
          { EXPECT_EQ (i.PRIMARY_COLOR, 0xff505254u); } },
        { R"("PRIMARY_COLOR": "00000000")", [] (const Info& i)
          { EXPECT_EQ (i.PRIMARY_COLOR, 0xff505254u); } },
        { R"("PRIMARY_COLOR": "80112233")", [] (const Info& i)
          { EXPECT_EQ (i.PRIMARY_COLOR, 0xff112233u); } },
        { R"("PRIMARY_COLOR": "#a1b2c3")", [] (const Info& i)
          { EXPECT_EQ (i.PRIMARY_COLOR, 0xffa1b2c3u); } },
        { R"("PRIMARY_COLOR": "00ff0000")", [] (const Info& i)
          { EXPECT_EQ (i.PRIMARY_COLOR, 0xffff0000u); } },
        { R"("STATUS": "IN DEVELOPMENT")", [] (const Info& i)
          { EXPECT_TRUE (i.IN_DEVELOPMENT); } },
        { R"("STATUS": "in development")", [] (const Info& i)
          { EXPECT_FALSE (i.IN_DEVELOPMENT); } },
        { R"("HAS_VST3": true, "HAS_CLAP": 1, "FREE": true)", [] (const Info& i)
          {
        // HAS_CLAP given as 1 counts as true.
        EXPECT_TRUE (i.HAS_VST3);
        EXPECT_TRUE (i.HAS_CLAP);
        EXPECT_TRUE (i.FREE);
        // A flag that is absent stays false.
        EXPECT_FALSE (i.HAS_AU);
         } },
               { R"("RELEASEDATE": "2020-05-01", "PAYMENT_DATE": "0000-00-00")", [] (const Info& i)
                 { EXPECT_EQ (i.PAYMENT_DATE, "2020-05-01"); } },
               { R"("RELEASEDATE": "2020-05-01", "PAYMENT_DATE": "")", [] (const Info& i)
                 { EXPECT_EQ (i.PAYMENT_DATE, "2020-05-01"); } },
               { R"("RELEASEDATE": "2020-05-01", "PAYMENT_DATE": "2023-01-02")", [] (const Info& i)
                 { EXPECT_EQ (i.PAYMENT_DATE, "2023-01-02"); } },
               { R"("HALVANE_REQUIREMENTS": [1002, "1003"], "HALVANE_PARENTS": [1001])", [] (const Info& i)
                 {
        // Requirement ids can mix numbers and numeric strings. The next case shows that a string
        // in place of an array gives an empty list.
        EXPECT_EQ (i.HALVANE_REQUIREMENTS, (std::vector<int> { 1002, 1003 }));
        EXPECT_EQ (i.HALVANE_PARENTS, (std::vector<int> { 1001 }));
                } },
        { R"("HALVANE_REQUIREMENTS": "1002")", [] (const Info& i)
          { EXPECT_TRUE (i.HALVANE_REQUIREMENTS.empty()); } },
        { R"("LAST_MODIFICATION": "2024-03-01 10:00:00", "MIN_WIN": "10.0.19041")", [] (const Info& i)
          {
        // Both values are kept verbatim as text.
        EXPECT_EQ (i.LAST_MODIFICATION, "2024-03-01 10:00:00");
        EXPECT_EQ (i.MIN_WIN, "10.0.19041");
         } },
        { R"("LOGO": "mirava.webp", "HALVANE_LOGO": "l", "HALVANE_SCREENSHOT": "s", "HALVANE_DESCRIPTION": "d")", [] (const Info& i)
          {
        EXPECT_EQ (i.LOGO, "mirava.webp");
        // Concatenating the three fields checks all of them in one comparison: "l" + "s" + "d".
        EXPECT_EQ (i.HALVANE_LOGO + i.HALVANE_SCREENSHOT + i.HALVANE_DESCRIPTION, "lsd");
         } },
        // Control characters never reach a shown text; a description keeps its line breaks.
        { R"("DISPLAY_NAME": "Big\u001c_Pad\u0001", "DISPLAY_NAME_SHORT": "B\u001dP\n", "VERSION": "2.1\u001e.0\r")", [nbsp] (const Info& i)
          {
        EXPECT_EQ (i.DISPLAY_NAME, "Big" + nbsp + "Pad");
        // Short names and versions lose line breaks too: \n and \r are dropped here and below.
        EXPECT_EQ (i.DISPLAY_NAME_SHORT, "BP");
        EXPECT_EQ (i.VERSION, "2.1.0");
         } },
        { R"("HALVANE_DESCRIPTION": "Pads\u001c and\tkeys.\nSecond\u001b[2J line.")", [] (const Info& i)
          { EXPECT_EQ (i.HALVANE_DESCRIPTION, "Pads and\tkeys.\nSecond[2J line."); } },
        { R"("FAMILY": "MIRAVA", "CATEGORY": "exp")", [] (const Info& i)
          {
        EXPECT_EQ (i.FAMILY, "MIRAVA");
        EXPECT_EQ (i.CATEGORY, "exp");
         } },
        };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.members);
        // The case's members are spliced between the braces of the single product in a one-family
        // catalogue, so the empty case yields {}.
        const auto json = juce::String (R"({"families": ["MIRAVA"], "familyNames": {"MIRAVA": "Mirava"},)")
                          + R"("categories": {"MIRAVA": ["main"]}, "data": {"MIRAVA": {"main": [{)" + c.members + "}]}}}";
        const auto catalogue = product::parseProductCatalogue (juce::JSON::parse (json));
        // With anything other than exactly one product the check is skipped, rather than indexing
        // a record that is not there.
        ASSERT_EQ (catalogue.products.size(), 1u);
        c.check (catalogue.products[0]);
    }
}

TEST (Catalogue, MaintenanceLists)
{
    const auto catalogue = parse (R"({
      "auto-downloads": [ { "NAME": "$app$/a.bin", "URL": "https://example.com/a" }, { "NAME": "$app$/b.bin" }, 5 ],
      "delete-list": [ "$mirava$/old.txt", "", 7 ],
      "rename-list": [ "$mirava$/a > $mirava$/b", "x > y > z", "p>q", "no separator", "left >  right ", " > " ]
    })");

    using Pairs = std::vector<std::pair<juce::String, juce::String>>;

    // An entry without a URL keeps an empty URL, and an entry that is not an object (5) still
    // gives an empty pair.
    EXPECT_EQ (catalogue.autoDownloads, (Pairs { { "$app$/a.bin", "https://example.com/a" }, { "$app$/b.bin", "" }, { "", "" } }));
    // The empty string is kept, and the number 7 becomes the text "7".
    EXPECT_EQ (catalogue.deleteList, juce::StringArray ({ "$mirava$/old.txt", "", "7" }));
    // The separator is " > " with its spaces: the split is at its first occurrence and the sides
    // are not trimmed, so "left >  right " gives "left" and " right ", and "x > y > z" keeps "y >
    // z" as the target. "p>q" and "no separator" are dropped.
    EXPECT_EQ (catalogue.renameList, (Pairs { { "$mirava$/a", "$mirava$/b" }, { "x", "y > z" }, { "left", " right " }, { "", "" } }));
}

// A family or a category listed again adds nothing, whatever the count: its products were read
// with its first listing. A product listed again (under two categories, or a million times) is
// one more listing and stays one record, its last listing's, in the place of its first.
TEST (Catalogue, FamiliesAndCategoriesListedAgainAreReadOnce)
{
    struct Case
    {
        const char* what;
        std::string json;
        std::vector<juce::String> families;
        std::vector<int> listings;
        std::vector<std::pair<int, std::string>> products; // id and family name
    };

    // One million entries of 0 (not objects) are followed by one real product with id 7.
    std::string millionListings = R"({"families": ["A"], "familyNames": {"A": "Alpha"}, "categories": {"A": ["main"]}, "data": {"A": {"main": [)";

    for (int i = 0; i < 1000000; ++i)
        millionListings += "0,";

    millionListings += R"({"PRODUCT_ID": 7}]}}})";
    // listings holds one entry per listing: a million zeros, then 7.
    std::vector<int> millionIds (1000000, 0);
    millionIds.push_back (7);

    // In the second case, A and its "main" are listed twice but read once. Product 1 appears under
    // A and again under B, so it is listed twice (1, 2, 3, 1) but stays first among the records,
    // taking Beta from its last listing. In the third case, the million non-object entries
    // collapse into one record with id 0.
    const Case cases[] = {
        { "one family 3,000 times, 3,000 category names", halvane::test::repeatedListingsCatalogue(), { "Mirava" }, { 1001, 1002, 1003 }, { { 1001, "Mirava" }, { 1002, "Mirava" }, { 1003, "Mirava" } } },
        { "a family and a category twice, a product in two families",
          R"({"families": ["A", "B", "A"], "familyNames": {"A": "Alpha", "B": "Beta"},
              "categories": {"A": ["main", "exp", "main"], "B": ["main", "main"]},
              "data": {"A": {"main": [{"PRODUCT_ID": 1}], "exp": [{"PRODUCT_ID": 2}]},
                       "B": {"main": [{"PRODUCT_ID": 3}, {"PRODUCT_ID": 1}]}}})",
          { "Alpha", "Beta" },
          { 1, 2, 3, 1 },
          { { 1, "Beta" }, { 2, "Alpha" }, { 3, "Beta" } } },
        { "entries that are no object a million times", millionListings, { "Alpha" }, millionIds, { { 0, "Alpha" }, { 7, "Alpha" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto catalogue = parse (c.json.c_str());
        std::vector<std::pair<int, std::string>> products;

        for (auto& info : catalogue.products)
            products.emplace_back (info.PRODUCT_ID, info.FAMILY_NAME);

        EXPECT_EQ (catalogue.families, c.families);
        EXPECT_EQ (products, c.products);
        // EXPECT_TRUE with == is used instead of EXPECT_EQ so that a failure does not print the
        // million-entry vectors.
        EXPECT_TRUE (catalogue.listings == c.listings);
    }
}

namespace
{
/** The longest a reading went without asking whether to stop, in processor time of the thread
    that reads: the work a stop waits for at most, however busy the machine. */
class StopQuestions
{
public:
    // The callback records the gap since the previous question and always answers false, so the
    // reading runs to its end.
    Sorvan::JsonStop neverStop()
    {
        return [this]
        { return ask(); };
    }

    // A final question counts the work done after the reader's last question.
    double longestGapUntilNow()
    {
        ask();
        return longestMs;
    }

private:
    // Processor time of this thread only, so time spent waiting for a busy machine does not count
    // as reading work.
    static double threadMs() { return halvane::test::processorSecondsOfThisThread() * 1000.0; }

    bool ask()
    {
        const auto now = threadMs();
        // The longest gap seen so far is kept; each question restarts the gap from now.
        longestMs = juce::jmax (longestMs, now - lastMs);
        lastMs = now;
        return false;
    }

    // Starting at construction makes the first gap run from creating the object to the first
    // question. Because one object serves both parseJson and parseProductCatalogue, the step
    // between those two calls is measured as well.
    double lastMs = threadMs();
    double longestMs = 0;
};

// Joins element(0) to element(count - 1) with commas and adds no brackets; a count of zero gives
// an empty string.
juce::String repeated (int count, const std::function<juce::String (int)>& element)
{
    juce::StringArray elements;

    for (int i = 0; i < count; ++i)
        elements.add (element (i));

    return elements.joinIntoString (",");
}
} // namespace

// The catalogue is read on a thread that a sign-out, a new sign-in or the program's end stops and
// waits for: each step of the reading that grows with the reply asks as often as the JSON reader.
TEST (Catalogue, AReadingAsksWhetherToStopOftenWhateverItReads)
{
    struct Case
    {
        const char* what;
        juce::String json;
    };

    // Each product carries parent and requirement arrays, so the per-product work includes reading
    // lists.
    const auto products = repeated (50000, [] (int i)
                                    {
        const juce::String id (100001 + i);
        return R"({"PRODUCT_ID":)" + id + R"(,"FAMILY":"MIRAVA","CATEGORY":"exp","DISPLAY_NAME":"Mirava_)" + id
               + R"(","VERSION":"1.0.0","HALVANE_PARENTS":[1001],"HALVANE_REQUIREMENTS":[1001]})"; });
    // The maintenance lists are long enough (100,000 downloads, 300,000 deletions and 300,000
    // renames) that reading them without asking would take far longer than the bound.
    const auto downloads = repeated (100000, [] (int i)
                                     { return R"({"NAME":"$app$/a)" + juce::String (i) + R"(","URL":"https://example.com/a"})"; });
    const auto deletions = repeated (300000, [] (int i)
                                     { return "\"$mirava$/old" + juce::String (i) + "\""; });
    const auto renames = repeated (300000, [] (int i)
                                   { return "\"$mirava$/a" + juce::String (i) + " > $mirava$/b\""; });

    const Case cases[] = {
        { "one family 3,000 times, 3,000 category names", halvane::test::repeatedListingsCatalogue() },
        { "50,000 products", R"({"families": ["MIRAVA"], "familyNames": {"MIRAVA": "Mirava"}, "categories": {"MIRAVA": ["exp"]},)"
                             R"("data": {"MIRAVA": {"exp": [)"
                                 + products + "]}}}" },
        { "long maintenance lists", R"({"auto-downloads": [)" + downloads + R"(], "delete-list": [)" + deletions + R"(], "rename-list": [)" + renames + "]}" },
    };

    // A question comes every dozen milliseconds of work or so: ten times that, more in the
    // sanitizer build, and well under what one step of the reading that never asked costs.
    constexpr double longestWaitMs = 120.0 * halvane::test::sanitizerTimeFactor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StopQuestions questions;
        juce::var reply;

        // The same questions object measures both the JSON parse and the catalogue reading.
        ASSERT_TRUE (Sorvan::parseJson (c.json, reply, questions.neverStop()).wasOk());
        const auto catalogue = product::parseProductCatalogue (reply, questions.neverStop());

        EXPECT_LT (questions.longestGapUntilNow(), longestWaitMs) << "ms of processor time";
        // This shows the reading actually produced something: products in the first two cases, the
        // delete list in the third.
        EXPECT_FALSE (catalogue.products.empty() && catalogue.deleteList.isEmpty());

        // Told to stop, the reading ends at that question and gives nothing.
        int asked = 0;
        // The callback answers true on its first call, so the reading must end at the first
        // question.
        const auto stopped = product::parseProductCatalogue (reply, [&asked]
                                                             { return ++asked > 0; });
        // One question means the reader stopped right away and never asked a second time.
        EXPECT_EQ (asked, 1);
        // A stopped reading returns nothing partial: every list is empty.
        EXPECT_TRUE (stopped.families.empty() && stopped.products.empty() && stopped.listings.empty() && stopped.autoDownloads.empty()
                     && stopped.deleteList.isEmpty() && stopped.renameList.empty());
    }
}
