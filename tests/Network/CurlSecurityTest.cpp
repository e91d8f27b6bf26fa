// The transport rules: verified certificates with the extra authority beside the system's own,
// and https only.

#include "NetTestSupport.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "CurlSecurity.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace halvane::test;

namespace
{
// Counts the certificates in PEM text by counting trimmed begin-marker lines, so indentation or
// CRLF endings still match; any other text is ignored.
int countCertificates (const juce::MemoryBlock& pem)
{
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (pem.toString()))
        if (line.trim() == "-----BEGIN CERTIFICATE-----")
            ++count;

    return count;
}

int countCertificates (const juce::File& file)
{
    juce::MemoryBlock data;
    // The result of loading is not checked; the count comes from whatever the block holds.
    file.loadFileAsData (data);
    return countCertificates (data);
}

/** The curl code of a GET of the address with the secure options and, when given, these
    authorities in place of the configured ones. */
int fetchWith (const juce::String& address, const juce::MemoryBlock* authorities)
{
    CURL* handle = curl_easy_init();
    // The secure options come first; the authorities blob is set only if they succeeded, and the
    // request is performed only if every setup step succeeded.
    int code = Sorvan::applySecureTransferOptions (handle);

    if (code == CURLE_OK && authorities != nullptr)
    {
        // CURL_BLOB_COPY has curl copy the bytes, so the block need only live until setopt
        // returns; the const_cast is there only because curl_blob's data field is non-const.
        curl_blob blob { const_cast<void*> (authorities->getData()), authorities->getSize(), CURL_BLOB_COPY };
        code = curl_easy_setopt (handle, CURLOPT_CAINFO_BLOB, &blob);
    }

    curl_easy_setopt (handle, CURLOPT_URL, address.toRawUTF8());
    // NOBODY asks for the headers alone: only the transfer's result code matters to these tests.
    curl_easy_setopt (handle, CURLOPT_NOBODY, 1L);

    if (code == CURLE_OK)
        code = curl_easy_perform (handle);

    // The handle is cleaned up on every path, including when setup failed.
    curl_easy_cleanup (handle);
    return code;
}
} // namespace

TEST (TrustedCertificates, SystemBundleAndExtraFile)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("authorities", {});
    ASSERT_TRUE (folder.createDirectory());

    const auto extra = folder.getChildFile ("extra.pem");
    // The marker lines are all the counter looks for; the text between them is not a real
    // certificate.
    ASSERT_TRUE (extra.replaceWithText ("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----"));
    const auto noCertificate = folder.getChildFile ("none.pem");
    ASSERT_TRUE (noCertificate.replaceWithText ("not a certificate"));

    const auto system = Sorvan::getSystemCertificateBundle();
    ASSERT_TRUE (system.existsAsFile()) << system.getFullPathName();
    const auto systemCount = countCertificates (system);
    ASSERT_GT (systemCount, 0);

    // For a system bundle of N certificates the combined bundle must hold N + 1.
    EXPECT_EQ (countCertificates (Sorvan::makeTrustedCertificates (system, extra)), systemCount + 1)
        << "the extra authority comes beside the system's, not in their place";
    // A missing extra file, or one with no certificate, gives an empty result rather than the
    // system bundle alone.
    EXPECT_TRUE (Sorvan::makeTrustedCertificates (system, folder.getChildFile ("missing.pem")).isEmpty());
    EXPECT_TRUE (Sorvan::makeTrustedCertificates (system, noCertificate).isEmpty());
    // A missing system bundle still yields the extra authority by itself, so the count is 1.
    EXPECT_EQ (countCertificates (Sorvan::makeTrustedCertificates (folder.getChildFile ("no-system.pem"), extra)), 1);

    folder.deleteRecursively();
}

//==============================================================================
class CurlSecurityNet : public TrustedServerTest
{
protected:
    void SetUp() override
    {
        TrustedServerTest::SetUp();
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("security", {});
        // An authority made by openssl that has no relation to the test server's certificate.
        unrelated = makeUnrelatedAuthority (folder);
        ASSERT_TRUE (unrelated.existsAsFile()) << "openssl could not make a certificate authority";
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        TrustedServerTest::TearDown();
    }

