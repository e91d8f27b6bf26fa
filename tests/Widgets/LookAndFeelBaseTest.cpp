/*
 * Tests that LookAndFeelBase resolves fonts by numeric weight through a per-weight cache. The
 * first request for a weight stores a default font, and later requests return a copy of the cached
 * font set to the requested height. Every lookup goes through the overridable getCachedFont.
 * TestLookAndFeel exposes the protected fontCache so tests can seed or inspect entries, and
 * RecordingLookAndFeel logs each lookup before delegating. The fixture clears JUCE's global
 * typeface cache around each test so faces resolved in one test are not reused in the next.
 */
#include <LookAndFeelBase.h>
#include <ResourceTable.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace
{
// Makes the protected fontCache public so a test can seed a weight with a known font and count
// which weights were stored.
class TestLookAndFeel : public Sorvan::LookAndFeelBase
{
public:
    using LookAndFeelBase::fontCache;
};

// Records what reaches the override point that the maker's look-and-feel replaces.
class RecordingLookAndFeel : public Sorvan::LookAndFeelBase
{
public:
    // Logs the pair and then defers to the base version, so the list shows the order and arguments
    // of every lookup while results stay those of the base class.
    juce::Font getCachedFont (int weight, float height) override
    {
        requests.emplace_back (weight, height);
        return LookAndFeelBase::getCachedFont (weight, height);
    }

    std::vector<std::pair<int, float>> requests;
};

juce::Font interBold (float height)
{
    // Built once from the embedded bytes and shared by every call; its Bold style makes a seeded
    // entry easy to tell apart from the default font.
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (ResourceTable::InterBold_ttf,
                                                                          (size_t) ResourceTable::InterBold_ttfSize);
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
}

class FontsByWeight : public ::testing::Test
{
protected:
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }

    void TearDown() override { juce::Typeface::clearTypefaceCache(); }

    // Name of a font built with no options, which is what an unseeded weight must fall back to.
    const juce::String defaultTypefaceName = juce::Font (juce::FontOptions()).getTypefaceName();
};

TEST_F (FontsByWeight, FirstRequestOfAWeightCachesADefaultFont)
{
    TestLookAndFeel lookAndFeel;
    // A height with no weight is stored under 400, as the count below confirms.
    const auto font = lookAndFeel.getFontWithHeight (12.0f);

    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (font.getTypefaceName(), defaultTypefaceName);
    ASSERT_EQ (lookAndFeel.fontCache.size(), (size_t) 1);
    EXPECT_EQ (lookAndFeel.fontCache.count (400), (size_t) 1);

    // A second weight adds its own entry, and the height 9.5 comes back exactly as asked.
    EXPECT_FLOAT_EQ (lookAndFeel.getFontWithWeight (300, 9.5f).getHeight(), 9.5f);
    EXPECT_EQ (lookAndFeel.fontCache.count (300), (size_t) 1);
}

TEST_F (FontsByWeight, CachedFontComesBackWithTheRequestedHeight)
{
    TestLookAndFeel lookAndFeel;
    // Seeded at height 30, so the requests at 20 and 14 show that the height is applied to a copy.
    lookAndFeel.fontCache.insert_or_assign (600, interBold (30.0f));

    for (const auto height : { 20.0f, 14.0f, 30.0f })
    {
        const auto font = lookAndFeel.getFontWithWeight (600, height);
        EXPECT_EQ (font.getTypefaceName(), interBold (1.0f).getTypefaceName());
        EXPECT_EQ (font.getTypefaceStyle(), "Bold");
        EXPECT_FLOAT_EQ (font.getHeight(), height);
    }

    // Every request is a copy: the cached font keeps its own height.
    EXPECT_FLOAT_EQ (lookAndFeel.fontCache.at (600).getHeight(), 30.0f);
    EXPECT_EQ (lookAndFeel.fontCache.size(), (size_t) 1);
}

TEST_F (FontsByWeight, AllRequestsGoThroughTheCachedFontOverride)
{
    RecordingLookAndFeel lookAndFeel;
    lookAndFeel.getFontWithHeight (13.0f);
    lookAndFeel.getFontWithWeight (700, 18.0f);

    const std::vector<std::pair<int, float>> expected { { 400, 13.0f }, { 700, 18.0f } };
    EXPECT_EQ (lookAndFeel.requests, expected);
}

// The free functions use the component's look-and-feel when it derives from LookAndFeelBase, and
// otherwise return a default font at the requested height.
TEST_F (FontsByWeight, ComponentsAskTheirLookAndFeelOrGetAPlainFont)
{
    TestLookAndFeel ours;
    // Both weights are seeded with a bold face, so a Bold result proves the cache was consulted.
    ours.fontCache.insert_or_assign (400, interBold (10.0f));
    ours.fontCache.insert_or_assign (500, interBold (10.0f));
    juce::LookAndFeel_V4 theirs;
    juce::Component component;

    component.setLookAndFeel (&ours);
    EXPECT_EQ (Sorvan::getFontWithHeight (component, 16.0f).getTypefaceStyle(), "Bold");
    EXPECT_EQ (Sorvan::getFontWithWeight (component, 500, 16.0f).getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (Sorvan::getFontWithWeight (component, 500, 16.0f).getHeight(), 16.0f);

    component.setLookAndFeel (&theirs);
    const auto plain = Sorvan::getFontWithWeight (component, 500, 16.0f);
    EXPECT_EQ (plain.getTypefaceName(), defaultTypefaceName);
    EXPECT_FLOAT_EQ (plain.getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (Sorvan::getFontWithHeight (component, 11.0f).getHeight(), 11.0f);

    // A component without its own look-and-feel uses the default one.
    component.setLookAndFeel (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (&ours);
    // Drops typefaces resolved under the earlier default before the new default is checked.
    juce::Typeface::clearTypefaceCache();
    EXPECT_EQ (Sorvan::getFontWithHeight (component, 16.0f).getTypefaceStyle(), "Bold");
    // Restores JUCE's own default so later tests do not draw with this stack object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace
