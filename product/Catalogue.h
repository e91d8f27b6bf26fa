#pragma once

#include "Product.h"

#include <functional>
#include <utility>
#include <vector>

namespace product
{
/** What the catalogue reply holds: the families kept, their products and the three maintenance
    lists. */
struct Catalogue
{
    std::vector<juce::String> families; // display names, in the reply's order
    // One record per product id, the id's last listing, in the order of first listings: a
    // product listed again (the registry merges listings by id) costs its listing, not a record.
    std::vector<Info> products;
    std::vector<int> listings;                                        // every listing's product id: by family, then category, then entry
    std::vector<std::pair<juce::String, juce::String>> autoDownloads; // (NAME, URL)
    juce::StringArray deleteList;
    std::vector<std::pair<juce::String, juce::String>> renameList; // (old, new)
};

/** Reads a parsed catalogue reply. Never fails as a whole: what it cannot use it skips. A family
    whose key or display name could not serve as a folder name is logged and skipped with its
    products; a family key or a category listed again adds nothing. It costs time in proportion
    to the reply and asks shouldStop as often as the JSON reader does; a reading told to stop
    gives an empty catalogue. Any thread (it only logs). */
Catalogue parseProductCatalogue (const juce::var& reply, const std::function<bool()>& shouldStop = {});

/** One product object of the catalogue; every field has its default when its key is absent. */
Info parseProductInfo (const juce::var& object, const std::string& familyName);
} // namespace product
