#include "SvgPicture.h"

#include <Logging.h>
#include <Utilities.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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

/** Elements in the text, counted before the framework builds its document: building it and the
    check's own graph cost time and memory with each. Of some 65,000 application and system
    icons the largest holds 957; the bound is that of the elements drawn (mostDrawnElements). */
constexpr int mostElements = 4096;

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
std::optional<juce::String> wellFormedWithoutInstructions (const juce::String& text, juce::String& whyRefused)
{
    auto elements = 0;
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

            if (++elements > mostElements)
            {
                whyRefused = "it holds more than " + juce::String (mostElements) + " elements";
                return std::nullopt;
            }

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
    // In one pass from the end of its bytes: every character dropped is ASCII, and a long run of
    // them costs no copy per character.
    const auto* raw = pathData.toRawUTF8();
    auto end = std::strlen (raw);
    const auto length = end;

    while (end > 0 && std::strchr (" \t\n\r\v\f,hHvV", raw[end - 1]) != nullptr)
        --end;

    return end == length ? pathData : juce::String::fromUTF8 (raw, (int) end);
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
    {
        const auto& data = element.getStringAttribute ("d");

        // Set again only when changed: a copy of a megabyte of path data costs its size.
        if (const auto closed = withoutOpenLineAtEnd (data); closed.toRawUTF8() != data.toRawUTF8())
            element.setAttribute ("d", closed);
    }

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

/** The bytes of a string, to be walked by position: the framework's strings find a character
    index by walking from their start, so a walk by index costs the square of the length. */
std::string_view bytesOf (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return { raw, std::strlen (raw) };
}

/** Whether the character that ends just before the position, or begins at it, may be part of a
    property's name, as the reader sees it: a letter (of any script) or a hyphen. */
bool isIdentifierCharBefore (std::string_view text, size_t position)
{
    if (position == 0)
        return false;

    auto start = position - 1;

    while (start > 0 && position - start < 4 && ((unsigned char) text[start] & 0xc0) == 0x80)
        --start;

    const auto c = juce::CharPointer_UTF8 (text.data() + start).operator*();
    return juce::CharacterFunctions::isLetter (c) || c == '-';
}

bool isIdentifierCharAt (std::string_view text, size_t position)
{
    if (position >= text.size())
        return false;

    const auto c = juce::CharPointer_UTF8 (text.data() + position).operator*();
    return juce::CharacterFunctions::isLetter (c) || c == '-';
}

/** Where the reader finds a property in a style list: its first occurrence as a whole word.
    scanned, when given, is raised by what the reader's search walks to get there: it finds each
    occurrence by walking the list from its start. */
std::optional<size_t> findProperty (std::string_view list, std::string_view property, double* scanned = nullptr)
{
    for (auto i = list.find (property); i != std::string_view::npos; i = list.find (property, i + 1))
    {
        if (scanned != nullptr)
            *scanned += (double) (i + property.size());

        if (! isIdentifierCharBefore (list, i) && ! isIdentifierCharAt (list, i + property.size()))
            return i;
    }

    return std::nullopt;
}

/** The value the reader takes for a property from a style list: from the ":" after the property
    to the next ";", trimmed; nothing when the list does not set it. */
std::optional<std::string_view> valueInStyleList (std::string_view list, std::string_view property)
{
    const auto found = findProperty (list, property);

    if (! found.has_value())
        return std::nullopt;

    const auto colon = list.find (':', *found);

    if (colon == std::string_view::npos)
        return std::nullopt;

    auto value = list.substr (colon + 1, list.find (';', colon) - colon - 1);

    while (! value.empty() && isSpace (value.front()))
        value.remove_prefix (1);

    while (! value.empty() && isSpace (value.back()))
        value.remove_suffix (1);

    return value;
}

/** What the reader walks to look up every property it reads in one style list: the list, and
    for each property, from the list's start to each occurrence of its name up to the whole word. */
double lookupCostOfStyleList (std::string_view list)
{
    static constexpr std::string_view properties[] = { "clip-path", "display", "fill", "fill-opacity", "fill-rule", "font-family", "font-size", "font-style", "font-weight", "opacity", "stroke", "stroke-dasharray", "stroke-linecap", "stroke-linejoin", "stroke-opacity", "stroke-width", "text-anchor", "stop-color", "stop-opacity" };
    auto cost = (double) list.size();

    for (const auto property : properties)
        findProperty (list, property, &cost);

    return cost;
}

/** The ids that the properties through which the reader follows references (fill, stroke,
    clip-path) name in a style list or rule, each property found as the reader finds it. */
void addFollowedIds (std::string_view list, std::vector<juce::String>& ids)
{
    for (const auto property : { "fill", "stroke", "clip-path" })
        if (const auto value = valueInStyleList (list, property))
            addNamedIds (juce::String::fromUTF8 (value->data(), (int) value->size()), ids);
}

/** The ids an element refers to as the reader follows them: a link of a <use> or a gradient, and
    url(#id) of its fill, stroke or clip path, as attributes or in its style list. Other links
    (filters, masks, markers) it never follows. */
std::vector<juce::String> followedIds (const juce::XmlElement& element)
{
    std::vector<juce::String> ids;

    for (int a = 0; a < element.getNumAttributes(); ++a)
    {
        const auto& name = element.getAttributeName (a);

        if (withoutPrefix (name).equalsIgnoreCase ("href") || name == "fill" || name == "stroke" || name == "clip-path")
            addNamedIds (element.getAttributeValue (a), ids);
        else if (name == "style")
            addFollowedIds (bytesOf (element.getAttributeValue (a)), ids);
    }

    return ids;
}

//==============================================================================
// What a picture may ask of the framework's SVG reader, far above what logos ask: of some 23,000
// application and system icons the largest builds 1,500 drawables (references counted as often
// as they are followed), follows references 4 deep and recurses 13 levels, lays 2,000 dashes,
// strokes 113,000 points, lays out 531 characters of text, scans 43,000 characters of style and
// places nothing farther out than 33,000 units. Of some 65,000 (the same themes, every size),
// the most any asks of the style lookups, walks counted, is 1,000,000 characters.

/** Drawables built, each element once for every way the reader reaches it: building a group
    costs the square of its children, and every reference walks the whole document. */
constexpr double mostDrawnElements = 4096;

/** Bytes of one attribute that the reader reads (path data and point lists aside, which it reads
    in one pass), of one style list and of one rule of the style sheet: the reader looks each
    property up by walking such a text from its start again for every occurrence of the name.
    The largest real style list holds 1,236 bytes, the largest other attribute 882. */
constexpr size_t mostAttributeBytes = 4096;

/** Bytes of a class name: the reader compares it at every "." of the style sheet. The longest
    real one holds 26. */
constexpr size_t mostClassBytes = 256;

/** Parts of one transform list: the reader copies the rest of the list for each. Real ones have
    at most 2. */
constexpr int mostTransformParts = 16;

/** Rules begun in one rule of a style sheet: the reader reads each to the same end. */
constexpr int mostBracesInARule = 16;

/** References followed one inside another (a <use> of a <use>, a clip path inside a clip path). */
constexpr int mostReferenceHops = 16;

/** Levels the reader recurses through: nesting, plus, for each reference followed, the nesting of
    the element it names, which the reader walks down to on the stack. */
constexpr int mostReaderLevels = 2 * deepestNesting;

/** Dashes the framework lays along all paths: it adds a point per dash while its position, a
    float, may have stopped moving. */
constexpr double mostDashes = 100000;

/** How far from the origin any drawn point, its stroke and text may lie, in the units of the
    picture: the framework turns positions into ints, and past the float's exact integers its
    positions mean nothing. */
constexpr double farthestReach = 1.0e6;

/** Points of the outlines the framework strokes, each curve cut into lines at a fraction of a
    unit, with the points of their joins and caps: a stroke along curves of a million units would
    take gigabytes, and a round join adds up to 33 points a side. The largest real icon, round
    joins counted at their most, asks 990,000. */
constexpr double mostStrokePoints = 2.0e6;

/** Characters of text laid out: the shaper costs the square of a paragraph. */
constexpr double mostTextCharacters = 4096;

/** Characters of style text the reader scans: for every property of every element it searches
    the element's style list, or the whole style sheet when the element has a class, and then
    those of each ancestor in turn; in a list it walks from the start again to every occurrence
    of the name before the one it takes, and in the sheet it compares the class at every ".". */
constexpr double mostStyleScans = 4.0e6;

bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

bool isStartOfNumber (juce::juce_wchar c)
{
    return isAsciiDigit (c) || c == '-' || c == '+';
}

/** The value of the number at the start of the text, read as the framework reads it (white
    space, sign, digits, fraction, exponent) but in double and with the exponent held at a size
    no number needs, so that no string of digits can overflow it: a number past the range reads
    as infinity. */
double readNumber (juce::String::CharPointerType s)
{
    constexpr int exponentCap = 100000;

    while (s.isWhitespace())
        ++s;

    double sign = 1.0;

    if (*s == '-' || *s == '+')
        sign = s.getAndAdvance() == '-' ? -1.0 : 1.0;

    double mantissa = 0.0;
    int exponent = 0;

    const auto addDigit = [&mantissa, &exponent] (juce::juce_wchar c, bool fraction)
    {
        if (mantissa < 1.0e300)
        {
            mantissa = mantissa * 10.0 + (double) (c - '0');
            exponent -= fraction ? 1 : 0;
        }
        else if (! fraction)
            ++exponent;

        exponent = juce::jlimit (-exponentCap, exponentCap, exponent);
    };

    while (isAsciiDigit (*s))
        addDigit (s.getAndAdvance(), false);

    if (*s == '.')
        for (++s; isAsciiDigit (*s);)
            addDigit (s.getAndAdvance(), true);

    if (*s == 'e' || *s == 'E')
    {
        auto e = s + 1;
        const auto negative = *e == '-';

        if (*e == '-' || *e == '+')
            ++e;

        int value = 0;

        while (isAsciiDigit (*e))
            value = juce::jmin (exponentCap, value * 10 + (int) (e.getAndAdvance() - '0'));

        exponent += negative ? -value : value;
    }

    return mantissa == 0.0 ? 0.0 : sign * mantissa * std::pow (10.0, (double) exponent);
}

/** A length as the framework reads one: the number, times the unit its text ends in. */
double lengthOf (const juce::String& text, double sizeForPercent)
{
    auto n = readNumber (text.getCharPointer());
    const auto length = text.length();

    if (length > 2)
    {
        const auto n1 = text[length - 2], n2 = text[length - 1];

        if (n1 == 'i' && n2 == 'n')
            n *= 96.0;
        else if (n1 == 'm' && n2 == 'm')
            n *= 96.0 / 25.4;
        else if (n1 == 'c' && n2 == 'm')
            n *= 96.0 / 2.54;
        else if (n1 == 'p' && n2 == 'c')
            n *= 15.0;
        else if (n2 == '%')
            n *= 0.01 * sizeForPercent;
    }

    return n;
}

/** The numbers of a list cut out as the framework's reader cuts them (sign, digits, fraction,
    exponent and, with units, the letters after), up to where it stops. */
std::vector<juce::String> numbersOf (const juce::String& text, bool allowUnits)
{
    std::vector<juce::String> numbers;

    for (auto s = text.getCharPointer();;)
    {
        while (s.isWhitespace() || *s == ',')
            ++s;

        const auto start = s;

        if (isStartOfNumber (*s))
            ++s;

        while (isAsciiDigit (*s))
            ++s;

        if (*s == '.')
            for (++s; isAsciiDigit (*s);)
                ++s;

        if ((*s == 'e' || *s == 'E') && isStartOfNumber (s[1]))
            for (s += 2; isAsciiDigit (*s);)
                ++s;

        if (allowUnits)
            while (s.isLetter())
                ++s;

        if (s == start)
            return numbers;

        numbers.push_back (juce::String (start, s));
    }
}

/** Whether a number in the text carries an exponent of more digits than any real number needs;
    the framework's reader adds up exponent digits in an int. */
bool hasOverlongExponent (const juce::String& text)
{
    const auto* p = text.toRawUTF8();

    for (; *p != 0; ++p)
    {
        if ((*p != 'e' && *p != 'E') || p == text.toRawUTF8() || ! (isAsciiDigit (p[-1]) || p[-1] == '.'))
            continue;

        auto* e = p + 1;

        if (*e == '-' || *e == '+')
            ++e;

        while (*e == '0')
            ++e;

        int digits = 0;

        while (isAsciiDigit (*e++))
            ++digits;

        if (digits > 4)
            return true;
    }

    return false;
}

/** An upper bound on what a transform does to a point: it moves a point at distance r from the
    origin to at most scale * r + shift. */
struct Reach
{
    double scale = 1.0, shift = 0.0;

    /** This transform applied after the inner one. */
    Reach after (const Reach& inner) const
    {
        return { scale * inner.scale, scale * inner.shift + shift };
    }

    void takeLarger (const Reach& other)
    {
        // Written so that a NaN is carried on rather than dropped.
        scale = other.scale > scale || std::isnan (other.scale) ? other.scale : scale;
        shift = other.shift > shift || std::isnan (other.shift) ? other.shift : shift;
    }
};

/** The reach of a transform attribute, read as the framework reads it: each part's numbers from
    its "(" to its ")", applied one after another. */
Reach reachOfTransform (const juce::String& transform)
{
    // x' = a x + c y + e, y' = b x + d y + f, in double.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    const auto startsWith = [] (std::string_view t, std::string_view name)
    { return t.size() >= name.size() && juce::String::fromUTF8 (t.data(), (int) name.size()).equalsIgnoreCase (juce::String (name.data(), name.size())); };

    // Walked by position: the reader's copies of the rest of the list per part cost its square.
    for (auto t = bytesOf (transform); ! t.empty();)
    {
        const auto open = t.find ('(');
        const auto arguments = open == std::string_view::npos ? std::string_view() : t.substr (open + 1, t.find (')', open + 1) - open - 1);
        double n[6] {};
        int count = 0;

        for (size_t i = 0; i < arguments.size() && count < 6;)
        {
            const auto end = juce::jmin (arguments.find_first_of (", ", i), arguments.size());

            if (end > i)
                n[count++] = readNumber (juce::String::fromUTF8 (arguments.data() + i, (int) (end - i)).getCharPointer());

            i = end + 1;
        }

        double p[6] = { 1, 0, 0, 1, 0, 0 }; // a b c d e f of this part

        if (startsWith (t, "matrix"))
            std::copy (n, n + 6, p);
        else if (startsWith (t, "translate"))
            p[4] = n[0], p[5] = n[1];
        else if (startsWith (t, "scale"))
            p[0] = n[0], p[3] = count > 1 ? n[1] : n[0];
        else if (startsWith (t, "rotate"))
        {
            const auto angle = n[0] * juce::MathConstants<double>::pi / 180.0;
            const auto cosine = std::cos (angle), sine = std::sin (angle);
            p[0] = cosine, p[1] = sine, p[2] = -sine, p[3] = cosine;
            p[4] = n[1] - cosine * n[1] + sine * n[2];
            p[5] = n[2] - sine * n[1] - cosine * n[2];
        }
        else if (startsWith (t, "skewX"))
            p[2] = std::tan (n[0] * juce::MathConstants<double>::pi / 180.0);
        else if (startsWith (t, "skewY"))
            p[1] = std::tan (n[0] * juce::MathConstants<double>::pi / 180.0);

        // The part is applied first, then what came before it.
        const double r[6] = { a * p[0] + c * p[1], b * p[0] + d * p[1], a * p[2] + c * p[3], b * p[2] + d * p[3], a * p[4] + c * p[5] + e, b * p[4] + d * p[5] + f };
        a = r[0], b = r[1], c = r[2], d = r[3], e = r[4], f = r[5];

        // On after the first ")", white space trimmed as the reader trims it.
        const auto close = t.find (')');
        t = close == std::string_view::npos ? std::string_view() : t.substr (close + 1);

        if (const auto rest = juce::CharPointer_UTF8 (t.data()); ! t.empty() && rest.isWhitespace())
            t.remove_prefix ((size_t) (rest.findEndOfWhitespace().getAddress() - t.data()));
    }

    // The largest stretch of the linear part, its largest singular value.
    const auto squares = a * a + b * b + c * c + d * d;
    const auto determinant = a * d - b * c;
    const auto stretch = std::sqrt (0.5 * (squares + std::sqrt (juce::jmax (0.0, squares * squares - 4.0 * determinant * determinant))));
    return { stretch, std::sqrt (e * e + f * f) };
}

/** The reach of the placement of an <svg>'s view box in its width and height, which the
    framework applies only when preserveAspectRatio is given; with the box's own numbers. */
Reach reachOfViewBox (const juce::XmlElement& svg, double largestSide, std::vector<double>& sizes)
{
    const auto side = [&svg, largestSide, &sizes] (const char* name)
    {
        const auto value = svg.hasAttribute (name) ? std::abs (lengthOf (svg.getStringAttribute (name), largestSide)) : largestSide;
        sizes.push_back (value);
        return value > 0.0 ? value : 100.0;
    };

    const auto width = side ("width"), height = side ("height");
    const auto box = numbersOf (svg.getStringAttribute ("viewBox"), true);

    if (box.size() < 4)
        return {};

    double values[4];

    for (size_t i = 0; i < 4; ++i)
        sizes.push_back (std::abs (values[i] = lengthOf (box[i], 0.0)));

    if (! (values[2] > 0.0 && values[3] > 0.0) || svg.getStringAttribute ("preserveAspectRatio").trim().isEmpty())
        return {};

    const auto scale = juce::jmax (width / values[2], height / values[3]);
    return { scale, scale * (std::abs (values[0]) + std::abs (values[1])) + width + height };
}

/** The bodies of the rules of a style sheet, as the reader cuts one out: from a "{" to the next
    "}". */
std::optional<std::vector<std::string_view>> ruleBodiesOf (std::string_view styleSheet)
{
    std::vector<std::string_view> bodies;

    for (size_t start = 0; start < styleSheet.size();)
    {
        const auto end = juce::jmin (styleSheet.find ('}', start), styleSheet.size());
        const auto rule = styleSheet.substr (start, end - start);

        // Each "{" begins a body that ends at the same "}": nested ones are read once each.
        if (std::count (rule.begin(), rule.end(), '{') > mostBracesInARule)
            return std::nullopt;

        for (auto brace = rule.find ('{'); brace != std::string_view::npos; brace = rule.find ('{', brace + 1))
            bodies.push_back (rule.substr (brace + 1));

        start = end + 1;
    }

    return bodies;
}

/** The values a property takes anywhere in the document, as the reader finds them: as an
    attribute, in a style list or in a rule of the style sheet. */
std::vector<juce::String> declaredValues (const std::vector<const juce::XmlElement*>& elements, const std::vector<std::string_view>& ruleBodies, const char* property)
{
    std::vector<juce::String> values;

    const auto addFromList = [&values, property] (std::string_view list)
    {
        if (const auto value = valueInStyleList (list, property))
            values.push_back (juce::String::fromUTF8 (value->data(), (int) value->size()));
    };

    for (const auto* element : elements)
    {
        if (element->hasAttribute (property))
            values.push_back (element->getStringAttribute (property));

        addFromList (bytesOf (element->getStringAttribute ("style")));
    }

    for (const auto body : ruleBodies)
        addFromList (body);

    return values;
}

/** The first character of the text that sets the direction of text or ends a paragraph, or 0:
    the framework's shaper mis-counts its runs on text of both directions split over elements, and
    reads past its buffers after such a control. */
juce::juce_wchar firstCharacterWithDirection (const juce::String& text)
{
    for (auto c : text)
    {
        const auto code = (juce::uint32) c;

        if ((code < 0x20 && c != '\t' && c != '\n' && c != '\r') || (code >= 0x7f && code < 0xa0)
            || (code >= 0x0590 && code < 0x0900) || (code >= 0xfb1d && code < 0xfe00) || (code >= 0xfe70 && code < 0xff00)
            || (code >= 0x10800 && code < 0x11000) || (code >= 0x1e800 && code < 0x1f000)
            || code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069))
            return c;
    }

    return 0;
}

