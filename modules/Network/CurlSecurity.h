#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

namespace Sorvan
{
/** Puts the transport rules that hold for every transfer of the application on an easy handle:
    the server's certificate chain and host name are verified, only https is spoken (for the
    first address and for every redirect), and the certificate authorities in the PEM file named
    by HALVANE_CA_FILE are trusted besides the system's own. The variable is read on every call,
    so it may change between requests. There is deliberately no way to turn any of this off.

    Returns CURLE_OK, or the code of the first option libcurl refused.
*/
CURLcode applySecureTransferOptions (CURL* handle);

/** The PEM text that trusts both the system bundle and the extra authorities: the two files
    one after the other. Empty when the extra file cannot be read or holds no certificate; a
    missing system bundle leaves the extra authorities alone (libcurl's certificate folder, when
    it has one, still holds the system's). */
juce::MemoryBlock makeTrustedCertificates (const juce::File& systemBundle, const juce::File& extraAuthorities);

/** The system bundle that libcurl would use when no authorities are given. */
juce::File getSystemCertificateBundle();
} // namespace Sorvan
