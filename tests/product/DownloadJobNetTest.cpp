// A product's download against the fake server: the list request, the transfers with their
// retries and refusals, the checks before writing, the attempts and how the download ends.

#include "ManagerOnFakeServer.h"
#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "BrokenUtf8.h"

#include "Crc32c.h"
#include "Metadata.h"
#include "PrivateHome.h"
#include "VersionedBinaries.h"
#include "jobs/DownloadJob.h"

#include "platform/Folders.h"
#include "platform/PluginFolders.h"

#include <OutOfBoundsReplies.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using product::Instance;

namespace
{
constexpr int dusk = 1002; // one content file of 32768 bytes, "$mirava$/Expansions/Dusk/Dusk.mvs"

struct Actions : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    bool hasEndWord() const
    {
        for (auto& m : messages)
            if (m.startsWith ("flash:finished:") || m.startsWith ("flash:cancel:") || m.startsWith ("flash:failed:"))
                return true;

        return false;
    }

    juce::StringArray messages;
};

// Holds a pool's one thread while it lives, so that what is queued there waits behind it (and
// can be counted instead of being run).
class PoolHold : public juce::ThreadPoolJob
{
public:
    explicit PoolHold (juce::ThreadPool& poolToHold)
        : juce::ThreadPoolJob ("Hold")
        , pool (poolToHold)
    {
        pool.addJob (this, false);
    }

    ~PoolHold() override { pool.removeJob (this, true, 10000); }

    JobStatus runJob() override
    {
        while (! shouldExit())
            juce::Thread::sleep (2);

        return jobHasFinished;
    }

private:
    juce::ThreadPool& pool;
};

// Dusk with an installer beside its content file, at the version and with the catalogue fields
// given (a JSON object's members, or nothing).
juce::String duskWithInstaller (const juce::String& version, const juce::String& fields)
{
    return R"({
      "families": [ { "key": "MIRAVA", "name": "Mirava", "categories": { "main": [], "exp": [
        { "id": 1002, "name": "Mirava_Dusk", "version": ")" + version + R"(", "lastModification": "2026-10-01 09:30:00",
          "fields": { )" + fields + R"( },
          "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": 32768, "seed": 3 },
                     { "name": "$tmp$/Dusk Setup.exe", "size": 4096, "seed": 9 } ] } ] } } ],
      "autoDownloads": [], "deleteList": [], "renameList": []
    })";
}

// Dusk with its one content file at the size given.
juce::String duskOfSize (juce::int64 size)
{
    return R"({
      "families": [ { "key": "MIRAVA", "name": "Mirava", "categories": { "main": [], "exp": [
        { "id": 1002, "name": "Mirava_Dusk", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
          "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": )" + juce::String (size) + R"(, "seed": 3 } ] } ] } } ],
      "autoDownloads": [], "deleteList": [], "renameList": []
    })";
}

class DownloadJobNet : public ManagerOnFakeServer
{
protected:
    // The family settings (and so the library folders) live in the home: each test has its own.
    PrivateHome home;

    void SetUp() override
    {
        ManagerOnFakeServer::SetUp();

        library = folder.getChildFile ("disk");
        setUpManager();

        ASSERT_TRUE (signIn());
        manager->refreshProducts();
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return manager->hasProduct (dusk); },
                                        15000));
        pumpMessagesUntil ([this]
                           { return Access::generalPool (*manager).getNumJobs() == 0 && manager->getPendingChecks() == 0; });
        pumpMessagesFor (50);

        manager->getProduct (dusk).state = Instance::notInstalled;
        actions.messages.clear();
        ASSERT_TRUE (server().clearRequests());
    }

    /** The test's drive and free space, no automatic updates, and the actions heard. */
    void setUpManager()
    {
        manager->system.drives = [this]
        {
            Sorvan::platform::Drive drive;
            drive.root = library;
            drive.mountPoint = library;
            return std::vector<Sorvan::platform::Drive> { drive };
        };
        manager->system.freeSpace = [] (const juce::File&) { return (juce::int64) 1 << 40; };
        manager->setAutoUpdate (false);
        manager->addActionListener (&actions);
    }

    /** The next run starts from the state file this one leaves: the product is installed there,
        and so it stays once the catalogue is loaded and the files checked. */
    void expectInstalledAfterRestart (int productId, const juce::File& file)
    {
        manager.reset();
        manager = std::make_unique<ProductManager> (*login, *settings);
        ASSERT_EQ (manager->getLastKnownStates().count (productId), 1u);
        EXPECT_EQ (manager->getLastKnownStates().at (productId).status, Instance::installed);

        setUpManager();
        manager->refreshProducts();
        ASSERT_TRUE (pumpMessagesUntil ([this, productId]
                                        { return manager->hasProduct (productId); },
                                        15000));
        pumpMessagesUntil ([this]
                           { return manager->arePoolsIdle() && manager->getPendingChecks() == 0; });
        EXPECT_EQ (manager->getProduct (productId).state.load(), Instance::installed);
        EXPECT_TRUE (file.existsAsFile());
    }

    /** Waits for Dusk's download to finish, lets the held pool go and waits until all has
        settled: no uninstall has undone the download. */
    void expectDuskKeptOnceSettled (std::unique_ptr<PoolHold>& hold)
    {
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return actions.messages.contains ("flash:finished:1002"); },
                                        30000));
        hold.reset();
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return manager->arePoolsIdle() && manager->getQueueSize() == 0; },
                                        30000));
        pumpMessagesFor (200);

        EXPECT_FALSE (actions.messages.contains ("flash:delete:1002"));
        EXPECT_TRUE (duskFile().existsAsFile());
        EXPECT_EQ (manager->getProduct (dusk).state.load(), Instance::installed);
        EXPECT_EQ (manager->getProduct (dusk).action.load(), Instance::idle);
    }

    /** Serves this catalogue and loads it afresh, with Dusk not installed. */
    void loadCatalogue (const juce::String& description)
    {
        ASSERT_TRUE (server().setCatalogue (description));

        manager->clearProducts();
        manager->stopAll();
        manager->refreshProducts();
        ASSERT_TRUE (pumpMessagesUntil ([this] { return manager->hasProduct (dusk); }, 15000));
        pumpMessagesUntil ([this] { return Access::generalPool (*manager).getNumJobs() == 0 && manager->getPendingChecks() == 0; });
        manager->getProduct (dusk).state = Instance::notInstalled;
    }

    juce::File duskFile() const { return juce::File (manager->expandPath ("$mirava$/Expansions/Dusk/Dusk.mvs")); }

    juce::String contentPath() const { return "/products/content/" + juce::String (dusk) + "/0"; }

    /** Queues the download and waits for its end. */
    bool download()
    {
        manager->queueDownload (dusk, false);

        // Closed: its last word said and its queue entry gone.
        return pumpMessagesUntil ([this] { return actions.hasEndWord() && manager->getQueueSize() == 0; }, 60000);
    }

    juce::File library;
    Actions actions;
};
} // namespace

