/*
 * SilentListener binds a loopback socket to a port the kernel picks, then listens without ever
 * accepting; findRefusingPort makes one and closes it at once, leaving a port that was free.
 * NginxServer takes such a port, writes a config into its folder and starts nginx. It then polls
 * until nginx accepts a connection, exits or 10 s pass. Any failure goes into error, which
 * isRunning checks. The destructor stops nginx with SIGTERM, or with SIGKILL after 5 s, and reaps
 * it.
 */
#pragma once

// Loopback peers no one here wrote, for the network tests and the benchmarks: nginx as a child
// process, and sockets that refuse or never answer.

#include "ArgumentVector.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawn is handed this process's environment, so nginx inherits the test's variables.
extern char** environ;

namespace halvane::test
{
/** A TCP socket on 127.0.0.1 that listens and never answers: the kernel completes connections,
    nobody speaks. */
class SilentListener
{
public:
    SilentListener()
    {
        // SOCK_CLOEXEC keeps this socket out of spawned children such as nginx.
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0, so bind takes any free port; getsockname then reads back which one.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        // The chain stops at the first failing call, and port then stays 0.
        if (fd >= 0
            && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::listen (fd, 16) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~SilentListener()
    {
        if (fd >= 0)
            ::close (fd);
    }

    juce::String url (const juce::String& path = "/") const { return "https://127.0.0.1:" + juce::String (port) + path; }

    int port = 0;

private:
    // -1 means no socket, and the destructor closes only a real one.
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (SilentListener)
};

/** A loopback port that nobody listens on (it was free a moment ago). */
inline int findRefusingPort()
{
    SilentListener probe;
    // Gives 0 when the listener could not be set up.
    return probe.port; // closed again when probe goes
}

/** nginx in the foreground as a child of the test, with every file it writes in its own folder.
    Stopped by its process id. Its access log lines end with "conn=" and nginx's connection
    number, so a test can tell which requests shared a connection. With http2, the listening
    ports speak HTTP/2 as well (chosen by ALPN); extraHttpDirectives go into the http block. */
class NginxServer
{
public:
    NginxServer (const juce::File& folderToUse,
                 const juce::File& certificate,
                 const juce::File& key,
                 bool http2 = false,
                 const juce::String& extraHttpDirectives = {})
        : folder (folderToUse)
    {
        port = findRefusingPort();
        // www becomes the document root and temp holds every temp path in the config, so nginx
        // writes only inside folder.
        folder.getChildFile ("www").createDirectory();
        folder.getChildFile ("temp").createDirectory();

        const auto path = [this] (const char* name)
        { return folder.getChildFile (name).getFullPathName(); };
        juce::String config;
        // daemon off and master_process off keep nginx a single foreground process, so pid is the
        // server itself and kill and waitpid reach it; under root, "user root" stops nginx from
        // switching to its default unprivileged user.
        config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               << (::geteuid() == 0 ? "user root;\n" : "")
               << "pid " << path ("nginx.pid") << ";\n"
               << "error_log " << path ("error.log") << " warn;\n"
               << "events { worker_connections 64; }\n"
               << "http {\n"
               << "    log_format withConnection '$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent"
               << " \"$http_referer\" \"$http_user_agent\" conn=$connection';\n"
               << "    access_log " << path ("access.log") << " withConnection;\n"
               << extraHttpDirectives << "\n"
               << "    client_body_temp_path " << path ("temp") << "/body;\n"
               << "    proxy_temp_path " << path ("temp") << "/proxy;\n"
               << "    fastcgi_temp_path " << path ("temp") << "/fastcgi;\n"
               << "    uwsgi_temp_path " << path ("temp") << "/uwsgi;\n"
               << "    scgi_temp_path " << path ("temp") << "/scgi;\n"
               << "    types { text/plain txt; application/octet-stream bin; }\n"
               << "    gzip on;\n    gzip_types text/plain;\n    gzip_min_length 1;\n"
               << "    server {\n"
               << "        listen 127.0.0.1:" << port << (http2 ? " ssl http2;\n" : " ssl;\n")
               << "        listen 127.0.0.2:" << port << (http2 ? " ssl http2;\n" : " ssl;\n")
               << "        ssl_certificate " << certificate.getFullPathName() << ";\n"
               << "        ssl_certificate_key " << key.getFullPathName() << ";\n"
               << "        root " << path ("www") << ";\n"
               << "    }\n"
               << "}\n";
        folder.getChildFile ("nginx.conf").replaceWithText (config);

        // Falls back to a bare name that posix_spawnp looks up on PATH.
        const juce::String binary = juce::File ("/usr/sbin/nginx").existsAsFile() ? "/usr/sbin/nginx" : "nginx";
        // -p needs its trailing slash; -e sends even start-up errors to the folder instead of the
        // built-in log path.
        std::vector<std::string> arguments { binary.toStdString(), "-p", path ("").toStdString() + "/", "-c", path ("nginx.conf").toStdString(), "-e", path ("error.log").toStdString() };
        auto argv = argumentVector (arguments);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // stdout is opened before dup2 copies it, so stderr also ends up in output.log.
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, path ("output.log").toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        const auto spawned = binary.startsWithChar ('/') ? posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                                         : posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        // posix_spawn returns the error number instead of setting errno, hence strerror on its
        // result.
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
        // pid is -1 when spawning failed or when waitUntilListening already reaped an exited
        // nginx.
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);
        // Polls every 10 ms for up to 5 s; past that, SIGKILL and a blocking waitpid make sure the
        // child is reaped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        int status = 0;

        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    // False as well when nginx runs but never listened: error is set, pid stays, and the
    // destructor still stops it.
    bool isRunning() const { return pid > 0 && error.isEmpty(); }

    juce::String url (const juce::String& path, const juce::String& host = "127.0.0.1") const
    {
        return "https://" + host + ":" + juce::String (port) + path;
    }

    // A file put here is served at url ("/" + name).
    juce::File file (const juce::String& name) const { return folder.getChildFile ("www").getChildFile (name); }
    juce::String accessLog() const { return folder.getChildFile ("access.log").loadFileAsString(); }

    /** nginx writes a request's log line a moment after the client has the whole response. */
    bool accessLogContains (const juce::String& text, int timeLimitMs = 5000) const
    {
        // Rereads the whole log every 20 ms until the text shows up or the limit passes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeLimitMs);

        while (! accessLog().contains (text))
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    juce::String error;

private:
    void waitUntilListening()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;

            // A result equal to pid means nginx has exited and is now reaped; pid is cleared so
            // the destructor does not signal an id that may be reused.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                error = "nginx ended: " + folder.getChildFile ("output.log").loadFileAsString() + folder.getChildFile ("error.log").loadFileAsString();
                return;
            }

            juce::StreamingSocket probe;
            // Connecting within 100 ms means nginx accepts connections; the probe closes when it
            // leaves scope.
            if (probe.connect ("127.0.0.1", port, 100))
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        // pid stays set here, so the destructor still stops the process.
        error = "nginx does not listen on port " + juce::String (port);
    }

    juce::File folder;
    int port = 0;
    pid_t pid = -1;

    JUCE_DECLARE_NON_COPYABLE (NginxServer)
};
} // namespace halvane::test
