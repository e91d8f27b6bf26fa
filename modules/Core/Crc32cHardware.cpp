#include "Crc32cPaths.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>

// Only the functions that use the CRC32 instruction are built for SSE4.2; the rest of the program
// still runs on any x86-64, and crc32cUpdate asks the processor before it calls them.
#define HALVANE_CRC32C_TARGET __attribute__ ((target ("sse4.2")))
#endif

namespace Sorvan::crc32cPaths
{
#if defined(__x86_64__)
namespace
{
/*  One crc32q has a latency of three cycles but the processor can start one every cycle, so a
    single chain of them uses a third of the unit. Three lanes of a block run as independent chains
    (the second and third from a register of 0), and are joined afterwards: by linearity, the
    register after lanes A then B is the register after A advanced over |B| zero bytes, exclusive-or
    the register of B alone. Advancing over a fixed number of zero bytes is a linear map on 32 bits,
    applied with four table look-ups.
*/

constexpr juce::uint32 reflectedPolynomial = 0x82F63B78;

// A linear map on the 32-bit register over GF(2): entry i is the image of bit i.
using LinearMap = std::array<juce::uint32, 32>;

constexpr juce::uint32 apply (const LinearMap& map, juce::uint32 vector) noexcept
{
    juce::uint32 result = 0;

    for (size_t i = 0; vector != 0; ++i, vector >>= 1)
        if ((vector & 1) != 0)
            result ^= map[i];

    return result;
}

constexpr LinearMap applyTwice (const LinearMap& map) noexcept
{
    LinearMap result {};

    for (size_t i = 0; i < result.size(); ++i)
        result[i] = apply (map, map[i]);

    return result;
}

// The register advanced over numZeroBytes zero bytes (a power of two).
constexpr LinearMap makeZeroBytesMap (juce::uint64 numZeroBytes) noexcept
{
    LinearMap map {};
    map[0] = reflectedPolynomial;

    for (size_t i = 1; i < map.size(); ++i)
        map[i] = juce::uint32 { 1 } << (i - 1);

    for (juce::uint64 bits = 1; bits < numZeroBytes * 8; bits *= 2)
        map = applyTwice (map);

    return map;
}

// The map of makeZeroBytesMap, one table per byte of the register.
using AdvanceTables = std::array<std::array<juce::uint32, 256>, 4>;

constexpr AdvanceTables makeAdvanceTables (juce::uint64 numZeroBytes) noexcept
{
    const auto map = makeZeroBytesMap (numZeroBytes);
    AdvanceTables tables {};

    for (size_t k = 0; k < tables.size(); ++k)
        for (juce::uint32 i = 0; i < 256; ++i)
            tables[k][i] = apply (map, i << (8 * k));

    return tables;
}

static_assert (juce::isPowerOfTwo (longLaneBytes) && juce::isPowerOfTwo (shortLaneBytes));

// Evaluated by the compiler, like the slicing tables: constant data of the program.
constexpr AdvanceTables advanceOverLongLane = makeAdvanceTables (longLaneBytes);
constexpr AdvanceTables advanceOverShortLane = makeAdvanceTables (shortLaneBytes);

// One zero byte moves the register as the byte-wise table does: (crc >> 8) ^ table[crc & 0xff],
// and table[1] of the reflected Castagnoli polynomial is 0xF26B8303.
static_assert (makeAdvanceTables (1)[0][1] == 0xF26B8303 && makeAdvanceTables (1)[1][1] == 1);

inline juce::uint32 advance (const AdvanceTables& tables, juce::uint32 crc) noexcept
{
    return tables[0][crc & 0xff] ^ tables[1][(crc >> 8) & 0xff] ^ tables[2][(crc >> 16) & 0xff] ^ tables[3][crc >> 24];
}

inline juce::uint64 read64 (const juce::uint8* bytes) noexcept
{
    juce::uint64 value; // x86 is little-endian, as the checksum reads its words
    std::memcpy (&value, bytes, sizeof (value));
    return value;
}

// A lane step takes one 64-byte line from each lane. Content beyond the caches arrives faster when
// the long lanes ask for their lines a little ahead (prefetching is a hint: it never faults, even
// past the end of the data).
template <juce::uint64 laneBytes, int prefetchDistance>
HALVANE_CRC32C_TARGET inline juce::uint32 updateThreeLanes (juce::uint32 crc,
                                                            const juce::uint8*& bytes,
                                                            juce::uint64& numBytes,
                                                            const AdvanceTables& advanceOverLane) noexcept
{
    static_assert (laneBytes % 64 == 0);

    while (numBytes >= 3 * laneBytes)
    {
        juce::uint64 crc0 = crc, crc1 = 0, crc2 = 0;
        const auto* const laneEnd = bytes + laneBytes;

        do
        {
            if constexpr (prefetchDistance > 0)
            {
                _mm_prefetch (reinterpret_cast<const char*> (bytes + prefetchDistance), _MM_HINT_T0);
                _mm_prefetch (reinterpret_cast<const char*> (bytes + laneBytes + prefetchDistance), _MM_HINT_T0);
                _mm_prefetch (reinterpret_cast<const char*> (bytes + 2 * laneBytes + prefetchDistance), _MM_HINT_T0);
            }

#pragma GCC unroll 8
            for (int word = 0; word < 8; ++word)
            {
                crc0 = _mm_crc32_u64 (crc0, read64 (bytes + 8 * word));
                crc1 = _mm_crc32_u64 (crc1, read64 (bytes + laneBytes + 8 * word));
                crc2 = _mm_crc32_u64 (crc2, read64 (bytes + 2 * laneBytes + 8 * word));
            }

            bytes += 64;
        } while (bytes != laneEnd);

        crc = advance (advanceOverLane, (juce::uint32) crc0) ^ (juce::uint32) crc1;
        crc = advance (advanceOverLane, crc) ^ (juce::uint32) crc2;

        bytes += 2 * laneBytes;
        numBytes -= 3 * laneBytes;
    }

    return crc;
}
} // namespace

bool hasInstruction() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("sse4.2");
}

HALVANE_CRC32C_TARGET juce::uint32 updateWithInstruction (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept
{
    jassert (data != nullptr || numBytes == 0);

    auto* bytes = static_cast<const juce::uint8*> (data);
    auto crc = ~checksumSoFar;

    while (numBytes > 0 && (reinterpret_cast<std::uintptr_t> (bytes) & 7) != 0)
    {
        crc = _mm_crc32_u8 (crc, *bytes++);
        --numBytes;
    }

    crc = updateThreeLanes<longLaneBytes, 2048> (crc, bytes, numBytes, advanceOverLongLane);
    crc = updateThreeLanes<shortLaneBytes, 0> (crc, bytes, numBytes, advanceOverShortLane);

    juce::uint64 crc64 = crc;

    for (; numBytes >= 8; numBytes -= 8, bytes += 8)
        crc64 = _mm_crc32_u64 (crc64, read64 (bytes));

    crc = (juce::uint32) crc64;

    for (; numBytes > 0; --numBytes)
        crc = _mm_crc32_u8 (crc, *bytes++);

    return ~crc;
}

#else

bool hasInstruction() noexcept
{
    return false;
}

juce::uint32 updateWithInstruction (juce::uint32 checksumSoFar, const void* data, juce::uint64 numBytes) noexcept
{
    return updateWithTables (checksumSoFar, data, numBytes);
}

#endif
} // namespace Sorvan::crc32cPaths
