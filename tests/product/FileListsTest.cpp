// File lists without a server: the parser and its skip rules, the cached copy, placeholders and
// the path guard, verification against files on disk, and the queries over lists and the queue.

#include "Placeholders.h"
#include "PrivateTmpfs.h"
#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "BrokenUtf8.h"

#include "Crc32c.h"
#include "DesktopNotifications.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ServerLogin.h"
#include "platform/FileDates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using product::Instance;

namespace
{
// A whole second, so that a date set on a file comes back exactly.
constexpr juce::int64 baseDateMs = 1767225600000; // 2026-01-01T00:00:00Z

// Collects the product id of every listener call, one array per callback kind, so a test can check
// which notifications fired, for which product and how many times.
struct Recorder : public ProductManager::Listener
{
    void fileListUpdated (int productId) override { fileListCalls.add (productId); }
    void progressUpdated (int productId) override { progressCalls.add (productId); }

    juce::Array<int> fileListCalls, progressCalls;
};

// Fills a block from a seeded juce::Random, so the same size and seed always give the same bytes
// and therefore the same checksum. The deep check relies on this: a.mvs and c.mvs both start from
// seed 4.
juce::MemoryBlock bytesOf (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);

    for (size_t i = 0; i < size; ++i)
        static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) random.nextInt (256);

    return block;
}

/** One "files" entry of a list. */
struct Entry
{
    // Written into the list as placeholder text such as "$mirava$/Samples/a.mvs", not as a disk
    // path.
    juce::String name;
    juce::int64 size = 0;
    juce::int64 crc = 0;
    juce::int64 mtime = 0; // 0: no "MTIME"
};

// Builds list text in the shape parseFileList reads: a "files" array of objects with NAME, SIZE,
// CRC32C and an optional MTIME, plus total_length. Without an explicit total, total_length is the
// sum of the sizes, so sizes 100 and 7 give 107. Passing 0 sends 0 whatever the sizes are.
juce::String listJson (const std::vector<Entry>& entries, std::optional<juce::int64> totalLength = {})
{
    juce::Array<juce::var> files;
    juce::int64 sum = 0;

    for (auto& entry : entries)
    {
        // Each object is released into a juce::var, which keeps it alive by reference count once
        // it is added to the array.
        auto file = std::make_unique<juce::DynamicObject>();
        file->setProperty ("NAME", entry.name);
        file->setProperty ("SIZE", entry.size);
        file->setProperty ("CRC32C", entry.crc);

        if (entry.mtime != 0)
            file->setProperty ("MTIME", juce::Time (entry.mtime).toISO8601 (true));

        files.add (juce::var (file.release()));
        sum += entry.size;
    }

    auto list = std::make_unique<juce::DynamicObject>();
    list->setProperty ("files", files);
    // value_or lets a caller send a total that disagrees with the sizes, for example 0.
    list->setProperty ("total_length", totalLength.value_or (sum));
    return juce::JSON::toString (juce::var (list.release()));
}

// Each test gets a private home, a fresh ProductManager that reports to the Recorder, $mirava$
// pointing at the library folder and product 1001 of family MIRAVA.
class FileListsTest : public ::testing::Test
{
protected:
    // Runs once after all tests of the suite, not after each test.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        // Both folders are created before the manager is built, and the placeholder is set before
        // the first product is added.
        userFolder.createDirectory();
        library.createDirectory();
        manager = std::make_unique<ProductManager> (login, settings);
        manager->addListener (&recorder);
        Access::placeholders (*manager)["$mirava$"] = library.getFullPathName();
        addProduct (1001, "MIRAVA", "Mirava");
    }

    void TearDown() override
    {
        // The manager is destroyed before the message loop is pumped, so anything it posted while
        // shutting down is handled inside this test and not in the next one.
        manager.reset();
        pumpMessagesFor (20);
    }

    // Parents end up in HALVANE_PARENTS, which isInstalledWithoutParent reads; an id there need
    // not name an added product.
    void addProduct (int id, const char* family, const char* name, std::vector<int> parents = {})
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = family;
        info.DISPLAY_NAME = name;
        info.HALVANE_PARENTS = std::move (parents);
        Access::addProduct (*manager, std::move (info));
    }

    // Returns the record the manager holds, so changing its fields changes what the manager's
    // queries see.
    Instance& product (int id = 1001) { return manager->getProduct (id); }

    /** Writes a file below the library folder with the given date; returns its list entry. */
    Entry writeFile (const juce::String& relativePath, const juce::MemoryBlock& content, juce::int64 dateMs = baseDateMs)
    {
        // Any missing folders along the relative path are created first, so nested paths such as
        // "Presets/Sub/inner.mvs" work.
        const auto file = library.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        EXPECT_TRUE (Sorvan::platform::setModificationTime (file, dateMs));
        // The entry matches the file just written in name, size, checksum and date, so it passes
        // both checks unless a test edits it afterwards.
        return { "$mirava$/" + relativePath, (juce::int64) content.getSize(), (juce::int64) crc32cOfBlock (content), dateMs };
    }

    void publish (const std::vector<Entry>& entries, std::optional<juce::int64> totalLength = {})
    {
        // A failed ASSERT inside a helper returns only from the helper, and the calling test goes
        // on running.
        ASSERT_NE (manager->parseFileList (1001, listJson (entries, totalLength)), nullptr);
    }

    product::VerifyResult verify (bool deep, bool quiet = true, std::function<bool()> abort = nullptr)
    {
        // Goes through the test accessor; quiet suppresses progress callbacks, and abort is asked
        // before each file.
        return Access::verifyFiles (*manager, product(), deep, quiet, std::move (abort));
    }

    // Declared first so it is built before userFolder and library, which are both derived from its
    // home folder.
    PrivateHome home;
    juce::File userFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    juce::File library = home.getHome().getChildFile ("Library/Mirava");
    Sorvan::ServerLogin login { userFolder, "halvane", "https://127.0.0.1:9" };
    // login and settings come after userFolder because both are built from it.
    Sorvan::JsonFile settings { userFolder.getChildFile ("settings.json") };
    Recorder recorder;
    // Declared last, so it would be destroyed first even without the reset in TearDown.
    std::unique_ptr<ProductManager> manager;
};

