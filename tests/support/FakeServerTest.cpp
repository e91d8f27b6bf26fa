// The fake server checked from outside, with the curl command line as the client: neither its
// HTTP/2 nor its TLS stack is ours, so a wrong answer here is the server's.

#include "ArgumentVector.h"
#include "FakeServer.h"
#include "SourceTree.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp, so curl and node start with this process's environment, including PATH.
extern char** environ;

namespace halvane::test
{
namespace
{
using Clock = std::chrono::steady_clock;

/** A child process with its output in pipes (and optionally its input). */
struct Child
{
    // pid is -1 when the spawn failed or once wait() has reaped the child; input stays -1 unless
    // the constructor was asked to pipe it.
    pid_t pid = -1;
    int input = -1, output = -1, errors = -1;
    juce::String failure;

    // Starts the process named by arguments[0] with stdout and stderr on pipes; failure is set and
    // pid stays -1 when a pipe or the spawn fails.
    Child (const juce::StringArray& arguments, bool pipeInput)
    {
        int in[2] = { -1, -1 }, out[2] = { -1, -1 }, err[2] = { -1, -1 };
        // When pipeInput is false the first test short-circuits and in stays { -1, -1 }, which the
        // closes below skip.
        if ((pipeInput && ::pipe2 (in, O_CLOEXEC) != 0) || ::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
        {
            failure = "pipe: " + juce::String (std::strerror (errno));
            for (auto fd : { in[0], in[1], out[0], out[1], err[0], err[1] })
                if (fd >= 0)
                    ::close (fd);
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Without an input pipe the child reads /dev/null, so it sees end of input at once instead
        // of sharing the test's standard input.
        if (pipeInput)
            posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, err[1], STDERR_FILENO);

        std::vector<std::string> texts;
        for (const auto& argument : arguments)
            texts.push_back (argument.toStdString());
        auto argv = argumentVector (texts);

        // No spawn attributes: the child keeps this process's signal mask and ignored signals.
        const auto result = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // The parent closes the child's ends, so the output pipes report EOF once the child exits
        // and the input pipe is held only by input.
        for (auto fd : { in[0], out[1], err[1] })
            if (fd >= 0)
                ::close (fd);
        input = in[1];
        output = out[0];
        errors = err[0];
        // After a failed spawn the parent's pipe ends stay open; the destructor closes them.
        if (result != 0)
        {
            pid = -1;
            failure = "cannot start " + arguments[0] + ": " + juce::String (std::strerror (result));
        }
    }

    ~Child()
    {
        // Input is closed before the kill; a child still running is killed with SIGKILL and reaped
        // within 5 s, so no zombie outlives the Child.
        closeInput();
        for (auto fd : { output, errors })
            if (fd >= 0)
                ::close (fd);
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            wait (Clock::now() + std::chrono::seconds (5));
        }
    }

    void closeInput()
    {
        if (input >= 0)
            ::close (input);
        input = -1;
    }

