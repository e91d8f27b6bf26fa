/*
 * Tests the free setting readers over a JsonFile loaded from a temporary settings.json. Keys are
 * JSON pointers; the getters for text, int, 64-bit int and bool fall back only when the key is
 * absent and otherwise convert the stored value as the framework does. setSettingString changes
 * only the in-memory data, and the file changes when save is called.
 */
#include <SettingsReaders.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
class SettingsReadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // getNonexistentChildFile gives each test a fresh folder; TearDown deletes it with all it
        // holds.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("readers", "");
        ASSERT_TRUE (folder.createDirectory());
        file = folder.getChildFile ("settings.json");
        ASSERT_TRUE (file.replaceWithText (R"({
            "text": "words", "number": 42, "negative": -3, "fraction": 1.75, "big": 5000000000,
            "numberText": "17", "trueText": "true", "oneText": "1", "yes": true, "no": false,
            "null": null, "ui": { "selectedFamily": "Mirava" }
        })"));
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, file;
};

TEST_F (SettingsReadersTest, TextReadersConvertTheFrameworksWay)
{
    const Sorvan::JsonFile settings (file);

    struct Case
    {
        const char* key;
        const char* expected;
    };

    // An empty pointer gives the fallback, not the whole document. A stored null is present, so it
    // reads as empty text instead of the fallback.
    const Case cases[] = {
        { "/text", "words" },
        { "/number", "42" },
        { "/fraction", "1.75" },
        { "/big", "5000000000" },
        { "/yes", "1" },
        { "/ui/selectedFamily", "Mirava" },
        { "/missing", "fallback" },
        { "/ui/missing", "fallback" },
        { "/null", "" }, // a stored null is there: no fallback
        { "", "fallback" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (getSettingAsString (settings, c.key, "fallback").toStdString(), c.expected);
        EXPECT_EQ (getSettingString (settings, c.key, "fallback"), c.expected);

        // received starts as "unchanged", so the out-parameter form is seen to overwrite it, with
        // the fallback too.
        juce::String received ("unchanged");
        getSettingAsString (settings, received, c.key, "fallback");
        EXPECT_EQ (received.toStdString(), c.expected);
    }

    // A null fallback for a missing key gives an empty string.
    EXPECT_EQ (getSettingString (settings, "/missing", nullptr), "");
}

TEST_F (SettingsReadersTest, NumberAndBoolReadersConvertTheFrameworksWay)
{
    const Sorvan::JsonFile settings (file);

    struct Case
    {
        const char* key;
        int asInt;
        juce::int64 asInt64;
        bool asBool;
    };

    // Fallbacks: 7, 1 << 40, true.
    const Case cases[] = {
        { "/number", 42, 42, true },
        { "/negative", -3, -3, true },
        { "/fraction", 1, 1, true },
        { "/big", (int) 5000000000LL, 5000000000LL, true },
        { "/numberText", 17, 17, true },
        { "/trueText", 0, 0, true },
        { "/oneText", 1, 1, true },
        { "/text", 0, 0, false },
        { "/yes", 1, 1, true },
        { "/no", 0, 0, false },
        { "/null", 0, 0, false },
        { "/missing", 7, juce::int64 (1) << 40, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (getSettingInt (settings, c.key, 7), c.asInt);
        EXPECT_EQ (getSettingInt64 (settings, c.key, juce::int64 (1) << 40), c.asInt64);
        EXPECT_EQ (getSettingBool (settings, c.key, true), c.asBool);
    }

    // With a false fallback a missing key gives false, showing the true above came from the
    // fallback.
    EXPECT_FALSE (getSettingBool (settings, "/missing", false));
}

TEST_F (SettingsReadersTest, SetSettingStringStoresUtf8WithoutSaving)
{
    Sorvan::JsonFile settings (file);
    const auto before = file.loadFileAsString();
    const std::string value ("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x86\x92 /x~y");

    setSettingString (settings, "/family/\xc3\xa9t\xc3\xa9", value);
    EXPECT_EQ (getSettingString (settings, "/family/\xc3\xa9t\xc3\xa9", ""), value);
    // Reading the raw data with getJsonPointer shows the value stored as text decoded from its
    // UTF-8 bytes.
    EXPECT_EQ (getJsonPointer (settings.data, juce::String::fromUTF8 ("/family/\xc3\xa9t\xc3\xa9"), {}).toString().toStdString(), value);
    // The file on disk stays byte for byte as it was until save is called.
    EXPECT_EQ (file.loadFileAsString(), before);

    ASSERT_TRUE (settings.save());
    // A fresh JsonFile on the same file reads the saved value back.
    EXPECT_EQ (getSettingString (Sorvan::JsonFile (file), "/family/\xc3\xa9t\xc3\xa9", ""), value);
}
} // namespace