//==============================================================================
TEST_F (FileListsTest, UrlKeysKeepTheLowThirtyTwoBitsOfTheNumber)
{
    // The key is the low 32 bits of the number, read as a signed int. For example, 2147483648 is
    // 2^31, whose top bit is set, so it reads as INT_MIN, and 4294967295 is 2^32-1, which reads as
    // -1.
    const std::pair<const char*, int> cases[] = {
        { "0", 0 },
        { "2147483647", INT_MAX },
        { "-1", -1 },
        { "4294967295", -1 },             // the unsigned spelling of the same checksum
        { "2147483648", INT_MIN },
        { "-2147483648", INT_MIN },
        { "3735928559", (int) 0xdeadbeefu },
        { "8589934593", 1 },              // 2^33 + 1: only the low bits count
    };

    for (auto& [name, key] : cases)
    {
        // Each list has one url and no files. Only the key is checked, never the url text.
        const auto list = manager->parseFileList (1001, juce::String (R"({"urls":{")") + name + R"(":"https://x/a"},"files":[]})");
        ASSERT_NE (list, nullptr) << name;
        ASSERT_EQ (list->urls.size(), 1u) << name;
        EXPECT_EQ (list->urls.count (key), 1u) << name << " should be key " << key;
    }
}

TEST_F (FileListsTest, ParsedListSkipsNativeKontrolEntriesAndIsPublished)
{
    // Of the seven "files" items, only the two Samples entries should survive. Both .nksf names
    // are dropped whatever the case of the extension, so is anything under $nks_system$, and so
    // are items that are not objects, including a nested array.
    const auto list = manager->parseFileList (1001, R"({
        "urls": { "-1": "https://cdn/a", "12": "https://cdn/b" },
        "files": [
            { "NAME": "$mirava$/Presets/a.nksf", "SIZE": 10, "CRC32C": 1 },
            { "NAME": "$mirava$/Presets/A.NKSF", "SIZE": 10, "CRC32C": 2 },
            { "NAME": "$mirava$/$nks_system$/x", "SIZE": 10, "CRC32C": 3 },
            { "NAME": "$mirava$/Samples/a.mvs", "SIZE": 5000000000, "CRC32C": 4294967295, "MTIME": "2026-01-01T00:00:00.000Z" },
            { "NAME": "$mirava$/Samples/b.mvs", "MTIME": "yesterday" },
            "not an object",
            [ { "NAME": "$mirava$/in/an/array", "SIZE": 1 } ]
        ],
        "total_length": 5000000030 })");

    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->files.size(), 2u);

    auto& a = list->files[0];
    EXPECT_EQ (a.name, "$mirava$/Samples/a.mvs");
    EXPECT_EQ (a.size, 5000000000);
    EXPECT_EQ (a.crc32c, 4294967295);
    EXPECT_EQ (a.mtime, baseDateMs);
    // The url keyed "-1" belongs to checksum 4294967295, because casting through uint32 to int
    // turns it into -1.
    EXPECT_EQ (list->urls.at ((int) (juce::uint32) a.crc32c), "https://cdn/a");

    auto& b = list->files[1];
    // An entry without SIZE or CRC32C reads as zero, and an unreadable MTIME reads as 0 instead of
    // refusing the entry.
    EXPECT_EQ (b.size, 0);
    EXPECT_EQ (b.crc32c, 0);
    EXPECT_EQ (b.mtime, 0);

    EXPECT_EQ (list->totalLength, 5000000030); // as sent, dropped entries included
    // Publishing stores the very list that was returned, clears the updating flag and notifies the
    // listener exactly once.
    EXPECT_EQ (ProductManager::getFileList (product()), list);
    EXPECT_FALSE (product().fileListUpdating.load());
    EXPECT_EQ (recorder.fileListCalls, juce::Array<int> { 1001 });
}