/** What an element draws, before any transform: how far from the origin its points lie and how
    long its outline is at most. */
struct Geometry
{
    double reach = 0.0, length = 0.0;

    /** Its straight lines, and its curves with their length, which stroking cuts into lines. */
    double lines = 0.0, curves = 0.0, curveLength = 0.0;

    /** Its sub-paths, each of which a stroke begins and ends with a cap. */
    double subpaths = 0.0;

    /** The points of its stroke at the given stretch: a curve whose control points lie d apart
        is cut into about sqrt (d / tolerance) lines, and over all curves that sum is largest
        when they are all alike. */
    double strokePoints (double stretch) const
    {
        constexpr double tolerance = 0.15; // the framework's, for strokes of drawables
        return lines + curves + std::sqrt (curves * stretch * curveLength / tolerance);
    }
};

Geometry geometryOfPath (const juce::String& pathData)
{
    // The framework's number reader overflows on such exponents.
    if (hasOverlongExponent (pathData))
        return { std::numeric_limits<double>::infinity(), 0.0 };

    const auto path = juce::Drawable::parseSVGPath (pathData);
    Geometry geometry;
    double x = 0, y = 0, startX = 0, startY = 0;

    const auto visit = [&geometry, &x, &y] (float px, float py, bool curve = false)
    {
        const auto step = std::hypot ((double) px - x, (double) py - y);
        geometry.reach = juce::jmax (geometry.reach, std::hypot ((double) px, (double) py));
        geometry.length += step;
        geometry.curveLength += curve ? step : 0.0;
        x = px, y = py;

        if (! std::isfinite (px) || ! std::isfinite (py))
            geometry.reach = std::numeric_limits<double>::infinity();
    };

    for (juce::Path::Iterator i (path); i.next();)
    {
        switch (i.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                geometry.subpaths += 1.0;
                x = startX = i.x1, y = startY = i.y1;
                visit (i.x1, i.y1);
                break;
            case juce::Path::Iterator::lineTo:
                visit (i.x1, i.y1);
                geometry.lines += 1.0;
                break;
            case juce::Path::Iterator::quadraticTo:
                visit (i.x1, i.y1, true), visit (i.x2, i.y2, true);
                geometry.curves += 1.0;
                break;
            case juce::Path::Iterator::cubicTo:
                visit (i.x1, i.y1, true), visit (i.x2, i.y2, true), visit (i.x3, i.y3, true);
                geometry.curves += 1.0;
                break;
            case juce::Path::Iterator::closePath:
                geometry.lines += 1.0;
                geometry.length += std::hypot (startX - x, startY - y);
                x = startX, y = startY;
                break;
        }
    }

    return geometry;
}

