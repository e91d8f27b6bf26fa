#pragma once

#include <juce_core/juce_core.h>

/*  CRC-32C as iSCSI uses it (Castagnoli polynomial, reflected 0x82F63B78, initial value and final
    exclusive-or 0xFFFFFFFF): the checksum that every file of a product's file list carries.

    The byte count is 64 bits wide so that content files of 4 GiB and more verify, and a checksum
    can be continued chunk by chunk, so a file never has to be held in memory whole.

    Uses the processor's CRC32 instruction when it has one (SSE4.2), slicing-by-8 tables otherwise;
    both give the same results. Safe to call from any thread.
*/

/** The checksum of numBytes bytes; no bytes give 0. */
juce::uint32 crc32c (const void* data, juce::uint64 numBytes) noexcept;

/** Continues a checksum: takes the checksum of the bytes so far (0 for none) and returns the
    checksum of those bytes followed by these. Feeding a content in chunks, in order, gives the
    same result as one call over the whole of it. */
juce::uint32 crc32cUpdate (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept;

/** The checksum of a block's whole content. */
juce::uint32 crc32cOfBlock (const juce::MemoryBlock& block) noexcept;
