#pragma once

#include "DownloadManager.h"
#include "Logging.h"
#include "platform/ElevationLauncher.h"

namespace halvane::test
{
/** Starts nothing: every elevated batch fails as a refused prompt would. */
class RefusingLauncher : public Sorvan::platform::ElevationLauncher
{
public:
    explicit RefusingLauncher (int& launchCount)
        : launches (launchCount)
    {
    }

    pid_t launch (const std::vector<std::string>&, bool, int, bool) override
    {
        ++launches;
        return -1;
    }

    bool prompts (bool) const override { return true; }

    int& launches;
};

/** Reads the log entries that arrive after it was made. */
class LogWatch
{
public:
    LogWatch()
        : start (Sorvan::Logging::getInstance()->getEntries().size())
    {
    }

    int count (const juce::String& text, Sorvan::LogLevel level) const
    {
        int found = 0;

        for (auto& entry : entries())
            if (entry.text == text && entry.level == level)
                ++found;

        return found;
    }

    /** The texts of the entries that begin with the prefix, in the order logged. */
    juce::StringArray linesStartingWith (const juce::String& prefix) const
    {
        juce::StringArray lines;

        for (auto& entry : entries())
            if (entry.text.startsWith (prefix))
                lines.add (entry.text);

        return lines;
    }

private:
    juce::Array<Sorvan::Logging::Entry> entries() const
    {
        auto all = Sorvan::Logging::getInstance()->getEntries();
        all.removeRange (0, start);
        return all;
    }

    int start;
};

/** A catalogue or other server reply as the login's request would deliver it. */
inline Sorvan::DownloadManager::DownloadResult replyWith (const juce::String& body, bool succeeded = true)
{
    Sorvan::DownloadManager::DownloadResult result;
    result.succeeded = succeeded;
    result.statusCode = succeeded ? 200 : 500;
    result.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    return result;
}
} // namespace halvane::test
