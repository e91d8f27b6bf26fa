/*
 * Records each variable's value the first time set or unset touches it, and restores every
 * recorded variable in the destructor, unsetting those that had no value. set and unset return the
 * object, so calls can be chained.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace halvane::test
{
/** Sets or removes environment variables for one scope and puts the old values back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;

    ~ScopedEnvironment()
    {
        for (auto& [name, value] : previous)
        {
            if (value.has_value())
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }

    ScopedEnvironment& set (const char* name, const juce::String& value)
    {
        remember (name);
        ::setenv (name, value.toRawUTF8(), 1);
        return *this;
    }

    ScopedEnvironment& unset (const char* name)
    {
        remember (name);
        ::unsetenv (name);
        return *this;
    }

private:
    void remember (const char* name)
    {
        // Later calls for the same name keep the first record, so the value from before the scope
        // is what comes back.
        if (previous.find (name) == previous.end())
        {
            const char* old = std::getenv (name);
            // nullopt marks a variable that did not exist, so the destructor removes it instead of
            // setting it empty.
            previous[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }
    }

    std::map<std::string, std::optional<std::string>> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};
} // namespace halvane::test
