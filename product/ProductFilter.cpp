// The product pages' filter and the name order of products.

#include "ProductManager.h"

namespace
{
juce::String nameForComparison (const juce::String& displayName)
{
    // The catalogue turns "_" in names into no-break spaces; people search with plain ones.
    return displayName.replace (juce::String::charToString (0x00a0), " ");
}

/** The day of a "YYYY-MM-DD" date at local midnight; nothing for a missing or malformed one.
    Only the digits count: the characters between them may be anything ("2026/06/15"). */
std::optional<juce::Time> parsePurchaseDay (const std::string& text)
{
    // Strings shorter than ten characters are refused before any digit is indexed. For example,
    // "2026-6-1" is refused.
    if (text.size() < 10)
        return {};

    // Only the digit positions of "YYYY-MM-DD" are checked, so every character passed to stoi
    // below is a digit and stoi cannot throw.
    for (auto index : { 0, 1, 2, 3, 5, 6, 8, 9 })
        if (text[(size_t) index] < '0' || text[(size_t) index] > '9')
            return {};

    const auto number = [&text] (size_t start, size_t length)
    { return std::stoi (text.substr (start, length)); };
    const auto year = number (0, 4), month = number (5, 2), day = number (8, 2);

    // The day is only checked against 1 to 31, whatever the month.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return {};

    // juce::Time takes a zero-based month, and the last argument asks for local time. "2026-06-15"
    // becomes 15 June 2026 at 00:00 local time.
    return juce::Time (year, month - 1, day, 0, 0, 0, 0, true);
}

bool passesMode (const product::Instance& product, int mode, juce::Time now)
{
    const auto state = product.state.load();
    const auto action = product.action.load();
    const auto installedOrOutdated = state == product::Instance::installed || state == product::Instance::outdated;

    // Unknown modes hide every product.
    switch (mode)
    {
        case 0:
            return true;
        case 1:
            return installedOrOutdated;
        case 2:
            return ! installedOrOutdated;
        case 3:
            return state == product::Instance::outdated;
        case 4:
            // Mode 4 keeps products that have a download in progress, whether queued, downloading
            // or verifying.
            return action == product::Instance::queued || action == product::Instance::downloading
                   || action == product::Instance::verifying;
        case 5:
            return product.info.FREE;
        case 6:
            return product::isNewProduct (product.info, now);
        default:
            return false;
    }
}
} // namespace

bool product::isNewProduct (const Info& info, juce::Time now)
{
    const auto day = parsePurchaseDay (info.PAYMENT_DATE);
    // A product purchased 30 days before now counts as new; one purchased 31 days before does not.
    return day.has_value() && (now - *day).inDays() < 31.0;
}

void ProductManager::applyFilter (juce::String searchText, int mode)
{
    // The clock is read once here, so every product is judged against the same moment.
    applyFilter (std::move (searchText), mode, juce::Time::getCurrentTime());
}

namespace
{
juce::String searchPattern (const juce::String& searchText)
{
    // Leading asterisks are trimmed, then the text is wrapped in wildcards. "*pad" becomes
    // "*pad*", and empty text becomes "**", which matches every name.
    return "*" + searchText.trimCharactersAtStart ("*") + "*";
}

bool passesFilter (const product::Instance& product, const juce::String& pattern, int mode, juce::Time now)
{
    // The name match ignores case.
    return nameForComparison (product.info.DISPLAY_NAME).matchesWildcard (pattern, true) && passesMode (product, mode, now);
}
} // namespace

void ProductManager::applyFilter (juce::String searchText, int mode, juce::Time now)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto pattern = searchPattern (searchText);

    for (auto& [id, product] : products)
        product.visible = passesFilter (product, pattern, mode, now);
}

void ProductManager::applyFilter (juce::String searchText, int mode, const std::vector<int>& productIdsToFilter, juce::Time now)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto pattern = searchPattern (searchText);

    // Ids with no product are skipped. Products not in the list keep their current visibility.
    for (const auto id : productIdsToFilter)
        if (const auto found = products.find (id); found != products.end())
            found->second.visible = passesFilter (found->second, pattern, mode, now);
}

bool compareProductNames (const ProductManager& manager, int idA, int idB)
{
    const auto nameA = nameForComparison (manager.getProduct (idA).info.DISPLAY_NAME);
    const auto nameB = nameForComparison (manager.getProduct (idB).info.DISPLAY_NAME);
    // Natural order ignores case and compares runs of digits as numbers, so "Pad 2" sorts before
    // "Pad 10".
    return nameA.compareNatural (nameB, false) < 0;
}
