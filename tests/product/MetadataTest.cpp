// Product details and pictures without a server: the cache names and stamps taken from picture
// addresses, when a cached picture or document counts as current, which documents are requested
// and in what order, and that every requested document gives its pending check back.

#include "MetadataTestAccess.h"
#include "ProductJobsFixture.h"

#include <limits>

using namespace halvane::test;
using MetaAccess = MetadataTestAccess;

namespace
{
// Mirava: a main product and two expansions; Brennet: two main products, only the first of which
// is primary. The server behind the login refuses every connection.
const char* const detailsCatalogue = R"({
  "families": ["MIRAVA", "BRENNET"],
  "familyNames": { "MIRAVA": "Mirava", "BRENNET": "Brennet" },
  "categories": { "MIRAVA": ["main", "exp"], "BRENNET": ["main"] },
  "data": {
    "MIRAVA": { "main": [ { "PRODUCT_ID": 1001, "FAMILY": "MIRAVA", "CATEGORY": "main", "DISPLAY_NAME": "Mirava", "LAST_MODIFICATION": "2026-11-02 10:00:00" } ],
                "exp": [ { "PRODUCT_ID": 1002, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Dusk", "LAST_MODIFICATION": "b" },
                         { "PRODUCT_ID": 1003, "FAMILY": "MIRAVA", "CATEGORY": "exp", "DISPLAY_NAME": "Tide", "LAST_MODIFICATION": "c" } ] },
    "BRENNET": { "main": [ { "PRODUCT_ID": 2001, "FAMILY": "BRENNET", "CATEGORY": "main", "DISPLAY_NAME": "Brennet", "LAST_MODIFICATION": "d" },
                           { "PRODUCT_ID": 2002, "FAMILY": "BRENNET", "CATEGORY": "main", "DISPLAY_NAME": "Brennet Two", "LAST_MODIFICATION": "e" } ] }
  }
})";

// Fixture that gives each test a fresh manager built from the catalogue above, and a Metadata
// bound to that manager and the fixture's login.
class MetadataTest : public ProductJobsFixture
{
protected:
    // The base set-up runs first, and makeManager must come before Metadata, because Metadata is
    // built on *manager.
    void SetUp() override
    {
        ProductJobsFixture::SetUp();
        makeManager (detailsCatalogue);
        metadata = std::make_unique<Metadata> (*manager, login);
    }

    // Metadata goes before the base tear-down. DocumentIsRequestedOnceUntilCleared shows that
    // destroying it hands pending checks back to the manager, so the manager must still exist at
    // that point.
    void TearDown() override
    {
        metadata.reset();
        ProductJobsFixture::TearDown();
    }

    // Settings folder inside the fixture's private home, so no test touches a real user's files.
    juce::File settingsFolder() const { return home.getHome().getChildFile (".config/Sorvan/halvane"); }
    juce::File imagesFolder() const { return settingsFolder().getChildFile ("cache/images"); }

    // Writes text where the manager keeps the cached document for productId, creating the folder
    // first. In a void helper, an ASSERT ends only this helper and not the calling test.
    void writeCachedDocument (int productId, const juce::String& text)
    {
        const auto file = manager->getFileListCacheFile (productId);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    // Owned by the fixture and reset in TearDown; a test may reset it earlier to watch what its
    // destruction does.
    std::unique_ptr<Metadata> metadata;
};
} // namespace