// A fraction of a second may have any number of digits; the time zones read as before. A date
// that does not parse reads as 0, which turns the date test off for the file.
TEST_F (FileListsTest, DatesTakeFractionsOfAnyLength)
{
    // Digits past the third are cut, not rounded, so .1239 gives 123. A comma works as the decimal
    // mark, and an offset moves the time to UTC. A text without a zone reads as UTC, and any
    // malformed fraction, zone or missing field gives 0.
    const std::pair<const char*, juce::int64> cases[] = {
        { "2026-01-01T00:00:00Z", baseDateMs },
        { "2026-01-01T00:00:00.5Z", baseDateMs + 500 },
        { "2026-01-01T00:00:00.05Z", baseDateMs + 50 },
        { "2026-01-01T00:00:00.123Z", baseDateMs + 123 },
        { "2026-01-01T00:00:00.1239Z", baseDateMs + 123 }, // finer than milliseconds: dropped
        { "2026-01-01T00:00:00.123456Z", baseDateMs + 123 },
        { "2026-01-01T00:00:00.123456789Z", baseDateMs + 123 },
        { "2026-01-01T00:00:00,25Z", baseDateMs + 250 },
        { "2026-01-01T02:00:00.5+02:00", baseDateMs + 500 },
        { "2025-12-31T23:00:00.000001-01:00", baseDateMs },
        { "2026-01-01T00:00:00.5", baseDateMs + 500 },
        { "2026-01-01T00:00:00.Z", 0 },
        { "2026-01-01T00:00:00.5.5Z", 0 },
        { "2026-01-01T00:00:00.5 Z", 0 },
        { "2026-01-01T00:00:00.5X", 0 },
        { "2026-01-01T00:00.5Z", 0 },
        { ".5", 0 },
        { "yesterday", 0 },
    };

    for (auto& [text, expected] : cases)
    {
        // The date is spliced into the JSON unescaped, which works because no case contains a
        // quote or a backslash.
        const auto list = manager->parseFileList (1001, juce::String (R"({"files":[{"NAME":"$mirava$/a","MTIME":")") + text + "\"}]}");
        ASSERT_NE (list, nullptr) << text;
        ASSERT_EQ (list->files.size(), 1u) << text;
        EXPECT_EQ (list->files[0].mtime, expected) << text;
    }
}

TEST_F (FileListsTest, TextThatIsNoObjectLeavesTheProductAlone)
{
    // None of these texts parses to a JSON object, so each call must return null, keep the earlier
    // list, leave the flag clear and send no notification.
    const auto before = ProductManager::getFileList (product());

    for (auto* text : { "", "[]", "[{\"files\":[]}]", "42", "\"text\"", "{ not json" })
    {
        EXPECT_EQ (manager->parseFileList (1001, text), nullptr) << text;
        EXPECT_EQ (ProductManager::getFileList (product()), before) << text;
        EXPECT_FALSE (product().fileListUpdating.load()) << text;
    }

    EXPECT_TRUE (recorder.fileListCalls.isEmpty());
}

// Sizes no file can have, or a sum or total no disk holds, refuse the list (the fresh one and the
// cached one alike) with a line naming it; the largest size allowed is read as it is.
TEST_F (FileListsTest, ByteCountsOutOfRangeRefuseTheList)
{
    // The bound is 2^53 inclusive: a size of exactly 2^53 is read, while 2^53+1, a double above it
    // or a negative value (even as text) is refused. The sum is checked too, so 2^53 plus 1 is
    // refused. A total of 1e999 overflows a double, and the parser reports it as a number out of
    // range.
    const auto before = ProductManager::getFileList (product());
    const auto name = product().info.DISPLAY_NAME;
    const juce::String largest = "9007199254740992"; // 2^53

    const struct
    {
        const char* what;
        juce::String json;
        const char* reason; // empty: read
    } cases[] = {
        { "negative size", R"({"files":[{"NAME":"$mirava$/a","SIZE":-5}]})", "size out of range" },
        { "largest 64-bit size", R"({"files":[{"NAME":"$mirava$/a","SIZE":9223372036854775807}]})", "size out of range" },
        { "just past 2^53", R"({"files":[{"NAME":"$mirava$/a","SIZE":9007199254740993}]})", "size out of range" },
        { "a double past 2^53", R"({"files":[{"NAME":"$mirava$/a","SIZE":1.5e16}]})", "size out of range" },
        { "a negative size as text", R"({"files":[{"NAME":"$mirava$/a","SIZE":"-5"}]})", "size out of range" },
        { "sizes adding up past 2^53", R"({"files":[{"NAME":"$mirava$/a","SIZE":)" + largest + R"(},{"NAME":"$mirava$/b","SIZE":1}]})", "the sizes add up" },
        { "negative total", R"({"files":[],"total_length":-1})", "total_length out of range" },
        { "total beyond a double", R"({"files":[],"total_length":1e999})", "number out of range" },
        { "the largest size", R"({"files":[{"NAME":"$mirava$/a","SIZE":)" + largest + R"(}],"total_length":)" + largest + "}", "" },
    };

    for (const auto& c : cases)
    {
        // Every case runs twice, as a fresh list and as a cached one; only the wording of the log
        // line changes.
        for (const bool cached : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (cached ? " (cached)" : ""));
            // A new watch for each call, so the count below sees only this call's lines.
            LogWatch log;
            const auto list = manager->parseFileList (1001, c.json, cached);

            // An empty reason marks the one case that is expected to be read.
            if (juce::String (c.reason).isEmpty())
            {
                ASSERT_NE (list, nullptr);
                EXPECT_EQ (list->files.front().size, (juce::int64) 1 << 53);
                EXPECT_EQ (list->totalLength, (juce::int64) 1 << 53);
                continue;
            }

            EXPECT_EQ (list, nullptr);
            EXPECT_EQ (ProductManager::getFileList (product()), before);
            EXPECT_FALSE (product().fileListUpdating.load());

            // The line reads "Refused the file list of <name>: " or "Refused the cached file list
            // of <name>: ", followed by the reason, and exactly one such line is expected.
            const auto lines = log.linesStartingWith (juce::String ("Refused the ") + (cached ? "cached file list of " : "file list of ") + name + ": ");
            ASSERT_EQ (lines.size(), 1);
            EXPECT_TRUE (lines[0].contains (c.reason)) << lines[0];
        }
    }
}

