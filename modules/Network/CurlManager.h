#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Sorvan
{
/** Owns libcurl's process-wide state: curl_global_init when made, curl_global_cleanup when the
    last holder lets go. Always held through std::shared_ptr from getInstance(); every owner of
    curl handles holds one for as long as its handles live, so the library is never cleaned up
    under a running transfer.
*/
class CurlManager
{
public:
    /** The live manager, or a new one when nobody holds one. Any thread. */
    static std::shared_ptr<CurlManager> getInstance();

private:
    struct ConstructionKey
    {
        explicit ConstructionKey() = default;
    };

public:
    /** Only getInstance() can make the key, so only it makes managers. */
    explicit CurlManager (ConstructionKey);
    ~CurlManager();

    /** Held while multi and easy handles are created, so that their creation never overlaps
        the library's global initialisation or clean-up. */
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlManager)
};
} // namespace Sorvan