Geometry geometryOf (const juce::XmlElement& element, const juce::String& tag, double largestSide, double largestFont, double characters)
{
    const auto sumOf = [&element, largestSide] (std::initializer_list<const char*> names)
    {
        double sum = 0.0;

        for (const auto* name : names)
            sum += std::abs (lengthOf (element.getStringAttribute (name), largestSide));

        return sum;
    };

    // Placed within the sum of its numbers; its outline, at most four lines and four quarter
    // ellipses, no longer than seven times the sum of its sizes.
    const auto shape = [&sumOf] (std::initializer_list<const char*> position, std::initializer_list<const char*> size)
    {
        const auto sizes = sumOf (size);
        return Geometry { sumOf (position) + sizes, 7.0 * sizes, 4.0, 4.0, 7.0 * sizes, 1.0 };
    };

    if (tag == "path")
        return geometryOfPath (element.getStringAttribute ("d"));

    if (tag == "rect")
        return shape ({ "x", "y" }, { "width", "height", "rx", "ry" });

    if (tag == "circle")
        return shape ({ "cx", "cy" }, { "r" });

    if (tag == "ellipse")
        return shape ({ "cx", "cy" }, { "rx", "ry" });

    if (tag == "line")
        return shape ({}, { "x1", "y1", "x2", "y2" });

    const auto farthestOf = [largestSide] (const juce::String& list)
    {
        double farthest = 0.0;

        for (const auto& number : numbersOf (list, true))
            farthest = juce::jmax (farthest, std::abs (lengthOf (number, largestSide)));

        return farthest;
    };

    if (tag == "polygon" || tag == "polyline")
    {
        Geometry geometry;
        geometry.subpaths = 1.0;
        const auto numbers = numbersOf (element.getStringAttribute ("points"), true);
        double x = 0, y = 0;

        for (size_t i = 0; i + 1 < numbers.size(); i += 2)
        {
            const auto px = lengthOf (numbers[i], 0.0), py = lengthOf (numbers[i + 1], 0.0);
            geometry.reach = juce::jmax (geometry.reach, std::hypot (px, py));
            geometry.length += i == 0 ? 0.0 : std::hypot (px - x, py - y);
            geometry.lines += 1.0;
            x = px, y = py;
        }

        // Closed, or closing itself when it ends where it began.
        if (numbers.size() >= 2)
            geometry.length += std::hypot (x - lengthOf (numbers[0], 0.0), y - lengthOf (numbers[1], 0.0));

        return geometry;
    }

    // Text runs on from where the text before it ended, each glyph well within two heights.
    if (tag == "text" || tag == "tspan")
        return { farthestOf (element.getStringAttribute ("x")) + farthestOf (element.getStringAttribute ("y"))
                     + 2.0 * largestFont * (1.0 + characters),
                 0.0 };

    return {};
}