// Traces the naming rule on "12_header_1700000000.png". The last segment after "/" is taken, the
// id up to the first "_" is dropped, and the stamp is read between the last "_" and the last ".".
// That gives the name "header", stamp 1700000000 and extension ".png", so the result is
// "header.png".
TEST (MetadataPictureName, CacheNameAndStampFollowTheAddress)
{
    // A run of digits too long for int64 must give this maximum rather than wrap around.
    constexpr auto largest = std::numeric_limits<juce::int64>::max();

    const struct
    {
        const char* url;
        const char* cacheName;
        juce::int64 stamp;
    } cases[] = {
        { "https://cdn.example/img/12_header_1700000000.png", "header.png", 1700000000 },
        { "/img/logo_1700000000.svg", "logo.svg", 1700000000 },        // vector logos have no id prefix
        { "/img/Logo_5.SVG", "Logo.SVG", 5 },                          // ".svg" in any case
        { "/img/12_my_pic_170.jpg", "my_pic.jpg", 170 },               // the id up to the first "_", the stamp after the last
        { "/img/12_x_17a.webp", "x.webp", 17 },                        // leading digits only
        { "/img/12_x_1.5.png", "x.png", 1 },                           // cut before the last "."
        { "/img/12_x_99999999999999999999999.png", "x.png", largest }, // no overflow
        { "/img/12_x_.png", "x.png", 0 },
        { "/img/header.png", "", 0 },       // no "_": nothing is left
        { "12_bare_7.png", "bare.png", 7 }, // no "/": the whole text
    };

    // Streaming the address into each expectation names the failing case in the test output.
    for (auto& c : cases)
    {
        const auto name = Metadata::getPictureName (c.url);
        EXPECT_EQ (name.cacheName, c.cacheName) << c.url;
        EXPECT_EQ (name.stamp, c.stamp) << c.url;
    }
}

// Every address here follows the naming rule but yields a name such as ".", "..", "", a backslash
// path or "~", and no such name may become a cache file.
TEST_F (MetadataTest, CacheNamesThatAreNoPlainFileNameAreRefused)
{
    // Each address yields its name by the rule; none of them may name a file of the cache.
    const struct
    {
        const char* url;
        const char* cacheName;
    } refused[] = {
        { "/img/12__.", "." },
        { "/img/12_._.", ".." },
        { "/img/", "" },
        { "/img/12_a\\b_5.png", "a\\b.png" },
        { "/img/12_~_5.png", "~.png" },
    };

    // The test expects exactly one refusal line per address, even though each name goes through
    // both getPictureCacheFile and requestIcon.
    LogWatch log;

    for (auto& c : refused)
    {
        // ASSERT first confirms the rule really produced the odd name, so the refusal below is
        // tested on exactly that name.
        ASSERT_EQ (Metadata::getPictureName (c.url).cacheName, c.cacheName) << c.url;
        EXPECT_EQ (metadata->getPictureCacheFile (c.cacheName), juce::File()) << c.url;

        metadata->requestIcon (c.url, {});
        EXPECT_TRUE (MetaAccess::pendingIcons (*metadata).isEmpty()) << c.url;
    }

    EXPECT_EQ (log.linesStartingWith ("Refused picture name: ").size(), (int) std::size (refused));
    // Control case: an ordinary name still maps into the images folder, so the refusal is not
    // blanket.
    EXPECT_EQ (metadata->getPictureCacheFile ("header.png"), imagesFolder().getChildFile ("header.png"));
}

// A cached picture counts as current when its modification time in milliseconds is at least the
// stamp times 1000. With stamp 1700000000 the limit is 1700000000000 ms, so a file written 1 ms
// earlier is fetched again and one written 999 ms later is not.
TEST_F (MetadataTest, CachedPictureIsCurrentFromItsStampOn)
{
    constexpr juce::int64 stamp = 1700000000;
    const auto cached = imagesFolder().getChildFile ("header.png");
    ASSERT_TRUE (imagesFolder().createDirectory());

    const struct
    {
        const char* what;
        // Milliseconds since the epoch, so sub-second offsets can be tested.
        juce::int64 fileTimeMs; // -1: no file
        juce::int64 urlStamp;
        bool fetched;
    } cases[] = {
        { "file time equal to the stamp", stamp * 1000, stamp, false },
        { "part of a second past the stamp", stamp * 1000 + 999, stamp, false },
        { "one second before the stamp", (stamp - 1) * 1000, stamp, true },
        { "part of a second before the stamp", stamp * 1000 - 1, stamp, true },
        { "no file, a stamp", -1, stamp, true },
        { "no file, stamp 0", -1, 0, false },
    };

    for (auto& c : cases)
    {
        // Deleted each round so that the previous case's file does not decide this one.
        cached.deleteFile();

        if (c.fileTimeMs >= 0)
        {
            ASSERT_TRUE (cached.replaceWithText ("picture"));
            ASSERT_TRUE (cached.setLastModificationTime (juce::Time (c.fileTimeMs)));
        }

        // Cleared so the size check below counts only this case's request.
        MetaAccess::pendingIcons (*metadata).clear();
        // With no file and stamp 0 nothing is fetched, so a missing picture whose address carries
        // no stamp is not requested.
        metadata->requestIcon ("/img/12_header_" + std::to_string (c.urlStamp) + ".png", {});
        EXPECT_EQ (MetaAccess::pendingIcons (*metadata).size(), c.fetched ? 1 : 0) << c.what;
    }
}

