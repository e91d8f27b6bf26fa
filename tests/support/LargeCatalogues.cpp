/*
 * Builds large JSON catalogue texts in two shapes: replies with "families", "categories" and
 * "data" objects, and fake-server descriptions with nested families of products. Each text is
 * sized so that reading it entry by entry against other entries becomes costly. Each builder adds
 * its entries to juce::StringArray lists and joins them between fixed raw-string pieces, so the
 * counts alone set the size. processHasThread, apart from these, reads the names of a running
 * process's threads from /proc.
 */
#include "LargeCatalogues.h"

#include <filesystem>
#include <fstream>

namespace halvane::test
{
std::string repeatedListingsCatalogue()
{
    constexpr int listings = 3000;
    constexpr int emptyCategories = 990; // with "main" and "exp", near the most members an object may have
    juce::StringArray families, categories, data;

    for (int i = 0; i < listings; ++i)
    {
        // The listings at i = 0, 1000 and 2000 reuse "main", and those at i = 1, 1001 and 2001
        // reuse "exp". Every other i gets a name "c<i>" of its own.
        const auto place = i % 1000;
        auto category = "c" + juce::String (i);

        if (place < 2)
            category = place == 0 ? "main" : "exp";

        families.add (R"("M")");
        categories.add (category.quoted());

        // Only c2 to c991 get an entry in "data", since place equals i below 992, which makes 990
        // in all. The names from c992 on are listed in categories but have no data.
        if (place > 1 && i < emptyCategories + 2)
            data.add (category.quoted() + ":[]");
    }

    // The two categories with products come last in "data", after the empty ones, which makes 992
    // members.
    data.add (R"("main":[{"PRODUCT_ID":1001,"FAMILY":"MIRAVA","CATEGORY":"main","DISPLAY_NAME":"Mirava"}])");
    data.add (R"("exp":[{"PRODUCT_ID":1002,"FAMILY":"MIRAVA","CATEGORY":"exp","DISPLAY_NAME":"Mirava_Dusk","HALVANE_PARENTS":[1001]},)"
              R"({"PRODUCT_ID":1003,"FAMILY":"MIRAVA","CATEGORY":"exp","DISPLAY_NAME":"Mirava_Tide","HALVANE_PARENTS":[1001]}])");

    return (R"({"families":[)" + families.joinIntoString (",") + R"(],"familyNames":{"M":"Mirava"},"categories":{"M":[)"
            + categories.joinIntoString (",") + R"(]},"data":{"M":{)" + data.joinIntoString (",") + "}}}")
        .toStdString();
}

std::string lateMainProductsCatalogue (int expansions, int mains)
{
    juce::StringArray expansionEntries, mainEntries;

    // Expansions come first in both the categories list and "data", so a reader going in order
    // meets every expansion before any main product. Example: expansions 2 and mains 1 give ids
    // 300000 and 300001 under "exp", then 100000 of FAMILY F0 under "main".
    for (int i = 0; i < expansions; ++i)
        expansionEntries.add (R"({"PRODUCT_ID":)" + juce::String (300000 + i) + R"(,"FAMILY":"MIRAVA","CATEGORY":"exp"})");

    for (int i = 0; i < mains; ++i)
        mainEntries.add (R"({"PRODUCT_ID":)" + juce::String (100000 + i) + R"(,"FAMILY":"F)" + juce::String (i) + R"(","CATEGORY":"main"})");

    return (R"({"families":["MIRAVA"],"familyNames":{"MIRAVA":"Mirava"},"categories":{"MIRAVA":["exp","main"]},"data":{"MIRAVA":{"exp":[)"
            + expansionEntries.joinIntoString (",") + R"(],"main":[)" + mainEntries.joinIntoString (",") + "]}}}")
        .toStdString();
}

juce::String manyProductsDescription (int count, bool withFiles)
{
    const auto files = [withFiles] (const juce::String& id)
    {
        // The fragment starts with a comma so it can be appended inside a product object. Without
        // files it is empty, and the object ends at its last field. The file name and the seed
        // both use the product id.
        return withFiles ? R"(,"files":[{"name":"$mirava$/)" + id + R"(.mvs","size":1000,"seed":)" + id + "}]" : juce::String();
    };

    juce::StringArray expansions;

    // Ids run from 100001 to 100000 + count, and count 0 leaves "exp" an empty list.
    for (int i = 1; i <= count; ++i)
    {
        const juce::String id (100000 + i);
        expansions.add (R"({"id":)" + id + R"(,"name":"Mirava_Expansion_)" + id
                        + R"(","version":"1.0.0","lastModification":"2026-10-01 09:30:00","requirements":[1001],"parents":[1001])" + files (id) + "}");
    }

    return R"({"families":[{"key":"MIRAVA","name":"Mirava","categories":{)"
           R"("main":[{"id":1001,"name":"Mirava","version":"2.4.1","lastModification":"2026-11-02 10:00:00")"
           + files ("1001") + R"(}],"exp":[)" + expansions.joinIntoString (",") + "]}}]}";
}

juce::String manyFamiliesDescription (int families, int productsPerFamily)
{
    juce::StringArray entries;

    for (int f = 0; f < families; ++f)
    {
        // Padding to four digits keeps names below 10000 the same length, so they sort like their
        // numbers. For example, f = 7 gives "Fam0007", the key "FAM0007" and ids from 1007000.
        const auto name = "Fam" + juce::String (f).paddedLeft ('0', 4);
        // Each family owns a range of 1000 ids, so productsPerFamily above 1000 would reach into
        // the next family's range.
        const auto firstId = 1000000 + 1000 * f;
        juce::StringArray expansions;

        // i starts at 1 because firstId is the main product, so productsPerFamily of 1 or less
        // leaves "exp" empty.
        for (int i = 1; i < productsPerFamily; ++i)
            expansions.add (R"({"id":)" + juce::String (firstId + i) + R"(,"name":")" + name + "_Expansion_" + juce::String (i)
                            + R"(","version":"1.0.0","lastModification":"2026-10-01 09:30:00","requirements":[)" + juce::String (firstId)
                            + R"(],"parents":[)" + juce::String (firstId) + "]}");

        entries.add (R"({"key":")" + name.toUpperCase() + R"(","name":")" + name + R"(","categories":{"main":[{"id":)" + juce::String (firstId)
                     + R"(,"name":")" + name + R"(","version":"1.0.0","lastModification":"2026-11-02 10:00:00"}],"exp":[)"
                     + expansions.joinIntoString (",") + "]}}");
    }

    return R"({"families":[)" + entries.joinIntoString (",") + "]}";
}

bool processHasThread (pid_t process, const std::string& name)
{
    // Threads come and go while the folder is read: errors end the listing, never throw.
    std::error_code error;
    // Each entry under /proc/<pid>/task is one thread, and its comm file holds that thread's name
    // on one line.
    const auto tasks = std::filesystem::path ("/proc") / std::to_string (process) / "task";

    for (std::filesystem::directory_iterator thread (tasks, error), end; ! error && thread != end; thread.increment (error))
    {
        std::ifstream comm (thread->path() / "comm");
        std::string threadName;

        // A thread that ended before its comm file was opened fails the read and is skipped. A
        // name longer than the kernel keeps never matches, since comm holds the shortened name.
        if (std::getline (comm, threadName) && threadName == name)
            return true;
    }

    return false;
}
} // namespace halvane::test