TEST_F (FileListsTest, ListOfAnUnknownProductIsNotPublishedIntoTheSharedEmptyRecord)
{
    // getProduct of an id that was never added returns a shared empty record. The list must not be
    // stored into it: its files stay empty, its total stays 0, no notification goes out and one
    // error is logged.
    const LogWatch log;

    EXPECT_EQ (manager->parseFileList (4242, R"({"files":[{"NAME":"$mirava$/x","SIZE":1}],"total_length":1})"), nullptr);

    const auto& shared = manager->getProduct (4242);
    EXPECT_TRUE (ProductManager::getFileList (shared)->files.empty());
    EXPECT_EQ (ProductManager::getFileList (shared)->totalLength, 0);
    EXPECT_FALSE (shared.fileListUpdating.load());
    EXPECT_TRUE (recorder.fileListCalls.isEmpty());
    EXPECT_EQ (log.count ("File list for unknown product id: 4242", Sorvan::LogLevel::error), 1);
}

TEST_F (FileListsTest, CachedListIsReadUnlessADownloadOfTheProductIsQueued)
{
    // The cache lives at userFolder/cache/products/<id>.json.
    const auto cache = manager->getFileListCacheFile (1001);
    EXPECT_EQ (cache, userFolder.getChildFile ("cache/products/1001.json"));

    // Without a cache file nothing is queued.
    manager->loadCachedFileList (product());
    // With no cache file, loading schedules no job on the general pool.
    EXPECT_EQ (Access::generalPool (*manager).getNumJobs(), 0);

    ASSERT_TRUE (cache.getParentDirectory().createDirectory());
    ASSERT_TRUE (cache.replaceWithText (R"({"files":[{"NAME":"$mirava$/a.mvs","SIZE":3,"CRC32C":7}],"total_length":3})"));

    // While an entry with second field 0 is queued for the product, loading the cache schedules
    // nothing.
    Access::downloadQueue (*manager).add ({ &product(), 0 });
    manager->loadCachedFileList (product());
    EXPECT_EQ (Access::generalPool (*manager).getNumJobs(), 0);

    Access::downloadQueue (*manager).clear();
    Access::downloadQueue (*manager).add ({ &product(), 1 }); // a verification does not fetch a list
    // With only an entry with second field 1 queued, the cache is read on the pool.
    manager->loadCachedFileList (product());

    // The list arrives through the message loop, so the test pumps until it appears instead of
    // checking at once.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ProductManager::getFileList (product())->files.size() == 1; }));
    EXPECT_EQ (ProductManager::getFileList (product())->totalLength, 3);
    // The cached text has no "urls", so the list has none.
    EXPECT_TRUE (ProductManager::getFileList (product())->urls.empty());
    // The queue holds a pointer to the product, so it is emptied before the manager is destroyed.
    Access::downloadQueue (*manager).clear();
}

//==============================================================================
TEST_F (FileListsTest, PlaceholdersAndTheGuard)
{
    // Checks both steps: plain expansion of placeholders, and the guard that returns a resolved
    // path or an empty string, logging one error for each refusal.
    auto& placeholders = Access::placeholders (*manager);
    // An empty folder expands to nothing, so "$app$/x" becomes "/x" and is refused as a path
    // outside any root.
    placeholders["$app$"] = {}; // no common application-data folder
    const auto lib = library.getFullPathName();
    // The expected $tmp$ folder is read from the manager's own map, so the cases hold on any
    // machine.
    const auto tmp = placeholders["$tmp$"];

    // A folder whose name looks like a placeholder is put in as it is, never expanded itself.
    placeholders["$odd$"] = lib + "/$tmp$";

    struct Case
    {
        juce::String name, expanded, resolved;
        bool refusalLogged;
    };

    // A placeholder later in a name is expanded too; its resolved path differs from the expanded
    // text only by the slash that joined "a/" to the folder. An unknown family yields empty
    // strings without a log line. Names with no placeholder root, with ".." or "~", or equal to
    // the root itself are refused.
    const Case cases[] = {
        { "$mirava$/Presets/a.fxp", lib + "/Presets/a.fxp", lib + "/Presets/a.fxp", false },
        { "$mirava$/a/$tmp$/b", lib + "/a/" + tmp + "/b", lib + "/a" + tmp + "/b", false },
        { "$other$/x", "", "", false },                       // a family without a folder
        { "C:/x/$other$", "C:/x/$other$", "", true },
        { "plain/name", "plain/name", "", true },
        { "/etc/passwd", "/etc/passwd", "", true },
        { "$mirava$/../../etc/passwd", lib + "/../../etc/passwd", "", true },
        { "$mirava$/~/x", lib + "/~/x", "", true },
        { "$mirava$", lib, "", true },                        // the library folder itself
        { "$app$/x", "/x", "", true },                        // an empty root is no root
        { "$odd$/x", lib + "/$tmp$/x", lib + "/$tmp$/x", false },
    };

    for (auto& c : cases)
    {
        const LogWatch log;
        EXPECT_EQ (expandPlaceholders (placeholders, c.name), c.expanded) << c.name;
        EXPECT_EQ (manager->resolveServerPath (c.name), c.resolved) << c.name;
        // Exactly one refusal line for refused names, and none for the others, including the
        // unknown family.
        EXPECT_EQ (log.count ("Refused path from server: " + c.name, Sorvan::LogLevel::error), c.refusalLogged ? 1 : 0) << c.name;
    }
}