// Relative addresses get the server base prepended, absolute ones are kept as written, and an
// empty address adds no request.
TEST_F (MetadataTest, PictureAddressesAreCompletedOnlyWhenRelative)
{
    metadata->requestIcon ("/img/12_a_5.png", {});
    metadata->requestIcon ("https://cdn.example/img/12_b_5.png", {});
    metadata->requestIcon ("", {});

    auto& pending = MetaAccess::pendingIcons (*metadata);
    ASSERT_EQ (pending.size(), 2);
    EXPECT_EQ (pending[0].url, "https://127.0.0.1:9/img/12_a_5.png");
    EXPECT_EQ (pending[0].target, imagesFolder().getChildFile ("a.png"));
    EXPECT_EQ (pending[1].url, "https://cdn.example/img/12_b_5.png");
    // Picture requests carry id 0, unlike document requests, which carry their product id.
    EXPECT_EQ (pending[0].id, 0);
}

// readCachedModification returns the top-level "last_modification" string as raw bytes, with
// escapes left undecoded. It returns "" unless the file is exactly one well-formed JSON object
// whose value for that key is text.
TEST_F (MetadataTest, CachedDocumentValueIsReadFromItsBytes)
{
    const struct
    {
        const char* what;
        const char* text;
        const char* value;
    } cases[] = {
        { "no space", R"({"files":[],"last_modification":"2026-11-02 10:00:00"})", "2026-11-02 10:00:00" },
        { "spaces around the colon", R"({"last_modification" :  "2026-11-02 10:00:00", "files": []})", "2026-11-02 10:00:00" },
        { "the document's own, not a nested one", R"({"last_modification":"a","x":{"last_modification":"b"}})", "a" },
        { "only a nested one", R"({"files":[{"NAME":"last_modification","x":{"last_modification":"b"}}]})", "" },
        { "the last of two, as a JSON reader keeps", R"({"last_modification":"a","last_modification":"b"})", "b" },
        { "a stamp that is no text", R"({"last_modification":17,"files":[]})", "" },
        { "escapes kept as written", R"({"last_modification":"a\"b\u00e9"})", R"(a\"b\u00e9)" },
        { "white space of every kind", "\t{\f\"last_modification\"\v:\r\n\"a\" } \n", "a" },
        { "text after the object", R"({"last_modification":"a"} x)", "" },
        { "a second object", R"({"last_modification":"a"}{})", "" },
        { "in an array", R"([{"last_modification":"a"}])", "" },
        { "a value that is no JSON", R"({"last_modification":"a","files":[01]})", "" },
        { "an unclosed array inside", R"({"last_modification":"a","files":[{"NAME":"x"}})", "" },
        { "UTF-8 bytes kept", "{\"last_modification\":\"caf\xc3\xa9\"}", "caf\xc3\xa9" },
        { "empty value", R"({"last_modification":""})", "" },
        { "no key", R"({"files":[],"total_length":0})", "" },
        { "key at the very end", R"({"x":1,"last_modification)", "" },
        { "no closing quote", R"({"last_modification":"2026)", "" },
        { "shorter than the key", R"({"a":"b"})", "" },
        { "empty file", "", "" },
    };

    // One file is overwritten for every case.
    const auto file = settingsFolder().getChildFile ("document.json");

    for (auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 (c.text)));
        EXPECT_EQ (Metadata::readCachedModification (file), c.value) << c.what;
    }

    // A missing file reads as "", the same as a document without a stamp.
    EXPECT_EQ (Metadata::readCachedModification (settingsFolder().getChildFile ("missing.json")), "");
}