    juce::File folder, unrelated;
};

TEST_F (CurlSecurityNet, OnlyTrustedAuthoritiesAreAccepted)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> caFile;
        // The expected last curl code; the expected status and body follow from it at the checks
        // below.
        int curlCode;
    };

    // One after the other in one process: the variable is read for each request.
    const std::vector<Case> cases {
        { "no extra authority", std::nullopt, CURLE_PEER_FAILED_VERIFICATION },
        { "an unrelated authority", unrelated.getFullPathName(), CURLE_PEER_FAILED_VERIFICATION },
        { "a missing file", folder.getChildFile ("missing.pem").getFullPathName(), CURLE_PEER_FAILED_VERIFICATION },
        { "the server's authority", server().caFile().getFullPathName(), CURLE_OK },
        { "no extra authority again", std::nullopt, CURLE_PEER_FAILED_VERIFICATION },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A nullopt value leaves the variable unset for this case; the stream is built within the
        // same scope so that it sees the setting.
        ScopedEnvironmentVariable variable ("HALVANE_CA_FILE", c.caFile);

        Sorvan::CurlInputStream stream (juce::URL (url ("/net/status/200?body=ok")), false);
        // connect is expected to report true even when verification fails, so the outcome is read
        // from the impl's curl code instead.
        EXPECT_TRUE (stream.connect (nullptr));
        EXPECT_EQ (stream.getImpl().getLastCurlCode(), c.curlCode);
        // Without a verified connection no response arrives, so the status stays 0.
        EXPECT_EQ (stream.getImpl().getStatusCode(), c.curlCode == CURLE_OK ? 200 : 0);
        EXPECT_EQ (readToEnd (stream).toString(), c.curlCode == CURLE_OK ? "ok" : "");
    }
}

TEST_F (CurlSecurityNet, BothHalvesOfTheCombinedBundleAreTrusted)
{
    // The server's CA once as the "system" part and once as the extra part; the system parts
    // lack their last line break, as a bundle may.
    const auto withoutLastLineBreak = [this] (const juce::File& file)
    {
        // The copy goes in the test folder, named with a "system-" prefix, with trailing
        // whitespace trimmed.
        const auto copy = folder.getChildFile ("system-" + file.getFileName());
        copy.replaceWithText (file.loadFileAsString().trimEnd());
        return copy;
    };

    const auto asSystem = Sorvan::makeTrustedCertificates (withoutLastLineBreak (server().caFile()), unrelated);
    const auto asExtra = Sorvan::makeTrustedCertificates (withoutLastLineBreak (unrelated), server().caFile());
    // The unrelated authority on both sides leaves the server's authority out entirely, so
    // verification must fail.
    const auto neither = Sorvan::makeTrustedCertificates (withoutLastLineBreak (unrelated), unrelated);

    EXPECT_EQ (fetchWith (url ("/net/status/200"), &asSystem), CURLE_OK);
    EXPECT_EQ (fetchWith (url ("/net/status/200"), &asExtra), CURLE_OK);
    EXPECT_EQ (fetchWith (url ("/net/status/200"), &neither), CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F (CurlSecurityNet, OnlyHttpsIsSpoken)
{
    // The test server's own port, so the plain http request below reaches a listening port and
    // fails only because of its scheme.
    const auto port = juce::String (juce::URL (server().appUrl()).getPort());

    EXPECT_EQ (fetchWith ("http://127.0.0.1:" + port + "/net/status/200", nullptr), CURLE_UNSUPPORTED_PROTOCOL);
    // A local file scheme is refused the same way as plain http.
    EXPECT_EQ (fetchWith ("file:///etc/hostname", nullptr), CURLE_UNSUPPORTED_PROTOCOL);
    // The same fetch over https, as the control that succeeds.
    EXPECT_EQ (fetchWith (url ("/net/status/200"), nullptr), CURLE_OK);
}