TEST_F (DownloadJobNet, AProductArrivesCheckedAndDated)
{
    LogWatch log;
    ASSERT_TRUE (download());

    EXPECT_TRUE (actions.messages.contains ("flash:queued:1002"));
    EXPECT_TRUE (actions.messages.contains ("flash:download:1002"));
    EXPECT_TRUE (actions.messages.contains ("flash:finished:1002"));
    EXPECT_FALSE (actions.messages.contains ("flash:failed:1002"));

    const auto list = ProductManager::getFileList (manager->getProduct (dusk));
    ASSERT_EQ (list->files.size(), 1u);
    const auto& entry = list->files.front();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (duskFile().loadFileAsData (bytes));
    EXPECT_EQ ((juce::int64) bytes.getSize(), entry.size);
    EXPECT_EQ (crc32cOfBlock (bytes), (juce::uint32) (entry.crc32c & 0xffffffff));

    if (entry.mtime != 0)
    {
        EXPECT_EQ (duskFile().getLastModificationTime().toMilliseconds(), entry.mtime);
    }

    pumpMessagesUntil ([this] { return manager->getProduct (dusk).state.load() == Instance::installed; }, 5000);
    EXPECT_EQ (manager->getProduct (dusk).state.load(), Instance::installed);
    EXPECT_EQ (manager->getProduct (dusk).action.load(), Instance::idle);
    EXPECT_EQ (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt").size(), 1);
    EXPECT_TRUE (manager->getFileListCacheFile (dusk).existsAsFile());
    EXPECT_FALSE (manager->getFileListCacheFile (dusk).loadFileAsString().contains ("\"urls\""));
}

// The list a download caches shares its file with the product's details: the details' stamp
// stays, so a later start finds them current and does not ask again.
TEST_F (DownloadJobNet, TheCachedListKeepsTheDetailsStamp)
{
    const juce::String detailsPath = "/products/list/windows/1002.json";
    const auto stamp = manager->getProduct (dusk).info.LAST_MODIFICATION;
    const auto cacheFile = manager->getFileListCacheFile (dusk);

    Metadata metadata (*manager, *login);
    metadata.requestProduct (dusk);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->getPendingChecks() == 0 && Access::generalPool (*manager).getNumJobs() == 0; },
                                    20000));
    ASSERT_EQ (Metadata::readCachedModification (cacheFile), stamp);
    manager->getProduct (dusk).state = Instance::notInstalled;

    ASSERT_TRUE (download());
    EXPECT_EQ (Metadata::readCachedModification (cacheFile), stamp);
    EXPECT_EQ (ProductManager::getFileList (manager->getProduct (dusk))->files.size(), 1u);

    ASSERT_TRUE (server().clearRequests());
    metadata.clear();
    metadata.requestProduct (dusk);
    pumpMessagesFor (200);
    EXPECT_EQ (server().requests (detailsPath).size(), 0);
}

