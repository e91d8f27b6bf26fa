#pragma once

#include <juce_core/juce_core.h>

/** The application's own command-line options: "--username" and "--password", each followed by
    its value, and "--install_all". Names are compared exactly; other arguments are ignored. The
    helper modes are served before the application starts (main()).
*/
struct CommandLine
{
    juce::String username;
    juce::String password;
    bool installAll = false;

    /** What the command line got wrong, one sentence each: an option whose value is missing
        (it is the last argument, or the next argument is another option, "--..."). */
    juce::StringArray problems;

    /** Reads the arguments (without the program path). environmentPassword (HALVANE_PASSWORD)
        stands in for "--password" when the command line gives none, so that the password need
        not show in the process list. */
    static CommandLine parse (const juce::StringArray& arguments, const juce::String& environmentPassword);

    /** The text without one pair of matching surrounding quotes (" or '); a lone quote stays. */
    static juce::String removeQuotes (const juce::String& text);

    /** HALVANE_PASSWORD as the process found it. The first call takes the variable out of the
        process's environment, so that no program this one starts (browser, installers, the
        helper, a new version) inherits it; later calls return the same text. main() calls it
        before any thread or child process exists: changing the environment is not safe while
        other threads may read it. */
    static const juce::String& takePasswordFromEnvironment();

    static constexpr const char* passwordVariable = "HALVANE_PASSWORD";
};
