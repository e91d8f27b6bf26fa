#include "FileListText.h"

namespace
{
using Pointer = juce::String::CharPointerType;

void skipSpace (Pointer& p)
{
    p.incrementToEndOfWhitespace();
}

bool readString (Pointer& p, juce::String& text)
{
    juce::var value;

    if (*p != '"' || juce::JSON::parseQuotedString (p, value).failed())
        return false;

    text = value.toString();
    return true;
}

/** Steps over one value of any kind; its text is then [start, p). */
bool skipValue (Pointer& p)
{
    if (*p == '"')
    {
        juce::String ignored;
        return readString (p, ignored);
    }

    if (*p != '{' && *p != '[')
    {
        while (! p.isEmpty() && *p != ',' && *p != '}' && *p != ']' && ! p.isWhitespace())
            ++p;

        return true;
    }

    int depth = 0;

    while (! p.isEmpty())
    {
        if (*p == '"')
        {
            juce::String ignored;

            if (! readString (p, ignored))
                return false;

            continue;
        }

        const auto c = *p;
        ++p;

        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return true;
    }

    return false;
}

/** Reads the members of the object at p; false when it is not one well formed. */
bool readUrls (Pointer& p, std::vector<std::pair<juce::String, juce::String>>& urls)
{
    if (*p != '{')
        return false;

    ++p;
    skipSpace (p);

    if (*p == '}')
    {
        ++p;
        return true;
    }

    for (;;)
    {
        juce::String name, value;
        skipSpace (p);

        if (! readString (p, name))
            return false;

        skipSpace (p);

        if (*p != ':')
            return false;

        ++p;
        skipSpace (p);

        if (*p == '"')
        {
            if (! readString (p, value))
                return false;
        }
        else
        {
            const auto start = p;

            if (! skipValue (p))
                return false;

            value = juce::JSON::fromString (juce::String (start, p)).toString();
        }

        urls.emplace_back (name, value);
        skipSpace (p);

        if (*p == '}')
        {
            ++p;
            return true;
        }

        if (*p != ',')
            return false;

        ++p;
    }
}

/** Cuts the top-level "urls" member's value out of the text (leaving an empty object in its
    place) and reads it; false when the text is not as expected, and nothing is cut. */
bool splitUrls (const juce::String& json, juce::String& rest, std::vector<std::pair<juce::String, juce::String>>& urls)
{
    auto p = json.getCharPointer();
    skipSpace (p);

    if (*p != '{')
        return false;

    ++p;

    for (;;)
    {
        skipSpace (p);

        if (*p == '}')
        {
            rest = json;
            return true;
        }

        juce::String name;

        if (! readString (p, name))
            return false;

        skipSpace (p);

        if (*p != ':')
            return false;

        ++p;
        skipSpace (p);
        const auto start = p;

        if (name == "urls" && *p == '{')
        {
            std::vector<std::pair<juce::String, juce::String>> read;

            if (! readUrls (p, read))
                return false;

            urls = std::move (read);
            rest = juce::String (json.getCharPointer(), start) + "{}" + juce::String (p);
            return true;
        }

        if (! skipValue (p))
            return false;

        skipSpace (p);

        if (*p == ',')
            ++p;
        else if (*p != '}')
            return false;
    }
}
} // namespace

FileListText FileListText::read (const juce::String& json)
{
    FileListText result;
    juce::String rest;

    if (! splitUrls (json, rest, result.urls))
    {
        // Whatever the quick reading did not expect, the framework reads (and judges) as it is.
        rest = json;
        result.urls.clear();
    }

    auto parsed = juce::JSON::parse (rest);

    if (parsed.getDynamicObject() == nullptr)
        return {};

    // Members here come from the framework's reading, or from a later "urls" member that
    // replaced the one cut out, as it would have in the framework's reading of the whole.
    if (auto* urls = parsed["urls"].getDynamicObject(); urls != nullptr && ! urls->getProperties().isEmpty())
    {
        result.urls.clear();

        for (auto& member : urls->getProperties())
            result.urls.emplace_back (member.name.toString(), member.value.toString());
    }

    parsed.getDynamicObject()->removeProperty ("urls");
    result.object = parsed;
    return result;
}
