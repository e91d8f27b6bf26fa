#pragma once

#include "ExceptionBoundary.h"

#include <juce_core/juce_core.h>

/** A pool job that no exception leaves: the pool's thread would end the program. One thrown by
    run() is caught and logged with the job's name, onException() lets the job fail its own work,
    and the pool goes on with the next job. */
class GuardedJob : public juce::ThreadPoolJob
{
public:
    using juce::ThreadPoolJob::ThreadPoolJob;

    JobStatus runJob() final
    {
        auto status = jobHasFinished;
        const auto name = getJobName();

        if (! Sorvan::runCatching (name.toRawUTF8(), [&]
                                   { status = run(); }))
        {
            Sorvan::runCatching (name.toRawUTF8(), [this]
                                 { onException(); });
            return jobHasFinished;
        }

        return status;
    }

protected:
    /** The job's work, as runJob() would be. */
    virtual JobStatus run() = 0;

    /** After run() threw: marks the job's own work failed. */
    virtual void onException() {}
};
