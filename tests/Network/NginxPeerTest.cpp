// The request stream and the download manager against a server no one here wrote: nginx,
// started on loopback ports with the fake server's certificate, over HTTP/1.1 and TLS.

#include "NetTestSupport.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "CurlRequests.h"
#include "DownloadManager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace halvane::test;

// Each test gets its own nginx in a fresh temporary folder, serving with the fake server's
// certificate and key, so the CA trusted through the base fixture also verifies nginx. The two
// files it serves are written after nginx starts and are kept in members, so each test compares
// what it read against them.
class NginxPeerNet : public TrustedServerTest
{
protected:
    void SetUp() override
    {
        TrustedServerTest::SetUp();
        // getNonexistentChildFile picks a name no earlier run left behind; TearDown removes the
        // whole folder again.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nginx", {});
        nginx = std::make_unique<NginxServer> (folder, server().certFile(), server().keyFile());
        // Without a running nginx the fixture stops here, and the server's own error text explains
        // why.
        ASSERT_TRUE (nginx->isRunning()) << nginx->error;

        // Random bytes: nothing about them is ours.
        juce::Random random (2024);
        juce::MemoryOutputStream bytes (content, false);
        // 3 * 1024 * 1024 / 8 = 393216 writes of 8 bytes give 3145728 bytes. The fixed seed makes
        // the same bytes on every run.
        for (int i = 0; i < 3 * 1024 * 1024 / 8; ++i)
            bytes.writeInt64 (random.nextInt64());
        bytes.flush();
        ASSERT_TRUE (nginx->file ("content.bin").replaceWithData (content.getData(), content.getSize()));

        // A 47-byte line repeated 4000 times gives 188000 bytes of highly repetitive text, the
        // kind a peer compresses.
        text = juce::String::repeatedString ("A line of plain text for the peer to compress.\n", 4000);
        ASSERT_TRUE (nginx->file ("notes.txt").replaceWithText (text, false, false, nullptr));
    }

    void TearDown() override
    {
        // The server is stopped before its folder is deleted.
        nginx.reset();
        folder.deleteRecursively();
        TrustedServerTest::TearDown();
    }

    juce::File folder;
    std::unique_ptr<NginxServer> nginx;
    juce::MemoryBlock content;
    juce::String text;
};

TEST_F (NginxPeerNet, FileOverTlsAndHttp11)
{
    Sorvan::CurlInputStream stream (juce::URL (nginx->url ("/content.bin")), false);
    ASSERT_TRUE (stream.connect (nullptr)) << stream.getImpl().getErrorText();

    EXPECT_EQ (stream.getImpl().getStatusCode(), 200);
    EXPECT_EQ (stream.getTotalLength(), (juce::int64) content.getSize());
    // The header lookup uses the lower-case name.
    EXPECT_TRUE (Sorvan::parseHttpHeaders (stream.getImpl().getResponseHeaderText())["server"].startsWith ("nginx"));
    EXPECT_TRUE (readToEnd (stream, 65536) == content);
    EXPECT_TRUE (stream.getImpl().hasCompletedTransfer());

    // The access log proves the request went as HTTP/1.1 and that nginx counted the whole file as
    // sent.
    EXPECT_TRUE (nginx->accessLogContains ("\"GET /content.bin HTTP/1.1\" 200 " + juce::String (content.getSize())))
        << nginx->accessLog();
}

TEST_F (NginxPeerNet, OneCallFunctionsAndDownloadManager)
{
    juce::MemoryBlock fetched;
    ASSERT_TRUE (Sorvan::downloadToMemory (juce::URL (nginx->url ("/content.bin")), fetched));
    EXPECT_TRUE (fetched == content);

    Sorvan::DownloadManager manager (30000, 30000);
    const auto result = manager.blockingDownload (juce::URL (nginx->url ("/content.bin")), {});
    EXPECT_TRUE (result.succeeded) << result.errorText;
    EXPECT_TRUE (result.body == content);

    const auto missing = manager.blockingDownload (juce::URL (nginx->url ("/missing.bin")), {});
    EXPECT_FALSE (missing.succeeded);
    EXPECT_EQ (missing.statusCode, 404);
}

TEST_F (NginxPeerNet, CompressedTextArrivesDecoded)
{
    juce::StringPairArray headers;
    auto stream = Sorvan::createInputStream (juce::URL (nginx->url ("/notes.txt")), false, nullptr, nullptr, {}, 0, &headers, nullptr, 5, {});
    ASSERT_NE (stream, nullptr);

    EXPECT_EQ (headers["content-encoding"], "gzip");
    // With a gzip body the decoded size is not known in advance, so the length is -1 while the
    // read still yields the original text.
    EXPECT_EQ (stream->getTotalLength(), -1);
    EXPECT_EQ (readToEnd (*stream).toString(), text);
}

TEST_F (NginxPeerNet, SkippingIntoTheFile)
{
    Sorvan::CurlInputStream stream (juce::URL (nginx->url ("/content.bin")), false);
    // The position is set before any connection. The rest is then the last 3145728 - 2000000 =
    // 1145728 bytes.
    ASSERT_TRUE (stream.setPosition (2000000));
    const auto rest = readToEnd (stream);
    EXPECT_TRUE (rest == juce::MemoryBlock (static_cast<const char*> (content.getData()) + 2000000, content.getSize() - 2000000));
}

TEST_F (NginxPeerNet, HostNameIsVerified)
{
    // Same server and certificate, reached by an address the certificate does not name.
    Sorvan::CurlInputStream stream (juce::URL (nginx->url ("/content.bin", "127.0.0.2")), false);
    // connect reports true here. The verification failure shows only in the last curl code and in
    // a body of zero bytes.
    EXPECT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (stream.getImpl().getLastCurlCode(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ (readToEnd (stream).getSize(), 0u);
}
