#pragma once

#include <optional>
#include <sys/types.h>

namespace Sorvan::platform
{
/** Who is at the other end of a connected Unix domain socket, as the kernel recorded it when
    the connection was made (SO_PEERCRED): it cannot be claimed by the peer itself. */
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/** The peer of a connected Unix domain socket; empty when the kernel cannot say. */
std::optional<PeerCredentials> getPeerCredentials (int socketFd);
} // namespace Sorvan::platform