// A document cut short (by a crash, a copy tool, a full disk) still holds its stamp near the
// head; cut anywhere, it is no cache. Whole, with values of every kind, it is one.
TEST_F (MetadataTest, ACachedDocumentCutAnywhereIsNoCache)
{
    // Numbers with exponents, negative values, null, escapes, nested empty arrays and objects: the
    // parser must walk every value kind to reach the end.
    const std::string document = R"({ "last_modification": "2026-11-02 10:00:00", "total_length": 3.5e2,)"
                                 R"( "files": [ { "NAME": "$mirava$/a \"b\".bin", "SIZE": 350, "CRC32C": -17, "MTIME": null },)"
                                 R"( { "NAME": "\u00e9t\u00E9", "SIZE": 0, "X": [true, false, [], {}, -0.5E-3] } ] })";
    const auto file = settingsFolder().getChildFile ("document.json");

    // replaceWithData writes the exact bytes, so each prefix below is a true byte cut.
    ASSERT_TRUE (file.replaceWithData (document.data(), document.size()));
    EXPECT_EQ (Metadata::readCachedModification (file), "2026-11-02 10:00:00");

    // Every prefix from 0 bytes up to one byte short is tried. The stamp sits near the head, so a
    // reader that stops early would wrongly accept these.
    for (size_t length = 0; length < document.size(); ++length)
    {
        ASSERT_TRUE (file.replaceWithData (document.data(), length));
        EXPECT_EQ (Metadata::readCachedModification (file), "") << "cut after " << length << " bytes";
    }

    // Nested as deep as a JSON reader could take, and deeper than any document is.
    for (const auto depth : { 200, 100000 })
    {
        // The result depends only on whether the nesting is accepted. Only depths 200 and 100000
        // are tried, and the 256 merely separates them in the expectation.
        const auto nested = R"({"last_modification":"a","x":)" + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') + "}";
        ASSERT_TRUE (file.replaceWithData (nested.data(), nested.size()));
        EXPECT_EQ (Metadata::readCachedModification (file), depth < 256 ? "a" : "") << depth;
    }
}

// The stamp matches product 1001's LAST_MODIFICATION in the catalogue, despite the space after the
// colon. So nothing is queued and no check is held, yet the file list still arrives through the
// message loop.
TEST_F (MetadataTest, CurrentCachedDocumentIsLoadedAndVerifiedWithoutARequest)
{
    writeCachedDocument (1001, R"({"files":[{"NAME":"$mirava$/a.bin","SIZE":3,"CRC32C":1}],"total_length":3,)"
                               R"("urls":{},"last_modification": "2026-11-02 10:00:00"})");

    metadata->requestProduct (1001);

    EXPECT_TRUE (MetaAccess::pendingJson (*metadata).isEmpty());
    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return ProductManager::getFileList (manager->getProduct (1001))->files.size() == 1; }));
}

// Product 1001's cache carries an older date than the catalogue. Product 1002's carries an empty
// stamp while the catalogue says "b". Both documents are fetched, and requestProductJson returns
// false for a fetch rather than a cache load.
TEST_F (MetadataTest, StaleOrUnmarkedCachedDocumentIsFetched)
{
    writeCachedDocument (1001, R"({"files":[],"last_modification":"2026-01-01 00:00:00"})");
    writeCachedDocument (1002, R"({"files":[],"last_modification":""})");

    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (1001), {}));
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (1002), {}));

    auto& pending = MetaAccess::pendingJson (*metadata);
    ASSERT_EQ (pending.size(), 2);
    // Documents are requested from products/list/windows/<id>.json under the server base, and
    // written to the manager's cache file.
    EXPECT_EQ (pending[0].url, "https://127.0.0.1:9/products/list/windows/1001.json");
    EXPECT_EQ (pending[0].target, manager->getFileListCacheFile (1001));
    // Each queued document holds one pending check until its request ends.
    EXPECT_EQ (manager->getPendingChecks(), 2);
}

