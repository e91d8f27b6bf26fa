/*
 * Builds the two base addresses from environment variables once, during static initialisation:
 * each value is trimmed and stripped of trailing slashes, and the compiled default takes over when
 * nothing is left.
 */
#include "ServerBaseUrl.h"

#include <cstdlib>

namespace Sorvan
{
namespace
{
// The maker's servers are not named here; reserved names that never resolve stand in until they are.
constexpr auto defaultServerBaseUrl = "https://halvane.sorvan.example";
constexpr auto defaultAccountBaseUrl = "https://account.sorvan.example";

juce::String readVariable (const char* name)
{
    // An unset variable and an empty one both give an empty text, and so the default.
    const char* configured = std::getenv (name);
    return configured != nullptr ? juce::String::fromUTF8 (configured) : juce::String();
}

juce::String makeBaseUrl (const juce::String& configuredValue, const char* defaultValue)
{
    auto address = configuredValue.trim();

    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);

    return address.isNotEmpty() ? address : juce::String (defaultValue);
}
} // namespace

juce::String makeServerBaseUrl (const juce::String& configuredValue)
{
    return makeBaseUrl (configuredValue, defaultServerBaseUrl);
}

juce::String makeAccountBaseUrl (const juce::String& configuredValue)
{
    return makeBaseUrl (configuredValue, defaultAccountBaseUrl);
}

const juce::String serverBaseUrl = makeServerBaseUrl (readVariable ("HALVANE_SERVER_URL"));
const juce::String accountBaseUrl = makeAccountBaseUrl (readVariable ("HALVANE_ACCOUNT_URL"));
} // namespace Sorvan
