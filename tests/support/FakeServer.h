#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

namespace halvane::test
{
/** The stand-in for the maker's servers (tools/fake-server) as a child process of the test.

    Starting it makes a test CA and two HTTPS origins on 127.0.0.1, the application server and
    the account server, each answering HTTP/2 and HTTP/1.1. The server ends when this object
    goes: its standard input closes (which alone ends it, even when the test process dies) and
    it gets SIGTERM, then SIGKILL if it does not stop within a few seconds.

    The control calls talk to the server's /_test/ interface; when one fails it adds a
    GoogleTest failure saying why and returns false (or an empty var). They may be called from
    any thread.
*/
class FakeServer
{
public:
    /** Starts the server and waits for it to be ready; see isRunning(). */
    FakeServer();
    ~FakeServer();

    /** False when the server could not be started; getError() says why. */
    bool isRunning() const { return serverPid > 0; }
    const juce::String& getError() const { return error; }

    /** Base addresses, like "https://127.0.0.1:40123", without a trailing "/". */
    juce::String appUrl() const { return app; }
    juce::String accountUrl() const { return account; }

    /** The test CA (PEM) that signed the server's certificate, for CURLOPT_CAINFO. */
    juce::File caFile() const { return ca; }
    juce::File certFile() const { return cert; }
    juce::File keyFile() const { return key; }

    /** The server's private folder (certificates); removed when the server ends. */
    juce::File directory() const { return dir; }

    pid_t pid() const { return serverPid; }

    /** Queues responses for requests to path (exact, query ignored), one per request; then the
        path answers normally again. responsesJson is a JSON array of response steps, e.g.
        R"([{"status":404},{"status":200,"body":"ok"}])"; see tools/fake-server/README.md.
    */
    bool script (const juce::String& path, const juce::String& responsesJson, const juce::String& origin = "app");

    /** The request log (an array of objects, oldest first), of one path or of all. */
    juce::var requests (const juce::String& path = {});

    bool clearRequests();

    /** Forgets the scripts and the request log; content placed with putStatic stays. */
    bool reset();

    /** Afterwards GET and HEAD of path on the origin serve content. */
    bool putStatic (const juce::String& path, const juce::MemoryBlock& content, const juce::String& origin = "app");

    /** Replaces the catalogue fixture's description (tools/fake-server/catalogue.js); an empty
        text restores the default one. The description outlives reset(). */
    bool setCatalogue (const juce::String& descriptionJson);

private:
    struct Reply
    {
        long status = 0;
        juce::String body;
        juce::String failure; // set when there was no HTTP reply at all
    };

    bool start();
    void stop();
    Reply control (const char* method, const juce::String& pathAndQuery, const void* body, size_t bodySize, const char* contentType = "application/json");
    bool expectOk (const juce::String& what, const Reply& reply);

    pid_t serverPid = -1;
    int inputFd = -1; // the write end of the server's standard input; closing it ends the server
    juce::String error, app, account;
    juce::File ca, cert, key, dir;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FakeServer)
};

/** A fixture sharing one fake server among the tests of a suite, reset before each test.
    A derived fixture that overrides SetUp must call FakeServerTest::SetUp first.
*/
class FakeServerTest : public ::testing::Test
{
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;

    static FakeServer& server() { return *sharedServer; }

private:
    static inline std::unique_ptr<FakeServer> sharedServer;
};
} // namespace halvane::test
