/*
 * Checks the icon helpers in the Sorvan namespace. An icon string is either "inline:name/<svg…>"
 * or a path whose last "/" part names an embedded SVG resource. createIconDrawable parses that
 * string into a drawable. getIconPath returns an outline fitted into an area with a placement and
 * inset, and getIconCacheEntry exposes the cached entry behind it. The cache outlives each test
 * and SetUp only clears typefaces, so every test uses icon names no other test uses.
 */
#include <Icons.h>
#include <ResourceTable.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The cache lives as long as the process: every test uses icon names of its own.
juce::String inlineIcon (const juce::String& name, const juce::String& viewBox, const juce::String& body)
{
    // Produces "inline:<name>/<svg …>"; the cache entry for such an icon is looked up as "inline:"
    // plus the name, without the SVG.
    return "inline:" + name + "/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + viewBox + "\">" + body + "</svg>";
}

juce::String square (const juce::String& name)
{
    // The path fills its whole 10 x 10 viewBox, so the outline's bounds are exactly the rectangle
    // the icon is fitted into, which makes placement and inset easy to check.
    return inlineIcon (name, "0 0 10 10", "<path d=\"M0 0H10V10H0Z\"/>");
}

// Fitted outlines come from float scaling, so bounds are compared within 0.01 rather than exactly.
void expectBounds (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), 0.01f);
    EXPECT_NEAR (actual.getY(), expected.getY(), 0.01f);
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 0.01f);
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 0.01f);
}

class Icons : public ::testing::Test
{
protected:
    // Only typefaces are reset here; icon cache entries from earlier tests stay alive for the
    // whole process.
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }
};

TEST_F (Icons, ToolkitIconsFitTheirArea)
{
    const juce::Rectangle<float> area (5.0f, 7.0f, 40.0f, 30.0f);

    // Each built-in icon must parse, and its outline fitted into the 40 x 30 area at (5, 7) must
    // stay inside it, with 0.01 of slack for rounding.
    for (auto* icon : { &Sorvan::clockIcon, &Sorvan::deleteIcon, &Sorvan::loginSignUpIcon, &Sorvan::loginKeyIcon })
    {
        SCOPED_TRACE (icon->upToFirstOccurrenceOf ("/", false, false));
        EXPECT_NE (Sorvan::createIconDrawable (*icon), nullptr);

        const auto& path = Sorvan::getIconPath (*icon, area, juce::RectanglePlacement::centred, 0.0f);
        ASSERT_FALSE (path.isEmpty());
        EXPECT_TRUE (area.expanded (0.01f).contains (path.getBounds()));
    }
}

TEST_F (Icons, EveryEmbeddedSvgIsAnIcon)
{
    int svgCount = 0;

    // Walks every embedded resource and keeps only those whose original file name ends in ".svg",
    // in any letter case.
    for (int i = 0; i < ResourceTable::namedResourceListSize; ++i)
    {
        const juce::String fileName (ResourceTable::originalFilenames[i]);

        if (! fileName.endsWithIgnoreCase (".svg"))
            continue;

        SCOPED_TRACE (fileName);
        ++svgCount;

        // Icon strings name the file, usually with a folder in front.
        EXPECT_NE (Sorvan::createIconDrawable (fileName), nullptr);
        // The "icons/" prefix is added on purpose: only the part after the last "/" picks the
        // resource, so any folder must be ignored.
        EXPECT_FALSE (Sorvan::getIconPath ("icons/" + fileName, { 0.0f, 0.0f, 24.0f, 24.0f }, juce::RectanglePlacement::centred, 0.0f).isEmpty());
    }

    // Guards against the loop passing with no SVG resources at all.
    EXPECT_GT (svgCount, 0);
}

TEST_F (Icons, ResourceNameComesFromTheLastPartOfTheIconString)
{
    struct Case
    {
        const char* icon;
        bool found;
    };

    // Per the cases, the resource name is the text after the last "/", with every "-" removed and
    // the dot before "svg" turned into "_": "caret-down-solid.svg" becomes "caretdownsolid_svg". A
    // trailing "/" leaves nothing to look up, and the empty string finds nothing.
    const Case cases[] = {
        { "a/b/caret-down-solid.svg", true },      // caretdownsolid_svg
        { "arrow-down-arrow-up-solid.svg", true }, // every "-" goes
        { "icons.old/light_times.svg", true },     // "_" stays; dots of the folders do not count
        { "caret-down-solid.svg/", false },        // nothing after the last "/"
        { "a/b/modal-logo.svg", false },           // modallogo_svg: not embedded here
        { "a/b/caretdownsolid_svg", true },        // already a resource name
        { "", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.icon);
        EXPECT_EQ (Sorvan::createIconDrawable (c.icon) != nullptr, c.found);
    }
}

