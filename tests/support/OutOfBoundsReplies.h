#pragma once

#include <Logging.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace halvane::test
{
/** A reply body that the JSON check refuses, and the words its refusal gives. */
struct OutOfBoundsReply
{
    const char* what;
    juce::String body;
    const char* reason;
};

/** One body per bound the framework's reader would break: nesting (a stack overflow), a whole
    number past 64 bits and an exponent past an int (both undefined behaviour). Each otherwise
    looks like a reply that succeeded. */
inline std::vector<OutOfBoundsReply> outOfBoundsReplies()
{
    return {
        { "a million opening brackets", juce::String::repeatedString ("[", 1000000), "nested deeper than 128 levels" },
        { "a twenty-digit number", R"({"status":"success","version":"9.9.9","url_win":"https://x.test/a.exe","files":[],"SIZE":99999999999999999999})", "number out of range" },
        { "an exponent of ten digits", R"({"status":"success","version":"9.9.9","url_win":"https://x.test/a.exe","files":[],"SIZE":1e4294967297})", "number out of range" },
    };
}

/** A fake-server script that answers once with the body. */
inline juce::String answerOnce (const juce::String& body)
{
    return "[{\"body\":" + juce::JSON::toString (body) + "}]";
}

/** Whether an ERR line "Refused the <what>: ..." that holds the reason was logged since the entry
    numbered firstEntry. */
inline bool refusalLogged (int firstEntry, const juce::String& what, const juce::String& reason)
{
    const auto entries = Sorvan::Logging::getInstance()->getEntries();

    for (int i = firstEntry; i < entries.size(); ++i)
        if (entries[i].level == Sorvan::LogLevel::error && entries[i].text.startsWith ("Refused the " + what + ": ") && entries[i].text.contains (reason))
            return true;

    return false;
}

inline int logEntryCount()
{
    return Sorvan::Logging::getInstance()->getEntries().size();
}
} // namespace halvane::test
