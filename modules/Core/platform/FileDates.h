#pragma once

#include <juce_core/juce_core.h>

/*  File modification dates to the millisecond. The framework reads and sets them in whole
    seconds on Linux, which moves a date by up to a second before it is compared.
*/
namespace Sorvan::platform
{
/** The file's modification time in milliseconds since 1970 (UTC), its fraction of a second
    included; 0 when the file cannot be examined. Links are followed. */
juce::int64 getModificationTime (const juce::File& file);

/** Sets the file's modification time to the millisecond and leaves its access time alone; false
    when it cannot be set. Links are followed. */
bool setModificationTime (const juce::File& file, juce::int64 millisecondsSince1970);
} // namespace Sorvan::platform