// A cached list re-read while the download runs must not take the place of the list the
// download fetched and checks.
TEST_F (DownloadJobNet, ACachedListReadDuringTheDownloadChangesNothing)
{
    ASSERT_TRUE (download());
    ASSERT_TRUE (manager->getFileListCacheFile (dusk).existsAsFile());
    juce::MemoryBlock content;
    ASSERT_TRUE (duskFile().loadFileAsData (content));
    ASSERT_TRUE (duskFile().deleteFile());
    manager->getProduct (dusk).state = Instance::notInstalled;
    actions.messages.clear();

    // The file arrives late, so that the re-read runs while it is on its way.
    ASSERT_TRUE (server().script (contentPath(), R"([{"status":200,"delayMs":1000,"bodyBase64":")" + juce::Base64::toBase64 (content.getData(), content.getSize()) + R"("}])"));

    auto hold = std::make_unique<PoolHold> (Access::generalPool (*manager));
    manager->loadCachedFileList (manager->getProduct (dusk));

    LogWatch log;
    const auto attempts = manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt";
    manager->queueDownload (dusk, false);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return log.linesStartingWith (attempts).size() == 1; },
                                    15000));
    hold.reset();

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return actions.hasEndWord() && manager->getQueueSize() == 0; },
                                    60000));
    EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
    EXPECT_EQ (log.linesStartingWith (attempts).size(), 1);
    EXPECT_TRUE (duskFile().existsAsFile());
}

// A file whose content is wrong while its size and date are right is found by a deep
// verification only; the update that follows fetches it, and only it.
TEST_F (DownloadJobNet, AnUpdateAfterAVerificationRepairsWrongContent)
{
    ASSERT_NO_FATAL_FAILURE (loadCatalogue (R"({
      "families": [ { "key": "MIRAVA", "name": "Mirava", "categories": { "main": [], "exp": [
        { "id": 1002, "name": "Mirava_Dusk", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
          "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": 32768, "seed": 3 },
                     { "name": "$mirava$/Expansions/Dusk/Samples/Dusk.wav", "size": 8192, "seed": 5 } ] } ] } } ],
      "autoDownloads": [], "deleteList": [], "renameList": []
    })"));
    ASSERT_TRUE (download());
    pumpMessagesUntil ([this]
                       { return manager->getProduct (dusk).state.load() == Instance::installed; },
                       5000);
    ASSERT_EQ (manager->getProduct (dusk).state.load(), Instance::installed);

    // One byte flipped; size and date as before.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (duskFile().loadFileAsData (bytes));
    const auto right = bytes;
    const auto date = duskFile().getLastModificationTime();
    bytes[100] = (char) (bytes[100] ^ 0x01);
    ASSERT_TRUE (duskFile().replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (duskFile().setLastModificationTime (date));

    manager->verifyProduct (dusk, true, false);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->getProduct (dusk).isIdle() && manager->getQueueSize() == 0; },
                                    15000));
    ASSERT_EQ (manager->getProduct (dusk).state.load(), Instance::outdated);

    actions.messages.clear();
    ASSERT_TRUE (server().clearRequests());
    manager->queueDownload (dusk, false);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return actions.hasEndWord() && manager->getQueueSize() == 0; },
                                    60000));

    EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
    EXPECT_EQ (server().requests (contentPath()).size(), 1) << "the wrong file is fetched";
    EXPECT_EQ (server().requests ("/products/content/1002/1").size(), 0) << "the right one is not";

    juce::MemoryBlock now;
    ASSERT_TRUE (duskFile().loadFileAsData (now));
    EXPECT_EQ (now, right);
    pumpMessagesUntil ([this]
                       { return manager->getProduct (dusk).state.load() == Instance::installed; },
                       5000);
    EXPECT_EQ (manager->getProduct (dusk).state.load(), Instance::installed);
}

