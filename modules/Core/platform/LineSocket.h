#pragma once

#include "PeerCredentials.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <sys/un.h>

namespace Sorvan::platform
{
/** Fills a Unix socket address with the path; false when the path is empty or does not fit. */
bool makeSocketAddress (const std::string& path, sockaddr_un& address);

/** One end of a connected Unix domain stream socket carrying text lines, each ended by one LF.
    Bytes after a line's LF are kept for the next read. Writing to a peer that has gone fails
    instead of raising SIGPIPE. Used by one thread at a time.
*/
class LineSocket
{
public:
    /** Takes over a connected socket descriptor (closed by the destructor). */
    explicit LineSocket (int connectedFd);
    ~LineSocket();

    /** Connects to the socket at path; nullptr when that fails. */
    static std::unique_ptr<LineSocket> connectTo (const std::string& path);

    /** The bytes of the next line, without its LF; empty on time-out, error or when the peer
        has closed its end (which ends the wait at once, also with timeoutMs -1). The time-out
        applies to each read of up to chunkSize bytes. */
    std::optional<std::string> readLine (int timeoutMs, size_t chunkSize);

    /** Writes the line and its LF, waiting up to timeoutMs for room; true when every byte went. */
    bool writeLine (const std::string& line, int timeoutMs);

    /** True when nothing has arrived and the peer has not closed its end: an idle connection
        that can take the next request. */
    bool isIdle() const;

    std::optional<PeerCredentials> getPeer() const;

    /** Stops both directions, so a thread blocked on the peer's side sees the end at once. */
    void shutdown();

private:
    int fd;
    std::string readBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LineSocket)
};
} // namespace Sorvan::platform
