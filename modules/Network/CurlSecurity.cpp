#include "CurlSecurity.h"

#include "Logging.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace Sorvan
{
namespace
{
constexpr auto extraAuthoritiesVariable = "HALVANE_CA_FILE";

/** The combined bundle of one extra file, made once for each distinct file (path, size and
    modification time), since the system bundle alone is some hundred kilobytes of PEM. */
std::shared_ptr<const juce::MemoryBlock> getTrustedCertificatesFor (const juce::File& extraAuthorities)
{
    static juce::CriticalSection cacheLock;
    static std::map<juce::String, std::shared_ptr<const juce::MemoryBlock>> cache;

    const auto key = extraAuthorities.getFullPathName()
                     + "|" + juce::String (extraAuthorities.getSize())
                     + "|" + juce::String (extraAuthorities.getLastModificationTime().toMilliseconds());

    const juce::ScopedLock sl (cacheLock);

    if (auto found = cache.find (key); found != cache.end())
        return found->second;

    auto combined = std::make_shared<const juce::MemoryBlock> (makeTrustedCertificates (getSystemCertificateBundle(), extraAuthorities));

    if (combined->isEmpty())
        Logging::logMessage ("Cannot use the certificate authorities of " + juce::String (extraAuthoritiesVariable)
                                 + ": " + extraAuthorities.getFullPathName(),
                             LogLevel::error);

    cache[key] = combined;
    return combined;
}

CURLcode setTrustedCertificates (CURL* handle)
{
    const char* extraPath = std::getenv (extraAuthoritiesVariable);

    if (extraPath == nullptr || *extraPath == 0)
        return CURLE_OK; // libcurl's own default: the system store

    const auto extraAuthorities = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (extraPath));
    const auto combined = getTrustedCertificatesFor (extraAuthorities);

    // An unusable extra file leaves the system store alone: nothing more is trusted, nothing less.
    if (combined->isEmpty())
        return CURLE_OK;

    curl_blob blob;
    blob.data = const_cast<void*> (combined->getData());
    blob.len = combined->getSize();
    blob.flags = CURL_BLOB_COPY;
    return curl_easy_setopt (handle, CURLOPT_CAINFO_BLOB, &blob);
}
} // namespace

juce::File getSystemCertificateBundle()
{
    if (const auto* info = curl_version_info (CURLVERSION_NOW); info != nullptr && info->cainfo != nullptr)
        return juce::File (juce::String::fromUTF8 (info->cainfo));

    return juce::File ("/etc/ssl/certs/ca-certificates.crt");
}

juce::MemoryBlock makeTrustedCertificates (const juce::File& systemBundle, const juce::File& extraAuthorities)
{
    juce::MemoryBlock extra;

    if (! extraAuthorities.loadFileAsData (extra) || ! extra.toString().contains ("-----BEGIN CERTIFICATE-----"))
        return {};

    juce::MemoryBlock combined;
    systemBundle.loadFileAsData (combined);

    // PEM blocks need not end with a line break; one between the files keeps them apart.
    if (! combined.isEmpty())
        combined.append ("\n", 1);

    combined.append (extra.getData(), extra.getSize());
    return combined;
}

CURLcode applySecureTransferOptions (CURL* handle)
{
    if (const auto rc = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L); rc != CURLE_OK)
        return rc;

    if (const auto rc = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L); rc != CURLE_OK)
        return rc;

    if (const auto rc = curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "https"); rc != CURLE_OK)
        return rc;

    if (const auto rc = curl_easy_setopt (handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"); rc != CURLE_OK)
        return rc;

    return setTrustedCertificates (handle);
}
} // namespace Sorvan
