#pragma once

#include <juce_core/juce_core.h>

/*  File modification dates to the millisecond. The framework reads and sets them in whole
    seconds on Linux, which moves a date by up to a second before it is compared.
*/
namespace Sorvan::platform
{
/** The file's modification time in milliseconds since 1970 (UTC), its fraction of a second
    included; 0 when the file cannot be examined. A date beyond what int64 milliseconds hold
    reads as the largest (or smallest) int64. Links are followed. */
juce::int64 getModificationTime (const juce::File& file);

/** What one look at a file tells (links followed): whether it is there and is no folder (as
    juce::File::existsAsFile), its size and its modification time to the millisecond. */
struct FileFacts
{
    bool exists = false;
    bool isFile = false;
    juce::int64 size = 0;
    juce::int64 modificationTime = 0;
};

/** The facts of one look at the file, where asking the framework for each costs a look each;
    all zero and false when it cannot be examined. */
FileFacts examineFile (const juce::File& file);

/** The same for a full path already spelt as the framework spells it, which spares making a
    juce::File of it first. */
FileFacts examineFileAt (const char* fullPath);

/** How far apart two dates in milliseconds are; the largest int64 where the distance is more
    than it holds (a date read as the latest or earliest one). */
juce::int64 millisecondsApart (juce::int64 a, juce::int64 b) noexcept;

/** Sets the file's modification time to the millisecond and leaves its access time alone; false
    when it cannot be set. Links are followed. */
bool setModificationTime (const juce::File& file, juce::int64 millisecondsSince1970);

/** The same for a file already open (for writing) by its descriptor, which spares looking up
    its path again. */
bool setModificationTime (int fileDescriptor, juce::int64 millisecondsSince1970);
} // namespace Sorvan::platform