    /** The wait status once the child has ended, or nothing at the deadline. */
    std::optional<int> wait (Clock::time_point deadline)
    {
        for (;;)
        {
            int status = 0;
            const auto result = ::waitpid (pid, &status, WNOHANG);
            if (result == pid)
            {
                // Setting pid to -1 once reaped keeps the destructor from killing a pid that may
                // already be in use by another process.
                pid = -1;
                return status;
            }
            if (result < 0 && errno != EINTR)
                return std::nullopt;
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** Reads stdout and stderr until both end or the deadline passes. */
    void readAll (std::string& out, std::string& err, Clock::time_point deadline)
    {
        std::vector<pollfd> fds { { output, POLLIN, 0 }, { errors, POLLIN, 0 } };
        std::string* targets[] = { &out, &err };
        // poll ignores negative descriptors, so a pipe that ended is dropped by setting its fd to
        // -1, and the loop ends when both are -1 or at the deadline.
        while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < deadline)
        {
            // A 100 ms poll keeps the deadline check regular even when the child prints nothing.
            if (::poll (fds.data(), fds.size(), 100) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i)
            {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[8192];
                const auto got = ::read (fds[i].fd, buffer, sizeof (buffer));
                if (got > 0)
                    targets[i]->append (buffer, (size_t) got);
                else if (got == 0 || errno != EINTR)
                    fds[i].fd = -1;
            }
        }
    }

    /** The first line of stdout, or "" at end of output or at the deadline. */
    std::string readLine (Clock::time_point deadline)
    {
        std::string text;
        // Reads only stdout; bytes after the first newline are dropped, and partial text without a
        // newline comes back as "".
        while (text.find ('\n') == std::string::npos && Clock::now() < deadline)
        {
            pollfd entry { output, POLLIN, 0 };
            if (::poll (&entry, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const auto got = ::read (output, buffer, sizeof (buffer));
            if (got == 0 || (got < 0 && errno != EINTR))
                return {};
            if (got > 0)
                text.append (buffer, (size_t) got);
        }
        const auto newline = text.find ('\n');
        return newline == std::string::npos ? std::string() : text.substr (0, newline);
    }
};

struct Transfer
{
    // Filled from curl's %{http_version} field; a transfer with no --write-out line is left empty
    // with status 0.
    juce::String httpVersion; // "2", "1.1", or "0" when no response came
    int status = 0;
    juce::MemoryBlock body;
};

struct CurlRun
{
    int exitCode = -1;
    juce::String errorText;
    std::vector<Transfer> transfers;
};

/** Fetches each URL in one curl command (so they may share a connection). */
CurlRun runCurl (const FakeServer& server, const juce::StringArray& urls, const juce::StringArray& options)
{
    // --silent hides progress, --show-error still puts curl's message on stderr, and --write-out
    // prints "<version> <code>" per URL; the given options come before the URLs, so they apply to
    // every transfer.
    juce::StringArray arguments { "curl", "--silent", "--show-error", "--max-time", "30", "--cacert", server.caFile().getFullPathName(), "--write-out", "%{http_version} %{http_code}\\n" };
    arguments.addArray (options);

    juce::OwnedArray<juce::TemporaryFile> bodies;
    for (const auto& url : urls)
    {
        auto* body = bodies.add (new juce::TemporaryFile (".body"));
        // Each URL gets its own --output file, in the same order, so bodies[i] and the i-th
        // --write-out line belong to urls[i].
        arguments.addArray ({ "--output", body->getFile().getFullPathName(), url });
    }

    CurlRun run;
    Child curl (arguments, false);
    if (curl.pid <= 0)
    {
        run.errorText = curl.failure;
        return run;
    }

    std::string out, err;
    // Output is drained first and the exit awaited afterwards, so curl cannot stall on a full pipe
    // while it is waited for.
    curl.readAll (out, err, Clock::now() + std::chrono::seconds (60));
    const auto status = curl.wait (Clock::now() + std::chrono::seconds (5));
    // -1 when curl was not reaped within 5 s or ended by a signal; otherwise curl's own exit code.
    run.exitCode = status && WIFEXITED (*status) ? WEXITSTATUS (*status) : -1;
    run.errorText = juce::String (err).trim();

    const auto lines = juce::StringArray::fromLines (juce::String (out).trim());
    // Output "2 200\n1.1 404" with two URLs gives transfers { "2", 200 } and { "1.1", 404 }; a
    // missing line gives "" and 0.
    for (int i = 0; i < urls.size(); ++i)
    {
        Transfer transfer;
        const auto fields = juce::StringArray::fromTokens (lines[i], " ", "");
        transfer.httpVersion = fields[0];
        transfer.status = fields[1].getIntValue();
        // The body file is read even after a failed transfer, so the bytes that arrived before a
        // fault are kept.
        bodies[i]->getFile().loadFileAsData (transfer.body);
        run.transfers.push_back (transfer);
    }
    return run;
}

CurlRun fetch (const FakeServer& server, const juce::String& url, const juce::StringArray& options = {})
{
    return runCurl (server, { url }, options);
}

juce::String text (const juce::MemoryBlock& block)
{
    return block.toString();
}

juce::MemoryBlock block (const juce::String& content)
{
    return { content.toRawUTF8(), content.getNumBytesAsUTF8() };
}

juce::String baseOf (const FakeServer& server, const juce::String& origin)
{
    // Any origin other than "account" means the app origin.
    return origin == "account" ? server.accountUrl() : server.appUrl();
}

class FakeServerNet : public FakeServerTest
{
};

TEST_F (FakeServerNet, BothOriginsAnswerOverHttp2AndHttp11)
{
    // Every byte value, so a text conversion anywhere would show.
    juce::MemoryBlock appContent, accountContent;
    // 512 bytes run through each byte value twice; the account copy holds the reverse value at
    // each position, so content served from the wrong origin would not match.
    for (int i = 0; i < 512; ++i)
    {
        const auto byte = (char) (i & 0xff);
        appContent.append (&byte, 1);
        const auto other = (char) (255 - (i & 0xff));
        accountContent.append (&other, 1);
    }
    ASSERT_TRUE (server().putStatic ("/content/file.bin", appContent, "app"));
    ASSERT_TRUE (server().putStatic ("/content/file.bin", accountContent, "account"));

    struct Case
    {
        const char* origin;
        const char* option;
        const char* curlVersion;
        const char* loggedVersion;
    };
    const Case cases[] = {
        { "app", "--http2", "2", "2.0" },
        { "app", "--http1.1", "1.1", "1.1" },
        { "account", "--http2", "2", "2.0" },
        { "account", "--http1.1", "1.1", "1.1" },
    };

    // Each case fetches the placed file and a missing path, so the server's 404 JSON naming the
    // path is checked on both origins and both versions.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.origin) + " " + c.option);
        const auto run = fetch (server(), baseOf (server(), c.origin) + "/content/file.bin", { c.option });
        ASSERT_EQ (run.exitCode, 0) << run.errorText;
        EXPECT_EQ (run.transfers[0].httpVersion, c.curlVersion);
        EXPECT_EQ (run.transfers[0].status, 200);
        EXPECT_TRUE (run.transfers[0].body == (juce::String (c.origin) == "app" ? appContent : accountContent));

        const auto missing = fetch (server(), baseOf (server(), c.origin) + "/no/such/path", { c.option });
        EXPECT_EQ (missing.transfers[0].status, 404);
        EXPECT_EQ (juce::JSON::parse (text (missing.transfers[0].body))["path"].toString(), "/no/such/path");
    }

    // Only the file.bin requests are counted, four, in case order; curl reports HTTP/2 as "2"
    // while the server logs "2.0".
    const auto log = server().requests ("/content/file.bin");
    ASSERT_EQ (log.size(), (int) std::size (cases));
    for (int i = 0; i < log.size(); ++i)
    {
        EXPECT_EQ (log[i]["origin"].toString(), cases[i].origin);
        EXPECT_EQ (log[i]["httpVersion"].toString(), cases[i].loggedVersion);
    }
}

TEST_F (FakeServerNet, ScriptedSequencePlaysInOrderThenThePathAnswersNormally)
{
    ASSERT_TRUE (server().putStatic ("/sequence", block ("placed content")));
    // Three queued answers and then the placed content: the fourth request shows the path
    // answering normally again.
    ASSERT_TRUE (server().script ("/sequence", R"([{"status":404},{"status":404,"body":"second"},{"status":200,"body":"scripted"}])"));

    const auto url = server().appUrl() + "/sequence";
    // The first two in one command over HTTP/2: they share a connection.
    const auto first = runCurl (server(), { url + "?a=1&b=x%20y&b=z", url }, { "--http2" });
    const auto third = fetch (server(), url, { "--http1.1" });
    const auto fourth = fetch (server(), url, { "--http2" });
    ASSERT_EQ (first.exitCode, 0) << first.errorText;
    ASSERT_EQ (third.exitCode, 0) << third.errorText;
    ASSERT_EQ (fourth.exitCode, 0) << fourth.errorText;

    EXPECT_EQ (first.transfers[0].status, 404);
    EXPECT_EQ (first.transfers[1].status, 404);
    EXPECT_EQ (text (first.transfers[1].body), "second");
    EXPECT_EQ (third.transfers[0].status, 200);
    EXPECT_EQ (text (third.transfers[0].body), "scripted");
    EXPECT_EQ (fourth.transfers[0].status, 200);
    EXPECT_EQ (text (fourth.transfers[0].body), "placed content");

    const auto log = server().requests ("/sequence");
    ASSERT_EQ (log.size(), 4);
    const char* versions[] = { "2.0", "2.0", "1.1", "2.0" };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (log[i]["method"].toString(), "GET");
        EXPECT_EQ (log[i]["path"].toString(), "/sequence");
        EXPECT_EQ (log[i]["origin"].toString(), "app");
        EXPECT_EQ (log[i]["httpVersion"].toString(), versions[i]);
        if (i > 0)
        {
            // seq rises with each logged request, so the log's order is the order the server saw
            // the requests in.
            EXPECT_GT ((int) log[i]["seq"], (int) log[i - 1]["seq"]);
        }
    }
    // The two URLs of one curl command share a connection id; each later curl command opens its
    // own connection.
    EXPECT_EQ ((int) log[0]["connectionId"], (int) log[1]["connectionId"]);
    EXPECT_NE ((int) log[1]["connectionId"], (int) log[2]["connectionId"]);
    EXPECT_NE ((int) log[2]["connectionId"], (int) log[3]["connectionId"]);

    EXPECT_EQ (log[0]["rawQuery"].toString(), "a=1&b=x%20y&b=z");
    EXPECT_EQ (log[0]["query"]["a"].toString(), "1");
    ASSERT_TRUE (log[0]["query"]["b"].isArray());
    // %20 is decoded to a space, and a key given twice (b) becomes an array in the order given.
    EXPECT_EQ (log[0]["query"]["b"][0].toString(), "x y");
    EXPECT_EQ (log[0]["query"]["b"][1].toString(), "z");
}

TEST_F (FakeServerNet, RequestBodiesAndFormsAreLogged)
{
    juce::TemporaryFile upload (".txt");
    ASSERT_TRUE (upload.getFile().replaceWithText ("abc"));
    const auto abcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

    // Three requests over three curl runs: a multipart form with a repeated field and a file part,
    // a urlencoded form to the account origin over HTTP/1.1, and a raw text body.
    const auto multipart = fetch (server(), server().appUrl() + "/upload", { "--form", "name=first value", "--form", "name=second", "--form", "file=@" + upload.getFile().getFullPathName() + ";type=text/plain" });
    const auto encoded = fetch (server(), server().accountUrl() + "/form", { "--http1.1", "--data", "a=1&b=two+words" });
    const auto raw = fetch (server(), server().appUrl() + "/raw", { "--data-binary", "abc", "--header", "Content-Type: text/plain" });
    for (const auto* run : { &multipart, &encoded, &raw })
        ASSERT_EQ (run->exitCode, 0) << run->errorText;

    // No path, so the whole log comes back, in the order of the three runs above.
    const auto log = server().requests();
    ASSERT_EQ (log.size(), 3);

    const auto& upload0 = log[0];
    EXPECT_EQ (upload0["method"].toString(), "POST");
    // The repeated form field name is logged as an array, like a repeated query key.
    ASSERT_TRUE (upload0["form"]["name"].isArray());
    EXPECT_EQ (upload0["form"]["name"][0].toString(), "first value");
    EXPECT_EQ (upload0["form"]["name"][1].toString(), "second");
    const auto file = upload0["form"]["file"];
    EXPECT_EQ (file["filename"].toString(), upload.getFile().getFileName());
    EXPECT_EQ (file["contentType"].toString(), "text/plain");
    EXPECT_EQ ((int) file["length"], 3);
    EXPECT_EQ (file["sha256"].toString(), abcSha256);
    // The full Content-Type is logged, its boundary included, hence only the prefix is compared.
    EXPECT_TRUE (upload0["headers"]["content-type"].toString().startsWith ("multipart/form-data; boundary="));

    EXPECT_EQ (log[1]["origin"].toString(), "account");
    // "a=1&b=two+words" is 3 + 1 + 11 = 15 bytes, and "+" decodes to a space in the logged form.
    EXPECT_EQ ((int) log[1]["bodyLength"], 15);
    EXPECT_EQ (log[1]["form"]["a"].toString(), "1");
    EXPECT_EQ (log[1]["form"]["b"].toString(), "two words");

    EXPECT_EQ ((int) log[2]["bodyLength"], 3);
    EXPECT_EQ (log[2]["bodySha256"].toString(), abcSha256);
    // A text/plain body is logged by length and hash only, with no form property.
    EXPECT_FALSE (log[2].hasProperty ("form"));
}

TEST_F (FakeServerNet, FaultsReachTheClientAsScripted)
{
    constexpr int anyFailure = -1;
    const auto thousand = juce::String::repeatedString ("x", 1000);

    struct Case
    {
        const char* name;
        const char* origin;
        const char* option;
        juce::String step;
        // Known curl codes: 92 is an HTTP/2 stream error and 18 a partial transfer; a dropped
        // connection can end in more than one code.
        int exitCode;      // curl's, or anyFailure where the way the connection breaks decides it
        int status;        // 0: no response at all
        juce::String body; // what arrives before the end
    };
    const Case cases[] = {
        { "truncated, HTTP/2", "app", "--http2", R"({"body":")" + thousand + R"(","truncateAfter":100})", 92, 200, thousand.substring (0, 100) },
        { "truncated, HTTP/1.1", "app", "--http1.1", R"({"body":")" + thousand + R"(","truncateAfter":100})", 18, 200, thousand.substring (0, 100) },
        { "reset stream", "app", "--http2", R"({"reset":true})", 92, 0, "" },
        { "dropped connection, HTTP/2", "account", "--http2", R"({"drop":true})", anyFailure, 0, "" },
        { "dropped connection, HTTP/1.1", "app", "--http1.1", R"({"drop":true})", anyFailure, 0, "" },
        { "delayed", "account", "--http2", R"({"delayMs":300,"status":201,"body":"late"})", 0, 201, "late" },
        { "delayed normal answer", "app", "--http2", R"({"passThrough":true,"delayMs":300})", 0, 404, R"({"error":"not found","path":"/fault"})" },
        { "dripped", "app", "--http1.1", R"({"drip":{"bytes":128,"intervalMs":5},"body":")" + thousand + R"("})", 0, 200, thousand },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case scripts one step, so only the next request to /fault on that origin gets the
        // fault.
        ASSERT_TRUE (server().script ("/fault", "[" + c.step + "]", c.origin));

        const auto run = fetch (server(), baseOf (server(), c.origin) + "/fault", { c.option });
        if (c.exitCode == anyFailure)
            EXPECT_NE (run.exitCode, 0);
        else
            EXPECT_EQ (run.exitCode, c.exitCode) << run.errorText;
        EXPECT_EQ (run.transfers[0].status, c.status);
        EXPECT_EQ (text (run.transfers[0].body), c.body);

        // The fault was the scripted one-off: the server still answers on the same origin.
        const auto after = fetch (server(), baseOf (server(), c.origin) + "/fault", { c.option });
        EXPECT_EQ (after.exitCode, 0) << after.errorText;
        EXPECT_EQ (after.transfers[0].status, 404);
    }
    // Two requests per case, faulted ones included: the server logs a request even when it resets
    // or drops it, as the reset before the test left the log empty.
    EXPECT_EQ (server().requests ("/fault").size(), 2 * (int) std::size (cases));
}

TEST_F (FakeServerNet, AMistypedScriptFailsTheTest)
{
    // The server's error text reaches the failure message through expectOk, and
    // EXPECT_NONFATAL_FAILURE catches that failure and checks it holds the given text.
    EXPECT_NONFATAL_FAILURE (server().script ("/typo", R"([{"stauts":404}])"), "unknown key \"stauts\"");
    EXPECT_NONFATAL_FAILURE (server().script ("/typo", "[not json"), "not JSON");
}

/** Starts the server script directly, as the fixture does, to watch how it ends. */
struct StartedServer
{
    // Input is piped so that closing it can end the server, as the fixture's stop() does.
    Child child { { "node", halvane::test::getSourceTree().getChildFile ("tools/fake-server/server.js").getFullPathName() }, true };
    juce::var info;