//==============================================================================
// Both dates are compared to the millisecond: a fraction of a second on either side must not
// move a file across the 3.0 s line.
TEST_F (FileListsTest, QuickCheckAllowsDatesUpToJustUnderThreeSecondsOff)
{
    // A file passes while the listed and on-disk dates differ by less than 3000 ms either way. For
    // example, listed +500 against disk +3499 is 2999 ms and passes, listed +500 against disk
    // -2500 is 3000 ms and fails, and listed +1 against disk +3001 is also exactly 3000 ms and
    // fails.
    struct Case
    {
        juce::int64 listedMs, onDiskMs; // after baseDateMs
        bool passes;
    };

    const Case cases[] = {
        { 0, 0, true },
        { 0, 2900, true },
        { 0, -2900, true },
        { 0, 3000, false },
        { 0, -3000, false },
        { 0, -2500, true }, // on disk 2.5 s early, in the second before a whole one
        { 0, -2999, true },
        { 0, -3001, false },
        { 0, 3001, false },
        { 500, 3499, true },  // 2.999 s late, the list's date with a fraction
        { 500, 3600, false }, // 3.1 s late
        { 500, -2400, true }, // 2.9 s early
        { 500, -2500, false },
        { 999, 3998, true },
        { 1, 3001, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("listed +" + juce::String (c.listedMs) + " ms, on disk " + juce::String (c.onDiskMs) + " ms");
        // The same file is rewritten and the list republished on each pass, so every case starts
        // from one file with one entry.
        auto entry = writeFile ("Samples/a.mvs", bytesOf (100, 1), baseDateMs + c.onDiskMs);
        // Confirms that the disk keeps the date to the millisecond; otherwise the cases would
        // measure the disk's rounding instead of the check.
        ASSERT_EQ (Sorvan::platform::getModificationTime (library.getChildFile ("Samples/a.mvs")), baseDateMs + c.onDiskMs);
        entry.mtime = baseDateMs + c.listedMs;
        publish ({ entry });

        const LogWatch log;
        const auto result = verify (false);

        EXPECT_EQ (result.presentFiles, c.passes ? 1 : 0);
        EXPECT_EQ (result.brokenFiles, c.passes ? 0 : 1);
        EXPECT_EQ (result.presentBytes, c.passes ? 100 : 0);
        EXPECT_EQ (ProductManager::getFileList (product())->files[0].verified.load(), c.passes);
        // Mismatches are reported as one summary line per kind, carrying the count.
        EXPECT_EQ (log.count ("Mirava: Date mismatch: 1", Sorvan::LogLevel::error), c.passes ? 0 : 1);
    }
}

// tmpfs keeps dates further from 1970 than milliseconds reach (and tar or rsync copy such dates
// there): those files read as dated at the end or the start of time, off their listed date by
// more than any difference holds, and a deep check finds them sound and dates them as listed.
TEST_F (FileListsTest, FilesDatedBeyondWhatMillisecondsHoldAreOffTheirListedDate)
{
    // When no tmpfs folder can be had, the helper returns an empty File and the test ends without
    // checking anything.
    const auto folder = tmpfsForCurrentTest ("HALVANE_TEST_LIST_DATES_TMPFS", "1m");

    if (folder == juce::File())
        return;

    Access::placeholders (*manager)["$mirava$"] = folder.getFullPathName();
    std::vector<Entry> entries;

    // 9223372036854776 s times 1000 exceeds the largest int64 millisecond count,
    // 9223372036854775807, so neither date fits in milliseconds.
    for (const auto seconds : { (time_t) 9223372036854776, (time_t) -9223372036854776 })
    {
        const auto name = "Samples/" + juce::String (seconds) + ".mvs";
        const auto file = folder.getChildFile (name);
        const auto content = bytesOf (100, (int) entries.size());
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        // utimensat sets both times in whole seconds through the raw path, which the
        // millisecond-based helpers cannot express.
        const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
        // Each entry has the right size and checksum and a normal listed date, so only the date is
        // off.
        entries.push_back ({ "$mirava$/" + name, 100, (juce::int64) crc32cOfBlock (content), baseDateMs });
    }

    publish (entries);

    {
        const LogWatch log;
        const auto result = verify (false);
        EXPECT_EQ (result.presentFiles, 0);
        EXPECT_EQ (result.brokenFiles, 2);
        EXPECT_EQ (log.count ("Mirava: Date mismatch: 2", Sorvan::LogLevel::error), 1);
    }

    // A deep check finds both contents sound and passes them despite their dates.
    EXPECT_EQ (verify (true).presentFiles, 2);

    // The listed name minus its "$mirava$/" prefix is the path below the tmpfs folder.
    for (auto& entry : entries)
        EXPECT_EQ (Sorvan::platform::getModificationTime (folder.getChildFile (entry.name.fromFirstOccurrenceOf ("/", false, false))), baseDateMs);
}

TEST_F (FileListsTest, QuickCheckFindsWrongSizesAndMissingFiles)
{
    // The file on disk has 100 bytes but is listed as 101, so only the size is wrong.
    auto wrongSize = writeFile ("Samples/a.mvs", bytesOf (100, 1));
    wrongSize.size = 101;
    const Entry missing { "$mirava$/Samples/gone.mvs", 5, 0, 0 };
    const auto sound = writeFile ("Samples/b.mvs", bytesOf (7, 2));
    publish ({ wrongSize, missing, sound });

    const LogWatch log;
    const auto result = verify (false);

    EXPECT_EQ (result.presentFiles, 1);
    EXPECT_EQ (result.presentBytes, 7);
    EXPECT_EQ (result.brokenFiles, 1);
    // The bytes found on disk are recorded per file even for a size mismatch, while
    // result.presentBytes counts only the files that pass (7).
    EXPECT_EQ (ProductManager::getFileList (product())->files[0].presentBytes.load(), 100);
    EXPECT_EQ (log.count ("Mirava: Size mismatch: 1", Sorvan::LogLevel::error), 1);
    EXPECT_EQ (log.count ("Mirava: Files missing: 1", Sorvan::LogLevel::error), 1);
}

TEST_F (FileListsTest, DeepCheckComparesContentInPiecesAndResetsDates)
{
    // Larger than one read, so that a checksum continued across reads is put to the test.
    const auto big = bytesOf ((3 << 20) + 5, 3);
    // Same size as big but different in its final bit, so only a content comparison can tell the
    // two apart.
    auto bigWrong = big;
    // The flip sits in the last byte, beyond whatever one read covers, so only a checksum carried
    // to the end of the file finds it.
    static_cast<char*> (bigWrong.getData())[bigWrong.getSize() - 1] ^= 1;
    auto smallWrong = bytesOf (100, 4);

    auto soundButLate = writeFile ("Samples/a.mvs", bytesOf (100, 4));
    // 3250 ms late would fail a quick check; a deep check passes the file and resets its date to
    // the listed one.
    soundButLate.mtime += 3250;
    const auto soundBig = writeFile ("Samples/big.mvs", big);

    // smallWrong came from the same seed as a.mvs, so after this flip it has the right size but
    // content that does not match a.mvs's checksum.
    static_cast<char*> (smallWrong.getData())[50] ^= 0x10;
    auto wrongByte = writeFile ("Samples/c.mvs", smallWrong);
    wrongByte.crc = soundButLate.crc; // listed with the content that a.mvs has

    auto bigWrongEntry = writeFile ("Samples/big2.mvs", bigWrong);
    bigWrongEntry.crc = soundBig.crc;

    publish ({ soundButLate, soundBig, wrongByte, bigWrongEntry });

    const LogWatch log;
    const auto result = verify (true);

    // The two sound files pass; c.mvs and big2.mvs fail on content alone.
    EXPECT_EQ (result.presentFiles, 2);
    EXPECT_EQ (result.presentBytes, 100 + (juce::int64) big.getSize());
    EXPECT_EQ (result.brokenFiles, 2);
    EXPECT_EQ (log.count ("Mirava: Content mismatch: 2", Sorvan::LogLevel::error), 1);
    EXPECT_TRUE (log.linesStartingWith ("Mirava: Date mismatch").isEmpty()); // a deep check never fails a file for its date

    // Set to the millisecond, fraction and all.
    EXPECT_EQ (Sorvan::platform::getModificationTime (library.getChildFile ("Samples/a.mvs")), soundButLate.mtime);

    // The quick check agrees now that the date is right.
    EXPECT_EQ (verify (false).presentFiles, 4);
}

TEST_F (FileListsTest, FilesOfAMissingFolderGiveOneLine)
{
    // Ten listed files share one folder that does not exist on disk.
    std::vector<Entry> entries;

    for (int i = 0; i < 10; ++i)
        entries.push_back ({ "$mirava$/Gone/f" + juce::String (i) + ".mvs", 10, 0, 0 });

    publish (entries);

    const LogWatch log;
    const auto result = verify (false);

    EXPECT_EQ (result.presentFiles + result.brokenFiles, 0);
    EXPECT_EQ (log.count ("Mirava: Files missing: 10", Sorvan::LogLevel::error), 1);
    // Exactly one line starts with "Mirava: ", so the ten missing files are summed into the single
    // count and not listed one by one.
    EXPECT_EQ (log.linesStartingWith ("Mirava: ").size(), 1);
}

TEST_F (FileListsTest, RefusedNamesCountAsMissingAndTouchNothing)
{
    // The file sits beside the library folder, where "$mirava$/../outside.mvs" would point if it
    // were allowed.
    const auto outside = library.getSiblingFile ("outside.mvs");
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    const auto sound = writeFile ("Samples/a.mvs", bytesOf (10, 1));
    publish ({ { "$mirava$/../outside.mvs", 4, 0, 0 }, sound });

    const LogWatch log;
    const auto result = verify (true);

    // The refused entry counts as missing, not broken, and even a deep check leaves the outside
    // file untouched.
    EXPECT_EQ (result.presentFiles, 1);
    EXPECT_EQ (result.brokenFiles, 0);
    EXPECT_EQ (log.count ("Refused path from server: $mirava$/../outside.mvs", Sorvan::LogLevel::error), 1);
    EXPECT_EQ (log.count ("Mirava: Files missing: 1", Sorvan::LogLevel::error), 1);
    EXPECT_TRUE (outside.existsAsFile());
}

TEST_F (FileListsTest, StrayFilesBesideListedPresetsAreDeletedUnlessInDevelopment)
{
    // The first round keeps strays because the product is in development; the second round
    // rewrites the same files and expects them gone.
    for (bool inDevelopment : { true, false })
    {
        const auto a = writeFile ("Presets/a.mvs", bytesOf (10, 1));
        const auto b = writeFile ("Presets/B.mvs", bytesOf (10, 2));
        auto bInOtherCase = b;
        // Listed as "b.mvs" while the disk holds "B.mvs": the name matches regardless of case, so
        // the file stays.
        bInOtherCase.name = "$mirava$/Presets/b.mvs"; // listed in another case: kept
        writeFile ("Presets/old.mvs", bytesOf (10, 3));
        writeFile ("Presets/readme.txt", bytesOf (10, 4));
        writeFile ("Presets/Sub/inner.mvs", bytesOf (10, 5));
        writeFile ("Other/stray.mvs", bytesOf (10, 6)); // beside no listed preset
        // notes.txt is listed but never written. readme.txt and old.mvs are unlisted files in
        // Presets, beside a.mvs.
        publish ({ { "$mirava$/Presets/notes.txt", 1, 0, 0 }, a, bInOtherCase });
        product().info.IN_DEVELOPMENT = inDevelopment;

        verify (false);

        const auto presets = library.getChildFile ("Presets");
        EXPECT_TRUE (presets.getChildFile ("a.mvs").existsAsFile());
        EXPECT_TRUE (presets.getChildFile ("B.mvs").existsAsFile());
        EXPECT_EQ (presets.getChildFile ("old.mvs").existsAsFile(), inDevelopment);
        EXPECT_EQ (presets.getChildFile ("readme.txt").existsAsFile(), inDevelopment);
        // Subfolders and folders with no listed preset are left alone in both rounds.
        EXPECT_TRUE (presets.getChildFile ("Sub/inner.mvs").existsAsFile());
        EXPECT_TRUE (library.getChildFile ("Other/stray.mvs").existsAsFile());
    }
}

TEST_F (FileListsTest, ProgressOfAListWithoutLengthIsCompleteAfterTheFirstFile)
{
    // A total of 0 while the files list 20 bytes; both files are missing.
    publish ({ { "$mirava$/Gone/a.mvs", 10, 0, 0 }, { "$mirava$/Gone/b.mvs", 10, 0, 0 } }, 0);

    verify (false, true);
    // Quiet verification sends no progress callbacks.
    EXPECT_TRUE (recorder.progressCalls.isEmpty()); // quiet

    verify (false, false);
    EXPECT_EQ (product().verifyProgress.load(), 1.0);
    // With a zero total the progress is already 1 after the first file, and each of the two files
    // still sends an update.
    EXPECT_EQ (recorder.progressCalls.size(), 2); // at 1 every file is reported
}

TEST_F (FileListsTest, AbortStopsBeforeTheNextFile)
{
    // The abort function is asked before each file: the first call gives false, so a.mvs is
    // checked; the second gives true, so b.mvs is never reached.
    publish ({ writeFile ("Samples/a.mvs", bytesOf (10, 1)), writeFile ("Samples/b.mvs", bytesOf (10, 2)) });

    int asked = 0;
    const auto result = verify (false, true, [&] { return ++asked > 1; });

    EXPECT_EQ (result.presentFiles, 1);
    EXPECT_FALSE (ProductManager::getFileList (product())->files[1].verified.load());
}

TEST_F (FileListsTest, InstallerWhosePluginIsNotInstalledCountsAsMissing)
{
    // An installer entry under $tmp$ is checked against whether the plugin is installed; with
    // HAS_VST3 set and no plugin, it counts as missing.
    product().info.HAS_VST3 = true;
    publish ({ { "$tmp$/Mirava Setup.EXE", 1000, 0, 0 } });

    const LogWatch log;
    const auto result = verify (false);

    EXPECT_EQ (result.presentFiles + result.brokenFiles, 0);
    EXPECT_EQ (log.count ("Mirava: Files missing: 1", Sorvan::LogLevel::error), 1);
}

//==============================================================================
TEST_F (FileListsTest, InstalledSizeOfAFamilySumsEachProductsShareTruncated)
{
    // A product's share is total_length times completion, cut to a whole number: 1000 x 0.5 = 500
    // and 333 x 0.999 = 332.667, which becomes 332. The family sum for MIRAVA is therefore 832.
    addProduct (1002, "MIRAVA", "Dusk");
    addProduct (2001, "BRENNET", "Brennet");
    ASSERT_NE (manager->parseFileList (1001, R"({"files":[],"total_length":1000})"), nullptr);
    ASSERT_NE (manager->parseFileList (1002, R"({"files":[],"total_length":333})"), nullptr);
    ASSERT_NE (manager->parseFileList (2001, R"({"files":[],"total_length":5000})"), nullptr);
    product (1001).completion = 0.5;
    product (1002).completion = 0.999;
    product (2001).completion = 1.0;

    // The settings page asks by display name, the products name their family by key.
    EXPECT_EQ (manager->getFamilyInstalledSize ("MIRAVA"), 500 + 332);
    // The display name and the family key give the same sum; a longer name or an empty one matches
    // nothing.
    EXPECT_EQ (manager->getFamilyInstalledSize ("Mirava"), 500 + 332);
    EXPECT_EQ (manager->getFamilyInstalledSize ("Brennet"), 5000);
    EXPECT_EQ (manager->getFamilyInstalledSize ("Miravax"), 0);
    EXPECT_EQ (manager->getFamilyInstalledSize (""), 0);
}

// A completion comes from the state file, which may hold anything, and a total from the server:
// each product's share stays between nothing and its whole list, and the sum never wraps round.
TEST_F (FileListsTest, InstalledSizeOfAFamilyStaysWithinWhatItsListsHold)
{
    // Completion is held to the range 0 to 1: NaN and negatives give 0, while 1e300 and infinity
    // give the whole total. Shares that add past the int64 maximum stop at it. most/2 is
    // (most-1)/2 because most is odd, so two of them give most-1.
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    addProduct (1002, "MIRAVA", "Dusk");

    // Sets the total directly instead of parsing, since parseFileList refuses totals above 2^53.
    const auto setTotal = [this] (int id, juce::int64 total)
    {
        auto list = std::make_shared<product::FileList>();
        list->totalLength = total;
        Access::setFileList (*manager, id, std::move (list));
    };

    struct Case
    {
        juce::int64 total;
        double completion;
        juce::int64 size; // of both products together
    };

    const Case cases[] = {
        { 1000, 1.0e300, 2000 },
        { 1000, -3.0, 0 },
        { 1000, std::numeric_limits<double>::quiet_NaN(), 0 },
        { 1000, std::numeric_limits<double>::infinity(), 2000 },
        { most, 1.0, most },
        { most, 0.75, most },
        { most / 2, 1.0, most - 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.total) + " x " + juce::String (c.completion));

        for (auto id : { 1001, 1002 })
        {
            setTotal (id, c.total);
            product (id).completion = c.completion;
            // Each product is updated and announced before the family size is read.
            manager->sendProgressUpdate (id);
        }

        EXPECT_EQ (manager->getFamilyInstalledSize ("Mirava"), c.size);
    }
}

