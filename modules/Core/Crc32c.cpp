/*
 * Computes CRC-32C with slicing-by-8 tables and routes every checksum call to either this table
 * path or the processor-instruction path. crc32cUpdate asks hasInstruction once, on its first
 * call, and keeps the answer for the life of the process. crc32c and crc32cOfBlock both reach it
 * with a starting checksum of 0.
 */
#include "Crc32c.h"

#include "Crc32cPaths.h"

#include <array>
#include <cstring>

namespace Sorvan::crc32cPaths
{
namespace
{
constexpr juce::uint32 reflectedPolynomial = 0x82F63B78;

using SlicingTables = std::array<std::array<juce::uint32, 256>, 8>;

// Table 0 is the classic byte-wise table; table k gives the effect of a byte followed by k more.
constexpr SlicingTables makeSlicingTables() noexcept
{
    SlicingTables tables {};

    for (juce::uint32 i = 0; i < 256; ++i)
    {
        auto crc = i;

        // Reflected CRC takes the lowest bit first: shift right, and exclusive-or the polynomial
        // when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? reflectedPolynomial : 0);

        tables[0][i] = crc;
    }

    // Entry k is entry k-1 pushed through one more zero byte, so tables[k][i] is byte i followed
    // by k zero bytes.
    for (size_t k = 1; k < tables.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xff];

    return tables;
}

// Evaluated by the compiler: the tables are read-only data of the program, never built at start-up.
constexpr SlicingTables slicingTables = makeSlicingTables();

static_assert (slicingTables[0][1] == 0xF26B8303 && slicingTables[0][128] == reflectedPolynomial);

inline juce::uint32 readLittleEndian32 (const juce::uint8* bytes) noexcept
{
    juce::uint32 value;
    std::memcpy (&value, bytes, sizeof (value));
    return juce::ByteOrder::swapIfBigEndian (value);
}

inline juce::uint32 updateByte (juce::uint32 crc, juce::uint8 byte) noexcept
{
    return (crc >> 8) ^ slicingTables[0][(crc ^ byte) & 0xff];
}
} // namespace

juce::uint32 updateWithTables (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept
{
    jassert (data != nullptr || numBytes == 0);

    const auto& t = slicingTables;
    auto* bytes = static_cast<const juce::uint8*> (data);
    // Inverting on entry and exit lets a previous result resume the register; checksumSoFar 0
    // starts it at 0xFFFFFFFF.
    auto crc = ~checksumSoFar;

    // Byte-wise steps until the address is a multiple of 4, so the word reads that follow start
    // aligned.
    while (numBytes > 0 && (reinterpret_cast<std::uintptr_t> (bytes) & 3) != 0)
    {
        crc = updateByte (crc, *bytes++);
        --numBytes;
    }

    while (numBytes >= 8)
    {
        // The register joins the first four bytes only. Byte 0 has seven bytes after it and goes
        // through t[7]; the last byte goes through t[0].
        const auto first = crc ^ readLittleEndian32 (bytes);
        const auto second = readLittleEndian32 (bytes + 4);

        crc = t[7][first & 0xff] ^ t[6][(first >> 8) & 0xff] ^ t[5][(first >> 16) & 0xff] ^ t[4][first >> 24]
              ^ t[3][second & 0xff] ^ t[2][(second >> 8) & 0xff] ^ t[1][(second >> 16) & 0xff] ^ t[0][second >> 24];

        bytes += 8;
        numBytes -= 8;
    }

    while (numBytes > 0)
    {
        crc = updateByte (crc, *bytes++);
        --numBytes;
    }

    return ~crc;
}
} // namespace Sorvan::crc32cPaths

juce::uint32 crc32cUpdate (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept
{
    // A function-local static is set once, even with concurrent first calls.
    static const bool useInstruction = Sorvan::crc32cPaths::hasInstruction();

    return useInstruction ? Sorvan::crc32cPaths::updateWithInstruction (checksumSoFar, data, numBytes)
                          : Sorvan::crc32cPaths::updateWithTables (checksumSoFar, data, numBytes);
}

juce::uint32 crc32c (const void* data, juce::uint64 numBytes) noexcept
{
    return crc32cUpdate (0, data, numBytes);
}

juce::uint32 crc32cOfBlock (const juce::MemoryBlock& block) noexcept
{
    return crc32c (block.getData(), block.getSize());
}
