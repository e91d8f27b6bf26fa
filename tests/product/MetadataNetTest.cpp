// Product details and pictures against the fake server: documents fetched with the session's
// cookie into the cache and then taken from it, pictures fetched once per stamp, and request
// threads that stop at once, even with a reply on its way or waiting for the message thread.

#include "ManagerOnFakeServer.h"
#include "MetadataTestAccess.h"
#include "ProductManagerTestAccess.h"
#include "ProductTestSupport.h"

#include "BrokenUtf8.h"

#include <OutOfBoundsReplies.h>
#include <gtest/gtest.h>

using namespace halvane::test;
using Access = ProductManagerTestAccess;
using MetaAccess = MetadataTestAccess;

namespace
{
constexpr int mirava = 1001;
constexpr int brennet = 2001;

class MetadataNet : public ManagerOnFakeServer
{
protected:
    void SetUp() override
    {
        ManagerOnFakeServer::SetUp();
        manager->setAutoUpdate (false);

        ASSERT_TRUE (signIn());
        manager->refreshProducts();
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return manager->hasProduct (brennet); },
                                        15000));
        pumpMessagesUntil ([this]
                           { return Access::generalPool (*manager).getNumJobs() == 0 && manager->getPendingChecks() == 0; });
        pumpMessagesFor (50);
        ASSERT_TRUE (server().clearRequests());

        metadata = std::make_unique<Metadata> (*manager, *login);
    }

    void TearDown() override
    {
        metadata.reset();
        pumpMessagesFor (20);
        ManagerOnFakeServer::TearDown();
    }

    static juce::String documentPath (int productId) { return "/products/list/windows/" + juce::String (productId) + ".json"; }

    /** Asks for the product's document and waits until its check has ended. */
    bool requestDocument (int productId)
    {
        metadata->requestProduct (productId);
        return pumpMessagesUntil ([this]
                                  { return manager->getPendingChecks() == 0; },
                                  20000);
    }

    /** Dates the cached document before the server's, so that the next request goes out; the
        text written, or nothing when it could not be written. */
    juce::String backdateCachedDocument (int productId)
    {
        const auto cacheFile = manager->getFileListCacheFile (productId);
        const juce::String stamp (manager->getProduct (productId).info.LAST_MODIFICATION);
        const auto cached = cacheFile.loadFileAsString().replace (stamp, "2020-01-01 00:00:00");
        return cacheFile.replaceWithText (cached) ? cached : juce::String();
    }

    int requestCount (const juce::String& path) { return server().requests (path).size(); }

    /** Waits, without running the message loop, until the server has logged a request of path. */
    bool waitForRequest (const juce::String& path)
    {
        for (int i = 0; i < 500; ++i)
        {
            if (requestCount (path) > 0)
                return true;

            juce::Thread::sleep (20);
        }

        return false;
    }

    juce::File imagesFolder() const { return folder.getChildFile ("cache/images"); }

    std::unique_ptr<Metadata> metadata;
};
} // namespace

TEST_F (MetadataNet, DocumentsAreFetchedWithTheSessionThenTakenFromTheCache)
{
    metadata->requestAllProducts();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->getPendingChecks() == 0; },
                                    20000));

    for (auto id : { mirava, brennet })
    {
        const auto cached = manager->getFileListCacheFile (id);
        EXPECT_EQ (Metadata::readCachedModification (cached), manager->getProduct (id).info.LAST_MODIFICATION) << id;

        const auto requests = server().requests (documentPath (id));
        ASSERT_EQ (requests.size(), 1) << id;
        EXPECT_TRUE (requests[0]["headers"]["cookie"].toString().isNotEmpty()) << id;
        EXPECT_EQ (requests[0]["httpVersion"].toString(), "2.0");
    }

    // The fresh document's file list is loaded.
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return ProductManager::getFileList (manager->getProduct (brennet))->files.size() == 1; }));

    // Asked again after a new catalogue, the cache answers.
    metadata->clear();
    metadata->requestAllProducts();
    EXPECT_TRUE (MetaAccess::pendingJson (*metadata).isEmpty());
    pumpMessagesFor (100);
    EXPECT_EQ (requestCount (documentPath (mirava)), 1);
}

