#include "CommandLine.h"

CommandLine CommandLine::parse (const juce::StringArray& arguments, const juce::String& environmentPassword)
{
    CommandLine result;
    auto passwordGiven = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto hasValue = i + 1 < arguments.size();

        if (argument == "--username" && hasValue)
        {
            result.username = removeQuotes (arguments[++i]);
        }
        else if (argument == "--password" && hasValue)
        {
            result.password = removeQuotes (arguments[++i]);
            passwordGiven = true;
        }
        else if (argument == "--install_all")
        {
            result.installAll = true;
        }
    }

    if (! passwordGiven)
        result.password = environmentPassword;

    return result;
}

juce::String CommandLine::removeQuotes (const juce::String& text)
{
    if (text.length() >= 2)
    {
        const auto first = text[0];

        if ((first == '"' || first == '\'') && text.getLastCharacter() == first)
            return text.substring (1, text.length() - 1);
    }

    return text;
}
