/*
 * Runs the Node.js fake server as a child process and drives it over HTTPS. start() spawns node on
 * the server script with pipes on its standard input and output. It reads one JSON start line
 * naming the two origins, the CA and the folder, and keeps the write end of the server's input
 * open. stop() closes that end, sends SIGTERM, falls back to SIGKILL and reaps the child. The
 * control calls build a request and pass it to control(), which makes one libcurl request to the
 * app origin, and expectOk() turns a bad reply into a GoogleTest failure; FakeServerTest shares
 * one server per suite.
 */
#include "FakeServer.h"
#include "SourceTree.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp, so the server starts with this process's environment.
extern char** environ;

namespace halvane::test
{
namespace
{
// How long start() waits for the start line before it gives up on the server.
constexpr auto startTimeout = std::chrono::seconds (20);
// How long stop() gives the server after SIGTERM before it sends SIGKILL.
constexpr auto stopTimeout = std::chrono::seconds (5);

juce::String errnoText (int number)
{
    return juce::String (std::strerror (number));
}

void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

/** Waits for the child to end, up to the deadline; true once it is reaped. */
bool reapBefore (pid_t pid, std::chrono::steady_clock::time_point deadline, int& status)
{
    // Polls with WNOHANG every 10 ms instead of blocking, so the caller's deadline holds even when
    // the child ignores its signal.
    for (;;)
    {
        const auto result = ::waitpid (pid, &status, WNOHANG);
        // A waitpid error other than EINTR also counts as ended, so a child that can no longer be
        // waited for is not waited on until the deadline.
        if (result == pid || (result < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

juce::String describeStatus (int status)
{
    if (WIFEXITED (status))
        return "exit code " + juce::String (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return "signal " + juce::String (WTERMSIG (status));
    return "status " + juce::String (status);
}

/** Reads from fd up to the first newline; empty with failure set when none comes in time. */
std::string readLine (int fd, std::chrono::steady_clock::time_point deadline, juce::String& failure)
{
    std::string text;
    for (;;)
    {
        // Bytes read past the first newline are dropped; only the start line matters, and
        // output[0] is closed afterwards.
        if (const auto newline = text.find ('\n'); newline != std::string::npos)
            return text.substr (0, newline);

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            failure = "no start line within " + juce::String ((int) startTimeout.count()) + " s";
            return {};
        }

        pollfd entry { fd, POLLIN, 0 };
        // Polls for at most the time left, so the deadline holds even when the server writes
        // nothing.
        const auto ready = ::poll (&entry, 1, (int) left.count());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
        {
            failure = "poll: " + errnoText (errno);
            return {};
        }
        // A timeout goes back to the top, where the spent deadline produces the failure text.
        if (ready == 0)
            continue;

        char buffer[4096];
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of zero means every writer closed the pipe, which here means the server ended
        // before printing a full line.
        if (got <= 0)
        {
            failure = "it ended its output without a start line";
            return {};
        }
        text.append (buffer, (size_t) got);
    }
}

// libcurl's write callback: each received chunk is appended to the std::string given as
// CURLOPT_WRITEDATA, and returning the full size tells libcurl that every byte was taken.
size_t appendToString (char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*> (target)->append (data, size * count);
    return size * count;
}

// Percent-encodes text for a query value, so a path such as "/a b&c" reaches the server as one
// parameter; empty when libcurl cannot encode it.
juce::String escapeForQuery (const juce::String& text)
{
    char* escaped = curl_easy_escape (nullptr, text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    if (escaped == nullptr)
        return {};
    juce::String result (escaped);
    curl_free (escaped);
    return result;
}

// Gives text as a JSON string literal with quotes and escapes, so a path or origin cannot break
// the hand-built request body in script().
juce::String quoted (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}
} // namespace

FakeServer::FakeServer()
{
    // start() can fail after the child is spawned (no start line, bad start line); stop() then
    // kills and reaps it and sets serverPid to -1, so isRunning() reports false.
    if (! start())
        stop();
}

FakeServer::~FakeServer()
{
    stop();
}

bool FakeServer::start()
{
    const auto scriptFile = halvane::test::getSourceTree().getChildFile ("tools/fake-server/server.js");
    if (! scriptFile.existsAsFile())
    {
        error = "fake server: " + scriptFile.getFullPathName() + " is missing";
        return false;
    }

    int input[2] = { -1, -1 };
    int output[2] = { -1, -1 };
    // Close-on-exec everywhere, so no other child inherits a pipe end and keeps this server alive.
    if (::pipe2 (input, O_CLOEXEC) != 0 || ::pipe2 (output, O_CLOEXEC) != 0)
    {
        error = "fake server: pipe: " + errnoText (errno);
        // Only input can be open here: output is set only when both pipe2 calls succeed.
        closeFd (input[0]);
        closeFd (input[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The server reads its stdin from input[0] and writes its start line to output[1].
    posix_spawn_file_actions_adddup2 (&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);

    // The server relies on SIGTERM and SIGINT reaching it, whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t signals;
    sigemptyset (&signals);
    // The mask is set while the set is still empty, so the server starts with no signal blocked;
    // the same set is then filled and used for the default dispositions.
    posix_spawnattr_setsigmask (&attributes, &signals);
    for (const auto number : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        sigaddset (&signals, number);
    posix_spawnattr_setsigdefault (&attributes, &signals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string scriptPath = scriptFile.getFullPathName().toStdString();
    char* arguments[] = { const_cast<char*> ("node"), const_cast<char*> (scriptPath.c_str()), nullptr };

    pid_t child = -1;
    // posix_spawnp searches PATH for node and returns an error number rather than setting errno,
    // so spawnResult itself is described.
    const auto spawnResult = ::posix_spawnp (&child, "node", &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    // The parent closes the server's ends: EOF on output[0] then marks the server's exit, and its
    // stdin stays open only while inputFd does.
    closeFd (input[0]);
    closeFd (output[1]);

    if (spawnResult != 0)
    {
        error = "fake server: cannot start node (" + errnoText (spawnResult)
                + "); Node.js must be installed and on PATH";
        closeFd (input[1]);
        closeFd (output[0]);
        return false;
    }

    // serverPid and inputFd are set before the start line is read, so a failed start still leaves
    // stop() with something to kill and close.
    serverPid = child;
    inputFd = input[1];

    juce::String failure;
    const auto line = readLine (output[0], std::chrono::steady_clock::now() + startTimeout, failure);
    closeFd (output[0]);

    if (line.empty())
    {
        int status = 0;
        // A server that has already died is reaped and its exit status added to the message; one
        // still running keeps serverPid, and the constructor's stop() ends it.
        if (reapBefore (serverPid, std::chrono::steady_clock::now() + std::chrono::milliseconds (500), status))
        {
            serverPid = -1;
            failure << " (" << describeStatus (status) << ")";
        }
        error = "fake server: " + failure + "; its messages are on stderr";
        return false;
    }

    const auto info = juce::JSON::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
    app = info["appUrl"].toString();
    account = info["accountUrl"].toString();
    ca = juce::File (info["caFile"].toString());
    cert = juce::File (info["certFile"].toString());
    key = juce::File (info["keyFile"].toString());
    dir = juce::File (info["dir"].toString());

    if (! app.startsWith ("https://") || ! account.startsWith ("https://") || ! ca.existsAsFile())
    {
        error = "fake server: unexpected start line: " + juce::String (line);
        return false;
    }
    return true;
}

void FakeServer::stop()
{
    // Closing the server's stdin comes first; a server that ends on end of input is usually gone
    // before SIGTERM.
    closeFd (inputFd);
    if (serverPid <= 0)
        return;

    ::kill (serverPid, SIGTERM);
    int status = 0;
    if (! reapBefore (serverPid, std::chrono::steady_clock::now() + stopTimeout, status))
    {
        ::kill (serverPid, SIGKILL);
        // Blocks until the killed child is reaped, retrying only when a signal interrupts the
        // wait.
        while (::waitpid (serverPid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    // With serverPid at -1 a second stop(), as from the destructor after a failed start, only
    // closes the already closed input.
    serverPid = -1;
}

FakeServer::Reply FakeServer::control (const char* method, const juce::String& pathAndQuery, const void* body, size_t bodySize, const char* contentType)
{
    Reply reply;
    if (! isRunning())
    {
        reply.failure = "the server is not running: " + error;
        return reply;
    }

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        reply.failure = "curl_easy_init failed";
        return reply;
    }

    std::string received;
    // pathAndQuery is appended to the app origin as it is, so it must begin with "/" and carry its
    // own escaping.
    const auto url = (app + pathAndQuery).toStdString();
    const auto caPath = ca.getFullPathName().toStdString();
    char errorText[CURL_ERROR_SIZE] = {};

    // Expect: 100-continue would only slow large uploads down.
    const auto contentTypeLine = std::string ("Content-Type: ") + contentType;
    curl_slist* headers = curl_slist_append (nullptr, "Expect:");
    headers = curl_slist_append (headers, contentTypeLine.c_str());

    curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
    // Only https is allowed, and the server's certificate is checked against the test CA from the
    // start line.
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_CAINFO, caPath.c_str());
    curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    // No signals from libcurl, as the control calls may run on any thread.
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &received);
    // A null body sends no body at all (GET, DELETE); any other pointer, even with size 0, sends a
    // body of that length, with CUSTOMREQUEST setting the method.
    if (body != nullptr)
    {
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) bodySize);
        // An empty body still needs a non-null pointer, so "" stands in and the length 0 is sent.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, bodySize > 0 ? body : "");
    }

    const auto code = curl_easy_perform (curl);
    // status stays 0 when no HTTP reply came, and failure then holds libcurl's message plus the
    // error buffer's detail.
    if (code == CURLE_OK)
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &reply.status);
    else
        reply.failure = juce::String (curl_easy_strerror (code)) + (errorText[0] != 0 ? ": " + juce::String (errorText) : juce::String());

    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    // The body is decoded even after a failure, so whatever arrived is still reported.
    reply.body = juce::String::fromUTF8 (received.data(), (int) received.size());
    return reply;
}

bool FakeServer::expectOk (const juce::String& what, const Reply& reply)
{
    // A transport failure is reported first, as it has no status or body to show.
    if (reply.failure.isNotEmpty())
    {
        ADD_FAILURE() << "fake server: " << what << " failed: " << reply.failure;
        return false;
    }
    if (reply.status != 200)
    {
        // The server's JSON "error" field is the reason shown; when the body has none, the raw
        // body is shown.
        const auto reason = juce::JSON::parse (reply.body)["error"].toString();
        ADD_FAILURE() << "fake server: " << what << " answered HTTP " << reply.status << ": "
                      << (reason.isNotEmpty() ? reason : reply.body);
        return false;
    }
    return true;
}

bool FakeServer::script (const juce::String& path, const juce::String& responsesJson, const juce::String& origin)
{
    // The server checks the steps and says what is wrong with them.
    const auto body = "{\"origin\":" + quoted (origin) + ",\"path\":" + quoted (path) + ",\"responses\":" + responsesJson + "}";
    return expectOk ("script " + origin + " " + path,
                     control ("POST", "/_test/script", body.toRawUTF8(), body.getNumBytesAsUTF8()));
}

juce::var FakeServer::requests (const juce::String& path)
{
    // An empty path sends no query, so the server returns the whole log rather than the log of the
    // path "".
    const auto query = path.isEmpty() ? juce::String() : "?path=" + escapeForQuery (path);
    const auto reply = control ("GET", "/_test/requests" + query, nullptr, 0);
    if (! expectOk ("reading the request log", reply))
        return {};

    auto log = juce::JSON::parse (reply.body);
    // An HTTP 200 whose body is not a JSON array also fails the test, showing at most the first
    // 200 characters.
    if (! log.isArray())
    {
        ADD_FAILURE() << "fake server: the request log is not an array: " << reply.body.substring (0, 200);
        return {};
    }
    return log;
}

bool FakeServer::clearRequests()
{
    return expectOk ("clearing the request log", control ("DELETE", "/_test/requests", nullptr, 0));
}

bool FakeServer::reset()
{
    // "" with size 0 sends the POST with an empty body rather than none.
    return expectOk ("reset", control ("POST", "/_test/reset", "", 0));
}

bool FakeServer::putStatic (const juce::String& path, const juce::MemoryBlock& content, const juce::String& origin)
{
    return expectOk ("placing " + origin + " " + path,
                     control ("PUT", "/_test/static?origin=" + escapeForQuery (origin) + "&path=" + escapeForQuery (path), content.getSize() > 0 ? content.getData() : "", content.getSize(), "application/octet-stream"));
}

bool FakeServer::setCatalogue (const juce::String& descriptionJson)
{
    // An empty description asks for the default catalogue with DELETE instead of posting an empty
    // body.
    if (descriptionJson.isEmpty())
        return expectOk ("restoring the catalogue", control ("DELETE", "/products/catalogue", nullptr, 0));

    const auto body = descriptionJson.toStdString();
    return expectOk ("setting the catalogue", control ("POST", "/products/catalogue", body.data(), body.size()));
}

void FakeServerTest::SetUpTestSuite()
{
    // Only one server per suite; it stays until TearDownTestSuite destroys it.
    if (sharedServer == nullptr)
        sharedServer = std::make_unique<FakeServer>();
}

void FakeServerTest::TearDownTestSuite()
{
    sharedServer.reset();
}

void FakeServerTest::SetUp()
{
    // Each test stops here when the shared server failed to start, with the reason from
    // getError().
    ASSERT_NE (sharedServer, nullptr);
    ASSERT_TRUE (sharedServer->isRunning()) << sharedServer->getError();
    // Resetting before each test clears the scripts and the request log left by the previous test.
    ASSERT_TRUE (sharedServer->reset());
}
} // namespace halvane::test
