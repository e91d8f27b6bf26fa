/*
 * Wraps a connected Unix stream socket for a line-by-line exchange. readLine serves lines from
 * readBuffer first and only then polls and receives more, so bytes after an LF wait for the next
 * call. writeLine appends the LF and sends piece by piece until every byte has gone. Both wait
 * through waitFor, which retries after a signal with the time that is left.
 */
#include "LineSocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
// Polls fd for the events; false on time-out or error. A time-out of -1 waits without limit.
bool waitFor (int fd, short events, int timeoutMs)
{
    // With timeoutMs -1 the deadline goes unused: remaining stays -1 and poll waits without limit.
    // Otherwise an interrupted poll resumes with what is left: 500 ms interrupted after 200 ms
    // polls again for 300.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));

    for (;;)
    {
        auto remaining = timeoutMs;

        if (timeoutMs >= 0)
            remaining = (int) std::max<long long> (0, std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count());

        pollfd entry { fd, events, 0 };
        const auto result = ::poll (&entry, 1, remaining);

        if (result > 0)
            return true;

        if (result == 0 || errno != EINTR)
            return false;
    }
}
} // namespace

LineSocket::LineSocket (int connectedFd)
    : fd (connectedFd)
{
}

LineSocket::~LineSocket()
{
    if (fd >= 0)
        ::close (fd);
}

bool makeSocketAddress (const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;

    // The path must leave room for the terminating NUL that memcpy copies along, so on Linux,
    // where sun_path holds 108 bytes, at most 107 fit.
    if (path.empty() || path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::unique_ptr<LineSocket> LineSocket::connectTo (const std::string& path)
{
    sockaddr_un address {};

    if (! makeSocketAddress (path, address))
        return nullptr;

    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return nullptr;

    auto socket = std::make_unique<LineSocket> (fd);

    // On failure the unique_ptr made above closes the descriptor.
    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        return nullptr;

    return socket;
}

std::optional<std::string> LineSocket::readLine (int timeoutMs, size_t chunkSize)
{
    for (;;)
    {
        const auto end = readBuffer.find ('\n');

        if (end != std::string::npos)
        {
            auto line = readBuffer.substr (0, end);
            readBuffer.erase (0, end + 1);
            return line;
        }

        if (fd < 0 || ! waitFor (fd, POLLIN, timeoutMs))
            return std::nullopt;

        // A chunkSize of 0 is raised to 1 so that recv has room.
        std::string chunk (std::max<size_t> (chunkSize, 1), '\0');
        const auto received = ::recv (fd, chunk.data(), chunk.size(), 0);

        if (received < 0 && errno == EINTR)
            continue;

        // A received count of 0 is the peer's orderly close.
        if (received <= 0)
            return std::nullopt;

        readBuffer.append (chunk.data(), (size_t) received);
    }
}

bool LineSocket::writeLine (const std::string& line, int timeoutMs)
{
    if (fd < 0)
        return false;

    const auto text = line + "\n";
    size_t written = 0;

    while (written < text.size())
    {
        // Each wait gets the whole timeoutMs afresh, so a line sent in several pieces may take
        // longer than that in total.
        if (! waitFor (fd, POLLOUT, timeoutMs))
            return false;

        // MSG_DONTWAIT keeps send from blocking after the poll; EAGAIN goes back to waiting.
        const auto sent = ::send (fd, text.data() + written, text.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;

        if (sent <= 0)
            return false;

        written += (size_t) sent;
    }

    return true;
}

bool LineSocket::isIdle() const
{
    if (fd < 0 || ! readBuffer.empty())
        return false;

    pollfd entry { fd, POLLIN, 0 };
    // A closed peer makes the socket readable at end of stream, so poll returns 1 and the
    // connection is not idle.
    return ::poll (&entry, 1, 0) == 0;
}

std::optional<PeerCredentials> LineSocket::getPeer() const
{
    return fd >= 0 ? getPeerCredentials (fd) : std::nullopt;
}

void LineSocket::shutdown()
{
    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);
}
} // namespace Sorvan::platform
