// The quick reading of a file-list reply against the reading every JSON document from outside
// gets (the checked one, then the framework's): the same object without "urls", the same members
// of "urls", and the same refusals.

#include "FileListText.h"
#include "Metadata.h"

#include <BrokenUtf8.h>
#include <ReplyReader.h>

#include <PrivateHome.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
struct Reading
{
    juce::String object;
    std::vector<std::pair<juce::String, juce::String>> urls;
};

// The addresses as a list takes them: in order, a later value of a name replacing the earlier.
std::map<juce::String, juce::String> asUsed (const std::vector<std::pair<juce::String, juce::String>>& urls)
{
    std::map<juce::String, juce::String> used;

    for (auto& [name, url] : urls)
        used[name] = url;

    return used;
}

Reading byTheFramework (const juce::String& json)
{
    juce::var parsed;
    Sorvan::parseJson (json, parsed);

    if (parsed.getDynamicObject() == nullptr)
        return {};

    Reading reading;

    if (auto* urls = parsed["urls"].getDynamicObject())
        for (auto& member : urls->getProperties())
            reading.urls.emplace_back (member.name.toString(), member.value.toString());

    parsed.getDynamicObject()->removeProperty ("urls");
    reading.object = juce::JSON::toString (parsed, true);
    return reading;
}

// An object's members by name, each as JSON: the same members in any order compare equal.
std::map<juce::String, juce::String> membersOf (const juce::var& object)
{
    std::map<juce::String, juce::String> members;

    if (auto* dynamic = object.getDynamicObject())
        for (auto& member : dynamic->getProperties())
            members[member.name.toString()] = juce::JSON::toString (member.value, true);

    return members;
}
} // namespace

TEST (FileListText, ReadsAsTheFrameworkDoes)
{
    const char* texts[] = {
        R"({"files":[{"NAME":"$mirava$/a","SIZE":3,"CRC32C":7}],"urls":{"7":"https://h/a?x=1","-5":"https://h/b"},"total_length":3})",
        R"(  { "urls" : { } , "files" : [] }  )",
        R"({"files":[],"total_length":0})",
        R"({"meta":{"urls":{"1":"inner"},"s":"}{\"]["},"urls":{"1":"https://h/\u00e9\"q\"","2":5,"3":null,"4":[1,{"a":"}"}]},"files":[]})",
        R"({"urls":[1,2],"files":[]})",
        R"({"urls":{"1":"first"},"files":[],"urls":{"2":"second"}})",
        R"({"urls":{"1":"a","1":"b"},"files":[]})",
        R"({"urls":{"1":"a",},"files":[]})",
        R"({"urls":{"1":"a"},"files":[)",
        R"({"urls":{"7":{"a":"\u12"}},"files":[]})",
        R"({"files":[{"NAME":"a\"b\\"}],"urls":{"7":["x\"]",1]}})",
        R"({"urls":{"1":"a)",
        R"([{"urls":{"1":"a"}}])",
        R"(not json)",
        "",
        "{\f}", // a form feed is white space to the framework, not to JSON
        R"({"files":[]} trailing)",
        R"({"files":[],"total_length":99999999999999999999})",
    };

    for (auto* text : texts)
    {
        SCOPED_TRACE (text);
        const auto expected = byTheFramework (text);
        const auto actual = FileListText::read (text);

        ASSERT_EQ (actual.object.getDynamicObject() == nullptr, expected.object.isEmpty());

        if (actual.object.getDynamicObject() != nullptr)
        {
            EXPECT_EQ (juce::JSON::toString (actual.object, true), expected.object);
        }

        EXPECT_EQ (asUsed (actual.urls), asUsed (expected.urls));
    }
}

// Many members cost no more than their number: a list of 200,000 is read at once.
TEST (FileListText, ManyUrls)
{
    // Built as a std::string: appending to a framework string measures it every time.
    std::string json = "{\"files\":[],\"urls\":{";

    for (int i = 0; i < 200000; ++i)
        json += (i > 0 ? ",\"" : "\"") + std::to_string (i) + "\":\"https://h/" + std::to_string (i) + "\"";

    json += "}}";

    const auto reading = FileListText::read (juce::String (json));
    ASSERT_EQ (reading.urls.size(), 200000u);
    EXPECT_EQ (reading.urls.back(), (std::pair<juce::String, juce::String> { "199999", "https://h/199999" }));
}

