/*
 * Keeps each product's share and a running sum per upper-cased family key; set first takes the old
 * share out through remove, and a family's sum is erased once it reaches exactly zero, so get then
 * returns 0 for it.
 */
#include "InstalledSizes.h"

#include "Product.h"

namespace product
{
void InstalledSizes::set (int productId, const juce::String& family, juce::int64 bytes)
{
    remove (productId);

    auto key = keyOf (family);
    sums[key] += bytes;
    shares[productId] = { std::move (key), bytes };
}

void InstalledSizes::remove (int productId)
{
    const auto found = shares.find (productId);

    if (found == shares.end())
        return;

    const auto sum = sums.find (found->second.family);

    if (sum != sums.end() && (sum->second -= found->second.bytes) == 0)
        sums.erase (sum);

    shares.erase (found);
}

void InstalledSizes::clear()
{
    shares.clear();
    sums.clear();
}

juce::int64 InstalledSizes::get (const juce::String& family) const
{
    const auto found = sums.find (keyOf (family));
    return found != sums.end() ? saturate (found->second) : 0;
}
} // namespace product
