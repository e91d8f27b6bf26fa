/*
 * Tests the reply reader's JSON parsing. parseJson must accept plain, shallow documents and
 * refuse, with a reason, the following: nesting past 128 levels, numbers out of range or that
 * would read as another value, grammar breaks, and objects with too many members or distinct
 * names. One shared case table drives both the grammar test and the check that the stoppable
 * reading, which takes a callback it keeps asking, builds the same values, in kind and bits, as
 * the reading without a callback. Further tests cover the refusal logged by parseJsonOrRefuse,
 * processor and memory bounds measured in a child process, and the strict UTF-8 check.
 */
#include "BoundedChild.h"

#include <Logging.h>
#include <ReplyReader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace
{
// Builds the long bracket runs of the nesting cases, up to a million characters.
juce::String repeated (const char* piece, int count)
{
    return juce::String::repeatedString (piece, count);
}

/** An object of count members named by prefix and a number ("a0", "a1", ...). Built as a
    std::string: appending to a framework string measures it every time. */
std::string objectOf (int count, const std::string& prefix = "a", int firstNumber = 0)
{
    std::string json = "{";

    // Names count up from firstNumber while values restart at 0. objectOf (3, "n", 5) gives
    // {"n5":0,"n6":1,"n7":2}, so calls with different firstNumber make distinct names.
    for (int i = 0; i < count; ++i)
        json += (i > 0 ? ",\"" : "\"") + prefix + std::to_string (firstNumber + i) + "\":" + std::to_string (i);

    return json + "}";
}

/** count objects in an array, made by object from each one's index. */
std::string arrayOf (int count, const std::function<std::string (int)>& object)
{
    std::string json = "[";

    // The comma goes before every element but the first. arrayOf (2, f) gives [f(0),f(1)].
    for (int i = 0; i < count; ++i)
        json += (i > 0 ? "," : "") + object (i);

    return json + "]";
}

// One row of the shared table. reason is matched with contains, so an empty reason fits any
// refusal and the accepted rows.
struct JsonCase
{
    const char* name;
    juce::String text;
    // When true, parseJson must succeed and give an object or array; when false it must fail and
    // leave the value void.
    bool accepted;
    const char* reason; // part of the refusal's text
};

// What the framework's reader would crash on, overflow on, or wrongly accept, next to the
// nearest documents that are fine.
std::vector<JsonCase> jsonCases()
{
    // Limits are tested at their edges: 128 levels pass and 129 fail, for arrays and for objects.
    // 1000 members pass and 1001 fail, even when all 1001 repeat one name. Distinct names are
    // counted over the whole document: one object with "a0" plus ten objects of 1000 "b" names
    // make 10,001 and are refused, while a hundred copies of the same 1000 names pass. A name
    // written with an escape counts apart from the same name written plainly.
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
        { "an object of 1000 members", objectOf (1000), true, "" },
        { "an object of 1001 members", objectOf (1001), false, "an object of more than 1000 members" },
        { "1001 members, one name", "{" + repeated ("\"a\":1,", 1000) + "\"a\":1}", false, "more than 1000 members" },
        { "10,000 names in ten objects", arrayOf (10, [] (int i)
                                                  { return objectOf (1000, "a", i * 1000); }),
          true,
          "" },
        { "10,001 names", "[" + objectOf (1) + "," + arrayOf (10, [] (int i)
                                                              { return objectOf (1000, "b", i * 1000); })
                              + "]",
          false,
          "more than 10000 different member names" },
        { "the same 1000 names in a hundred objects", arrayOf (100, [] (int)
                                                               { return objectOf (1000); }),
          true,
          "" },
        { "a name spelt with an escape counts apart", R"([{"a":1,"\u0061":2}])", true, "" },
        { "a fraction the reader would take for 0", R"([0.00000000000000000000123])", false, "number the reader would take for another" },
        { "the same, negative", R"([-0.0000000000000000000000025])", false, "number the reader would take for another" },
    };
}

TEST (ReplyReader, ChecksTheGrammarNestingAndNumberRanges)
{
    for (const auto& c : jsonCases())
    {
        // Labels any failure with the row's name, since one loop runs every row.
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
            // A refused document must leave parsed void, so a caller never receives a partly built
            // value.
            EXPECT_TRUE (parsed.isVoid());
            EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        }
    }
}

