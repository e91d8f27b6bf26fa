#pragma once

#include "Logging.h"

/** Counts the log entries that arrive after it was made. */
class LogWatch
{
public:
    LogWatch() : start (Sorvan::Logging::getInstance()->getEntries().size()) {}

    /** Entries with exactly this text and level. */
    int count (const juce::String& text, Sorvan::LogLevel level) const
    {
        return countWhere ([&] (const auto& entry) { return entry.text == text && entry.level == level; });
    }

    /** Entries whose text contains part, at any level. */
    int countContaining (const juce::String& part) const
    {
        return countWhere ([&] (const auto& entry) { return entry.text.contains (part); });
    }

private:
    template <typename Predicate>
    int countWhere (Predicate matches) const
    {
        const auto entries = Sorvan::Logging::getInstance()->getEntries();
        int found = 0;

        for (int i = start; i < entries.size(); ++i)
            if (matches (entries.getReference (i)))
                ++found;

        return found;
    }

    int start;
};
