// Integer arithmetic only; built like the image effects (no fast-math, no contraction) all the same.
#pragma GCC optimize("fp-contract=off")
#ifdef __FAST_MATH__
#error "StackBlur.cpp must be built without -ffast-math"
#endif

#include "StackBlur.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
using juce::uint32;
using juce::uint8;

/** Channels that are blurred side by side in plain integers: one pixel of a row, or a few
    neighbouring bytes of a row during the column pass. */
template <int numBytes>
struct ScalarLanes
{
    static constexpr size_t bytes = numBytes;

    struct Sums
    {
        uint32 v[numBytes];
    };

    struct Divisor
    {
        uint32 multiplier, shift;
    };

    static Divisor makeDivisor (uint32 multiplier, uint32 shift) noexcept { return { multiplier, shift }; }

    static Sums load (const uint8* p) noexcept
    {
        Sums s;
        for (int i = 0; i < numBytes; ++i)
            s.v[i] = p[i];
        return s;
    }

    static void storeQuotient (uint8* p, const Sums& s, const Divisor& d) noexcept
    {
        for (int i = 0; i < numBytes; ++i)
            p[i] = (uint8) ((s.v[i] * d.multiplier) >> d.shift);
    }

    static Sums zero() noexcept { return {}; }

    static Sums times (Sums s, uint32 factor) noexcept
    {
        for (auto& v : s.v)
            v *= factor;
        return s;
    }

    static Sums add (Sums a, const Sums& b) noexcept
    {
        for (int i = 0; i < numBytes; ++i)
            a.v[i] += b.v[i];
        return a;
    }

    static Sums subtract (Sums a, const Sums& b) noexcept
    {
        for (int i = 0; i < numBytes; ++i)
            a.v[i] -= b.v[i];
        return a;
    }
};

#if defined(__SSE2__)
/** The same in SSE2 registers, four 32-bit sums per register: 4 bytes (an ARGB pixel) or 16
    bytes (a strip of the column pass). The arithmetic is that of ScalarLanes, lane by lane. */
template <int numVectors>
struct VectorLanes
{
    static_assert (numVectors == 1 || numVectors == 4);
    static constexpr size_t bytes = 4 * numVectors;

    struct Sums
    {
        __m128i v[numVectors];
    };

    struct Divisor
    {
        __m128i multiplier, shift;
    };

    static Divisor makeDivisor (uint32 multiplier, uint32 shift) noexcept
    {
        return { _mm_set1_epi32 ((int) multiplier), _mm_cvtsi32_si128 ((int) shift) };
    }