/** Why the attributes of an element are more than the reader can walk in time, or nothing. The
    attributes it never reads (those of other namespaces) are left alone. */
juce::String refusalOfAttributes (const juce::XmlElement& element)
{
    for (int a = 0; a < element.getNumAttributes(); ++a)
    {
        const auto& name = element.getAttributeName (a);
        const auto value = bytesOf (element.getAttributeValue (a));

        // Text is kept as an attribute of its own.
        if (element.isTextElement() || name == "d" || name == "points" || (name.containsChar (':') && ! withoutPrefix (name).equalsIgnoreCase ("href")))
            continue;

        if (name == "class" && value.size() > mostClassBytes)
            return "a class name is longer than " + juce::String ((int) mostClassBytes) + " bytes";

        if (value.size() > mostAttributeBytes)
            return "an attribute or style list is longer than " + juce::String ((int) mostAttributeBytes) + " bytes";

        if ((name == "transform" || name == "gradientTransform") && std::count (value.begin(), value.end(), ')') > mostTransformParts)
            return "a transform has more than " + juce::String (mostTransformParts) + " parts";
    }

    return {};
}

/** Why the framework's reader must not read the document, or nothing when it may: references in
    a circle or too deep, too much to build, dash or stroke or text beyond what it copes with, or
    coordinates far out. The framework reads an element as often as references reach it: the
    references it follows from an element (those of a style sheet for every element with a
    class), its children, and whatever its ancestors refer to, which it inherits. An id names
    the first element that has it, <defs> aside. Each id is looked up once, in an index. */
