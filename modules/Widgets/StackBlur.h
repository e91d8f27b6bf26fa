#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace StackBlurTables
{
constexpr juce::uint32 minRadius = 2;
constexpr juce::uint32 maxRadius = 254;

/** Multiplier and shift that stand in for a division by (r + 1)², the sum of the triangular
    weights of radius r: the shift is the largest s for which ceil (2^s / (r + 1)²) is at most
    512, and the multiplier is that ceiling. Rounding up keeps a uniform line exactly uniform;
    the bound of 512 keeps 255 × (r + 1)² × multiplier within 32 bits. */
struct Entry
{
    juce::uint16 multiplier;
    juce::uint8 shift;
};

constexpr juce::uint64 ceilingOfPowerOverWeights (int power, juce::uint64 weights)
{
    const juce::uint64 value = (juce::uint64) 1 << power;
    return value / weights + (value % weights != 0 ? 1 : 0);
}

constexpr Entry makeEntry (juce::uint32 radius)
{
    const juce::uint64 weights = (juce::uint64) (radius + 1) * (radius + 1);
    int shift = 0;

    while (ceilingOfPowerOverWeights (shift + 1, weights) <= 512)
        ++shift;

    return { (juce::uint16) ceilingOfPowerOverWeights (shift, weights), (juce::uint8) shift };
}

constexpr std::array<Entry, maxRadius + 1> makeTable()
{
    std::array<Entry, maxRadius + 1> table {};

    for (juce::uint32 r = 0; r <= maxRadius; ++r)
        table[r] = makeEntry (r);

    return table;
}

/** Indexed by the working radius, 0 to 254 (only 2 to 254 are used). */
inline constexpr std::array<Entry, maxRadius + 1> entries = makeTable();
} // namespace StackBlurTables

/** Blurs an ARGB (all four channels, premultiplied as stored), RGB or single-channel image in
    place with the Stack Blur algorithm: triangular weights over 2r + 1 values along each row, then
    each column, edges clamped, with a cost per pixel that does not depend on the radius. Requests
    below 2 blur with radius 2, above 254 with radius 254. Other formats and a null image are left
    alone. Runs on the calling thread and keeps no state between calls, so several threads may blur
    different images at once. */
void stackBlur (juce::Image& image, juce::uint32 radius);
