/*
 * Turns the argument list into a CommandLine in one left-to-right pass. It also reads the password
 * variable once and removes it from the environment. parse falls back to the environment password
 * only when no --password value was taken. removeQuotes strips one matching pair of surrounding
 * quotes from each value taken.
 */
#include "CommandLine.h"

#include <cstdlib>
#include <optional>

CommandLine CommandLine::parse (const juce::StringArray& arguments, const juce::String& environmentPassword)
{
    CommandLine result;
    // Tracks whether --password actually got a value. A given but empty password, such as "" (two
    // quote characters, stripped to nothing), still overrides the environment one.
    auto passwordGiven = false;

    // An option followed by another option has lost its value: taking "--install_all" as a user
    // name would drop the option and sign in as nobody.
    const auto valueAfter = [&arguments, &result] (int& i) -> std::optional<juce::String>
    {
        if (i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("--"))
            return removeQuotes (arguments[++i]);

        result.problems.add (arguments[i] + " needs a value");
        return std::nullopt;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--username")
        {
            if (const auto value = valueAfter (i))
                result.username = *value;
        }
        else if (argument == "--password")
        {
            if (const auto value = valueAfter (i))
            {
                result.password = *value;
                passwordGiven = true;
            }
        }
        else if (argument == "--install_all")
        {
            result.installAll = true;
        }
    }

    // Example: a lone "--password" as the last argument adds a problem and leaves passwordGiven
    // false, so the environment password is used.
    if (! passwordGiven)
        result.password = environmentPassword;

    return result;
}

juce::String CommandLine::removeQuotes (const juce::String& text)
{
    if (text.length() >= 2)
    {
        const auto first = text[0];

        // Example: 'abc' becomes abc. 'abc" is returned unchanged because its ends differ, and a
        // single quote character is shorter than two and stays.
        if ((first == '"' || first == '\'') && text.getLastCharacter() == first)
            return text.substring (1, text.length() - 1);
    }

    return text;
}

const juce::String& CommandLine::takePasswordFromEnvironment()
{
    static const juce::String password = []
    {
        const char* value = std::getenv (passwordVariable);
        auto text = value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
        ::unsetenv (passwordVariable);
        return text;
    }();

    return password;
}