TEST_F (MetadataNet, FailedDocumentReleasesItsCheckAndKeepsTheCache)
{
    ASSERT_TRUE (server().script (documentPath (mirava), R"([{"status":503},{"status":503},{"status":503},{"status":503},{"status":503},
                                                         {"status":503},{"status":503},{"status":503},{"status":503},{"status":503}])"));
    LogWatch log;

    metadata->requestProduct (mirava);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return manager->getPendingChecks() == 0; },
                                    20000));

    EXPECT_EQ (requestCount (documentPath (mirava)), 10);
    EXPECT_EQ (log.count ("Failed to download json for: Mirava", Sorvan::LogLevel::error), 1);
    EXPECT_FALSE (manager->getFileListCacheFile (mirava).exists());
}

// A reply that is not a details document, even one sent with status 200, leaves the cached one
// as it was: otherwise the product would have no list at the next start.
TEST_F (MetadataNet, AReplyThatIsNoDocumentKeepsTheCache)
{
    ASSERT_TRUE (requestDocument (mirava));

    // An older stamp, so that the next request goes to the server.
    const auto cacheFile = manager->getFileListCacheFile (mirava);
    const juce::String stamp (manager->getProduct (mirava).info.LAST_MODIFICATION);
    const auto cached = backdateCachedDocument (mirava);
    ASSERT_TRUE (cached.contains ("\"files\"") && ! cached.contains (stamp));

    // Documents out of bounds are refused before they are read, with a line naming them.
    std::vector<std::pair<juce::String, juce::String>> replies { { R"([{"status":200,"headers":{"content-type":"text/html"},"body":"<html><body>Maintenance</body></html>"}])", {} },
                                                                 { R"([{"status":200,"json":{"error":"busy"}}])", {} } };

    for (const auto& bad : outOfBoundsReplies())
        replies.emplace_back (answerOnce (bad.body), bad.reason);

    for (const auto& [reply, refusal] : replies)
    {
        SCOPED_TRACE (reply.substring (0, 200));
        ASSERT_TRUE (server().script (documentPath (mirava), reply));
        LogWatch log;
        const auto firstEntry = logEntryCount();

        metadata->clear();
        ASSERT_TRUE (requestDocument (mirava));

        EXPECT_EQ (log.count ("Failed to download json for: Mirava", Sorvan::LogLevel::error), 1);
        EXPECT_EQ (cacheFile.loadFileAsString(), cached);

        if (refusal.isNotEmpty())
        {
            EXPECT_TRUE (refusalLogged (firstEntry, "details document of Mirava", refusal));
        }
    }
}

// A details document is cached as its bytes came: one that is not UTF-8 through and through is
// refused with a line naming it, and the cached one stays.
TEST_F (MetadataNet, ADocumentThatIsNotUtf8IsRefused)
{
    ASSERT_TRUE (requestDocument (mirava));

    const auto cacheFile = manager->getFileListCacheFile (mirava);
    const juce::String stamp (manager->getProduct (mirava).info.LAST_MODIFICATION);
    const auto cached = backdateCachedDocument (mirava);
    ASSERT_TRUE (cached.isNotEmpty());

    for (const auto& piece : brokenUtf8Pieces())
    {
        SCOPED_TRACE (piece.what);
        const auto body = R"({"last_modification":")" + stamp.toStdString() + piece.bytes + R"(","files":[]})";
        ASSERT_TRUE (server().script (documentPath (mirava), R"([{"status":200,"bodyBase64":")" + juce::Base64::toBase64 (body.data(), body.size()) + R"("}])"));
        LogWatch log;

        metadata->clear();
        ASSERT_TRUE (requestDocument (mirava));

        const auto refused = log.linesStartingWith ("Details document is not UTF-8: ");
        ASSERT_EQ (refused.size(), 1);
        EXPECT_TRUE (refused[0].endsWith (documentPath (mirava))) << refused[0];
        EXPECT_EQ (cacheFile.loadFileAsString(), cached);
    }
}

TEST_F (MetadataNet, PictureIsFetchedOncePerStamp)
{
    const juce::String url (manager->getProduct (mirava).info.HALVANE_SCREENSHOT);
    ASSERT_EQ (url, "/images/1001_mirava-header_1767225600.png");

    int called = 0;
    metadata->requestIcon (url.toStdString(), [&]
                           { ++called; });
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return called == 1; },
                                    15000));

    const auto cached = imagesFolder().getChildFile ("mirava-header.png");
    ASSERT_EQ (cached.getSize(), 256);
    const auto bytes = server().requests (url);
    ASSERT_EQ (bytes.size(), 1);
    EXPECT_EQ (bytes[0]["headers"]["user-agent"].toString(), "halvane/3.1.6");

    // Current now: nothing is asked of the server, and the callback does not run.
    metadata->requestIcon (url.toStdString(), [&]
                           { ++called; });
    EXPECT_TRUE (MetaAccess::pendingIcons (*metadata).isEmpty());

    // The vector logo of the same product, by its full address.
    const auto logoUrl = server().appUrl() + juce::String (manager->getProduct (mirava).info.HALVANE_LOGO);
    metadata->requestIcon (logoUrl.toStdString(), [&]
                           { ++called; });
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return called == 2; },
                                    15000));
    EXPECT_TRUE (imagesFolder().getChildFile ("mirava-logo.svg").existsAsFile());
}

