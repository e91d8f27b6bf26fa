// Parsing of response headers, the version line and the server base address: no network.

#include "CurlRequests.h"
#include "ServerBaseUrl.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
struct HeaderCase
{
    const char* name;
    const char* text;
    // The expected pairs in parse order; for a repeated name the key keeps its first spelling.
    std::vector<std::pair<const char*, const char*>> pairs; // in order, first spellings
};

// Renders parsed headers as "[key]=[value]" pairs for failure messages.
juce::String describe (const juce::StringPairArray& pairs)
{
    juce::String text;
    for (int i = 0; i < pairs.size(); ++i)
        text << "[" << pairs.getAllKeys()[i] << "]=[" << pairs.getAllValues()[i] << "] ";
    return text;
}
} // namespace

TEST (HttpHeaders, Parsing)
{
    // Values of a repeated name are joined by a comma with no blank, but an empty earlier value is
    // replaced instead of joined.
    const std::vector<HeaderCase> cases {
        { "plain lines", "Content-Type: text/plain\r\nContent-Length: 12\r\n\r\n", { { "Content-Type", "text/plain" }, { "Content-Length", "12" } } },
        { "a repeated name joins its values", "Set-Cookie: a=1\r\nset-cookie: b=2\r\n", { { "Set-Cookie", "a=1,b=2" } } },
        { "an empty value does not join", "X-A: \r\nx-a: 2\r\n", { { "X-A", "2" } } },
        { "a colon without a blank stays in the name", "X-Empty:\r\n", { { "X-Empty:", "" } } },
        { "only the first \": \" splits", "Location: https://h/a: b\r\n", { { "Location", "https://h/a: b" } } },
        { "a status line is a name without value", "HTTP/1.1 200 OK\r\nA: 1\r\n", { { "HTTP/1.1 200 OK", "" }, { "A", "1" } } },
        { "bare line feeds and empty lines", "A: 1\n\n\nB: 2", { { "A", "1" }, { "B", "2" } } },
        { "nothing", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = Sorvan::parseHttpHeaders (c.text);
        // A size mismatch stops the case, since the pairwise checks below would index past the
        // expected list.
        ASSERT_EQ (parsed.size(), (int) c.pairs.size()) << describe (parsed);

        for (int i = 0; i < parsed.size(); ++i)
        {
            EXPECT_EQ (parsed.getAllKeys()[i], c.pairs[(size_t) i].first);
            EXPECT_EQ (parsed.getAllValues()[i], c.pairs[(size_t) i].second);
        }
    }

    // The lookup finds "Content-Type" under its lower-case spelling.
    EXPECT_EQ (Sorvan::parseHttpHeaders ("Content-Type: a\r\n")["content-type"], "a") << "names compare ignoring case";
}

TEST (CurlVersion, NamesTheLibraryInUse)
{
    const juce::String version (curl_version_info (CURLVERSION_NOW)->version);
    // The version string is "curl " followed by the library's own version with any "-DEV" removed.
    EXPECT_EQ (Sorvan::getCurlVersionString(), "curl " + version.replace ("-DEV", ""));
    EXPECT_FALSE (Sorvan::getCurlVersionString().contains ("-DEV"));
}

TEST (ServerBaseUrl, FromTheConfiguredValue)
{
    // An empty value falls back to a built-in https address without a trailing slash.
    const juce::String fallback = Sorvan::makeServerBaseUrl ({});
    EXPECT_TRUE (fallback.startsWith ("https://"));
    EXPECT_FALSE (fallback.endsWith ("/"));

    EXPECT_EQ (Sorvan::makeServerBaseUrl ("https://127.0.0.1:4000"), "https://127.0.0.1:4000");
    EXPECT_EQ (Sorvan::makeServerBaseUrl (" https://h/base// "), "https://h/base");
    // A value of blanks alone counts as empty and takes the fallback.
    EXPECT_EQ (Sorvan::makeServerBaseUrl ("   "), fallback);
}

TEST (ServerBaseUrl, AccountServerHasADefaultOfItsOwn)
{
    const juce::String fallback = Sorvan::makeAccountBaseUrl ({});
    EXPECT_TRUE (fallback.startsWith ("https://"));
    // The account fallback differs from the server fallback.
    EXPECT_NE (fallback, Sorvan::makeServerBaseUrl ({}));

    EXPECT_EQ (Sorvan::makeAccountBaseUrl (" https://127.0.0.1:4001/ "), "https://127.0.0.1:4001");
    EXPECT_EQ (Sorvan::makeAccountBaseUrl (""), fallback);
}