TEST_F (Icons, BrokenIconsGiveNothing)
{
    // Cases: no "/" between name and body, an SVG cut off mid-path, markup that is not SVG, and an
    // empty body. Both the drawable and the outline must come back empty.
    const juce::String cases[] = {
        "inline:no-slash-at-all",
        "inline:broken/<svg viewBox=\"0 0 10 10\"><path d=\"M0 0H10",
        "inline:not-svg/<html><body/></html>",
        "inline:empty/",
    };

    for (auto& icon : cases)
    {
        SCOPED_TRACE (icon);
        EXPECT_EQ (Sorvan::createIconDrawable (icon), nullptr);
        EXPECT_TRUE (Sorvan::getIconPath (icon, { 0.0f, 0.0f, 20.0f, 20.0f }, juce::RectanglePlacement::centred, 0.0f).isEmpty());
    }
}

TEST_F (Icons, InsetShrinksTheAreaBeforeFitting)
{
    struct Case
    {
        const char* name;
        int placement;
        float inset;
        juce::Rectangle<float> shrunk, outline;
    };

    const juce::Rectangle<float> area (10.0f, 20.0f, 16.0f, 24.0f);
    // The inset is a fraction of the shorter side, taken from every edge: 0.25 x 16 = 4, so (10,
    // 20, 16, 24) shrinks to (14, 24, 8, 16). Centred, the square fits as 8 x 8 and moves down by
    // (16 - 8) / 2 = 4 to y 28. With 0.75 the 12-unit inset exceeds the half-width, so the area
    // collapses to a zero size at (22, 32).
    const Case cases[] = {
        { "inset-stretched", juce::RectanglePlacement::stretchToFit, 0.25f, { 14.0f, 24.0f, 8.0f, 16.0f }, { 14.0f, 24.0f, 8.0f, 16.0f } },
        { "inset-centred", juce::RectanglePlacement::centred, 0.25f, { 14.0f, 24.0f, 8.0f, 16.0f }, { 14.0f, 28.0f, 8.0f, 8.0f } },
        { "no-inset", juce::RectanglePlacement::stretchToFit, 0.0f, area, area },
        { "inset-too-large", juce::RectanglePlacement::stretchToFit, 0.75f, { 22.0f, 32.0f, 0.0f, 0.0f }, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& path = Sorvan::getIconPath (square (c.name), area, c.placement, c.inset);

        // The collapsed case yields no outline bounds worth checking, so only its cache entry is
        // compared.
        if (! c.outline.isEmpty())
            expectBounds (path.getBounds(), c.outline);

        // The entry stores the area after the inset, not the area passed in, together with the
        // placement.
        const auto& entry = Sorvan::getIconCacheEntry ("inline:" + juce::String (c.name));
        EXPECT_EQ (entry.area, c.shrunk);
        EXPECT_EQ (entry.placement, c.placement);
    }
}

TEST_F (Icons, OneCacheEntryPerNameAreaAndPlacement)
{
    const auto squareIcon = square ("shared-name");
    const auto triangleIcon = inlineIcon ("shared-name", "0 0 10 10", "<path d=\"M0 10L5 0L10 10Z\"/>");
    const juce::Rectangle<float> small (0.0f, 0.0f, 20.0f, 20.0f), large (0.0f, 0.0f, 40.0f, 40.0f);

    // Outlines are compared through toString so that the cached path and a fresh one must match
    // exactly.
    const auto squareSmall = Sorvan::getIconPath (squareIcon, small, juce::RectanglePlacement::centred, 0.0f).toString();

    // Same name, same area and placement: the cached outline, whatever the new SVG says.
    EXPECT_EQ (Sorvan::getIconPath (triangleIcon, small, juce::RectanglePlacement::centred, 0.0f).toString(), squareSmall);

    // Another area or placement parses the string given now.
    const auto triangleLarge = Sorvan::getIconPath (triangleIcon, large, juce::RectanglePlacement::centred, 0.0f);
    // The triangle's apex is at the top middle, so near the top-left corner of the 40 x 40 area is
    // outside it, while (20, 30), low and central, is inside.
    EXPECT_FALSE (triangleLarge.contains (1.0f, 1.0f));
    EXPECT_TRUE (triangleLarge.contains (20.0f, 30.0f));

    const auto squareTopLeft = Sorvan::getIconPath (squareIcon, large, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop, 0.0f);
    EXPECT_TRUE (squareTopLeft.contains (1.0f, 1.0f));
    // The single entry for the name now holds the most recent placement, so a new area or
    // placement replaces what was cached rather than adding beside it.
    EXPECT_EQ (Sorvan::getIconCacheEntry ("inline:shared-name").placement, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);

    // A resource icon is keyed by its whole string.
    EXPECT_FALSE (Sorvan::getIconPath ("icons/cog.svg", small, juce::RectanglePlacement::centred, 0.0f).isEmpty());
    // For a resource icon the cache key is the full string including its folder, unlike inline
    // icons.
    EXPECT_FALSE (Sorvan::getIconCacheEntry ("icons/cog.svg").path.isEmpty());
}

TEST_F (Icons, NewEntryIsEmptyAndCentred)
{
    const auto& entry = Sorvan::getIconCacheEntry ("inline:never-drawn");
    EXPECT_TRUE (entry.area.isEmpty());
    // 36 is juce::RectanglePlacement::centred (xMid 4 plus yMid 32), the default for an entry that
    // was never filled.
    EXPECT_EQ (entry.placement, 36);
    EXPECT_TRUE (entry.path.isEmpty());
}
} // namespace
