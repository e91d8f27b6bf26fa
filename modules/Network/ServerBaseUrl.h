#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan
{
/** The https base address of the application server, without a trailing "/": HALVANE_SERVER_URL
    when it is set and not empty, else the compiled default. Read once, during static
    initialisation; nothing may use it before main() starts. The catalogue, the file lists, the
    product details and the sign-in append their paths to it. */
extern const juce::String serverBaseUrl;

/** The base address that a value of HALVANE_SERVER_URL gives: trimmed, without trailing "/",
    the compiled default when that leaves nothing. */
juce::String makeServerBaseUrl (const juce::String& configuredValue);

/** The https base address of the account server (the version history), without a trailing "/":
    HALVANE_ACCOUNT_URL when it is set and not empty, else the compiled default. Read once,
    during static initialisation, like serverBaseUrl. */
extern const juce::String accountBaseUrl;

/** The base address that a value of HALVANE_ACCOUNT_URL gives, as makeServerBaseUrl. */
juce::String makeAccountBaseUrl (const juce::String& configuredValue);
} // namespace Sorvan
