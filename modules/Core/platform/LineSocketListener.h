#pragma once

#include "LineSocket.h"

#include <functional>

namespace Sorvan::platform
{
/** A listening Unix domain socket at a path; the destructor closes it and removes the path. */
class LineSocketListener
{
public:
    /** Takes over a bound, listening descriptor; create() is the way to make one. */
    LineSocketListener (int listeningFd, std::string socketPath);
    ~LineSocketListener();

    /** Listens at path, which must not exist yet; nullptr on failure (a path too long for a
        socket address included). */
    static std::unique_ptr<LineSocketListener> create (const std::string& path);

    /** Waits up to timeoutMs for a connection whose peer passes isWanted; connections that do
        not are closed at once and the wait goes on. nullptr on time-out or error. */
    std::unique_ptr<LineSocket> accept (int timeoutMs, const std::function<bool (const PeerCredentials&)>& isWanted);

private:
    int fd;
    std::string path;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LineSocketListener)
};
} // namespace Sorvan::platform