// Faults of the content server, one per case, against what the download makes of them.
TEST_F (DownloadJobNet, ContentFaults)
{
    struct Case
    {
        const char* what;
        juce::String script;
        int attempts;
        bool finished;
        int requests;
    };

    const auto wrongBytes = R"({"status":200,"body":")" + juce::String::repeatedString ("x", 32768) + R"("})";

    const Case cases[] = {
        { "wrong bytes once, then right", "[" + wrongBytes + "]", 2, true, 2 },
        { "404 four times, then 200", R"([{"status":404},{"status":404},{"status":404},{"status":404}])", 1, true, 5 },
        { "403 gives up at once", R"([{"status":403}])", 1, false, 1 },
        { "wrong bytes every time", "[" + wrongBytes + "," + wrongBytes + "," + wrongBytes + "," + wrongBytes + "," + wrongBytes + "]", 5, false, 5 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        duskFile().deleteFile();
        manager->getProduct (dusk).state = Instance::notInstalled;
        actions.messages.clear();
        ASSERT_TRUE (server().clearRequests());
        ASSERT_TRUE (server().script (contentPath(), c.script));

        LogWatch log;
        ASSERT_TRUE (download());

        EXPECT_EQ (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt").size(), c.attempts);
        EXPECT_EQ (actions.messages.contains ("flash:finished:1002"), c.finished) << actions.messages.joinIntoString (",");
        EXPECT_EQ (actions.messages.contains ("flash:failed:1002"), ! c.finished);
        EXPECT_EQ (duskFile().existsAsFile(), c.finished) << "a wrong body is never written";
        EXPECT_EQ (server().requests (contentPath()).size(), c.requests);

        pumpMessagesFor (50);
        ASSERT_TRUE (server().reset());
    }
}

// A body that passed its checks but cannot be written stops the download and, since the folder
// is at fault, says so; nothing half-written takes the target's place.
TEST_F (DownloadJobNet, AWriteFailureFailsTheDownload)
{
    // A regular file where the product's folder must be: nothing below it can be written, even
    // by root.
    const auto folder = duskFile().getParentDirectory();
    folder.getParentDirectory().createDirectory();
    ASSERT_TRUE (folder.create());

    LogWatch log;
    ASSERT_TRUE (download());

    EXPECT_EQ (log.linesStartingWith ("Write failed: " + duskFile().getFullPathName()).size(), 1);
    EXPECT_FALSE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
    EXPECT_TRUE (actions.messages.contains ("flash:cancel:1002")) << "the whole queue is stopped";

    bool permissionError = false;

    for (auto& message : actions.messages)
        permissionError = permissionError || message.startsWith ("permission_error:");

    EXPECT_TRUE (permissionError) << actions.messages.joinIntoString (",");
    EXPECT_FALSE (duskFile().exists());
    EXPECT_NE (manager->getProduct (dusk).state.load(), Instance::installed);
    folder.deleteFile();
}

// An error page longer than a small file is still only an error page: its status decides the
// retry, and only a 200 reply that runs past the listed size is cut off.
TEST_F (DownloadJobNet, ErrorPagesLongerThanTheFileAreRetried)
{
    ASSERT_NO_FATAL_FAILURE (loadCatalogue (duskOfSize (64)));

    const auto notFound = R"({"status":404,"body":")" + juce::String::repeatedString ("n", 300) + R"("})";
    const auto notFoundTimes = [&] (int n)
    {
        juce::StringArray steps;

        for (int i = 0; i < n; ++i)
            steps.add (notFound);

        return "[" + steps.joinIntoString (",") + "]";
    };

    const struct
    {
        const char* what;
        juce::String script;
        int attempts;
        int requests;
    } cases[] = {
        { "404 four times, then 200", notFoundTimes (4), 1, 5 },
        { "404 five times: the next attempt fetches it", notFoundTimes (5), 2, 6 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        duskFile().deleteFile();
        manager->getProduct (dusk).state = Instance::notInstalled;
        actions.messages.clear();
        ASSERT_TRUE (server().reset());
        ASSERT_TRUE (server().script (contentPath(), c.script));

        LogWatch log;
        ASSERT_TRUE (download());

        EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
        EXPECT_EQ (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt").size(), c.attempts);
        EXPECT_EQ (server().requests (contentPath()).size(), c.requests);
        EXPECT_EQ (duskFile().getSize(), 64);
        pumpMessagesFor (50);
    }
}

// An error page is not a file list: it must neither replace the cache nor pass as a product
// without files. The files on disk then decide the product's state.
TEST_F (DownloadJobNet, AFailedListRequestEndsWithoutAttempts)
{
    ASSERT_TRUE (download());
    const auto cacheFile = manager->getFileListCacheFile (dusk);
    const auto goodCache = cacheFile.loadFileAsString();
    ASSERT_TRUE (goodCache.isNotEmpty());

    const juce::String listPath = "/products/urls/3.1.6/windows/1002/";

    for (auto* script : { R"([{"status":500,"body":"{\"files\":[]}"}])", R"([{"status":200,"body":"{\"error\":\"busy\"}"}])" })
    {
        SCOPED_TRACE (script);
        manager->getProduct (dusk).state = Instance::outdated;
        actions.messages.clear();
        ASSERT_TRUE (server().script (listPath, script));

        LogWatch log;
        ASSERT_TRUE (download());

        EXPECT_TRUE (actions.messages.contains ("flash:failed:1002"));
        EXPECT_FALSE (actions.messages.contains ("flash:finished:1002"));
        EXPECT_TRUE (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt").isEmpty());
        EXPECT_EQ (cacheFile.loadFileAsString(), goodCache);
        EXPECT_EQ (ProductManager::getFileList (manager->getProduct (dusk))->files.size(), 1u);

        // Its files are all there and right: the deep verification that follows says so.
        EXPECT_TRUE (pumpMessagesUntil ([this]
                                        { return manager->getProduct (dusk).state.load() == Instance::installed; },
                                        10000));
        EXPECT_EQ (manager->getProduct (dusk).action.load(), Instance::idle);
    }
}

// A file list out of bounds (nesting, numbers, sizes no file can have) fails its product's
// download with a line naming it, and the download after it in the same run succeeds.
TEST_F (DownloadJobNet, FileListsOutOfBoundsFailOnlyTheirDownload)
{
    const juce::String listPath = "/products/urls/3.1.6/windows/1002/";
    const auto listWithSize = [] (const juce::String& size)
    {
        return R"({"files":[{"NAME":"$mirava$/Expansions/Dusk/Dusk.mvs","SIZE":)" + size
               + R"(,"CRC32C":1,"MTIME":"2026-01-01T00:00:00.000Z"}],"total_length":5,"urls":{"1":"https://127.0.0.1:1/x"}})";
    };

    auto cases = outOfBoundsReplies();
    cases.push_back ({ "a negative size", listWithSize ("-5"), "size out of range" });
    cases.push_back ({ "the largest 64-bit size", listWithSize ("9223372036854775807"), "size out of range" });
    cases.push_back ({ "a size beyond a double", listWithSize ("1e999"), "number out of range" });
    cases.push_back ({ "a size of 2^53 + 1", listWithSize ("9007199254740993"), "size out of range" });

    const auto name = manager->getProduct (dusk).info.DISPLAY_NAME;

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (bad.what);
        duskFile().deleteFile();
        manager->getProduct (dusk).state = Instance::notInstalled;
        actions.messages.clear();
        ASSERT_TRUE (server().script (listPath, answerOnce (bad.body)));
        const auto firstEntry = logEntryCount();

        ASSERT_TRUE (download());

        EXPECT_TRUE (actions.messages.contains ("flash:failed:1002")) << actions.messages.joinIntoString (",");
        EXPECT_FALSE (actions.messages.contains ("flash:finished:1002"));
        EXPECT_TRUE (refusalLogged (firstEntry, "file list of " + name, bad.reason));
        pumpMessagesUntil ([this]
                           { return manager->getProduct (dusk).action.load() == Instance::idle; },
                           10000);

        actions.messages.clear();
        manager->getProduct (dusk).state = Instance::notInstalled;
        ASSERT_TRUE (download());

        EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
        EXPECT_EQ (duskFile().getSize(), ProductManager::getFileList (manager->getProduct (dusk))->files.front().size);
        pumpMessagesFor (50);
    }
}

// A list reply, or a cached list, that is not UTF-8 through and through is refused with a line
// naming it, as an error page is; the next download of the same run succeeds.
TEST_F (DownloadJobNet, AListThatIsNotUtf8IsRefused)
{
    ASSERT_TRUE (download());
    const auto cacheFile = manager->getFileListCacheFile (dusk);
    const auto goodCache = cacheFile.loadFileAsString();
    ASSERT_TRUE (goodCache.isNotEmpty());

    const juce::String listPath = "/products/urls/3.1.6/windows/1002/";
    auto pieces = brokenUtf8Pieces();
    pieces.push_back ({ "a zero byte inside", std::string ("a\0b", 3) });

    for (const auto& piece : pieces)
    {
        SCOPED_TRACE (piece.what);
        const auto body = R"({"files":[{"NAME":"$mirava$/Expansions/Dusk/Dusk.mvs","SIZE":32768}],"urls":{"0":"https://127.0.0.1/)" + piece.bytes + R"("}})";
        manager->getProduct (dusk).state = Instance::outdated;
        actions.messages.clear();
        ASSERT_TRUE (server().script (listPath, R"([{"status":200,"bodyBase64":")" + juce::Base64::toBase64 (body.data(), body.size()) + R"("}])"));

        LogWatch log;
        ASSERT_TRUE (download());

        EXPECT_TRUE (actions.messages.contains ("flash:failed:1002"));
        const auto refused = log.linesStartingWith ("File list reply is not UTF-8: ");
        ASSERT_EQ (refused.size(), 1);
        EXPECT_TRUE (refused[0].endsWith (listPath)) << refused[0];
        EXPECT_EQ (cacheFile.loadFileAsString(), goodCache);

        // A cached list with the same bytes is not read either.
        const auto cachedBody = R"({"files":[{"NAME":"$mirava$/)" + piece.bytes + R"(","SIZE":1}]})";
        ASSERT_TRUE (cacheFile.replaceWithData (cachedBody.data(), cachedBody.size()));
        manager->loadCachedFileList (manager->getProduct (dusk));
        EXPECT_TRUE (pumpMessagesUntil ([&log]
                                        { return ! log.linesStartingWith ("Cached file list is not UTF-8: ").isEmpty(); },
                                        10000));
        EXPECT_EQ (ProductManager::getFileList (manager->getProduct (dusk))->files.size(), 1u);
        ASSERT_TRUE (cacheFile.replaceWithText (goodCache));
    }

    // The next download reads the served list again.
    actions.messages.clear();
    manager->getProduct (dusk).state = Instance::outdated;
    ASSERT_TRUE (download());
    EXPECT_TRUE (actions.messages.contains ("flash:finished:1002"));
}

// Cancelled while its second attempt runs, a first download stops there, says nothing of a
// failure and, asked to, removes what it wrote.
TEST_F (DownloadJobNet, CancelDuringTheSecondAttempt)
{
    const auto wrongBytes = R"({"status":200,"body":")" + juce::String::repeatedString ("x", 32768) + R"("})";
    ASSERT_TRUE (server().script (contentPath(), "[" + wrongBytes + R"(,{"status":200,"delayMs":3000,"body":"late"}])"));

    const auto secondAttempt = manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt 2";
    LogWatch log;
    manager->queueDownload (dusk, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return log.linesStartingWith (secondAttempt).size() == 1; }, 15000));
    ASSERT_EQ (manager->getProduct (dusk).action.load(), Instance::downloading);

    manager->cancelDownload (dusk, true);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return actions.hasEndWord() && manager->getQueueSize() == 0; }, 15000));

    EXPECT_TRUE (actions.messages.contains ("flash:cancel:1002"));
    EXPECT_FALSE (actions.messages.contains ("flash:failed:1002"));
    EXPECT_FALSE (actions.messages.contains ("flash:finished:1002"));
    EXPECT_TRUE (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt 3").isEmpty());

    // The uninstall that the cancel asked for runs on the general pool.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return actions.messages.contains ("flash:delete:1002"); }, 15000));
    EXPECT_FALSE (duskFile().exists());
    EXPECT_EQ (manager->getProduct (dusk).state.load(), Instance::notInstalled);
}