TEST_F (FileListsTest, InstalledWithoutParentLooksAtTheParentsStates)
{
    // Product 1002 lists 1001 and 9999 as parents, and 9999 is never added.
    addProduct (1002, "MIRAVA", "Dusk", { 1001, 9999 });

    struct Case
    {
        int childState, parentState;
        bool expected;
    };

    // The child must be installed, outdated or incompatible, and no parent installed or outdated;
    // a parent that is unknown, not installed or incompatible does not count.
    const Case cases[] = {
        { Instance::installed, Instance::notInstalled, true },
        { Instance::outdated, Instance::unknown, true },
        { Instance::incompatible, Instance::incompatible, true },
        { Instance::installed, Instance::installed, false },
        { Instance::installed, Instance::outdated, false },
        { Instance::notInstalled, Instance::notInstalled, false },
        { Instance::unknown, Instance::notInstalled, false },
    };

    for (auto& c : cases)
    {
        product (1002).state = c.childState;
        product (1001).state = c.parentState;
        EXPECT_EQ (manager->isInstalledWithoutParent (1002), c.expected) << c.childState << " " << c.parentState;
    }

    // An unknown id is never reported as installed without its parent.
    EXPECT_FALSE (manager->isInstalledWithoutParent (4242));
}

TEST_F (FileListsTest, QueueQueriesFindTheFirstEntryOfAProduct)
{
    // The position is the index of a product's first queue entry, and -1 when it has none.
    // isDownloadStarted looks at that first entry: false for 1001, whose first entry has second
    // field 0, true for 1002, whose first has 1, false for an unqueued product.
    addProduct (1002, "MIRAVA", "Dusk");
    addProduct (2001, "BRENNET", "Brennet");
    auto& queue = Access::downloadQueue (*manager);
    queue.add ({ &product (1001), 0 });
    queue.add ({ &product (1002), 1 });
    queue.add ({ &product (1001), 1 });

    EXPECT_EQ (manager->getQueueSize(), 3);
    EXPECT_EQ (manager->getQueuePosition (1001), 0);
    EXPECT_EQ (manager->getQueuePosition (1002), 1);
    EXPECT_EQ (manager->getQueuePosition (2001), -1);
    EXPECT_FALSE (manager->isDownloadStarted (1001)); // its first entry is a download
    EXPECT_TRUE (manager->isDownloadStarted (1002));
    EXPECT_FALSE (manager->isDownloadStarted (2001));

    // The entries point at product records, so the queue is emptied before teardown.
    queue.clear();
}
} // namespace

