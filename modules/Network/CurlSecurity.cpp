#include "CurlSecurity.h"

#include "Logging.h"
#include "platform/FileDates.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace Sorvan
{
namespace
{
constexpr auto extraAuthoritiesVariable = "HALVANE_CA_FILE";

/** How one extra file joins the system's authorities, worked out once for each distinct file
    (path, size and modification time): by its path beside libcurl's certificate folder, or, where
    libcurl has no folder, as one bundle with the system file. */
struct ExtraTrust
{
    bool usable = false;
    std::string path;                                // the extra file, beside the system folder
    std::shared_ptr<const juce::MemoryBlock> bundle; // without a folder: both files in one
};

bool holdsCertificate (const juce::File& file)
{
    juce::MemoryBlock data;
    return file.loadFileAsData (data) && data.toString().contains ("-----BEGIN CERTIFICATE-----");
}

std::shared_ptr<const ExtraTrust> getExtraTrustFor (const juce::File& extraAuthorities)
{
    static juce::CriticalSection cacheLock;
    static std::map<juce::String, std::shared_ptr<const ExtraTrust>> cache;

    // One look at the file: this runs for every transfer.
    const auto path = extraAuthorities.getFullPathName();
    const auto facts = platform::examineFile (extraAuthorities);
    const auto key = path + "|" + juce::String (facts.size) + "|" + juce::String (facts.modificationTime);

    const juce::ScopedLock sl (cacheLock);

    if (auto cached = cache.find (key); cached != cache.end())
        return cached->second;

    auto trust = std::make_shared<ExtraTrust>();
    const auto* version = curl_version_info (CURLVERSION_NOW);

    // The folder's authorities are looked up one by one as a chain needs them, where a bundle
    // held in memory is read whole again for every connection: some hundred kilobytes of PEM
    // per connection, and a server ends a connection every thousand requests or so.
    if (version != nullptr && version->capath != nullptr && juce::File (juce::String::fromUTF8 (version->capath)).isDirectory())
    {
        trust->usable = holdsCertificate (extraAuthorities);
        trust->path = path.toStdString();
    }
    else
    {
        trust->bundle = std::make_shared<const juce::MemoryBlock> (makeTrustedCertificates (getSystemCertificateBundle(), extraAuthorities));
        trust->usable = ! trust->bundle->isEmpty();
    }

    if (! trust->usable)
        Logging::logMessage ("Cannot use the certificate authorities of " + juce::String (extraAuthoritiesVariable)
                                 + ": " + path,
                             LogLevel::error);

    cache[key] = trust;
    return trust;
}

CURLcode setTrustedCertificates (CURL* handle)
{
    const char* extraPath = std::getenv (extraAuthoritiesVariable);

    if (extraPath == nullptr || *extraPath == 0)
        return CURLE_OK; // libcurl's own default: the system store

    const auto extraText = juce::String::fromUTF8 (extraPath);
    const auto extraAuthorities = juce::File::isAbsolutePath (extraText) ? juce::File (extraText)
                                                                         : juce::File::getCurrentWorkingDirectory().getChildFile (extraText);
    const auto trust = getExtraTrustFor (extraAuthorities);

    // An unusable extra file leaves the system store alone: nothing more is trusted, nothing less.
    if (! trust->usable)
        return CURLE_OK;

    if (trust->bundle == nullptr)
        return curl_easy_setopt (handle, CURLOPT_CAINFO, trust->path.c_str());

    curl_blob blob;
    blob.data = const_cast<void*> (trust->bundle->getData());
    blob.len = trust->bundle->getSize();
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
