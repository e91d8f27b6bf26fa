/*
 * Owns a listening Unix socket bound at a path and hands out LineSocket connections whose peers
 * pass the caller's test. create binds and listens, undoing whatever the failed step left behind.
 * The destructor closes the socket and unlinks the path.
 */
#include "LineSocketListener.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Sorvan::platform
{
LineSocketListener::LineSocketListener (int listeningFd, std::string socketPath)
    : fd (listeningFd)
    , path (std::move (socketPath))
{
}

LineSocketListener::~LineSocketListener()
{
    ::close (fd);
    ::unlink (path.c_str());
}

std::unique_ptr<LineSocketListener> LineSocketListener::create (const std::string& path)
{
    sockaddr_un address {};

    if (! makeSocketAddress (path, address))
        return nullptr;

    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return nullptr;

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return nullptr;
    }

    // By now bind has made the path, so it is removed here; a failed bind above made none.
    if (::listen (fd, 4) != 0)
    {
        ::close (fd);
        ::unlink (path.c_str());
        return nullptr;
    }

    return std::make_unique<LineSocketListener> (fd, path);
}

std::unique_ptr<LineSocket> LineSocketListener::accept (int timeoutMs, const std::function<bool (const PeerCredentials&)>& isWanted)
{
    // A timeoutMs of 0 or below gives a deadline that has already passed, so accept returns
    // nullptr without polling; -1 does not mean waiting forever here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));

    for (;;)
    {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (remaining <= 0)
            return nullptr;

        pollfd entry { fd, POLLIN, 0 };
        const auto result = ::poll (&entry, 1, (int) remaining);

        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
            return nullptr;

        const auto connected = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);

        // A failed accept4 does not end the wait; the loop polls again with the time left.
        if (connected < 0)
            continue;

        auto socket = std::make_unique<LineSocket> (connected);
        const auto peer = socket->getPeer();

        // A rejected socket, or one whose peer is unknown, is closed when its unique_ptr goes out
        // of scope.
        if (peer && isWanted (*peer))
            return socket;
    }
}
} // namespace Sorvan::platform
