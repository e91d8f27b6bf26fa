// The request stream and the download manager against a server no one here wrote: nginx,
// started on loopback ports with the fake server's certificate, over HTTP/1.1 and TLS.

#include "NetTestSupport.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"
#include "CurlRequests.h"
#include "DownloadManager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace halvane::test;

namespace
{
using Clock = std::chrono::steady_clock;

/** nginx in the foreground as a child of the test, with every file it writes in its own folder.
    Stopped by its process id. */
class NginxServer
{
public:
    NginxServer (const juce::File& folderToUse, const juce::File& certificate, const juce::File& key)
        : folder (folderToUse)
    {
        port = findRefusingPort();
        folder.getChildFile ("www").createDirectory();
        folder.getChildFile ("temp").createDirectory();

        const auto path = [this] (const char* name)
        { return folder.getChildFile (name).getFullPathName(); };
        juce::String config;
        config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               << (::geteuid() == 0 ? "user root;\n" : "")
               << "pid " << path ("nginx.pid") << ";\n"
               << "error_log " << path ("error.log") << " warn;\n"
               << "events { worker_connections 64; }\n"
               << "http {\n"
               << "    access_log " << path ("access.log") << ";\n"
               << "    client_body_temp_path " << path ("temp") << "/body;\n"
               << "    proxy_temp_path " << path ("temp") << "/proxy;\n"
               << "    fastcgi_temp_path " << path ("temp") << "/fastcgi;\n"
               << "    uwsgi_temp_path " << path ("temp") << "/uwsgi;\n"
               << "    scgi_temp_path " << path ("temp") << "/scgi;\n"
               << "    types { text/plain txt; application/octet-stream bin; }\n"
               << "    gzip on;\n    gzip_types text/plain;\n    gzip_min_length 1;\n"
               << "    server {\n"
               << "        listen 127.0.0.1:" << port << " ssl;\n"
               << "        listen 127.0.0.2:" << port << " ssl;\n"
               << "        ssl_certificate " << certificate.getFullPathName() << ";\n"
               << "        ssl_certificate_key " << key.getFullPathName() << ";\n"
               << "        root " << path ("www") << ";\n"
               << "    }\n"
               << "}\n";
        folder.getChildFile ("nginx.conf").replaceWithText (config);

        const juce::String binary = juce::File ("/usr/sbin/nginx").existsAsFile() ? "/usr/sbin/nginx" : "nginx";
        std::vector<std::string> arguments { binary.toStdString(), "-p", path ("").toStdString() + "/", "-c", path ("nginx.conf").toStdString(), "-e", path ("error.log").toStdString() };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, path ("output.log").toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        const auto spawned = binary.startsWithChar ('/') ? posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                                         : posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (spawned != 0)
        {
            pid = -1;
            error = "cannot start nginx: " + juce::String (std::strerror (spawned));
            return;
        }

        waitUntilListening();
    }

    ~NginxServer()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds (5);
        int status = 0;

        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (Clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    bool isRunning() const { return pid > 0 && error.isEmpty(); }

    juce::String url (const juce::String& path, const juce::String& host = "127.0.0.1") const
    {
        return "https://" + host + ":" + juce::String (port) + path;
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile ("www").getChildFile (name); }
    juce::String accessLog() const { return folder.getChildFile ("access.log").loadFileAsString(); }

    juce::String error;

private:
    void waitUntilListening()
    {
        const auto deadline = Clock::now() + std::chrono::seconds (10);

        while (Clock::now() < deadline)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                error = "nginx ended: " + folder.getChildFile ("output.log").loadFileAsString() + folder.getChildFile ("error.log").loadFileAsString();
                return;
            }

            juce::StreamingSocket probe;
            if (probe.connect ("127.0.0.1", port, 100))
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        error = "nginx does not listen on port " + juce::String (port);
    }

    juce::File folder;
    int port = 0;
    pid_t pid = -1;

    JUCE_DECLARE_NON_COPYABLE (NginxServer)
};
} // namespace

class NginxPeerNet : public TrustedServerTest
{
protected:
    void SetUp() override
    {
        TrustedServerTest::SetUp();
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nginx", {});
        nginx = std::make_unique<NginxServer> (folder, server().certFile(), server().keyFile());
        ASSERT_TRUE (nginx->isRunning()) << nginx->error;

        // Random bytes: nothing about them is ours.
        juce::Random random (2024);
        juce::MemoryOutputStream bytes (content, false);
        for (int i = 0; i < 3 * 1024 * 1024 / 8; ++i)
            bytes.writeInt64 (random.nextInt64());
        bytes.flush();
        ASSERT_TRUE (nginx->file ("content.bin").replaceWithData (content.getData(), content.getSize()));

        text = juce::String::repeatedString ("A line of plain text for the peer to compress.\n", 4000);
        ASSERT_TRUE (nginx->file ("notes.txt").replaceWithText (text, false, false, nullptr));
    }

    void TearDown() override
    {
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
    EXPECT_TRUE (Sorvan::parseHttpHeaders (stream.getImpl().getResponseHeaderText())["server"].startsWith ("nginx"));
    EXPECT_TRUE (readToEnd (stream, 65536) == content);
    EXPECT_TRUE (stream.getImpl().hasCompletedTransfer());

    EXPECT_TRUE (nginx->accessLog().contains ("\"GET /content.bin HTTP/1.1\" 200 " + juce::String (content.getSize())))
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
    EXPECT_EQ (stream->getTotalLength(), -1);
    EXPECT_EQ (readToEnd (*stream).toString(), text);
}

TEST_F (NginxPeerNet, SkippingIntoTheFile)
{
    Sorvan::CurlInputStream stream (juce::URL (nginx->url ("/content.bin")), false);
    ASSERT_TRUE (stream.setPosition (2000000));
    const auto rest = readToEnd (stream);
    EXPECT_TRUE (rest == juce::MemoryBlock (static_cast<const char*> (content.getData()) + 2000000, content.getSize() - 2000000));
}

TEST_F (NginxPeerNet, HostNameIsVerified)
{
    // Same server and certificate, reached by an address the certificate does not name.
    Sorvan::CurlInputStream stream (juce::URL (nginx->url ("/content.bin", "127.0.0.2")), false);
    EXPECT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (stream.getImpl().getLastCurlCode(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ (readToEnd (stream).getSize(), 0u);
}