// Only the first top-level "urls" object is read member by member; every other object, a later
// "urls" or one further in included, goes to the framework's reader and is bounded.
TEST (FileListText, OnlyTheUrlsObjectItReadsItselfMayHoldManyMembers)
{
    std::string many = "{";

    for (int i = 0; i < 5000; ++i)
        many += (i > 0 ? ",\"" : "\"") + std::to_string (i) + "\":\"https://h/" + std::to_string (i) + "\"";

    many += "}";

    const struct
    {
        const char* name;
        std::string text;
        size_t urls; // 0: refused
    } cases[] = {
        { "the urls", "{\"files\":[],\"urls\":" + many + "}", 5000 },
        { "the urls named with an escape", "{\"files\":[],\"\\u0075rls\":" + many + "}", 5000 },
        { "after a urls that is no object", "{\"urls\":[],\"files\":[],\"urls\":" + many + "}", 5000 },
        { "after an empty urls", "{\"urls\":{},\"files\":[],\"urls\":" + many + "}", 0 },
        { "a second urls", "{\"urls\":{\"1\":\"a\"},\"files\":[],\"urls\":" + many + "}", 0 },
        { "urls further in", "{\"files\":[],\"meta\":{\"urls\":" + many + "}}", 0 },
        { "an object in a url", "{\"files\":[],\"urls\":{\"1\":" + many + "}}", 0 },
        { "another member", "{\"files\":[],\"url\":" + many + "}", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reading = FileListText::read (juce::String (c.text));
        EXPECT_EQ (reading.object.getDynamicObject() != nullptr, c.urls > 0);
        EXPECT_EQ (reading.urls.size(), c.urls);
    }
}

// What is cached for a reply: its object without addresses, the stamp given put in (first, where
// the details' quick reading finds it), and the same whether the reply's own text is written or,
// where it was read the framework's way, the object written out.
TEST (FileListText, CacheTextIsTheObjectWithTheStamp)
{
    const char* texts[] = {
        R"({"files":[{"NAME":"$mirava$/a","SIZE":3}],"urls":{"7":"https://h/a"},"total_length":3})",
        R"({"last_modification":"2020-01-01","urls":{"7":"https://h/a","8":"https://h/b"},"files":[]})",
        R"({"urls":{"7":"https://h/a","8":"https://h/bb"},"files":[],"last_modification" : null ,"n":1})",
        R"( {"files":[],"urls":{"7":"https://h/a"},"last_modification":"2020-01-01"} )",
        R"({})",
        R"(  {  }  )",
        R"({"urls":{"1":"https://h/1"}})",
        R"({ "urls" : {"1":"https://h/1"} , "a":1})",
        R"({"a":1 , "urls" : {"1":"https://h/1"} })",
        R"({"a":1,"urls":{"1":"https://h/1"},"b":2})",
        "{\t\r\n }",
        R"({"files":[{"NAME":"$m$/\u00e9\"q\""}],"meta":{"last_modification":"inner","urls":{"1":"https://h/i"}}})",
        R"({"last_modification":"a","files":[],"last_modification":"b"})",
        R"({"urls":{"1":"https://h/1"},"files":[],"urls":{"2":"https://h/2"}})",
        R"({"urls":["https://h/1"],"files":[]})",
    };

    const std::string stamps[] = { "", "2026-12-01T10:00:00Z", "with \"quotes\" and \\" };

    halvane::test::PrivateHome home;
    const auto document = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cached.json");

    for (auto* text : texts)
    {
        for (auto& stamp : stamps)
        {
            SCOPED_TRACE (juce::String (text) + " / " + stamp);
            const auto reading = FileListText::read (text);
            ASSERT_NE (reading.object.getDynamicObject(), nullptr);

            const auto cached = reading.getCacheText (stamp);
            auto parsed = juce::JSON::parse (cached);
            ASSERT_NE (parsed.getDynamicObject(), nullptr) << cached;

            // The top-level "urls" is left out.
            EXPECT_FALSE (parsed.hasProperty ("urls")) << cached;

            auto expected = juce::JSON::parse (byTheFramework (text).object);

            if (! stamp.empty())
                expected.getDynamicObject()->setProperty ("last_modification", juce::String::fromUTF8 (stamp.c_str()));

            EXPECT_EQ (membersOf (parsed), membersOf (expected));

            if (! stamp.empty() && stamp.find ('"') == std::string::npos)
            {
                ASSERT_TRUE (document.replaceWithText (cached));
                EXPECT_EQ (Metadata::readCachedModification (document), stamp);
            }
        }
    }
}

// Bytes that are not UTF-8 reach the reading only as U+FFFD (a reply with them is refused before,
// but a stamp read raw from a cached document, or a file someone else wrote, still brings them):
// names, addresses, the rest and the cache text all stay well-formed, wherever the piece stands.
TEST (FileListText, BrokenUtf8ReadsAsReplacementCharacters)
{
    const auto isWellFormed = [] (const juce::String& text)
    { return juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1); };

    halvane::test::PrivateHome home;
    const auto document = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cached.json");

    for (const auto& piece : halvane::test::brokenUtf8Pieces())
    {
        SCOPED_TRACE (piece.what);
        const auto& p = piece.bytes;

        for (const auto& bytes : { R"({"files":[],"last_modification":")" + p + R"(","urls":{"n)" + p + R"(":"https://h/)" + p + R"(","plain":")" + p + R"("}})",
                                   R"({"urls":{"1":{"deep":")" + p + R"("}},"files":[")" + p + R"("]})",
                                   R"({"files":[],"urls":{"1":"https://h/)" + p })
        {
            const auto reading = FileListText::read (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));

            for (auto& [name, url] : reading.urls)
            {
                EXPECT_TRUE (isWellFormed (name));
                EXPECT_TRUE (isWellFormed (url));

                // A value that is an object reads as the framework writes an object, not as its text.
                if (! url.startsWith ("Object"))
                {
                    EXPECT_TRUE (halvane::test::holdsReplacementCharacter (name.toStdString() + url.toStdString())) << url;
                }
            }

            if (reading.object.getDynamicObject() == nullptr)
                continue;

            // The stamp as a cached document gives it back: raw bytes.
            const auto cached = reading.getCacheText ("2026-12-01 " + p);
            EXPECT_TRUE (isWellFormed (cached));
            ASSERT_NE (juce::JSON::parse (cached).getDynamicObject(), nullptr) << cached;
            EXPECT_TRUE (halvane::test::holdsReplacementCharacter (juce::JSON::parse (cached)["last_modification"].toString().toStdString()));

            ASSERT_TRUE (document.replaceWithText (cached));
            const auto stamp = Metadata::readCachedModification (document);
            EXPECT_TRUE (isWellFormed (reading.getCacheText (stamp)));
        }
    }
}
