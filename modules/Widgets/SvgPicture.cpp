#include "SvgPicture.h"

#include <Logging.h>
#include <Utilities.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Sorvan
{
namespace
{
/** Deeper than any drawing needs, and shallow enough for the recursing readers on any thread. */
constexpr int deepestNesting = 256;

/** More than any drawing puts on one element: the framework's XML element finds an attribute by
    walking its list, so every pass over an element's attributes costs their number squared. */
constexpr int mostAttributes = 256;

bool isNameStart (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (unsigned char) c >= 0x80;
}

bool isNameChar (char c)
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** The XML text without its processing instructions ("<?...?>"); nothing when it is not well
    formed or its elements nest deeper than the limit. The framework's XML reader loops for ever
    on text after an instruction inside an element, and on several kinds of broken markup, and it
    recurses once per level: it gets only one document, made of complete tags with matching
    names, quoted attribute values, closed comments and character data, and a declaration only
    before the root. */
std::optional<juce::String> wellFormedWithoutInstructions (const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    std::string kept;
    kept.reserve (text.getNumBytesAsUTF8());
    std::vector<std::string> open;
    auto rootSeen = false;

    // Copies (or drops) everything up to and including the end mark; false when there is none.
    const auto passOver = [&p, &kept] (const char* end, bool keep)
    {
        const auto* found = std::strstr (p, end);

        if (found == nullptr)
            return false;

        const auto* next = found + std::strlen (end);

        if (keep)
            kept.append (p, next);

        p = next;
        return true;
    };

    const auto readName = [&p]
    {
        std::string name;

        if (isNameStart (*p))
            while (isNameChar (*p))
                name += *p++;

        return name;
    };

    while (*p != 0)
    {
        if (*p != '<')
        {
            // Outside the root only white space.
            if (open.empty() && ! isSpace (*p))
                return std::nullopt;

            kept += *p++;
            continue;
        }

        if (std::strncmp (p, "<?", 2) == 0)
        {
            if (! passOver ("?>", false))
                return std::nullopt;
        }
        else if (std::strncmp (p, "<!--", 4) == 0)
        {
            if (! passOver ("-->", true))
                return std::nullopt;
        }
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
        {
            if (open.empty() || ! passOver ("]]>", true))
                return std::nullopt;
        }
        else if (std::strncmp (p, "<!DOCTYPE", 9) == 0)
        {
            if (rootSeen)
                return std::nullopt;

            // To the ">" that balances its "<", as the reader counts them.
            const auto* start = p;
            int level = 0;

            do
            {
                level += *p == '<' ? 1 : *p == '>' ? -1
                                                   : 0;
                ++p;
            } while (*p != 0 && level > 0);

            if (level > 0)
                return std::nullopt;

            kept.append (start, p);
        }
        else if (p[1] == '/')
        {
            const auto* start = p;
            p += 2;
            const auto name = readName();

            while (isSpace (*p))
                ++p;

            if (*p != '>' || open.empty() || open.back() != name)
                return std::nullopt;

            ++p;
            open.pop_back();
            kept.append (start, p);
        }
        else
        {
            const auto* start = p;
            ++p;
            const auto name = readName();

            if (name.empty() || (open.empty() && rootSeen))
                return std::nullopt;

            for (int attributes = 0;; ++attributes)
            {
                while (isSpace (*p))
                    ++p;

                if (*p == '>' || (p[0] == '/' && p[1] == '>'))
                    break;

                if (attributes == mostAttributes || readName().empty())
                    return std::nullopt;

                while (isSpace (*p))
                    ++p;

                if (*p != '=')
                    return std::nullopt;

                for (++p; isSpace (*p);)
                    ++p;

                const auto quote = *p;

                if (quote != '"' && quote != '\'')
                    return std::nullopt;

                for (++p; *p != 0 && *p != quote && *p != '<';)
                    ++p;

                if (*p != quote)
                    return std::nullopt;

                ++p;
            }

            rootSeen = true;

            if (*p == '/')
                p += 2;
            else
            {
                ++p;
                open.push_back (name);

                if ((int) open.size() > deepestNesting)
                    return std::nullopt;
            }

            kept.append (start, p);
        }
    }

    if (! open.empty() || ! rootSeen)
        return std::nullopt;

    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
}

/** The name without a namespace prefix ("xlink:href" is "href"). */
juce::String withoutPrefix (const juce::String& name)
{
    return name.fromLastOccurrenceOf (":", false, false);
}

/** Path data without an H or V command at its end that lacks its coordinate: the framework's
    path reader steps past the end of the text there. Such a command draws nothing. */
juce::String withoutOpenLineAtEnd (const juce::String& pathData)
{
    // In one pass from the end: a long run of such characters costs no copy per character.
    const auto characters = pathData.toUTF32();
    auto end = characters.length();

    const auto dropped = [] (juce::juce_wchar c)
    { return juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == 'h' || c == 'H' || c == 'v' || c == 'V'; };

    while (end > 0 && dropped (characters[(int) end - 1]))
        --end;

    return juce::String (characters, end);
}

/** Takes out every <image> below the element and every link that leads out of the document, and
    closes path data the framework would read past. */
void removeOutsideReferences (juce::XmlElement& element)
{
    juce::StringArray links;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (withoutPrefix (element.getAttributeName (i)).equalsIgnoreCase ("href") && ! element.getAttributeValue (i).startsWithChar ('#'))
            links.addIfNotAlreadyThere (element.getAttributeName (i));

    // Every attribute of the name goes, should the text repeat it.
    for (const auto& name : links)
        while (element.hasAttribute (name))
            element.removeAttribute (name);

    if (element.hasAttribute ("d"))
        element.setAttribute ("d", withoutOpenLineAtEnd (element.getStringAttribute ("d")));

    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (withoutPrefix (child->getTagName()).equalsIgnoreCase ("image"))
            element.removeChildElement (child, true);
        else
            removeOutsideReferences (*child);

        child = next;
    }
}

/** Every id the text might name after a "#", however the reader cuts it out: from the first "#"
    to the last ")" of an attribute, of a property in a style list or rule, or of its url(...). */
void addNamedIds (const juce::String& text, std::vector<juce::String>& ids)
{
    // Kept twice at times rather than looked for in all the ids before: a long list of them
    // would cost its length squared.
    const auto addFrom = [&ids] (const juce::String& part)
    {
        if (! part.containsChar ('#'))
            return;

        const auto fromHash = part.fromFirstOccurrenceOf ("#", false, false);
        ids.push_back (fromHash.upToLastOccurrenceOf (")", false, false).trim());
        ids.push_back (fromHash.upToFirstOccurrenceOf (")", false, false).trim());
    };

    addFrom (text);

    for (const auto& part : juce::StringArray::fromTokens (text, ";{}", ""))
        addFrom (part);
}

/** Whether following the document's references into itself can come back where it started. The
    reader follows them by recursing: a <use> of itself, or a clip path whose content is clipped
    by it, never ends. Counted as followed: every link to an id and every url(#id) of an element
    (those of a style sheet for every element with a class), from an element to its children,
    and from an element that is referred to to whatever its ancestors refer to, which its content
    inherits. An id names the first element that has it, <defs> aside. */
bool referencesGoRound (const juce::XmlElement& svg)
{
    std::vector<const juce::XmlElement*> elements;
    std::vector<int> parents;
    std::unordered_map<juce::String, int> elementWithId;
    std::vector<juce::String> styleSheetTargets;

    const std::function<void (const juce::XmlElement&, int)> collect = [&] (const juce::XmlElement& element, int parent)
    {
        const auto index = (int) elements.size();
        elements.push_back (&element);
        parents.push_back (parent);

        // The reader passes over <defs> when it looks an id up.
        if (element.hasAttribute ("id") && ! withoutPrefix (element.getTagName()).equalsIgnoreCase ("defs"))
            elementWithId.emplace (element.getStringAttribute ("id"), index);

        if (withoutPrefix (element.getTagName()).equalsIgnoreCase ("style"))
            addNamedIds (element.getAllSubText(), styleSheetTargets);

        for (auto* child : element.getChildIterator())
            collect (*child, index);
    };

    collect (svg, -1);

    // Besides the elements, nodes that stand for sets of references, so that a set shared by many
    // elements is written down once rather than copied to each of them: what element i refers to
    // (n + i), what the style sheet refers to (2n), and what element i and its ancestors refer to
    // (2n + 1 + i). A path through them leads from one element to another exactly when the
    // reader follows a reference between the two.
    const auto n = elements.size();
    const auto ownReferences = [n] (size_t i)
    { return (int) (n + i); };
    const auto styleSheet = (int) (2 * n);
    const auto inheritedReferences = [n] (size_t i)
    { return (int) (2 * n + 1 + i); };

    std::vector<std::vector<int>> edges (3 * n + 1);
    std::vector<bool> referredTo (n, false);
    auto classSeen = false;

    const auto addReferences = [&] (const std::vector<juce::String>& ids, int from)
    {
        for (const auto& id : ids)
            if (const auto found = elementWithId.find (id); found != elementWithId.end())
            {
                edges[(size_t) from].push_back (found->second);
                referredTo[(size_t) found->second] = true;
            }
    };

    for (size_t i = 0; i < n; ++i)
    {
        const auto& element = *elements[i];
        std::vector<juce::String> ids;

        // Links ("#id") and url(#id) alike.
        for (int a = 0; a < element.getNumAttributes(); ++a)
            addNamedIds (element.getAttributeValue (a), ids);

        addReferences (ids, ownReferences (i));

        if (element.hasAttribute ("class"))
        {
            edges[(size_t) ownReferences (i)].push_back (styleSheet);
            classSeen = true;
        }

        edges[i].push_back (ownReferences (i));
        edges[(size_t) inheritedReferences (i)].push_back (ownReferences (i));

        if (parents[i] >= 0)
        {
            edges[(size_t) parents[i]].push_back ((int) i);
            edges[(size_t) inheritedReferences (i)].push_back (inheritedReferences ((size_t) parents[i]));
        }
    }

    if (classSeen)
        addReferences (styleSheetTargets, styleSheet);

    for (size_t i = 0; i < n; ++i)
        if (referredTo[i] && parents[i] >= 0)
            edges[i].push_back (inheritedReferences ((size_t) parents[i]));

    // Depth first, without recursion: 0 unvisited, 1 on the current path, 2 done.
    std::vector<char> state (edges.size(), 0);

    for (size_t root = 0; root < edges.size(); ++root)
    {
        if (state[root] != 0)
            continue;

        std::vector<std::pair<int, size_t>> path { { (int) root, 0 } };
        state[root] = 1;

        while (! path.empty())
        {
            auto& [node, next] = path.back();

            if (next == edges[(size_t) node].size())
            {
                state[(size_t) node] = 2;
                path.pop_back();
                continue;
            }

            const auto target = edges[(size_t) node][next++];

            if (state[(size_t) target] == 1)
                return true;

            if (state[(size_t) target] == 0)
            {
                state[(size_t) target] = 1;
                path.push_back ({ target, 0 });
            }
        }
    }

    return false;
}
} // namespace

juce::String readSvgPictureText (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return {};

    auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    return textFromStrictUtf8 (data, size).value_or (juce::String());
}

std::unique_ptr<juce::XmlElement> parseSvgPicture (const juce::String& svgText)
{
    const auto text = wellFormedWithoutInstructions (svgText);

    // The XML reader expands entities into entities without end, and reads external ones as
    // files. Looked for in the text the reader gets, which taking instructions out may have joined.
    if (! text.has_value() || text->containsIgnoreCase ("<!entity"))
        return {};

    auto svg = juce::parseXML (*text);

    if (svg == nullptr || ! svg->hasTagNameIgnoringNamespace ("svg"))
        return {};

    removeOutsideReferences (*svg);

    if (referencesGoRound (*svg))
        return {};

    return svg;
}

std::unique_ptr<juce::Drawable> makeSvgPicture (const juce::String& svgText, const juce::String& source)
{
    std::unique_ptr<juce::Drawable> drawable;

    if (const auto svg = parseSvgPicture (svgText))
        drawable = juce::Drawable::createFromSVG (*svg);

    if (drawable == nullptr)
        Logging::logMessage ("SVG picture unreadable, not shown: " + source, LogLevel::warning);

    return drawable;
}
} // namespace Sorvan
