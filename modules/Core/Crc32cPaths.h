#pragma once

#include <juce_core/juce_core.h>

/*  The two ways the checksum is computed, reachable one by one so that tests can hold them
    against each other and benchmarks can time each. Everything else calls crc32c, crc32cUpdate or
    crc32cOfBlock (Crc32c.h), which pick the fastest path this processor has.

    Both functions continue a checksum the way crc32cUpdate does: the checksum so far in (0 for
    none), the checksum including these bytes out.
*/
namespace Sorvan::crc32cPaths
{
/** Slicing-by-8 over constant tables: runs on any processor. */
juce::uint32 updateWithTables (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept;

/** Whether this processor has the CRC32 instruction (x86-64 with SSE4.2). */
bool hasInstruction() noexcept;

/** The CRC32 instruction over three interleaved lanes. Call it only when hasInstruction() is
    true; on a build for another architecture it falls back to the tables. */
juce::uint32 updateWithInstruction (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept;

/** The instruction path cuts its input into blocks of three lanes of these sizes (after at most 7
    bytes that bring the pointer to 8-byte alignment); tests use them to pick lengths that cross
    block boundaries. */
constexpr juce::uint64 longLaneBytes = 8192;
constexpr juce::uint64 shortLaneBytes = 256;
} // namespace Sorvan::crc32cPaths