juce::String refusalOf (const juce::XmlElement& svg)
{
    std::vector<const juce::XmlElement*> elements;
    std::vector<int> parents, nesting;
    std::vector<double> styleScans;
    std::unordered_map<juce::String, int> elementWithId;
    std::string styleSheet;

    // Iterative, so that the walk itself needs no deep stack: children come after their parent.
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &svg, -1 } };

    while (! pending.empty())
    {
        const auto [element, parent] = pending.back();
        pending.pop_back();

        const auto index = (int) elements.size();
        elements.push_back (element);
        parents.push_back (parent);
        nesting.push_back (parent < 0 ? 0 : nesting[(size_t) parent] + 1);

        // The reader passes over <defs> when it looks an id up.
        if (element->hasAttribute ("id") && ! withoutPrefix (element->getTagName()).equalsIgnoreCase ("defs"))
            elementWithId.emplace (element->getStringAttribute ("id"), index);

        if (const auto refusal = refusalOfAttributes (*element); refusal.isNotEmpty())
            return refusal;

        // A style inside a style is in its text already.
        if (withoutPrefix (element->getTagName()).equalsIgnoreCase ("style") && (parent < 0 || ! withoutPrefix (elements[(size_t) parent]->getTagName()).equalsIgnoreCase ("style")))
            styleSheet.append (element->getAllSubText().toRawUTF8()).append ("\n");

        std::vector<const juce::XmlElement*> children;

        for (auto* child : element->getChildIterator())
            children.push_back (child);

        for (auto c = children.rbegin(); c != children.rend(); ++c)
            pending.push_back ({ *c, index });
    }

    // An id the document gives twice is looked up by the reader in document order; the walk
    // above met elements in that order, so the first one kept is the reader's.
    const auto n = elements.size();

    // Characters of text in and below each element; children come after their parent.
    std::vector<double> characters (n, 0.0);

    for (auto i = n; i-- > 0;)
    {
        if (elements[i]->isTextElement())
            characters[i] = elements[i]->getText().length();

        if (parents[i] >= 0)
            characters[(size_t) parents[i]] += characters[i];
    }

    // What the reader walks for an element with a class: the whole sheet, comparing the class
    // name at every ".", and the lookups in every rule the class matches.
    const auto bodies = ruleBodiesOf (styleSheet);

    if (! bodies.has_value())
        return "its style sheet nests rules deeper than any picture does";

    const auto& ruleBodies = *bodies;
    auto sheetLookups = (double) styleSheet.size();

    for (const auto body : ruleBodies)
    {
        if (body.size() > mostAttributeBytes)
            return "its style sheet holds a rule longer than " + juce::String (mostAttributeBytes) + " bytes";

        sheetLookups += lookupCostOfStyleList (body);
    }

    const auto dots = (double) std::count (styleSheet.begin(), styleSheet.end(), '.');

    for (size_t i = 0; i < n; ++i)
    {
        const auto& element = *elements[i];
        const auto own = element.hasAttribute ("style")   ? lookupCostOfStyleList (bytesOf (element.getStringAttribute ("style")))
                         : element.hasAttribute ("class") ? sheetLookups + dots * (double) bytesOf (element.getStringAttribute ("class")).size()
                                                          : 0.0;
        styleScans.push_back (own + (parents[i] >= 0 ? styleScans[(size_t) parents[i]] : 0.0));
    }

    // Nodes: element i (i), what element i refers to (n + i), what the style sheet refers to
    // (2n), and what element i and its ancestors refer to (2n + 1 + i). A path through them leads
    // from one element to another exactly when the reader follows a reference between the two.
    const auto ownReferences = [n] (size_t i)
    { return (int) (n + i); };
    const auto styleSheetNode = (int) (2 * n);
    const auto inheritedReferences = [n] (size_t i)
    { return (int) (2 * n + 1 + i); };

    std::vector<std::vector<int>> edges (3 * n + 1);
    std::vector<juce::String> styleSheetIds;

    for (const auto body : ruleBodies)
        addFollowedIds (body, styleSheetIds);

    auto classSeen = false;

    const auto addReferences = [&] (const std::vector<juce::String>& ids, int from)
    {
        for (const auto& id : ids)
            if (const auto found = elementWithId.find (id); found != elementWithId.end())
                edges[(size_t) from].push_back (found->second);
    };

    for (size_t i = 0; i < n; ++i)
    {
        const auto& element = *elements[i];
        addReferences (followedIds (element), ownReferences (i));

        if (element.hasAttribute ("class"))
        {
            edges[(size_t) ownReferences (i)].push_back (styleSheetNode);
            classSeen = true;
        }

        edges[i].push_back (ownReferences (i));
        edges[(size_t) inheritedReferences (i)].push_back (ownReferences (i));

        if (parents[i] >= 0)
        {
            edges[(size_t) parents[i]].push_back ((int) i);
            edges[i].push_back (inheritedReferences ((size_t) parents[i]));
            edges[(size_t) inheritedReferences (i)].push_back (inheritedReferences ((size_t) parents[i]));
        }
    }

    if (classSeen)
        addReferences (styleSheetIds, styleSheetNode);

    // The ids of a value are named more than once at times (addNamedIds); an edge counted twice
    // would double all it leads to.
    for (auto& targets : edges)
    {
        std::sort (targets.begin(), targets.end());
        targets.erase (std::unique (targets.begin(), targets.end()), targets.end());
    }

    // Depth first, without recursion: 0 unvisited, 1 on the current path, 2 done. Finished
    // nodes are listed in the order they finish, so every node comes after all it leads to.
    std::vector<char> state (edges.size(), 0);
    std::vector<int> finished;
    finished.reserve (edges.size());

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
                finished.push_back (node);
                path.pop_back();
                continue;
            }

            const auto target = edges[(size_t) node][next++];

            if (state[(size_t) target] == 1)
                return "it refers to itself";

            if (state[(size_t) target] == 0)
            {
                state[(size_t) target] = 1;
                path.push_back ({ target, 0 });
            }
        }
    }

    const auto isElement = [n] (int node)
    { return (size_t) node < n; };

    // How the elements may be placed, from the root down: every element's transform applied to
    // the largest placement any way of reaching it gives.
    const auto tagOf = [&elements] (size_t i)
    { return elements[i]->getTagNameWithoutNamespace(); };

    // Sizes and view boxes become the bounds of drawables; the largest also stands for any size
    // a percentage is taken of.
    double largestSide = 512.0;
    std::vector<double> sizes;

    for (size_t i = 0; i < n; ++i)
        if (tagOf (i) == "svg")
            reachOfViewBox (*elements[i], 0.0, sizes);

    for (auto size : sizes)
    {
        if (! (size <= farthestReach))
            return "its size is out of range";

        largestSide = juce::jmax (largestSide, size);
    }

    static const juce::StringArray transformed { "svg", "g", "a", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "use", "text", "tspan" };
    std::vector<Reach> placement (edges.size(), Reach { 0.0, 0.0 });
    placement[0] = Reach {};

    // Whether a dash pattern may reach the element: its own, an ancestor's, or that of an
    // element through which it is drawn.
    const auto styleSheetDashes = styleSheet.find ("stroke-dasharray") != std::string::npos;
    std::vector<char> mayDash (edges.size(), 0);

    // Likewise whether it may be stroked: the framework makes no outline for a path without a
    // stroke.
    const auto setsStroke = [] (std::optional<std::string_view> value)
    { return value.has_value() && ! juce::String::fromUTF8 (value->data(), (int) value->size()).trim().equalsIgnoreCase ("none"); };
    const auto styleSheetStrokes = std::any_of (ruleBodies.begin(), ruleBodies.end(), [&setsStroke] (std::string_view body)
                                                { return setsStroke (valueInStyleList (body, "stroke")); });
    std::vector<char> mayStroke (edges.size(), 0);

    for (auto node = finished.rbegin(); node != finished.rend(); ++node)
    {
        auto& reach = placement[(size_t) *node];

        if (isElement (*node))
        {
            const auto i = (size_t) *node;
            const auto& element = *elements[i];
            const auto tag = tagOf (i);
            auto own = transformed.contains (tag) ? reachOfTransform (element.getStringAttribute ("transform")) : Reach {};

            if (tag == "svg")
                own = own.after (reachOfViewBox (element, largestSide, sizes));

            if (tag == "use")
                own.shift += std::abs (lengthOf (element.getStringAttribute ("x"), largestSide)) + std::abs (lengthOf (element.getStringAttribute ("y"), largestSide));

            reach = reach.after (own);

            if (element.hasAttribute ("stroke-dasharray") || element.getStringAttribute ("style").contains ("stroke-dasharray")
                || (styleSheetDashes && element.hasAttribute ("class")))
                mayDash[i] = 1;

            if ((element.hasAttribute ("stroke") && setsStroke (bytesOf (element.getStringAttribute ("stroke"))))
                || setsStroke (valueInStyleList (bytesOf (element.getStringAttribute ("style")), "stroke"))
                || (styleSheetStrokes && element.hasAttribute ("class")))
                mayStroke[i] = 1;
        }

        for (auto target : edges[(size_t) *node])
        {
            auto pushed = reach;

            // Clip paths are drawn where the referring element's parent places things.
            if (isElement (*node) && target == ownReferences ((size_t) *node) && parents[(size_t) *node] >= 0)
                pushed.takeLarger (placement[(size_t) parents[(size_t) *node]]);

            placement[(size_t) target].takeLarger (pushed);
            mayDash[(size_t) target] |= mayDash[(size_t) *node];
            mayStroke[(size_t) target] |= mayStroke[(size_t) *node];
        }
    }

    // Now with their percentages taken of the largest size.
    for (auto size : sizes)
        if (! (size <= farthestReach))
            return "its size is out of range";

    // Dash patterns, stroke widths and fonts: the largest any element may have.
    double dashesPerUnit = 0.0, widestStroke = 1.0, largestFont = 15.0;

    for (const auto& value : declaredValues (elements, ruleBodies, "stroke-dasharray"))
    {
        if (value.equalsIgnoreCase ("none") || value.equalsIgnoreCase ("null"))
            continue;

        double sum = 0.0;
        const auto numbers = numbersOf (value, true);

        for (const auto& number : numbers)
        {
            const auto dash = lengthOf (number, largestSide);

            if (! (dash > 0.0 && dash < std::numeric_limits<float>::max()))
                return "a dash is not a positive length";

            sum += dash;
        }

        if (! numbers.empty())
            dashesPerUnit = juce::jmax (dashesPerUnit, (double) numbers.size() / sum);
    }

    for (const auto& value : declaredValues (elements, ruleBodies, "stroke-width"))
        widestStroke = juce::jmax (widestStroke, std::abs (lengthOf (value, largestSide)));

    for (const auto& value : declaredValues (elements, ruleBodies, "font-size"))
        largestFont = juce::jmax (largestFont, std::abs (lengthOf (value, 1.0)));

    // The points the framework's stroke makes at each point of the outline, on either side: a
    // mitred join two, a round one an arc in steps of a tenth of a radian, so up to 33; and at
    // each end of a sub-path or dash a cap: one point butt, three square, two curves round.
    const auto declares = [] (const std::vector<juce::String>& values, const char* word)
    { return std::any_of (values.begin(), values.end(), [word] (const juce::String& value)
                          { return value.trim().equalsIgnoreCase (word); }); };
    const auto linejoins = declaredValues (elements, ruleBodies, "stroke-linejoin");
    const auto linecaps = declaredValues (elements, ruleBodies, "stroke-linecap");
    const auto pointsPerJoin = 2.0 * (declares (linejoins, "round") ? 33.0 : 2.0);
    const auto pointsPerCap = declares (linecaps, "round") ? 6.0 : declares (linecaps, "square") ? 3.0
                                                                                                 : 1.0;

    // From the leaves up: what each node costs the reader, counting everything it leads to.
    struct Cost
    {
        double drawn = 0, dashes = 0, strokePoints = 0, characters = 0, styleScans = 0;
        int hops = 0, levels = 0;
    };

    std::vector<Cost> costs (edges.size());

    for (auto node : finished)
    {
        auto& cost = costs[(size_t) node];

        for (auto target : edges[(size_t) node])
        {
            const auto& next = costs[(size_t) target];
            const auto followsReference = isElement (target) && ! isElement (node);
            cost.drawn += next.drawn;
            cost.dashes += next.dashes;
            cost.strokePoints += next.strokePoints;
            cost.characters += next.characters;
            cost.styleScans += next.styleScans;
            cost.hops = juce::jmax (cost.hops, next.hops + (followsReference ? 1 : 0));
            cost.levels = juce::jmax (cost.levels, next.levels + (followsReference ? nesting[(size_t) target] : isElement (target) ? 1
                                                                                                                                   : 0));
        }

        if (! isElement (node))
            continue;

        const auto i = (size_t) node;
        const auto tag = tagOf (i);
        const auto geometry = geometryOf (*elements[i], tag, largestSide, largestFont, characters[i]);
        const auto& reach = placement[i];

        if (geometry.reach != 0.0 && ! (reach.scale * (geometry.reach + widestStroke) + reach.shift <= farthestReach))
            return "it draws beyond " + juce::String (farthestReach) + " units";

        cost.drawn += 1.0;
        const auto dashes = mayDash[i] != 0 ? reach.scale * geometry.length * dashesPerUnit : 0.0;
        cost.dashes += dashes;

        if (mayStroke[i] != 0)
            cost.strokePoints += (geometry.strokePoints (reach.scale) + dashes) * pointsPerJoin + 2.0 * (geometry.subpaths + dashes) * pointsPerCap;
        cost.styleScans += styleScans[i];

        if (elements[i]->isTextElement() && parents[i] >= 0 && (tagOf ((size_t) parents[i]) == "text" || tagOf ((size_t) parents[i]) == "tspan"))
        {
            const auto text = elements[i]->getText();

            if (firstCharacterWithDirection (text) != 0)
                return "its text holds characters of right-to-left scripts or controls";

            cost.characters += text.length();
        }
    }

    const auto& total = costs[0];

    if (! (total.drawn <= mostDrawnElements))
        return "it draws more than " + juce::String (mostDrawnElements) + " elements";

    if (total.hops > mostReferenceHops || total.levels > mostReaderLevels)
        return "its references go too deep";

    if (! (total.dashes <= mostDashes))
        return "its dashes number more than " + juce::String (mostDashes);

    if (! (total.strokePoints <= mostStrokePoints))
        return "its strokes take more than " + juce::String (mostStrokePoints) + " points";

    if (! (total.characters <= mostTextCharacters))
        return "its text is longer than " + juce::String (mostTextCharacters) + " characters";

    if (! (total.styleScans <= mostStyleScans))
        return "its styles take too long to read";

    return {};
}

