/*
 * Checks the generated resource table. Each of its 20 entries pairs a resource name with the bytes
 * of the file at the same index in the source tree's resources folder. A name comes from its file
 * name with hyphens dropped and the extension's dot made an underscore, as "Inter-SemiBold.ttf"
 * becomes "InterSemiBold_ttf". find answers a miss with null and size 0, including a null name and
 * a name sharing another's hash.
 */
#include <ResourceTable.h>
#include "SourceTree.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
juce::File resourceFolder()
{
    return halvane::test::getSourceTree().getChildFile ("resources");
}

TEST (ResourceTable, EveryNameFindsTheBytesOfItsFile)
{
    // The count is pinned, so adding or removing a resource fails here until the test is updated.
    ASSERT_EQ (ResourceTable::namedResourceListSize, 20);

    for (int i = 0; i < ResourceTable::namedResourceListSize; ++i)
    {
        const auto* name = ResourceTable::namedResourceList[i];
        const auto file = resourceFolder().getChildFile (ResourceTable::originalFilenames[i]);
        SCOPED_TRACE (name);

        juce::MemoryBlock expected;
        ASSERT_TRUE (file.loadFileAsData (expected));

        // size starts at -1, so a find that returns bytes without setting size fails the size
        // check.
        int size = -1;
        const auto* bytes = ResourceTable::find (name, size);
        ASSERT_NE (bytes, nullptr);
        ASSERT_EQ ((size_t) size, expected.getSize());
        EXPECT_EQ (std::memcmp (bytes, expected.getData(), expected.getSize()), 0);
    }
}

TEST (ResourceTable, NamesFollowTheirFiles)
{
    struct Case
    {
        const char* fileName;
        const char* resourceName;
    };

    const Case cases[] = {
        { "eula.md", "eula_md" },
        { "Inter-SemiBold.ttf", "InterSemiBold_ttf" },
        { "app-icon.png", "appicon_png" },
        { "arrow-down-arrow-up-solid.svg", "arrowdownarrowupsolid_svg" },
        { "light_times.svg", "light_times_svg" },
        { "sorvan_logo.svg", "sorvan_logo_svg" },
    };

    for (auto& c : cases)
    {
        const auto* names = ResourceTable::originalFilenames;
        const auto* end = names + ResourceTable::namedResourceListSize;
        // The search goes by file name, then the resource name is read at the same index.
        const auto found = std::find_if (names, end, [&] (const char* n) { return std::strcmp (n, c.fileName) == 0; });
        ASSERT_NE (found, end) << c.fileName;
        EXPECT_STREQ (ResourceTable::namedResourceList[found - names], c.resourceName);
    }
}

TEST (ResourceTable, MissesGiveNullAndZero)
{
    const char* misses[] = {
        "cog.svg",   // the file name is not the resource name
        "",
        nullptr,
        "cog_sv",
        "cog_svgx",
        "dPg_svg",   // same hash as "cog_svg": the hash alone must not decide
    };

    for (auto* name : misses)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        // size starts at 123, so the check that follows proves find writes 0 on a miss rather than
        // leaving it alone.
        int size = 123;
        EXPECT_EQ (ResourceTable::find (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    int size = 0;
    const auto* cog = ResourceTable::find ("cog_svg", size);
    ASSERT_NE (cog, nullptr);
    EXPECT_EQ (size, ResourceTable::cog_svgSize);
    // The bytes of a hit are checked against the generated size constant and for SVG content.
    EXPECT_TRUE (juce::String::fromUTF8 (cog, size).contains ("<svg"));
}

TEST (ResourceTable, AgreementTextIsReachableDirectly)
{
    const auto text = juce::String::fromUTF8 (ResourceTable::eula_md, ResourceTable::eula_mdSize);
    EXPECT_TRUE (text.startsWith ("#"));
    // Reads index eula_mdSize, one past the text, which the table must hold as a terminating zero.
    EXPECT_EQ (ResourceTable::eula_md[ResourceTable::eula_mdSize], 0) << "text resources end with a zero byte";
}
} // namespace