// The walk for stray presets meets the user's own files, whose names need not be UTF-8: such a
// name reads with U+FFFD, so the walk cannot name that file and leaves it; the plain stray goes.
TEST (StrayPresets, NamesThatAreNotUtf8AreWalkedSafely)
{
    // The folder is the temp directory's "presets", holding one listed and one unlisted file plus
    // names made of broken UTF-8.
    PrivateHome home;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("presets");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("listed.mvs").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("stray.mvs").replaceWithText ("x"));

    std::vector<std::string> brokenNames;

    for (const auto& piece : brokenUtf8Pieces())
    {
        // Each broken piece gives two names: one as the stem before ".mvs", one at the end of a
        // name with no extension.
        brokenNames.push_back (folder.getFullPathName().toStdString() + "/" + piece.bytes + ".mvs");
        brokenNames.push_back (folder.getFullPathName().toStdString() + "/" + "end" + piece.bytes);
    }

    for (const auto& path : brokenNames)
        ASSERT_TRUE (juce::File (folder).getChildFile ("probe").replaceWithText ("x") && ::rename (folder.getChildFile ("probe").getFullPathName().toRawUTF8(), path.c_str()) == 0) << path;

    // Only listed.mvs counts as listed; everything else in its folder is a candidate for removal.
    Access::removeStrayPresets ({ folder.getChildFile ("listed.mvs").getFullPathName() });

    EXPECT_TRUE (folder.getChildFile ("listed.mvs").existsAsFile());
    // The plain stray is removed, which shows that the walk went on past the broken names.
    EXPECT_FALSE (folder.getChildFile ("stray.mvs").exists());

    for (const auto& path : brokenNames)
        EXPECT_EQ (::access (path.c_str(), F_OK), 0) << path;
}
