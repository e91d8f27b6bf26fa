#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** Writes the bytes into a new file at the path, owner-only and executable (mode 0700), for a
    program that is about to be started. Whatever stood at the path is removed first, and the
    file is created exclusively without following links, so a link or a file planted there is
    never written through. False, with the reason in errorText, when any step fails; a file
    left half-written is removed again. */
bool writeNewExecutable (const juce::File& file, const juce::MemoryBlock& bytes, juce::String& errorText);
} // namespace Sorvan::platform