/** How far from the middle of the picture drawn anything may lie, in device pixels, at the
    scale it is drawn: the framework turns gradient positions into ints at 256 times that scale,
    which overflows from about 1.7e5 pixels, and sizes into ints too. */
constexpr double farthestDevicePixels = 1.0e5;

/** An affine transform in double: x' = a x + c y + e, y' = b x + d y + f. */
struct Affine
{
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

    static Affine of (const juce::AffineTransform& t)
    {
        return { t.mat00, t.mat10, t.mat01, t.mat11, t.mat02, t.mat12 };
    }

    /** This transform applied after the inner one. */
    Affine after (const Affine& inner) const
    {
        return { a * inner.a + c * inner.b, b * inner.a + d * inner.b, a * inner.c + c * inner.d, b * inner.c + d * inner.d, a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f };
    }

    juce::Point<double> operator() (juce::Point<double> p) const
    {
        return { a * p.x + c * p.y + e, b * p.x + d * p.y + f };
    }

    juce::Point<double> linear (juce::Point<double> v) const
    {
        return { a * v.x + c * v.y, b * v.x + d * v.y };
    }

    /** The inverse, or nothing when the transform flattens the plane or is not finite. */
    std::optional<Affine> inverted() const
    {
        const auto det = a * d - b * c;
        const Affine inverse { d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det };

        for (const auto n : { inverse.a, inverse.b, inverse.c, inverse.d, inverse.e, inverse.f })
            if (! std::isfinite (n))
                return {};

        return inverse;
    }

    juce::AffineTransform toFloat() const
    {
        return { (float) a, (float) c, (float) e, (float) b, (float) d, (float) f };
    }
};

/** The colour the framework's lookup table gives the gradient at t (0 at its first point, 1 at
    its second): its stops' colours mixed unpremultiplied, the end colours beyond its ends. */
juce::Colour colourAlong (const juce::ColourGradient& gradient, double t)
{
    const auto count = gradient.getNumColours();

    for (int i = 0; i + 1 < count; ++i)
    {
        if (t < gradient.getColourPosition (i + 1))
        {
            const auto from = gradient.getColourPosition (i);
            const auto share = juce::jlimit (0.0, 1.0, (t - from) / (gradient.getColourPosition (i + 1) - from));
            const auto c1 = gradient.getColour (i), c2 = gradient.getColour (i + 1);
            const auto mix = [share] (juce::uint8 x, juce::uint8 y)
            { return (juce::uint8) juce::roundToInt (x + (y - x) * share); };

            return juce::Colour (mix (c1.getRed(), c2.getRed()), mix (c1.getGreen(), c2.getGreen()), mix (c1.getBlue(), c2.getBlue()), mix (c1.getAlpha(), c2.getAlpha()));
        }
    }

    return count > 0 ? gradient.getColour (count - 1) : juce::Colour();
}

/** The stops of the part of the gradient from t = from to t = to (from <= to), as those of a
    gradient of its own: the same colour at each position, the end colours beyond it. */
juce::ColourGradient gradientPart (const juce::ColourGradient& gradient, double from, double to)
{
    auto part = gradient;
    part.clearColours();
    part.addColour (0.0, colourAlong (gradient, from));

    for (int i = 0; i < gradient.getNumColours(); ++i)
        if (const auto t = gradient.getColourPosition (i); t > from && t < to)
            part.addColour ((t - from) / (to - from), gradient.getColour (i));

    part.addColour (1.0, colourAlong (gradient, to));
    return part;
}

/** A linear gradient fill moved along its own line, in device pixels, to the area drawn: the
    framework gives a pixel the colour at its projection onto the line, so the part of the line
    the area covers, with its colours, draws every pixel there as the whole line would. */
juce::FillType linearFillMovedTo (const juce::FillType& fill, const Affine& toDevice, juce::Rectangle<double> area)
{
    const auto& gradient = *fill.gradient;
    const auto inDevice = toDevice.after (Affine::of (fill.transform));
    const auto fromDevice = toDevice.inverted();
    const juce::Point<double> p1 (gradient.point1.x, gradient.point1.y), p2 (gradient.point2.x, gradient.point2.y);
    const auto start = inDevice (p1), end = inDevice (p2);
    const auto lastColour = juce::FillType (colourAlong (gradient, 1.0).withMultipliedAlpha (fill.getOpacity()));

    // The framework draws a gradient shorter than a pixel in its last colour, and what a flat
    // transform draws covers no pixel.
    if (! fromDevice.has_value() || ! inDevice.inverted().has_value() || ! (start.getDistanceFrom (end) >= 1.0))
        return lastColour;

    // Its colours change along the normal to the gradient's own line, taken through the transform.
    const auto across = inDevice.linear ({ p2.y - p1.y, p1.x - p2.x });
    const auto endOnNormal = end + across * ((start - end).getDotProduct (across) / across.getDotProduct (across));
    const auto direction = endOnNormal - start;
    const auto lengthSquared = direction.getDotProduct (direction);

    if (! (lengthSquared > 0.0 && std::isfinite (lengthSquared)))
        return lastColour;

    // Positions along the line relative to the middle of the area, which is far from neither end.
    const auto middle = area.getCentre();
    const auto middlePosition = (middle - start).getDotProduct (direction) / lengthSquared;
    auto nearest = std::numeric_limits<double>::max(), farthest = std::numeric_limits<double>::lowest();

    for (const auto corner : { area.getTopLeft(), area.getTopRight(), area.getBottomLeft(), area.getBottomRight() })
    {
        const auto offset = (corner - middle).getDotProduct (direction) / lengthSquared;
        nearest = juce::jmin (nearest, offset);
        farthest = juce::jmax (farthest, offset);
    }

    // The framework steps across a gradient that is not upright by an integer scale, which for
    // one close to upright is coarse (or 0): such a one is drawn upright where that errs less.
    auto part = gradientPart (gradient, middlePosition + nearest, middlePosition + farthest);
    auto first = middle + direction * nearest, last = middle + direction * farthest;
    const auto sideways = std::abs (last.x - first.x), length = first.getDistanceFrom (last);
    const auto steps = juce::jlimit (1, juce::jmax (1, (part.getNumColours() - 1) << 8), 3 * (int) length) - 1;
    const auto frameworkError = 0.5 * length * length * length / (steps * 4096.0 * sideways);

    if (sideways > 0.0 && frameworkError > area.getWidth() * sideways / length)
        first.x = last.x = middle.x;

    part.point1 = first.toFloat();
    part.point2 = last.toFloat();
    juce::FillType moved (part);
    moved.setOpacity (fill.getOpacity());
    moved.transform = fromDevice->toFloat();
    return moved;
}

