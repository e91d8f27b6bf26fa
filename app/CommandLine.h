#pragma once

#include <juce_core/juce_core.h>

/** The application's own command-line options: "--username" and "--password", each followed by
    its value, and "--install_all". Names are compared exactly; other arguments are ignored; an
    option without a following value is ignored. The helper modes are served before the
    application starts (main()).
*/
struct CommandLine
{
    juce::String username;
    juce::String password;
    bool installAll = false;

    /** Reads the arguments (without the program path). environmentPassword (HALVANE_PASSWORD)
        stands in for "--password" when the command line gives none, so that the password need
        not show in the process list. */
    static CommandLine parse (const juce::StringArray& arguments, const juce::String& environmentPassword);

    /** The text without one pair of matching surrounding quotes (" or '); a lone quote stays. */
    static juce::String removeQuotes (const juce::String& text);
};