// The uninstall that a cancel with removal queues waits on a busy general pool; queueing the
// product again drops it, so the download that follows is never undone by it: neither when the
// pool is freed after that download ended, nor while its transfer is under way.
TEST_F (DownloadJobNet, ACancelsCleanUpNeverRemovesALaterDownload)
{
    struct Case
    {
        const char* name;
        const char* secondTransfer;    // the content path's second scripted step
        bool releaseWhileTransferring; // else once the download has ended
    };

    const Case cases[] = {
        { "pool freed after the download", R"({"passThrough":true})", false },
        { "pool freed during the transfer", R"({"delayMs":2000,"passThrough":true})", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (loadCatalogue (duskOfSize (32768)));
        duskFile().deleteFile();
        actions.messages.clear();
        ASSERT_TRUE (server().clearRequests());
        ASSERT_TRUE (server().script (contentPath(), R"([{"delayMs":3000,"passThrough":true},)" + juce::String (c.secondTransfer) + "]"));

        // A verification of another product, say, holds the general pool.
        auto hold = std::make_unique<PoolHold> (Access::generalPool (*manager));

        manager->queueDownload (dusk, false);
        // The transfer has begun, and the product's action, set on the message thread, says so.
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return server().requests (contentPath()).size() == 1
                                                 && manager->getProduct (dusk).action.load() == Instance::downloading; },
                                        15000));

        manager->cancelDownload (dusk, true);
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return actions.messages.contains ("flash:cancel:1002") && manager->getQueueSize() == 0; },
                                        15000));
        ASSERT_TRUE (Access::generalPool (*manager).getNamesOfAllJobs (false).contains ("DeleteProductJob"));

        // The card offers "Download" again.
        ASSERT_TRUE (manager->getProduct (dusk).isIdle());
        manager->queueDownload (dusk, false);
        EXPECT_FALSE (Access::generalPool (*manager).getNamesOfAllJobs (false).contains ("DeleteProductJob"));

        if (c.releaseWhileTransferring)
        {
            ASSERT_TRUE (pumpMessagesUntil ([this]
                                            { return server().requests (contentPath()).size() == 2; },
                                            15000));
            hold.reset();
        }

        expectDuskKeptOnceSettled (hold);
    }

    expectInstalledAfterRestart (dusk, duskFile());
}

