#pragma once

#include <juce_core/juce_core.h>

namespace halvane::test
{
/** Holds its pool's thread until the event is signalled or the job is asked to exit, so that
    the jobs queued behind it wait. */
class BlockingJob : public juce::ThreadPoolJob
{
public:
    explicit BlockingJob (juce::WaitableEvent& releaseEvent)
        : juce::ThreadPoolJob ("BlockingJob")
        , release (releaseEvent)
    {
    }

    JobStatus runJob() override
    {
        while (! shouldExit() && ! release.wait (5))
        {
        }

        return jobHasFinished;
    }

private:
    juce::WaitableEvent& release;
};
} // namespace halvane::test
