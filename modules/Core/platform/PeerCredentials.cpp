/*
 * Asks the kernel for the connected peer's pid, uid and gid through SO_PEERCRED.
 */
#include "PeerCredentials.h"

#include <sys/socket.h>

namespace Sorvan::platform
{
std::optional<PeerCredentials> getPeerCredentials (int socketFd)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof (credentials);

    // A short answer, or a pid of zero or below, means the kernel had no peer to report.
    if (::getsockopt (socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof (credentials) || credentials.pid <= 0)
        return std::nullopt;

    return PeerCredentials { credentials.pid, credentials.uid, credentials.gid };
}
} // namespace Sorvan::platform