TEST_F (MetadataTest, DocumentIsRequestedOnceUntilCleared)
{
    metadata->requestProduct (1001);
    metadata->requestProduct (1001);
    // An id missing from the catalogue queues nothing and takes no check.
    metadata->requestProduct (4242); // unknown
    EXPECT_EQ (MetaAccess::pendingJsonIds (*metadata).joinIntoString (" "), "1001");

    // clear forgets which ids were asked for but leaves the queue alone, so the second request
    // joins the first: "1001 1001".
    metadata->clear();
    metadata->requestProduct (1001);
    EXPECT_EQ (MetaAccess::pendingJsonIds (*metadata).joinIntoString (" "), "1001 1001");
    EXPECT_EQ (manager->getPendingChecks(), 2);

    // Requests never handed to a thread give their checks back when the fetcher goes.
    metadata.reset();
    EXPECT_EQ (manager->getPendingChecks(), 0);
}

// Primary products whose verifiedAgainst differs from their catalogue stamp come first. Here 1003
// ("old" vs "c") and 2001 ("old" vs "d") lead, then 1001 and 1002 follow. 2002 is not queued at
// all.
TEST_F (MetadataTest, ProductsChangedSinceTheirVerificationComeFirst)
{
    // Direct access to the manager's products, keyed by product id.
    auto& products = Access::products (*manager);
    products.at (1002).verifiedAgainst = "b";   // current
    products.at (1003).verifiedAgainst = "old"; // changed
    products.at (2001).verifiedAgainst = "old"; // changed
    products.at (2002).verifiedAgainst = "old"; // changed, but not primary

    metadata->requestAllProducts();

    EXPECT_EQ (MetaAccess::pendingJsonIds (*metadata).joinIntoString (" "), "1003 2001 1001 1002");
}

// A product whose details could not be had was not checked: the state remembered from an earlier
// run does not stand for one found now, unless the product is busy and its own job decides.
TEST_F (MetadataTest, FailedDocumentLogsItsProductAndReleasesItsCheck)
{
    auto& products = Access::products (*manager);
    products.at (1001).state = product::Instance::installed;
    products.at (1002).state = product::Instance::installed;
    // Product 1002 is busy downloading, so its own job keeps the say over its state.
    products.at (1002).action = product::Instance::downloading;

    LogWatch log;
    metadata->requestProduct (1001);
    metadata->requestProduct (1002);
    // Both fetches hold checks until their transfers end.
    ASSERT_EQ (manager->getPendingChecks(), 2);

    // Every attempt is refused by the server address; the tenth failure ends the transfer.
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->getPendingChecks() == 0; },
                                    20000));
    // A short extra pump lets late messages arrive, so the log count and states below are final.
    pumpMessagesFor (20);
    EXPECT_EQ (log.count ("Failed to download json for: Mirava", Sorvan::LogLevel::error), 1);
    // A failed transfer leaves no cache file behind.
    EXPECT_FALSE (manager->getFileListCacheFile (1001).exists());
    // Mirava's remembered "installed" is dropped because its details could not be had; product
    // 1002's stays, being busy.
    EXPECT_EQ (products.at (1001).state.load(), product::Instance::unknown);
    EXPECT_EQ (products.at (1002).state.load(), product::Instance::installed);
}

// Each batch calls handleAsyncUpdate directly. A count of at most one thread afterwards shows that
// earlier batches' finished threads were removed before the new one started.
TEST_F (MetadataTest, FinishedThreadsArePrunedAtTheNextBatch)
{
    for (int batch = 0; batch < 3; ++batch)
    {
        metadata->clear();
        metadata->requestProduct (1001);
        MetaAccess::startBatches (*metadata);
        EXPECT_LE (MetaAccess::threadCount (*metadata), 1) << batch;
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return manager->getPendingChecks() == 0; },
                                        20000));
        // The extra pump lets the finished thread wind down before the next batch counts threads.
        pumpMessagesFor (50);
    }
}