// After "Stop all" with removal, the stopped download's end reaches the message thread only
// later; a download of the same product queued before it arrives (again by itself, or brought
// along by another product) keeps its entry and its files, whether the uninstall would have
// run at once or waited behind other work.
TEST_F (DownloadJobNet, AStopOfAllDownloadsNeverUndoesADownloadQueuedRightAfter)
{
    // Mirava's main product, Dusk, and Tide, which requires Dusk; one small file each.
    ASSERT_NO_FATAL_FAILURE (loadCatalogue (R"({
      "families": [ { "key": "MIRAVA", "name": "Mirava", "categories": {
        "main": [ { "id": 1001, "name": "Mirava", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
                    "files": [ { "name": "$mirava$/Samples/Core.mvs", "size": 2048, "seed": 2 } ] } ],
        "exp":  [ { "id": 1002, "name": "Mirava_Dusk", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
                    "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": 32768, "seed": 3 } ] },
                  { "id": 1003, "name": "Mirava_Tide", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00", "requirements": [1002],
                    "files": [ { "name": "$mirava$/Expansions/Tide/Tide.mvs", "size": 4096, "seed": 4 } ] } ] } } ],
      "autoDownloads": [], "deleteList": [], "renameList": []
    })"));

    const std::pair<const char*, std::function<void()>> queueAgain[] = {
        { "the product itself", [this]
          { manager->queueDownload (dusk, false); } },
        { "as a requirement", [this]
          { manager->queueDownload (1003, false); } },
        { "as an expansion", [this]
          { manager->queueDownload (1001, true); } },
    };

    for (const bool poolBusy : { false, true })
    {
        for (const auto& [how, queue] : queueAgain)
        {
            SCOPED_TRACE (juce::String (poolBusy ? "general pool busy, " : "general pool idle, ") + how);

            for (const auto* path : { "$mirava$/Samples/Core.mvs", "$mirava$/Expansions/Dusk/Dusk.mvs", "$mirava$/Expansions/Tide/Tide.mvs" })
                juce::File (manager->expandPath (path)).deleteFile();

            for (int id : { 1001, 1002, 1003 })
                manager->getProduct (id).state = Instance::notInstalled;

            actions.messages.clear();
            ASSERT_TRUE (server().clearRequests());
            ASSERT_TRUE (server().script (contentPath(), R"([{"delayMs":3000,"passThrough":true},{"passThrough":true}])"));

            auto hold = poolBusy ? std::make_unique<PoolHold> (Access::generalPool (*manager)) : nullptr;

            manager->queueDownload (dusk, false);
            // The transfer has begun, and the product's action, set on the message thread, says so.
            ASSERT_TRUE (pumpMessagesUntil ([this]
                                            { return server().requests (contentPath()).size() == 1
                                                     && manager->getProduct (dusk).action.load() == Instance::downloading; },
                                            15000));

            // In the same click's time: nothing posted meanwhile has been delivered.
            manager->cancelAllDownloads (true);
            queue();
            EXPECT_GE (manager->getQueuePosition (dusk), 0);

            expectDuskKeptOnceSettled (hold);
        }
    }

    expectInstalledAfterRestart (dusk, duskFile());
}