// The framework reads a fraction's digits after the point, zeros too, as significant and drops
// those past the 18th. A number passes when it reads as the value written, else it is refused.
TEST (ReplyReader, NumbersReadAsWrittenOrRefused)
{
    // Per the rule above, 0.000000000000000123 keeps 18 digits after the point and passes, while
    // 0.0000000000000000123 has 19 and is refused. The same small values written with an exponent
    // pass. A zero mantissa with an exponent reads as 0.
    const struct
    {
        const char* text;
        std::optional<double> value; // none: refused
    } cases[] = {
        { "0.00000000000000000000123", std::nullopt },
        { "-0.0000000000000000000000025", std::nullopt },
        { "0.0000000000000000123", std::nullopt }, // 19 digits after the point
        { "0.000000000000000123", 1.23e-16 },      // 18
        { "1.23e-21", 1.23e-21 },                  // the same values, written short
        { "-2.5e-24", -2.5e-24 },
        { "0.000000000000000000000e5", 0.0 },
        { "-0.0", -0.0 },
        { "1.5", 1.5 },
        { "1e3", 1000.0 },
        { "-0.25", -0.25 },
        { "19.99", 19.99 },
        { "1234567.875", 1234567.875 },
        { "20231114.5", 20231114.5 },
        { "3.141592653589793", 3.141592653589793 },
        { "123456789.12345678901234", 123456789.12345678901234 }, // digits past the 18th cannot change a double
        { "2.2250738585072014e-308", 2.2250738585072014e-308 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::var parsed;
        // Each number is wrapped in brackets, because a bare number is refused as not an object or
        // array.
        const auto result = Sorvan::parseJson ("[" + juce::String (c.text) + "]", parsed);
        ASSERT_EQ (result.wasOk(), c.value.has_value()) << result.getErrorMessage();

        if (c.value.has_value())
        {
            // EXPECT_EQ on doubles is exact and -0.0 equals 0.0, so the sign bit is compared on
            // the next line to tell them apart.
            EXPECT_EQ ((double) parsed[0], *c.value);
            EXPECT_EQ (std::signbit ((double) parsed[0]), std::signbit (*c.value));
        }
    }
}

TEST (ReplyReader, ReadsAcceptedDocumentsAsTheFrameworkDoes)
{
    juce::var parsed;
    // Covers one value of each kind: a 64-bit maximum, a small negative, a fraction, an escape
    // outside ASCII, and a null nested in an array.
    ASSERT_TRUE (Sorvan::parseJson (R"({"big":9223372036854775807,"small":-5,"half":0.5,"text":"\u00e9","list":[1,{"a":null}]})", parsed).wasOk());

    EXPECT_EQ ((juce::int64) parsed["big"], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((int) parsed["small"], -5);
    EXPECT_EQ ((double) parsed["half"], 0.5);
    EXPECT_EQ (parsed["text"].toString(), juce::String::fromUTF8 (u8"é"));
    // A JSON null comes back as a void var, the same as a missing member.
    EXPECT_TRUE (parsed["list"][1]["a"].isVoid());
}

namespace
{
/** The value written out with the kind of each number (the framework makes an int, a 64-bit
    integer or a double, and JSON text does not tell them apart) and every double's bits. */
juce::String typed (const juce::var& value)
{
    // The prefixes i, l and d keep an int, a 64-bit integer and a double apart even when they
    // print alike. The value 1 gives "i1" as an int and "l1" as a 64-bit integer.
    if (value.isInt())
        return "i" + juce::String ((int) value);

    if (value.isInt64())
        return "l" + juce::String ((juce::int64) value);

    if (value.isDouble())
    {
        // The double is copied bit for bit into an integer and written in hex, so -0.0 and 0.0
        // differ and no rounding in printing can hide a difference.
        const auto number = (double) value;
        juce::int64 bits = 0;
        std::memcpy (&bits, &number, sizeof (bits));
        return "d" + juce::String::toHexString (bits);
    }

    if (auto* object = value.getDynamicObject())
    {
        juce::String text = "{";

        // Members are written in stored order, so a difference in order, or in which of two equal
        // names was kept, also shows.
        for (auto& member : object->getProperties())
            text << juce::JSON::toString (member.name.toString()) << ":" << typed (member.value) << ",";

        return text + "}";
    }

    if (auto* elements = value.getArray())
    {
        juce::String text = "[";

        for (auto& element : *elements)
            text << typed (element) << ",";

        return text + "]";
    }

    // Strings, booleans and void fall to the framework's own writer.
    return juce::JSON::toString (value);
}
} // namespace

// The reading that can be stopped builds, value for value, what the framework's reader does.
TEST (ReplyReader, AStoppableReadingBuildsWhatTheFrameworkBuilds)
{
    // Adds cases the table lacks. Values on both sides of the int limits (2147483647 fits an int,
    // 2147483648 does not) check which kind each reading picks. There is also a repeated name, an
    // empty name, and white space between every token.
    std::vector<juce::String> texts {
        R"({"b":1,"a":2,"b":3})",
        R"([2147483647,2147483648,-2147483647,-2147483648,-2147483649,0,-0,9223372036854775807,-9223372036854775807])",
        R"([0.5,-0.0,0.0,1e3,1E-2,-2.5e+2,123456789.123456789,0e0])",
        R"({"":1})",
        R"({"a":{"":1}})",
        " [ {\"a\" : {\"b\":[[],{}, [ ] ,{ } ]}} ,\"x\\u00e9\\ud83d\\ude00\\n\\\"\" , true,false ,null ] ",
    };

    // Every table row is added, refused ones too, so both readings must also agree on which
    // documents fail.
    for (const auto& c : jsonCases())
        texts.push_back (c.text);

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 200));
        juce::var byTheFramework, stoppable;
        const auto expected = Sorvan::parseJson (text, byTheFramework);
        // This callback never asks to stop, so the reading runs to its end and must match the
        // reading without one.
        const auto actual = Sorvan::parseJson (text, stoppable, []
                                               { return false; });

        ASSERT_EQ (actual.wasOk(), expected.wasOk()) << actual.getErrorMessage();
        EXPECT_EQ (typed (stoppable), typed (byTheFramework));
    }
}