    static Sums load (const uint8* p) noexcept
    {
        const auto zero = _mm_setzero_si128();
        Sums s;

        if constexpr (numVectors == 1)
        {
            int word;
            std::memcpy (&word, p, 4);
            s.v[0] = _mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 (word), zero), zero);
        }
        else
        {
            const auto all = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
            const auto low = _mm_unpacklo_epi8 (all, zero);
            const auto high = _mm_unpackhi_epi8 (all, zero);
            s.v[0] = _mm_unpacklo_epi16 (low, zero);
            s.v[1] = _mm_unpackhi_epi16 (low, zero);
            s.v[2] = _mm_unpacklo_epi16 (high, zero);
            s.v[3] = _mm_unpackhi_epi16 (high, zero);
        }

        return s;
    }

    /** 32 x 32 bit products of the even and the odd lanes, as 64-bit lanes (SSE2 has no 32-bit
        lane multiply). */
    static void multiplyHalves (__m128i s, __m128i factor, __m128i& even, __m128i& odd) noexcept
    {
        even = _mm_mul_epu32 (s, factor);
        odd = _mm_mul_epu32 (_mm_srli_epi64 (s, 32), factor);
    }

    /** (sum × multiplier) >> shift; the product stays below 2^32, so its 64-bit form is the same. */
    static __m128i quotient (__m128i s, const Divisor& d) noexcept
    {
        __m128i even, odd;
        multiplyHalves (s, d.multiplier, even, odd);
        return _mm_or_si128 (_mm_srl_epi64 (even, d.shift), _mm_slli_epi64 (_mm_srl_epi64 (odd, d.shift), 32));
    }

    static void storeQuotient (uint8* p, const Sums& s, const Divisor& d) noexcept
    {
        // Every quotient is at most 255, so the saturating packs only narrow.
        if constexpr (numVectors == 1)
        {
            auto packed = _mm_packs_epi32 (quotient (s.v[0], d), _mm_setzero_si128());
            const int word = _mm_cvtsi128_si32 (_mm_packus_epi16 (packed, packed));
            std::memcpy (p, &word, 4);
        }
        else
        {
            const auto low = _mm_packs_epi32 (quotient (s.v[0], d), quotient (s.v[1], d));
            const auto high = _mm_packs_epi32 (quotient (s.v[2], d), quotient (s.v[3], d));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), _mm_packus_epi16 (low, high));
        }
    }

    static Sums zero() noexcept
    {
        Sums s;
        for (auto& v : s.v)
            v = _mm_setzero_si128();
        return s;
    }

    static Sums times (Sums s, uint32 factor) noexcept
    {
        const auto lowHalves = _mm_set_epi32 (0, -1, 0, -1);
        const auto f = _mm_set1_epi32 ((int) factor);

        for (auto& v : s.v)
        {
            __m128i even, odd;
            multiplyHalves (v, f, even, odd);
            v = _mm_or_si128 (_mm_and_si128 (even, lowHalves), _mm_slli_epi64 (odd, 32));
        }

        return s;
    }

    static Sums add (Sums a, const Sums& b) noexcept
    {
        for (int i = 0; i < numVectors; ++i)
            a.v[i] = _mm_add_epi32 (a.v[i], b.v[i]);
        return a;
    }

    static Sums subtract (Sums a, const Sums& b) noexcept
    {
        for (int i = 0; i < numVectors; ++i)
            a.v[i] = _mm_sub_epi32 (a.v[i], b.v[i]);
        return a;
    }
};
#else
template <int numVectors>
using VectorLanes = ScalarLanes<4 * numVectors>;
#endif

constexpr uint32 maxRingSize = 2 * StackBlurTables::maxRadius + 1;
constexpr size_t widestLanes = 16;

// The column pass steps a whole line stride per value; the hardware prefetchers do not follow
// such strides, so the lines a few values ahead are asked for explicitly.
constexpr uint32 prefetchDistance = 16;

/** Blurs one row or column of n values, step bytes apart, each value Lanes::bytes wide, in
    place. The ring holds the values of the window that have already been overwritten in the
    line (and the clamped copies of the first one), so the line is only read ahead of the
    position being written. */