// A download refused by the server ends with calls posted to the message thread. A busy window
// may handle the user's clicks first: "Stop all", then the same product asked for again. The
// failure's cancellation belongs to the download that failed, never to the one asked for after it.
TEST_F (DownloadJobNet, AFailuresEndingNeverStopsTheDownloadAskedForAfterIt)
{
    ASSERT_TRUE (server().script (contentPath(), R"([{"status":403}])"));
    duskFile().deleteFile();

    manager->queueDownload (dusk, false);

    // The message loop does not run: the failed job's ending waits in its queue.
    auto& pool = Access::downloadPool (*manager);

    for (const auto end = juce::Time::getMillisecondCounter() + 30000u; pool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < end;)
        juce::Thread::sleep (5);

    ASSERT_EQ (pool.getNumJobs(), 0);
    ASSERT_EQ (server().requests (contentPath()).size(), 1);

    // The new download waits behind other work until the failure's calls have run.
    auto hold = std::make_unique<PoolHold> (pool);
    manager->cancelAllDownloads (false);
    manager->queueDownload (dusk, false);
    ASSERT_EQ (manager->getQueuePosition (dusk), 0);

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return actions.messages.contains ("flash:failed:1002"); },
                                    15000));
    pumpMessagesFor (50);
    ASSERT_EQ (manager->getQueuePosition (dusk), 0) << actions.messages.joinIntoString (",");

    hold.reset();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return actions.messages.contains ("flash:finished:1002") && manager->getQueueSize() == 0; },
                                    30000))
        << actions.messages.joinIntoString (",");
    pumpMessagesUntil ([this]
                       { return manager->getProduct (dusk).state.load() == Instance::installed; },
                       5000);

    EXPECT_FALSE (actions.messages.contains ("flash:cancel:1002"));
    EXPECT_EQ (manager->getProduct (dusk).state.load(), Instance::installed);
    EXPECT_EQ (manager->getProduct (dusk).action.load(), Instance::idle);
    EXPECT_TRUE (duskFile().existsAsFile());
}

// A file list sent slowly, above the stall limit, is given up as soon as its download is
// stopped or cancelled: stopAll keeps to its bound and leaves no job behind.
TEST_F (DownloadJobNet, AListSentSlowlyEndsWithItsDownload)
{
    const juce::String listPath = "/products/urls/3.1.6/windows/1002/";

    // 6000 bytes at 400 bytes a second: 15 s for the whole list.
    const auto trickle = R"([{"status":200,"body":")" + juce::String::repeatedString ("x", 6000) + R"(","drip":{"bytes":40,"intervalMs":100}}])";

    for (const bool byStopAll : { true, false })
    {
        SCOPED_TRACE (byStopAll ? "stopAll" : "cancelDownload");
        manager->getProduct (dusk).state = Instance::notInstalled;
        actions.messages.clear();
        ASSERT_TRUE (server().clearRequests());
        ASSERT_TRUE (server().script (listPath, trickle));

        manager->queueDownload (dusk, false);
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return server().requests (listPath).size() == 1; },
                                        15000));
        pumpMessagesFor (300);

        const auto start = juce::Time::getMillisecondCounter();

        if (byStopAll)
        {
            manager->stopAll();
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) ProductManager::stopTimeoutMs);
            EXPECT_TRUE (manager->arePoolsIdle());
        }
        else
        {
            manager->cancelDownload (dusk, false);
            EXPECT_TRUE (pumpMessagesUntil ([this]
                                            { return manager->arePoolsIdle(); },
                                            5000));
        }

        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return actions.messages.contains ("flash:cancel:1002"); },
                                        5000));
        EXPECT_FALSE (actions.messages.contains ("flash:finished:1002"));
        EXPECT_EQ (manager->getProduct (dusk).action.load(), Instance::idle);
    }
}

