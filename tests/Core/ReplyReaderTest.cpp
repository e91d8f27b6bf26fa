#include <Logging.h>
#include <ReplyReader.h>

#include <gtest/gtest.h>

namespace
{
juce::String repeated (const char* piece, int count)
{
    return juce::String::repeatedString (piece, count);
}

struct JsonCase
{
    const char* name;
    juce::String text;
    bool accepted;
    const char* reason; // part of the refusal's text
};

// What the framework's reader would crash on, overflow on, or wrongly accept, next to the
// nearest documents that are fine.
std::vector<JsonCase> jsonCases()
{
    return {
        { "a million opening brackets", repeated ("[", 1000000), false, "nested deeper than 128 levels" },
        { "128 levels", repeated ("[", 128) + repeated ("]", 128), true, "" },
        { "129 levels", repeated ("[", 129) + repeated ("]", 129), false, "nested deeper" },
        { "129 levels of objects", repeated ("{\"a\":", 129) + "1" + repeated ("}", 129), false, "nested deeper" },
        { "deep but closed early", "[[[]],[[]]]", true, "" },
        { "twenty digits", R"({"SIZE":99999999999999999999})", false, "number out of range" },
        { "twenty digits before a fraction", R"({"SIZE":99999999999999999999.5})", false, "number out of range" },
        { "largest 64-bit integer", R"([9223372036854775807,-9223372036854775807])", true, "" },
        { "one past it", R"([9223372036854775808])", false, "number out of range" },
        { "its negative", R"([-9223372036854775808])", false, "number out of range" },
        { "exponent of ten digits", R"({"SIZE":1e4294967297})", false, "number out of range" },
        { "negative exponent of ten digits", R"([1e-4294967297])", false, "number out of range" },
        { "zero with a long exponent", R"([0e99999999999])", false, "number out of range" },
        { "exponent beyond a double", R"([1e999])", false, "number out of range" },
        { "a double beyond 64 bits", R"([1e19])", false, "number out of range" },
        { "a double within 64 bits", R"([1.5e18, -2.5, 0.125, 1E+2, 1e-3, 0e0])", true, "" },
        { "leading zeros of an exponent", R"([1e0000000000000000002])", true, "" },
        { "leading zero", R"([012])", false, "" },
        { "plus sign", R"([+1])", false, "" },
        { "bare fraction", R"([1.])", false, "" },
        { "minus then space", R"([- 1])", false, "" },
        { "single quotes", R"(['a'])", false, "" },
        { "trailing comma", R"([1,])", false, "" },
        { "trailing text", R"({"a":1} x)", false, "text after the document" },
        { "a plain value", R"("text")", false, "not a JSON object or array" },
        { "empty", "", false, "not a JSON object or array" },
        { "control character", "[\"a\tb\"]", false, "control character" },
        { "escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", true, "" },
        { "unknown escape", R"(["\x"])", false, "invalid escape" },
        { "zero escape", R"(["a\u0000b"])", false, "\\u0000" },
        { "lone high surrogate", R"(["\ud83d"])", false, "surrogate" },
        { "lone low surrogate", R"(["\ude00"])", false, "surrogate" },
        { "unterminated string", R"(["abc)", false, "unterminated string" },
        { "unclosed array", R"([1,2)", false, "" },
        { "member without a value", R"({"a":})", false, "" },
        { "member without a name", R"({1:2})", false, "expected a member name" },
        { "white space around", " \r\n\t{ \"a\" : [ true , false , null ] } \n", true, "" },
        { "text beyond ASCII", juce::String::fromUTF8 (u8"{\"name\":\"Müller ☃ 😀\"}"), true, "" },
    };
}

TEST (ReplyReader, ChecksTheGrammarNestingAndNumberRanges)
{
    for (const auto& c : jsonCases())
    {
        SCOPED_TRACE (c.name);
        juce::var parsed;
        const auto result = Sorvan::parseJson (c.text, parsed);

        EXPECT_EQ (result.wasOk(), c.accepted) << result.getErrorMessage();

        if (c.accepted)
        {
            EXPECT_TRUE (parsed.isObject() || parsed.isArray());
        }
        else
        {
            EXPECT_TRUE (parsed.isVoid());
            EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        }
    }
}

TEST (ReplyReader, ReadsAcceptedDocumentsAsTheFrameworkDoes)
{
    juce::var parsed;
    ASSERT_TRUE (Sorvan::parseJson (R"({"big":9223372036854775807,"small":-5,"half":0.5,"text":"\u00e9","list":[1,{"a":null}]})", parsed).wasOk());

    EXPECT_EQ ((juce::int64) parsed["big"], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((int) parsed["small"], -5);
    EXPECT_EQ ((double) parsed["half"], 0.5);
    EXPECT_EQ (parsed["text"].toString(), juce::String::fromUTF8 (u8"é"));
    EXPECT_TRUE (parsed["list"][1]["a"].isVoid());
}

TEST (ReplyReader, ARefusalNamesWhatWasRefusedAndWhy)
{
    const auto before = Sorvan::Logging::getInstance()->getEntries().size();

    EXPECT_TRUE (Sorvan::parseJsonOrRefuse (repeated ("[", 1000), "catalogue reply").isVoid());
    EXPECT_TRUE (Sorvan::parseJsonOrRefuse ({}, "catalogue reply").isVoid()); // nothing to refuse

    const auto entries = Sorvan::Logging::getInstance()->getEntries();
    ASSERT_EQ (entries.size(), before + 1);
    EXPECT_EQ (entries.getLast().level, Sorvan::LogLevel::error);
    EXPECT_EQ (entries.getLast().text, "Refused the catalogue reply: nested deeper than 128 levels at byte 128");
}

TEST (ReplyReader, StrictUtf8)
{
    const struct
    {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        { "ASCII", "abc", true },
        { "two, three and four bytes", "\xc3\xa9\xe2\x98\x83\xf0\x9f\x98\x80", true },
        { "lead with a broken continuation", "\xe0\xbf\x41", false },
        { "lead with too few", "\xe0\x41", false },
        { "overlong zero", "\xc0\x80", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false },
        { "five and six byte leads", "\xf8\x88\x80\x80\x80", false },
        { "lone continuation", "\x80", false },
        { "cut at the end", "ab\xf0\x9f\x98", false },
        { "zero inside", std::string ("a\0b", 3), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Sorvan::isStrictUtf8 (reinterpret_cast<const juce::uint8*> (c.bytes.data()), c.bytes.size()), c.valid) << c.name;
}
} // namespace