/** A radial gradient fill drawn the same in the area (device pixels) with its radius made no
    longer than the distance to the area's farthest corner, or in one colour where the area sees
    only one; the fill itself when neither holds. */
juce::FillType radialFillMovedTo (const juce::FillType& fill, const Affine& toDevice, juce::Rectangle<double> area)
{
    const auto& gradient = *fill.gradient;
    const auto inDevice = toDevice.after (Affine::of (fill.transform));
    const auto fromDevice = inDevice.inverted();
    const juce::Point<double> centre (gradient.point1.x, gradient.point1.y), edge (gradient.point2.x, gradient.point2.y);
    const auto radius = centre.getDistanceFrom (edge);

    if (! fromDevice.has_value() || ! std::isfinite (radius))
        return fill;

    // Distances from the centre in the gradient's own space, where the framework measures them.
    const juce::Point<double> corners[] = { (*fromDevice) (area.getTopLeft()), (*fromDevice) (area.getTopRight()), (*fromDevice) (area.getBottomRight()), (*fromDevice) (area.getBottomLeft()) };
    auto nearest = area.contains (inDevice (centre)) ? 0.0 : std::numeric_limits<double>::max(), farthest = 0.0;

    for (size_t i = 0; i < 4; ++i)
    {
        const auto side = corners[(i + 1) % 4] - corners[i];
        const auto along = juce::jlimit (0.0, 1.0, (centre - corners[i]).getDotProduct (side) / side.getDotProduct (side));
        nearest = juce::jmin (nearest, centre.getDistanceFrom (corners[i] + side * along));
        farthest = juce::jmax (farthest, centre.getDistanceFrom (corners[i]));
    }

    const auto from = radius > 0.0 ? nearest / radius : 1.0, to = radius > 0.0 ? juce::jmin (1.0, farthest / radius) : 1.0;
    const auto seen = gradientPart (gradient, juce::jmin (from, 1.0), to);
    auto oneColour = true;

    for (int i = 1; i < seen.getNumColours(); ++i)
        oneColour = oneColour && seen.getColour (i) == seen.getColour (0);

    if (oneColour)
        return juce::FillType (seen.getColour (0).withMultipliedAlpha (fill.getOpacity()));

    if (! (farthest < radius))
        return fill;

    auto part = gradientPart (gradient, 0.0, farthest / radius);
    part.point2 = (centre + (edge - centre) * (farthest / radius)).toFloat();
    juce::FillType moved (part);
    moved.setOpacity (fill.getOpacity());
    moved.transform = fill.transform;
    return moved;
}

/** Edge points that filling the picture's paths adds to the framework's edge tables at the scale
    drawn: one for every row a line crosses, and for a shallow line up to one per pixel it
    runs across. Of the real icons drawn on a card or a high-resolution header the largest adds
    150,000, and makes an edge table of 4.5 MB. */
constexpr double mostEdgePoints = 2.0e6;

/** Bytes of the largest edge table one fill makes: as many rows as the path spans, each as wide
    as the row it crosses most often. */
constexpr double largestEdgeTable = 32.0 * 1024 * 1024;

/** The parts of a drawable the framework keeps to itself: its clip path and its outlines. */
struct DrawableAccess : juce::DrawableShape
{
    static const juce::Drawable* clipPathOf (const juce::Drawable& drawable)
    {
        return (drawable.*(&DrawableAccess::drawableClipPath)).get();
    }

    static const juce::Path& pathOf (const juce::DrawableShape& shape)
    {
        return shape.*(&DrawableAccess::path);
    }

    static const juce::Path& strokePathOf (const juce::DrawableShape& shape)
    {
        return shape.*(&DrawableAccess::strokePath);
    }
};

/** What filling paths costs the framework's edge tables at the scale drawn, counted before the
    framework fills them. */
class EdgeCount
{
public:
    explicit EdgeCount (int rows)
        : rowsDrawn (rows)
        , perRow ((size_t) rows + 1, 0.0)
    {
    }

    /** Counts the filling of the path, drawn with the transform; false once the picture costs
        too much (whyRefused says how). */
    bool add (const juce::Path& path, const juce::AffineTransform& toDevice)
    {
        // The lines the framework cuts curves into, from their control points, before cutting
        // them: a curve of length d at a tolerance t gives about sqrt (d / t) lines.
        double lines = 0.0;
        juce::Point<float> last;

        const auto to = [&toDevice, &last, &lines] (std::initializer_list<juce::Point<float>> points)
        {
            double length = 0.0;

            for (auto point : points)
            {
                point.applyTransform (toDevice);
                length += (double) last.getDistanceFrom (point);
                last = point;
            }

            lines += points.size() == 1 ? 1.0 : 2.0 + 2.0 * std::sqrt (length / (double) juce::Path::defaultToleranceForMeasurement);
        };

        for (juce::Path::Iterator i (path); i.next();)
        {
            if (i.elementType == juce::Path::Iterator::startNewSubPath || i.elementType == juce::Path::Iterator::lineTo)
                to ({ { i.x1, i.y1 } });
            else if (i.elementType == juce::Path::Iterator::quadraticTo)
                to ({ { i.x1, i.y1 }, { i.x2, i.y2 } });
            else if (i.elementType == juce::Path::Iterator::cubicTo)
                to ({ { i.x1, i.y1 }, { i.x2, i.y2 }, { i.x3, i.y3 } });
            else
                lines += 1.0;
        }

        if (! (total + lines <= mostEdgePoints))
            return refuse ("its fills take more than " + juce::String (mostEdgePoints) + " edge points");

        std::fill (perRow.begin(), perRow.end(), 0.0);
        auto top = (double) rowsDrawn, bottom = 0.0;

        for (juce::PathFlatteningIterator i (path, toDevice); i.next();)
        {
            // The framework's edge table rows: y from 0 up to the rows drawn.
            const auto y1 = juce::jlimit (0.0, (double) rowsDrawn, (double) juce::jmin (i.y1, i.y2));
            const auto y2 = juce::jlimit (0.0, (double) rowsDrawn, (double) juce::jmax (i.y1, i.y2));

            if (! (y2 > y1))
                continue;

            // A steep line adds a point per row, a shallow one one more for every pixel it runs
            // across a row, up to one for every 256th of a row it spans.
            const auto slope = std::abs ((double) (i.x2 - i.x1) / (double) (i.y2 - i.y1));
            const auto perRowCrossed = juce::jmin (256.0, 1.0 + std::floor (slope), 1.0 + std::ceil (256.0 * (y2 - y1)));
            const auto first = std::floor (y1), last = std::ceil (y2);
            perRow[(size_t) first] += perRowCrossed;
            perRow[(size_t) last] -= perRowCrossed;
            total += perRowCrossed * (last - first);
            top = juce::jmin (top, first);
            bottom = juce::jmax (bottom, last);

            if (! (total <= mostEdgePoints))
                return refuse ("its fills take more than " + juce::String (mostEdgePoints) + " edge points");
        }

        double running = 0.0, widest = 0.0;

        for (auto row : perRow)
            widest = juce::jmax (widest, running += row);

        // Each row holds an int for its count and two for each point, in a table made twice as
        // wide as the widest row once it grows.
        if (! (juce::jmax (0.0, bottom - top) * (1.0 + 4.0 * widest) * sizeof (int) <= largestEdgeTable))
            return refuse ("one of its fills takes an edge table of more than " + juce::String (largestEdgeTable / (1024 * 1024)) + " MB");

        return true;
    }

    juce::String whyRefused;

private:
    bool refuse (const juce::String& why)
    {
        whyRefused = why;
        return false;
    }

    int rowsDrawn;
    std::vector<double> perRow;
    double total = 0.0;
};

/** Fills that stand in for a picture's own while it is drawn at one size, and are taken out
    again when this ends. */