// An installer arrives once per download: written fresh and owner-only into the private
// temporary folder and handed to the installer pool, and not fetched again by a later attempt.
TEST_F (DownloadJobNet, AnInstallerIsHandedOverOnce)
{
    ASSERT_NO_FATAL_FAILURE (loadCatalogue (duskWithInstaller ("1.0.0", {})));

    PoolHold hold (Access::installerPool (*manager));

    const auto wrongBytes = R"({"status":200,"body":")" + juce::String::repeatedString ("x", 32768) + R"("})";
    ASSERT_TRUE (server().script (contentPath(), "[" + wrongBytes + "]"));
    actions.messages.clear();

    LogWatch log;
    ASSERT_TRUE (download());

    EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
    EXPECT_EQ (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt").size(), 2);
    EXPECT_EQ (server().requests ("/products/content/1002/1").size(), 1) << "the installer is fetched once";
    EXPECT_EQ (Access::pendingInstallers (*manager, dusk), 1);

    const juce::File installer (manager->expandPath ("$tmp$/Dusk Setup.exe"));
    EXPECT_EQ (installer.getSize(), 4096);
    EXPECT_EQ (installer.getParentDirectory(), Sorvan::platform::getTemporaryFolder());

    struct stat info = {};
    ASSERT_EQ (::stat (installer.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    manager->stopAll();
    installer.deleteFile();
}

// An installer whose plug-in is installed at the product's version in every format is fetched and
// checked, but neither written nor run; an older or incomplete installation gets it handed over.
TEST_F (DownloadJobNet, AnInstallerIsSkippedWhileItsPluginIsCurrent)
{
    // Binaries report major.minor.build: the fourth number of the file version is not compared.
    VersionedBinaries binaries;
    const auto current = binaries.make ("current.dll", "1,2,3,7");
    const auto older = binaries.make ("older.dll", "1,2,2,0");
    ASSERT_TRUE (binaries.getProblems().isEmpty()) << binaries.getProblems();

    ASSERT_NO_FATAL_FAILURE (loadCatalogue (duskWithInstaller ("1.2.3", R"("HAS_VST2": true, "HAS_VST3": true, "HAS_AAX": true, "HAS_CLAP": true)")));

    // The per-user plug-in folders of the test's home, and a VST2 folder of its own.
    environment.unset ("ProgramFiles").unset ("CommonProgramFiles").unset ("CommonProgramFiles(x86)");
    const auto vst2Folder = home.getHome().getChildFile ("VST plug-ins");
    manager->setVst2Folder (vst2Folder.getFullPathName(), false);

    using Sorvan::platform::getPluginFolder;
    using Sorvan::platform::PluginFolder;

    // Every install target of the family's plug-in: VST2, VST3, AAX and CLAP.
    const juce::File targets[] = {
        vst2Folder.getChildFile ("Mirava.dll"),
        getPluginFolder (PluginFolder::vst3).getChildFile ("Mirava.vst3"),
        getPluginFolder (PluginFolder::avid).getChildFile ("Mirava.aaxplugin/Contents/x64/Mirava.aaxplugin"),
        getPluginFolder (PluginFolder::clap).getChildFile ("Mirava.clap"),
    };

    const struct
    {
        const char* what;
        juce::File binary;
        int targetsPlaced; // the first ones of targets
        bool handedOver;
    } cases[] = {
        { "current at every target", current, 4, false },
        { "older at every target", older, 4, true },
        { "current, but the CLAP binary missing", current, 3, true },
    };

    const juce::File installer (manager->expandPath ("$tmp$/Dusk Setup.exe"));
    const juce::String installerPath = "/products/content/1002/1";

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (auto& target : targets)
            ASSERT_TRUE (! target.exists() || target.deleteFile()) << target.getFullPathName();

        for (int i = 0; i < c.targetsPlaced; ++i)
        {
            ASSERT_TRUE (targets[i].getParentDirectory().createDirectory());
            ASSERT_TRUE (c.binary.copyFileTo (targets[i])) << targets[i].getFullPathName();
        }

        installer.deleteFile();
        manager->getProduct (dusk).state = Instance::notInstalled;
        actions.messages.clear();
        ASSERT_TRUE (server().clearRequests());

        PoolHold hold (Access::installerPool (*manager));

        LogWatch log;
        ASSERT_TRUE (download());

        EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
        EXPECT_EQ (server().requests (installerPath).size(), 1) << "the installer is fetched in either case";
        EXPECT_TRUE (log.linesStartingWith ("wrong size:").isEmpty());

        EXPECT_EQ (installer.existsAsFile(), c.handedOver);
        EXPECT_EQ (Access::pendingInstallers (*manager, dusk), c.handedOver ? 1 : 0);
        EXPECT_EQ (Access::installerPool (*manager).getNumJobs(), c.handedOver ? 2 : 1) << "the hold, and the installer job when there is one";

        // A current plug-in is what makes the product installed: its installer entry passes.
        pumpMessagesUntil ([&] { return manager->getProduct (dusk).state.load() == Instance::installed; }, c.handedOver ? 200 : 5000);
        EXPECT_EQ (manager->getProduct (dusk).state.load() == Instance::installed, ! c.handedOver);

        // The waiting installer job goes without running; its end is counted on the message thread.
        manager->stopAll();
        ASSERT_TRUE (pumpMessagesUntil ([this] { return Access::pendingInstallers (*manager, dusk) == 0; }));
        installer.deleteFile();
    }
}

// A large file goes to disk as it arrives, beside its target, and takes the target's place only
// whole and checked; a body longer than the list says is never written.
TEST_F (DownloadJobNet, LargeFilesStreamToDisk)
{
    const auto size = ProductManager::DownloadJob::streamingThreshold + 12345;
    ASSERT_NO_FATAL_FAILURE (loadCatalogue (duskOfSize (size)));

    // First a body that runs past the listed size, then the right one.
    ASSERT_TRUE (server().script (contentPath(), R"([{"status":200,"body":")" + juce::String::repeatedString ("y", (int) size + 10) + R"("}])"));
    actions.messages.clear();

    LogWatch log;
    ASSERT_TRUE (download());

    EXPECT_TRUE (actions.messages.contains ("flash:finished:1002")) << actions.messages.joinIntoString (",");
    EXPECT_EQ (log.linesStartingWith (manager->getProduct (dusk).info.DISPLAY_NAME + ": Download Attempt").size(), 2);

    const auto& entry = ProductManager::getFileList (manager->getProduct (dusk))->files.front();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (duskFile().loadFileAsData (bytes));
    EXPECT_EQ ((juce::int64) bytes.getSize(), size);
    EXPECT_EQ (crc32cOfBlock (bytes), (juce::uint32) (entry.crc32c & 0xffffffff));
    EXPECT_EQ (duskFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);
}
