// The quick reading of a file-list reply against the framework's reading of the same text: the
// same object without "urls", the same members of "urls", and the same refusals.

#include "FileListText.h"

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
    auto parsed = juce::JSON::parse (json);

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
        R"({"urls":{"1":"a)",
        R"([{"urls":{"1":"a"}}])",
        R"(not json)",
        "",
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
