#pragma once

#include <PictureDecoder.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace halvane::test
{
/** The decoder the program starts, as built. */
inline juce::File builtPictureDecoder()
{
    return juce::File (HALVANE_PICTURE_DECODER);
}

/** The decoder built for the tests: it also serves the requests that crash, spin, exhaust its
    memory or try to leave its sandbox. */
inline juce::File testPictureDecoder()
{
    return juce::File (HALVANE_TEST_PICTURE_DECODER);
}

/** A decoder of its own for one test, so that what it starts and kills is the test's alone. */
inline Sorvan::PictureDecoder::Options decoderOptions (const juce::File& program)
{
    Sorvan::PictureDecoder::Options options;
    options.program = program;
    return options;
}

/** The picture decoder processes this process started and runs now. */
inline std::vector<pid_t> runningPictureDecoders()
{
    std::vector<pid_t> decoders;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " ", ""))
            if (child.isNotEmpty() && juce::File ("/proc/" + child + "/comm").loadFileAsString().startsWith (juce::String (Sorvan::pictureDecoderName).substring (0, 15)))
                decoders.push_back ((pid_t) child.getIntValue());

    return decoders;
}

/** Stops every picture decoder process of this process while it lives, as a machine that no
    longer runs them would; those still running go on when it ends. */
class StoppedPictureDecoders
{
public:
    StoppedPictureDecoders()
        : stopped (runningPictureDecoders())
    {
        for (const auto decoder : stopped)
            ::kill (decoder, SIGSTOP);
    }

    ~StoppedPictureDecoders()
    {
        // Only those still children of this process: a killed one's id may have gone elsewhere.
        for (const auto decoder : runningPictureDecoders())
            if (std::find (stopped.begin(), stopped.end(), decoder) != stopped.end())
                ::kill (decoder, SIGCONT);
    }

    size_t count() const noexcept { return stopped.size(); }

private:
    std::vector<pid_t> stopped;
};
} // namespace halvane::test