TEST_F (MetadataNet, MissingPictureLogsAndCallsNothing)
{
    LogWatch log;
    bool called = false;
    metadata->requestIcon ("/images/1001_gone_1767225600.png", [&]
                           { called = true; });

    // 404 is retried like any other failure.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return log.linesStartingWith ("Failed to download: ").size() == 1; },
                                    20000));
    EXPECT_EQ (requestCount ("/images/1001_gone_1767225600.png"), 10);
    EXPECT_FALSE (called);
    EXPECT_FALSE (imagesFolder().getChildFile ("gone.png").exists());
}

TEST_F (MetadataNet, ThreadsStopPromptlyWithRepliesOutstanding)
{
    ASSERT_TRUE (server().script (documentPath (mirava), R"([{"delayMs":60000}])"));
    ASSERT_TRUE (server().script ("/images/1001_mirava-header_1767225600.png", R"([{"delayMs":60000}])"));

    metadata->requestProduct (mirava);
    metadata->requestIcon ("/images/1001_mirava-header_1767225600.png", {});
    MetaAccess::startBatches (*metadata);
    ASSERT_TRUE (waitForRequest (documentPath (mirava)));
    ASSERT_EQ (manager->getPendingChecks(), 1);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    metadata.reset();

    // Far below the server's delay: the transfers were ended, not waited for.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0);
    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_FALSE (manager->getFileListCacheFile (mirava).exists());
}

TEST_F (MetadataNet, ThreadWaitingForTheMessageThreadStopsAndReleasesItsCheck)
{
    metadata->requestProduct (mirava);
    MetaAccess::startBatches (*metadata);

    // The message loop does not run, so the finished transfer waits for the message-manager lock.
    ASSERT_TRUE (waitForRequest (documentPath (mirava)));
    juce::Thread::sleep (300);

    metadata.reset();

    EXPECT_EQ (manager->getPendingChecks(), 0);
    EXPECT_FALSE (manager->getFileListCacheFile (mirava).exists());
}

// An account that ends stops its details and picture requests: a reply on its way, or one not
// yet sent, is never applied to what the next account has on screen, and every check comes back.
TEST_F (MetadataNet, RequestsStoppedWithTheAccountBringNothing)
{
    // The document as the server sends it, to be sent late.
    ASSERT_TRUE (requestDocument (mirava));
    const auto document = manager->getFileListCacheFile (mirava).loadFileAsString();
    ASSERT_TRUE (document.isNotEmpty());
    const juce::String picture (manager->getProduct (mirava).info.HALVANE_SCREENSHOT);

    for (const auto sent : { true, false })
    {
        SCOPED_TRACE (sent ? "replies on their way" : "requests not yet sent");
        metadata->clear();
        ASSERT_TRUE (manager->getFileListCacheFile (mirava).deleteFile());
        imagesFolder().deleteRecursively();
        ASSERT_TRUE (server().script (documentPath (mirava), R"([{"delayMs":1000,"body":)" + juce::JSON::toString (document) + "}]"));
        ASSERT_TRUE (server().script (picture, R"([{"delayMs":1000,"body":"picture"}])"));
        ASSERT_TRUE (server().clearRequests());

        int called = 0;
        metadata->requestProduct (mirava);
        metadata->requestIcon (picture.toStdString(), [&called]
                               { ++called; });

        if (sent)
        {
            MetaAccess::startBatches (*metadata);
            ASSERT_TRUE (waitForRequest (documentPath (mirava)));
            ASSERT_TRUE (waitForRequest (picture));
        }

        metadata->stopRequests();
        EXPECT_EQ (manager->getPendingChecks(), 0);
        pumpMessagesFor (2000);

        EXPECT_EQ (called, 0);
        EXPECT_FALSE (manager->getFileListCacheFile (mirava).exists());
        EXPECT_FALSE (imagesFolder().getChildFile ("mirava-header.png").exists());
        EXPECT_EQ (requestCount (documentPath (mirava)), sent ? 1 : 0);
        EXPECT_EQ (MetaAccess::threadCount (*metadata), 0);
    }
}