class FillsForOneDrawing
{
public:
    FillsForOneDrawing() = default;

    ~FillsForOneDrawing()
    {
        for (auto i = replaced.rbegin(); i != replaced.rend(); ++i)
            i->stroke ? i->shape->setStrokeFill (i->original) : i->shape->setFill (i->original);
    }

    void put (juce::DrawableShape& shape, bool stroke, const juce::FillType& fill)
    {
        replaced.push_back ({ &shape, stroke, stroke ? shape.getStrokeFill() : shape.getFill() });
        stroke ? shape.setStrokeFill (fill) : shape.setFill (fill);
    }

private:
    struct Replaced
    {
        juce::DrawableShape* shape;
        bool stroke;
        juce::FillType original;
    };

    std::vector<Replaced> replaced;

    JUCE_DECLARE_NON_COPYABLE (FillsForOneDrawing)
};

/** Why the picture must not be drawn with the transform into the area (device pixels), or
    nothing: anything it draws, its clip paths or a radial gradient far out at that scale, or its
    fills too costly. Each gradient is given, in the fills, as the part of it its shape shows: the
    framework draws a gradient far out with its ints overflowing, and a long one or one close to
    upright with its colours off by up to hundreds of pixels. */
juce::String refusalToDraw (juce::Drawable& picture, const juce::AffineTransform& placement, juce::Rectangle<int> drawn, FillsForOneDrawing& fills)
{
    const auto middle = drawn.toFloat().getCentre();
    const auto rows = drawn.getHeight();

    // Every pixel the framework gives a colour, with its centre, and a pixel to spare.
    const auto area = drawn.toDouble().expanded (1.0);

    const auto near = [middle] (juce::Point<float> point)
    { return std::hypot ((double) point.x - middle.x, (double) point.y - middle.y) <= farthestDevicePixels; };

    const auto gradientNear = [&near] (const juce::FillType& fill, const juce::AffineTransform& toDevice)
    {
        return ! fill.isGradient() || (near (fill.gradient->point1.transformedBy (fill.transform).transformedBy (toDevice)) && near (fill.gradient->point2.transformedBy (fill.transform).transformedBy (toDevice)));
    };

    const auto areaNear = [&near] (juce::Rectangle<float> area, const juce::AffineTransform& toDevice)
    {
        return near (area.getTopLeft().transformedBy (toDevice)) && near (area.getTopRight().transformedBy (toDevice))
               && near (area.getBottomLeft().transformedBy (toDevice)) && near (area.getBottomRight().transformedBy (toDevice));
    };

    EdgeCount edges (rows);
    std::vector<std::pair<juce::Drawable*, juce::AffineTransform>> pending { { &picture, picture.getTransform().followedBy (placement) } };

    while (! pending.empty())
    {
        const auto [drawable, toDevice] = pending.back();
        pending.pop_back();

        if (! areaNear (drawable->getDrawableBounds(), toDevice))
            return "it is drawn beyond " + juce::String (farthestDevicePixels) + " pixels";

        if (const auto* clip = DrawableAccess::clipPathOf (*drawable))
        {
            if (! areaNear (clip->getDrawableBounds(), toDevice))
                return "its clip paths reach beyond " + juce::String (farthestDevicePixels) + " pixels";

            if (! edges.add (clip->getOutlineAsPath(), toDevice))
                return edges.whyRefused;
        }

        if (auto* shape = dynamic_cast<juce::DrawableShape*> (drawable))
        {
            // The shorter the part of a gradient drawn, the finer the framework's steps along it.
            const auto shapeArea = shape->getDrawableBounds().transformedBy (toDevice).toDouble().expanded (1.0).getIntersection (area);
            const auto seen = shapeArea.isEmpty() ? area : shapeArea;

            for (const auto stroke : { false, true })
            {
                const auto& fill = stroke ? shape->getStrokeFill() : shape->getFill();

                if (! fill.isGradient())
                    continue;

                const auto moved = fill.gradient->isRadial ? radialFillMovedTo (fill, Affine::of (toDevice), seen)
                                                           : linearFillMovedTo (fill, Affine::of (toDevice), seen);

                if (! gradientNear (moved, toDevice))
                    return "its gradients reach beyond " + juce::String (farthestDevicePixels) + " pixels";

                if (moved != fill)
                    fills.put (*shape, stroke, moved);
            }

            if (! edges.add (DrawableAccess::pathOf (*shape), toDevice) || ! edges.add (DrawableAccess::strokePathOf (*shape), toDevice))
                return edges.whyRefused;
        }

        for (auto* child : drawable->getChildren())
            if (auto* inner = dynamic_cast<juce::Drawable*> (child))
                pending.push_back ({ inner, inner->getTransform().followedBy (toDevice) });
    }

    return {};
}
} // namespace

juce::String readSvgPictureText (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return {};

    return svgPictureText (bytes.getData(), bytes.getSize());
}

juce::String svgPictureText (const void* bytes, size_t size)
{
    auto* data = static_cast<const char*> (bytes);

    if (data == nullptr)
        return {};

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    return textFromStrictUtf8 (data, size).value_or (juce::String());
}

std::unique_ptr<juce::XmlElement> parseSvgPicture (const juce::String& svgText, juce::String* whyRefused)
{
    if (whyRefused != nullptr)
        *whyRefused = "it is not a well-formed SVG document without entities";

    juce::String refusal;
    const auto text = wellFormedWithoutInstructions (svgText, refusal);

    if (refusal.isNotEmpty() && whyRefused != nullptr)
        *whyRefused = refusal;

    // The XML reader expands entities into entities without end, and reads external ones as
    // files. Looked for in the text the reader gets, which taking instructions out may have joined.
    if (! text.has_value() || text->containsIgnoreCase ("<!entity"))
        return {};

    auto svg = juce::parseXML (*text);

    if (svg == nullptr || ! svg->hasTagNameIgnoringNamespace ("svg"))
        return {};

    removeOutsideReferences (*svg);

    if (const auto refusal = refusalOf (*svg); refusal.isNotEmpty())
    {
        if (whyRefused != nullptr)
            *whyRefused = refusal;

        return {};
    }

    return svg;
}

std::unique_ptr<juce::Drawable> makeSvgPicture (const juce::String& svgText, const juce::String& source)
{
    std::unique_ptr<juce::Drawable> drawable;
    juce::String whyRefused;

    if (const auto svg = parseSvgPicture (svgText, &whyRefused))
    {
        whyRefused = "the framework makes nothing of it";
        drawable = juce::Drawable::createFromSVG (*svg);
    }

    if (drawable == nullptr)
        Logging::logMessage ("SVG picture unreadable, not shown (" + whyRefused + "): " + source, LogLevel::warning);

    return drawable;
}

juce::Image drawSvgPicture (const juce::Drawable& picture, int width, int height, juce::RectanglePlacement placement, const juce::String& source)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType());
    const auto area = image.getBounds().toFloat();
    const auto bounds = picture.getDrawableBounds();

    // Drawn as Drawable::drawWithin draws it, with the transform checked first.
    const auto transform = bounds.isEmpty() ? juce::AffineTransform() : placement.getTransformToFit (bounds, area);
    const auto finite = std::isfinite (transform.mat00) && std::isfinite (transform.mat01) && std::isfinite (transform.mat02)
                        && std::isfinite (transform.mat10) && std::isfinite (transform.mat11) && std::isfinite (transform.mat12);

    // Its gradients are changed for this drawing and put back after it, as the framework's own
    // drawing changes a drawable while it draws.
    FillsForOneDrawing fills;
    const auto refusal = transform.isSingularity() || ! finite ? juce::String ("its size is out of range")
                                                               : refusalToDraw (const_cast<juce::Drawable&> (picture), transform, image.getBounds(), fills);

    if (refusal.isNotEmpty())
    {
        Logging::logMessage ("SVG picture not drawn at " + juce::String (width) + " x " + juce::String (height) + " (" + refusal + "): " + source, LogLevel::warning);
        return {};
    }

    juce::Graphics g (image);
    picture.draw (g, 1.0f, transform);
    return image;
}
} // namespace Sorvan
