/*
 * Hands out one shared CurlManager at a time, whose construction and destruction bracket libcurl's
 * global init and cleanup.
 */
#include "CurlManager.h"

#include <curl/curl.h>

namespace Sorvan
{
std::shared_ptr<CurlManager> CurlManager::getInstance()
{
    static juce::SpinLock instanceLock;
    // Weak, so libcurl is cleaned up once the last holder lets go and initialised again by the
    // next call.
    static std::weak_ptr<CurlManager> instance;

    const juce::SpinLock::ScopedLockType sl (instanceLock);

    if (auto existing = instance.lock())
        return existing;

    auto created = std::make_shared<CurlManager> (ConstructionKey());
    instance = created;
    return created;
}

CurlManager::CurlManager (ConstructionKey)
{
    const juce::ScopedLock sl (lock);
    curl_global_init (CURL_GLOBAL_ALL);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_cleanup();
}
} // namespace Sorvan