    StartedServer()
    {
        // info stays a void var when the spawn failed or no start line came within 20 s; the test
        // then fails on the missing folder.
        if (child.pid > 0)
            info = juce::JSON::parse (juce::String (child.readLine (Clock::now() + std::chrono::seconds (20))));
    }
};

TEST (FakeServerLifecycleNet, EndsOnEndOfInputAndOnSignals)
{
    enum class Ending
    {
        closeInput,
        terminate,
        interrupt
    };
    const std::pair<const char*, Ending> cases[] = {
        { "standard input closed", Ending::closeInput },
        { "SIGTERM", Ending::terminate },
        { "SIGINT", Ending::interrupt },
    };

    for (const auto& [name, ending] : cases)
    {
        SCOPED_TRACE (name);
        StartedServer server;
        ASSERT_GT (server.child.pid, 0) << server.child.failure;
        const juce::File dir (server.info["dir"].toString());
        ASSERT_TRUE (dir.isDirectory()) << "start line: " << juce::JSON::toString (server.info, true);

        if (ending == Ending::closeInput)
            server.child.closeInput();
        else
            ::kill (server.child.pid, ending == Ending::terminate ? SIGTERM : SIGINT);

        const auto status = server.child.wait (Clock::now() + std::chrono::seconds (10));
        ASSERT_TRUE (status.has_value()) << "the server is still running";
        // Each ending, signals included, must end the server with exit code 0 and remove its
        // folder.
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "wait status " << *status;
        EXPECT_FALSE (dir.exists());
    }
}

TEST (FakeServerLifecycleNet, DestroyingTheFixtureStopsTheServer)
{
    auto server = std::make_unique<FakeServer>();
    ASSERT_TRUE (server->isRunning()) << server->getError();
    const auto pid = server->pid();
    const auto dir = server->directory();
    ASSERT_TRUE (dir.isDirectory());

    // Destroying the server runs stop(), which reaps the child.
    server.reset();

    errno = 0;
    // kill with signal 0 only checks for the process; ESRCH means it was reaped, as an unreaped
    // zombie would still be found.
    EXPECT_EQ (::kill (pid, 0), -1);
    EXPECT_EQ (errno, ESRCH);
    EXPECT_FALSE (dir.exists());
}
} // namespace
} // namespace halvane::test
