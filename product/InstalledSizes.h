#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

namespace product
{
/** What the products of each family take on disk, kept per product: changing one product's
    share costs the same however many products and families there are. Families are matched
    without regard to case, as their names and keys are. Not thread-safe: one thread owns it. */
class InstalledSizes
{
public:
    /** The product's share from now on, in the family given; replaces what it had, in whichever
        family that was. */
    void set (int productId, const juce::String& family, juce::int64 bytes);

    /** Takes the product's share away. */
    void remove (int productId);

    void clear();

    /** The sum of the family's shares, held within the range of int64. */
    juce::int64 get (const juce::String& family) const;

private:
    static juce::String keyOf (const juce::String& family) { return family.toUpperCase(); }

    struct Share
    {
        juce::String family;
        juce::int64 bytes = 0;
    };

    std::unordered_map<int, Share> shares;
    // Wider than the shares, so that taking one away leaves exactly what the others add up to.
    std::unordered_map<juce::String, __int128> sums;
};
} // namespace product
