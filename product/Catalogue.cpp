/*
 * Turns a parsed catalogue reply into a Catalogue. It reads the families in the reply's order,
 * then each family's categories, then each category's product objects, and after them the
 * auto-download, delete and rename lists. Objects are indexed once with membersOf, so each lookup
 * by key takes constant time, and parseProductInfo fills one Info from each product object. One
 * ReadingStop is stepped through every loop, weighted by the work each step stands for; when it
 * says stop, everything read so far is dropped. Malformed parts are skipped or left at their
 * defaults rather than failing the reading.
 */
#include "Catalogue.h"

#include "Logging.h"
#include "ReplyReader.h"
#include "ServerPaths.h"
#include "Utilities.h"

#include <unordered_map>
#include <unordered_set>

namespace product
{
namespace
{
std::string textOf (const juce::var& value)
{
    return value.toString().toStdString();
}

// A value that is not an array gives no ids; each element is cast to int as it stands.
std::vector<int> idsOf (const juce::var& value)
{
    std::vector<int> ids;

    if (auto* array = value.getArray())
        for (auto& element : *array)
            ids.push_back ((int) element);

    return ids;
}

// Example: "#3366cc" reads as 0x3366cc and comes back as 0xff3366cc, always opaque; a value with
// no hex digits, or only zeros, reads as 0 and gets the default colour instead.
juce::uint32 colourOf (const juce::var& value)
{
    // The digits as one hexadecimal number, other characters skipped ("#" does no harm).
    const auto argb = (juce::uint32) value.toString().getHexValue32();
    return argb == 0 ? defaultPrimaryColour : (argb | 0xff000000u);
}

// The members of an object by name, looked up in constant time; none for anything else. Built
// once an object: the framework's own lookup walks every member.
using Members = std::unordered_map<juce::String, const juce::var*>;

// The pointers point into the object's own property set, so they hold only while that object lives
// unchanged; here the reply outlives every use of them.
Members membersOf (const juce::var& object)
{
    Members members;

    if (auto* dynamicObject = object.getDynamicObject())
        for (auto& property : dynamicObject->getProperties())
            members.emplace (property.name.toString(), &property.value);

    return members;
}

const juce::var& member (const Members& members, const juce::String& name)
{
    // A missing name returns this one static empty var, so the returned reference stays valid
    // after the call.
    static const juce::var none;
    const auto found = members.find (name);
    return found != members.end() ? *found->second : none;
}

bool startsWith (const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    return text.rfind (prefix, 0) == 0;
}

// Family keys and names become folder and file names further on.
bool isUsableFamily (const juce::String& key, const juce::String& name)
{
    if (Sorvan::isPlainName (key) && Sorvan::isPlainName (name))
        return true;

    Sorvan::Logging::logMessage ("Family skipped, not usable as a folder name: \"" + key + "\" / \"" + name + "\"",
                                 Sorvan::LogLevel::error);
    return false;
}
} // namespace

Info parseProductInfo (const juce::var& object, const std::string& familyName)
{
    Info info;
    info.FAMILY_NAME = familyName;

    // A value that is not an object gives an Info holding only the family name, every other field
    // at its default.
    if (! object.isObject())
        return info;

    auto has = [&object] (const char* key) { return object.hasProperty (key); };
    auto text = [&object] (const char* key) { return textOf (object[key]); };

    // Read through its text, so a number and a numeric string give the same id; a missing or
    // non-numeric id gives 0.
    info.PRODUCT_ID = object["PRODUCT_ID"].toString().getIntValue();
    info.FAMILY = text ("FAMILY");
    info.CATEGORY = text ("CATEGORY");
    info.IN_DEVELOPMENT = text ("STATUS") == "IN DEVELOPMENT";
    // The texts that are shown: the framework's text layout must not see their control characters.
    info.DISPLAY_NAME = withoutControlCharacters (object["DISPLAY_NAME"].toString()).replaceCharacter ('_', (juce::juce_wchar) 0x00a0);
    info.DISPLAY_NAME_SHORT = withoutControlCharacters (object["DISPLAY_NAME_SHORT"].toString());

    // Set only when present, so an absent VERSION keeps Info's default rather than becoming an
    // empty text.
    if (has ("VERSION"))
        info.VERSION = withoutControlCharacters (object["VERSION"].toString()).toStdString();

    info.HAS_VST2 = (bool) object["HAS_VST2"];
    info.HAS_VST3 = (bool) object["HAS_VST3"];
    info.HAS_AU = (bool) object["HAS_AU"];
    info.HAS_AAX = (bool) object["HAS_AAX"];
    info.HAS_CLAP = (bool) object["HAS_CLAP"];
    info.FREE = (bool) object["FREE"];
    info.LOGO = text ("LOGO");
    info.PRIMARY_COLOR = colourOf (object["PRIMARY_COLOR"]);
    info.MIN_WIN = text ("MIN_WIN");
    info.HALVANE_REQUIREMENTS = idsOf (object["HALVANE_REQUIREMENTS"]);
    info.HALVANE_PARENTS = idsOf (object["HALVANE_PARENTS"]);
    info.HALVANE_LOGO = text ("HALVANE_LOGO");
    info.HALVANE_SCREENSHOT = text ("HALVANE_SCREENSHOT");
    info.HALVANE_DESCRIPTION = withoutControlCharacters (object["HALVANE_DESCRIPTION"].toString(), true).toStdString();
    info.LAST_MODIFICATION = text ("LAST_MODIFICATION");
    info.RELEASEDATE = text ("RELEASEDATE");
    info.PAYMENT_DATE = text ("PAYMENT_DATE");

    // A payment date that is missing or has an all-zero year falls back to the release date, so
    // "0000-00-00" takes RELEASEDATE.
    if (info.PAYMENT_DATE.empty() || startsWith (info.PAYMENT_DATE, "0000-"))
        info.PAYMENT_DATE = info.RELEASEDATE;

    return info;
}

Catalogue parseProductCatalogue (const juce::var& reply, const std::function<bool()>& shouldStop)
{
    if (! reply.isObject())
        return {};

    Catalogue catalogue;
    Sorvan::ReadingStop stop (shouldStop);

    const auto familyNames = membersOf (reply["familyNames"]);
    const auto categoryLists = membersOf (reply["categories"]);
    const auto familyData = membersOf (reply["data"]);

    // A family or a category listed again adds nothing: its products were read with its first
    // listing, and reading them again would cost the product of the two lists.
    std::unordered_set<juce::String> familiesRead;
    std::unordered_map<int, size_t> recordOfProduct; // product id to its place in products

    if (auto* familyKeys = reply["families"].getArray())
    {
        for (auto& keyValue : *familyKeys)
        {
            if (stop.step())
                return {};

            const auto key = keyValue.toString();

            // The key is recorded before its name is checked, so a key skipped at its first
            // listing stays skipped when listed again.
            if (! familiesRead.insert (key).second)
                continue;

            const auto name = member (familyNames, key).toString();

            if (name.isEmpty())
            {
                Sorvan::Logging::logMessage (key + " is missing a family name", Sorvan::LogLevel::error);
                continue;
            }

            if (! isUsableFamily (key, name))
                continue;

            // A family is kept even when it has no category list, so families may name a family
            // without products.
            catalogue.families.push_back (name);

            auto* categories = member (categoryLists, key).getArray();

            if (categories == nullptr)
                continue;

            const auto familyName = name.toStdString();
            const auto categoryData = membersOf (member (familyData, key));
            // Kept per family: the same category name under another family is still read.
            std::unordered_set<juce::String> categoriesRead;

            for (auto& categoryValue : *categories)
            {
                if (stop.step())
                    return {};

                const auto category = categoryValue.toString();

                if (! categoriesRead.insert (category).second)
                    continue;

                if (auto* entries = member (categoryData, category).getArray())
                {
                    for (auto& entry : *entries)
                    {
                        // A product costs about what its members cost the JSON reader.
                        const auto* object = entry.getDynamicObject();

                        // Example: an entry with 20 members steps the stop by 21; an entry that is
                        // not an object steps it by 1.
                        if (stop.step (1 + (object != nullptr ? (size_t) object->getProperties().size() : 0)))
                            return {};

                        auto info = parseProductInfo (entry, familyName);
                        const auto id = info.PRODUCT_ID;
                        // emplace keeps an id's first place, so a relisted product overwrites its
                        // record where it first appeared: listings of ids 5, 7, 5 give products [5
                        // from its last listing, 7] and listings [5, 7, 5].
                        const auto [record, isFirst] = recordOfProduct.emplace (id, catalogue.products.size());
                        catalogue.listings.push_back (id);

                        if (isFirst)
                            catalogue.products.push_back (std::move (info));
                        else
                            catalogue.products[record->second] = std::move (info);
                    }
                }
            }
        }
    }

    if (auto* downloads = reply["auto-downloads"].getArray())
    {
        for (auto& entry : *downloads)
        {
            if (stop.step())
                return {};

            // An entry that is not an object gives an empty name and URL, and the pair is still
            // added.
            catalogue.autoDownloads.emplace_back (entry["NAME"].toString(), entry["URL"].toString());
        }
    }

    if (auto* deletions = reply["delete-list"].getArray())
    {
        for (auto& entry : *deletions)
        {
            if (stop.step())
                return {};

            catalogue.deleteList.add (entry.toString());
        }
    }

    if (auto* renames = reply["rename-list"].getArray())
    {
        for (auto& entry : *renames)
        {
            if (stop.step())
                return {};

            const auto text = entry.toString();
            const auto separator = text.indexOf (" > ");

            // Example: "Old > New" gives ("Old", "New"), since separator + 3 skips the three
            // characters of " > "; an entry without the separator is dropped.
            if (separator >= 0)
                catalogue.renameList.emplace_back (text.substring (0, separator), text.substring (separator + 3));
        }
    }

    return catalogue;
}
} // namespace product