template <typename Lanes, bool prefetch>
void blurLine (uint8* const line, const uint32 n, const std::ptrdiff_t step, const uint32 r, uint8* const ring) noexcept
{
    using Sums = typename Lanes::Sums;
    constexpr size_t bytes = Lanes::bytes;

    const auto divisor = Lanes::makeDivisor (StackBlurTables::entries[r].multiplier, StackBlurTables::entries[r].shift);
    const uint32 ringSize = 2 * r + 1;
    const uint32 last = n - 1;

    const auto first = Lanes::load (line);
    Sums sum = Lanes::times (first, (r + 1) * (r + 2) / 2);
    Sums sumOut = Lanes::times (first, r + 1);
    Sums sumIn = Lanes::zero();

    for (uint32 i = 0; i <= r; ++i)
        std::memcpy (ring + i * bytes, line, bytes);

    for (uint32 i = 1; i <= r; ++i)
    {
        const uint8* source = line + (std::ptrdiff_t) std::min (i, last) * step;
        std::memcpy (ring + (r + i) * bytes, source, bytes);

        if constexpr (prefetch)
            if (i + prefetchDistance <= last)
                __builtin_prefetch (source + (std::ptrdiff_t) prefetchDistance * step);

        const auto value = Lanes::load (source);
        sum = Lanes::add (sum, Lanes::times (value, r + 1 - i));
        sumIn = Lanes::add (sumIn, value);
    }

    uint32 sp = r;
    uint32 xp = std::min (r, last);
    const uint8* source = line + (std::ptrdiff_t) xp * step;
    uint8* target = line;

    for (uint32 x = 0; x < n; ++x, target += step)
    {
        Lanes::storeQuotient (target, sum, divisor);
        sum = Lanes::subtract (sum, sumOut);

        uint32 s = sp + r + 1;

        if (s >= ringSize)
            s -= ringSize;

        uint8* const slot = ring + s * bytes;
        sumOut = Lanes::subtract (sumOut, Lanes::load (slot));

        if (xp < last)
        {
            ++xp;
            source += step;

            if constexpr (prefetch)
                if (xp + prefetchDistance <= last)
                    __builtin_prefetch (source + (std::ptrdiff_t) prefetchDistance * step);
        }

        std::memcpy (slot, source, bytes);
        sumIn = Lanes::add (sumIn, Lanes::load (slot));
        sum = Lanes::add (sum, sumIn);

        if (++sp == ringSize)
            sp = 0;

        const auto leaving = Lanes::load (ring + sp * bytes);
        sumOut = Lanes::add (sumOut, leaving);
        sumIn = Lanes::subtract (sumIn, leaving);
    }
}

template <int channels>
void blurImage (juce::Image& image, uint32 r)
{
    const auto width = (uint32) image.getWidth();
    const auto height = (uint32) image.getHeight();

    if (width == 0 || height == 0)
        return;

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    const auto pixelStride = (std::ptrdiff_t) data.pixelStride;
    const auto lineStride = (std::ptrdiff_t) data.lineStride;
    jassert (pixelStride >= channels);

    uint8 ring[maxRingSize * widestLanes];

    using PixelLanes = std::conditional_t<channels == 4, VectorLanes<1>, ScalarLanes<channels>>;

    for (uint32 y = 0; y < height; ++y)
        blurLine<PixelLanes, false> (data.getLinePointer ((int) y), width, pixelStride, r, ring);

    uint8* const top = data.getLinePointer (0);

    if (pixelStride != channels)
    {
        for (uint32 x = 0; x < width; ++x)
            blurLine<ScalarLanes<channels>, true> (top + (std::ptrdiff_t) x * pixelStride, height, lineStride, r, ring);

        return;
    }

    // Columns are independent of each other, and within a packed row every byte is a channel of
    // its own, so neighbouring columns go down the image together: each line is fetched once per
    // strip instead of once per column.
    const size_t rowBytes = (size_t) width * channels;
    size_t offset = 0;

    for (; offset + 16 <= rowBytes; offset += 16)
        blurLine<VectorLanes<4>, true> (top + offset, height, lineStride, r, ring);

    for (; offset + 4 <= rowBytes; offset += 4)
        blurLine<VectorLanes<1>, true> (top + offset, height, lineStride, r, ring);

    for (; offset < rowBytes; ++offset)
        blurLine<ScalarLanes<1>, true> (top + offset, height, lineStride, r, ring);
}
} // namespace

void stackBlur (juce::Image& image, juce::uint32 radius)
{
    if (! image.isValid())
        return;

    const auto r = std::clamp (radius, StackBlurTables::minRadius, StackBlurTables::maxRadius);

    switch (image.getFormat())
    {
        case juce::Image::ARGB:
            blurImage<4> (image, r);
            break;
        case juce::Image::RGB:
            blurImage<3> (image, r);
            break;
        case juce::Image::SingleChannel:
            blurImage<1> (image, r);
            break;
        case juce::Image::UnknownFormat:
        default:
            break;
    }
}
