#include "FileListText.h"

#include "ReplyReader.h"

#include <optional>
#include <string_view>

namespace
{
using Pointer = juce::String::CharPointerType;

void skipSpace (Pointer& p)
{
    p.incrementToEndOfWhitespace();
}

// The closing quote of the string whose opening quote p is at, when no escape comes before it;
// null otherwise (an escape, or the text ends first).
const char* findPlainStringEnd (Pointer p)
{
    for (const char* c = p.getAddress() + 1; *c != 0; ++c)
    {
        if (*c == '"')
            return c;

        if (*c == '\\')
            return nullptr;
    }

    return nullptr;
}

bool readString (Pointer& p, juce::String& text)
{
    if (*p != '"')
        return false;

    // Most strings hold no escape: their bytes are the text.
    if (const auto* end = findPlainStringEnd (p))
    {
        text = juce::String (Pointer (p.getAddress() + 1), Pointer (end));
        p = Pointer (end + 1);
        return true;
    }

    juce::var value;

    if (juce::JSON::parseQuotedString (p, value).failed())
        return false;

    text = value.toString();
    return true;
}

// Steps over a string without making its text; what it skips, the framework still reads.
bool skipString (Pointer& p)
{
    const char* c = p.getAddress() + 1;

    for (; *c != 0 && *c != '"'; ++c)
        if (*c == '\\' && *++c == 0)
            return false;

    if (*c == 0)
        return false;

    p = Pointer (c + 1);
    return true;
}

/** Steps over one value of any kind; its text is then [start, p). */
bool skipValue (Pointer& p)
{
    if (*p == '"')
        return skipString (p);

    if (*p != '{' && *p != '[')
    {
        while (! p.isEmpty() && *p != ',' && *p != '}' && *p != ']' && ! p.isWhitespace())
            ++p;

        return true;
    }

    // The brackets and quotes that matter are single bytes: the bytes are walked as they are.
    int depth = 0;

    while (*p.getAddress() != 0)
    {
        if (*p.getAddress() == '"')
        {
            if (! skipString (p))
                return false;

            continue;
        }

        const auto c = *p.getAddress();
        p = Pointer (p.getAddress() + 1);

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

            // An object or array passed over must still be JSON, as in the framework's reading
            // of the whole text.
            const juce::String text (start, p);
            juce::var parsed;

            if ((*start == '{' || *start == '[') && juce::JSON::parse (text, parsed).failed())
                return false;

            value = juce::JSON::fromString (text).toString();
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

/** What a walk over the reply's top-level members found. */
struct TopLevel
{
    juce::String rest; // the text without its first "urls" object
    std::vector<std::pair<juce::String, juce::String>> urls;
    bool plain = true;                                     // no second "urls" or "last_modification", no "urls" but an object
    std::optional<std::pair<size_t, size_t>> modification; // its value's bytes in rest
};

/** Cuts the top-level "urls" member out of the text and reads its object; false when the text
    is not as expected, and nothing is cut. */
bool splitUrls (const juce::String& json, TopLevel& found)
{
    const auto* begin = json.toRawUTF8();
    auto p = json.getCharPointer();
    skipSpace (p);

    if (*p != '{')
        return false;

    ++p;

    // The first "urls" object goes as a whole member, with one comma next to it.
    const char* cutStart = nullptr;
    const char* cutEnd = nullptr;
    const char* previousComma = nullptr;
    std::optional<std::pair<const char*, const char*>> modification;

    for (;;)
    {
        skipSpace (p);

        if (*p == '}')
            break;

        const auto* memberStart = p.getAddress();
        juce::String name;

        if (! readString (p, name))
            return false;

        skipSpace (p);

        if (*p != ':')
            return false;

        ++p;
        skipSpace (p);
        const auto start = p;
        const auto isUrls = name == "urls" && *p == '{' && cutStart == nullptr;

        if (isUrls)
        {
            if (! readUrls (p, found.urls))
                return false;
        }
        else
        {
            if (! skipValue (p))
                return false;

            if (name == "urls" || (name == "last_modification" && modification.has_value()))
                found.plain = false;
            else if (name == "last_modification")
                modification = std::pair (start.getAddress(), p.getAddress());
        }

        const auto* valueEnd = p.getAddress();
        skipSpace (p);

        if (*p != ',' && *p != '}')
            return false;

        if (isUrls)
        {
            const auto followed = *p == ',';
            cutStart = followed || previousComma == nullptr ? memberStart : previousComma;
            cutEnd = followed ? p.getAddress() + 1 : valueEnd;
        }

        if (*p == ',')
        {
            previousComma = p.getAddress();
            ++p;
        }
    }

    if (cutStart == nullptr)
        found.rest = json;
    else
        found.rest = juce::String (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (cutStart)) + juce::String (juce::CharPointer_UTF8 (cutEnd));

    // The value's place in the rest: behind the cut, it moved by what was cut.
    if (modification.has_value())
    {
        const auto shift = [&] (const char* at)
        { return (size_t) (at - begin) - (cutStart != nullptr && at >= cutEnd ? (size_t) (cutEnd - cutStart) : 0); };
        found.modification = std::pair (shift (modification->first), shift (modification->second));
    }

    return true;
}
} // namespace

FileListText FileListText::read (juce::String json, const juce::String& what)
{
    // Everything below, the framework's reader included, then only sees checked JSON. The
    // "urls" object is read here, not by the framework: its members are not bounded.
    if (const auto checked = Sorvan::checkJson (json, "urls"); checked.failed())
    {
        if (json.isNotEmpty())
            Sorvan::logRefusedReply (what, checked.getErrorMessage());

        return {};
    }

    FileListText result;
    TopLevel found;
    juce::String rest;

    if (splitUrls (json, found))
    {
        rest = found.rest;
        result.urls = std::move (found.urls);
    }
    else
    {
        // Whatever the quick reading did not expect, the framework reads (and judges) as it is,
        // "urls" and all: then every object is bounded.
        if (const auto checked = Sorvan::checkJson (json); checked.failed())
        {
            Sorvan::logRefusedReply (what, checked.getErrorMessage());
            return {};
        }

        rest = json;
        found.plain = false;
    }

    // Only the rest is read from here on: a whole list weighs tens of megabytes.
    json = {};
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

    if (found.plain)
    {
        result.cacheText = std::move (rest);
        result.modificationValue = found.modification;
    }

    return result;
}

juce::String FileListText::getCacheText (const std::string& modification) const
{
    if (cacheText.isEmpty())
        return juce::JSON::toString (withModification (object, modification), false, 15);

    if (modification.empty())
        return cacheText;

    const std::string_view text (cacheText.toRawUTF8());
    const auto value = juce::JSON::toString (juce::var (juce::String::fromUTF8 (modification.c_str()))).toStdString();
    std::string written;
    written.reserve (text.size() + value.size() + 32);

    if (modificationValue.has_value())
    {
        written.append (text.substr (0, modificationValue->first)).append (value).append (text.substr (modificationValue->second));
    }
    else
    {
        // First in the object, where the details' reading looks for it first too.
        const auto open = text.find ('{') + 1;
        const auto next = text.find_first_not_of (" \t\r\n\f\v", open);
        const auto empty = next == std::string_view::npos || text[next] == '}';
        written.append (text.substr (0, open)).append ("\"last_modification\":").append (value).append (empty ? "" : ",").append (text.substr (open));
    }

    return juce::String::fromUTF8 (written.data(), (int) written.size());
}

juce::var FileListText::withModification (const juce::var& object, const std::string& modification)
{
    if (modification.empty() || object.getDynamicObject() == nullptr)
        return object;

    auto copy = object.clone();
    copy.getDynamicObject()->setProperty ("last_modification", juce::String::fromUTF8 (modification.c_str()));
    return copy;
}
