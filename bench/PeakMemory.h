#pragma once

#include <juce_core/juce_core.h>

#include <fstream>

/** A kB figure of /proc/self/status ("VmRSS", "VmHWM"). */
inline juce::int64 statusKb (const juce::String& key)
{
    for (auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (key + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

/** Starts the peak-memory mark afresh from the present use (Linux 4.0 and later); false when
    the system does not let it. Written in place: a file of /proc cannot be replaced. */
inline bool resetPeakMemory()
{
    std::ofstream clearRefs ("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return clearRefs.good();
}