TEST (ReplyReader, AReadingAskedToStopEndsWithNothing)
{
    const juce::String text (arrayOf (100000, [] (int i)
                                      { return std::to_string (i); }));

    for (const auto stopAt : { 1, 30 }) // in the check (which asks some 24 times), then in the reading
    {
        SCOPED_TRACE (stopAt);
        int asked = 0;
        juce::var parsed;
        // The callback counts its calls and answers true from call stopAt on. asked must then
        // equal stopAt, so the reader stops at the first true answer and asks no more.
        const auto result = Sorvan::parseJson (text, parsed, [&]
                                               { return ++asked >= stopAt; });

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (parsed.isVoid());
        // Equality rules out any call after the first request to stop.
        EXPECT_EQ (asked, stopAt);
    }

    juce::var parsed;
    int asked = 0;
    // ++asked < 0 is never true, so the callback only counts how often it is asked.
    EXPECT_TRUE (Sorvan::parseJson (text, parsed, [&]
                                    { return ++asked < 0; })
                     .wasOk());
    EXPECT_EQ (parsed.size(), 100000);
    // The bound works out to 48 calls in integer arithmetic, so calls must come throughout the
    // work and not only at its start.
    EXPECT_GE (asked, 2 * 100000 / 4096) << "asked all along the check and the reading";
}

// Each member of an object costs the framework's reader a search of the ones before it, and
// each new name a move of the names it keeps: 200,000 took 30 s. Refused before they are read.
TEST (ReplyReader, ManyMembersOrNamesAreRefusedAtOnce)
{
    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        { "an object of 200,000 members", objectOf (200000) },
        { "200 objects of 1000 names each, all different", arrayOf (200, [] (int i)
                                                                    { return objectOf (1000, "n", i * 1000); }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The limit only ends a hang; the work is the child's processor time.
        const auto result = halvane::test::runInBoundedChild ([&]
                                                              {
            juce::var parsed;
            return Sorvan::parseJson (c.text, parsed).failed() && parsed.isVoid() ? 0 : 1; },
                                                              60.0);
        EXPECT_TRUE (result.finishedInTime);
        EXPECT_EQ (result.exitCode, 0);
        // Under a second of processor time (scaled for sanitizer builds) and a peak rise under 32
        // MB plus slack show the refusal comes before the members are read.
        EXPECT_LT (result.cpuSeconds, 1.0 * halvane::test::sanitizerTimeFactor);
        EXPECT_LE (result.peakRiseKb(), 32 * 1024 + halvane::test::sanitizerSlackKb);
    }
}

TEST (ReplyReader, ARefusalNamesWhatWasRefusedAndWhy)
{
    // Counts the entries first, so entries logged by earlier tests do not matter.
    const auto before = Sorvan::Logging::getInstance()->getEntries().size();

    EXPECT_TRUE (Sorvan::parseJsonOrRefuse (repeated ("[", 1000), "catalogue reply").isVoid());
    EXPECT_TRUE (Sorvan::parseJsonOrRefuse ({}, "catalogue reply").isVoid()); // nothing to refuse

    const auto entries = Sorvan::Logging::getInstance()->getEntries();
    // Exactly one entry is added, because the empty input is turned away without logging.
    ASSERT_EQ (entries.size(), before + 1);
    EXPECT_EQ (entries.getLast().level, Sorvan::LogLevel::error);
    // The message names the purpose passed in and a byte offset. 128 is the index, from 0, of the
    // 129th opening bracket, the first one too deep.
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

    // The bytes go in as a pointer and a length, so a zero byte inside is seen and judged rather
    // than ending the text.
    for (const auto& c : cases)
        EXPECT_EQ (Sorvan::isStrictUtf8 (reinterpret_cast<const juce::uint8*> (c.bytes.data()), c.bytes.size()), c.valid) << c.name;
}
} // namespace
