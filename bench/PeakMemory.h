#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <malloc.h>

/** A kB figure of /proc/self/status ("VmRSS", "VmHWM"). */
inline juce::int64 statusKb (const juce::String& key)
{
    for (auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (key + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

/** Starts the peak-memory mark afresh from the present use (Linux 4.0 and later); false when
    the system does not let it. Written in place: a file of /proc cannot be replaced. Memory that
    earlier work freed goes back to the system first, so that the mark starts from what is in use
    rather than from what the allocator kept. */
inline bool resetPeakMemory()
{
    ::malloc_trim (0);

    std::ofstream clearRefs ("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return clearRefs.good();
}
