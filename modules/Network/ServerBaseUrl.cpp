#include "ServerBaseUrl.h"

#include <cstdlib>

namespace Sorvan
{
namespace
{
// The maker's server is not named here; a reserved name that never resolves stands in until it is.
constexpr auto defaultServerBaseUrl = "https://halvane.sorvan.example";

juce::String readConfiguredServerBaseUrl()
{
    const char* configured = std::getenv ("HALVANE_SERVER_URL");
    return makeServerBaseUrl (configured != nullptr ? juce::String::fromUTF8 (configured) : juce::String());
}
} // namespace

juce::String makeServerBaseUrl (const juce::String& configuredValue)
{
    auto address = configuredValue.trim();

    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);

    return address.isNotEmpty() ? address : juce::String (defaultServerBaseUrl);
}

const juce::String serverBaseUrl = readConfiguredServerBaseUrl();
} // namespace Sorvan
