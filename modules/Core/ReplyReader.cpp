#include "ReplyReader.h"

#include "Logging.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Sorvan
{
bool isStrictUtf8 (const juce::uint8* bytes, size_t size)
{
    if (size == 0)
        return true;

    // The framework's check is strict (patches/juce) but ends at a zero byte.
    return bytes != nullptr && size <= (size_t) std::numeric_limits<int>::max()
           && std::memchr (bytes, 0, size) == nullptr
           && juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes), (int) size);
}

namespace
{
/** A number with a fraction or an exponent as the framework's reader reads it: the digits after
    any minus sign by the framework's own conversion, then negated. Moves number past it. */
double readFractionAsTheFrameworkDoes (juce::CharPointer_UTF8& number)
{
    const auto negative = *number == '-';

    if (negative)
        ++number;

    const auto value = juce::CharacterFunctions::readDoubleValue (number);
    return negative ? -value : value;
}

/** The grammar walked with an explicit stack, so that no depth costs the walk itself anything. */
class JsonScanner
{
public:
    JsonScanner (std::string_view textToScan, std::string_view ownReaderMemberName, const JsonStop& shouldStop)
        : text (textToScan)
        , ownReaderMember (ownReaderMemberName)
        , stop (shouldStop)
    {
    }

    juce::Result scan()
    {
        skipSpace();

        if (at() != '{' && at() != '[')
            return fail ("not a JSON object or array");

        for (;;)
        {
            if (stop.step())
                return fail ("reading stopped");

            const auto step = value();

            if (step == Step::failed)
                return failure;

            if (step == Step::opened)
                continue; // its first value follows

            // After a value: close what ends here, or go on to the next member or element.
            for (;;)
            {
                skipSpace();

                if (open.empty())
                    return i == text.size() ? juce::Result::ok() : fail ("text after the document");

                const auto inObject = open.back().isObject;

                if (at() == (inObject ? '}' : ']'))
                {
                    ++i;
                    open.pop_back();
                    continue;
                }

                if (at() != ',')
                    return fail (inObject ? "expected ',' or '}'" : "expected ',' or ']'");

                ++i;

                if (inObject && ! memberName())
                    return failure;

                break;
            }
        }
    }

private:
    static constexpr int maxExponentDigits = 4;

    /** An open object or array. */
    struct Level
    {
        bool isObject = false;
        int members = 0;
        bool ownReader = false; // the object ownReaderMember names
    };

    char at() const noexcept { return i < text.size() ? text[i] : '\0'; }

    bool isDigit() const noexcept { return at() >= '0' && at() <= '9'; }

    void skipSpace() noexcept
    {
        while (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r')
            ++i;
    }

    juce::Result fail (const juce::String& reason)
    {
        failure = juce::Result::fail (reason + " at byte " + juce::String ((juce::int64) i));
        return failure;
    }

    bool refuse (const juce::String& reason)
    {
        fail (reason);
        return false;
    }

    enum class Step
    {
        failed,
        done,  // a whole value
        opened // an object or array that holds something: its first value follows
    };

    static Step stepOf (bool ok) noexcept { return ok ? Step::done : Step::failed; }

    /** One value; of an object or array only the opening is read here, scan() finds its end. */
    Step value()
    {
        skipSpace();
        const auto isOwnReaders = std::exchange (ownReaderValueNext, false);

        switch (at())
        {
            case '{':
            case '[':
            {
                const auto isObject = at() == '{';

                if ((int) open.size() >= maxJsonNesting)
                    return stepOf (refuse ("nested deeper than " + juce::String (maxJsonNesting) + " levels"));

                // Only the first object of that name is the own reader's; a later one is the
                // framework's to read.
                const auto ownReader = isObject && isOwnReaders;
                ownReaderFound = ownReaderFound || ownReader;

                ++i;
                skipSpace();

                if (at() == (isObject ? '}' : ']'))
                {
                    ++i;
                    return Step::done;
                }

                open.push_back ({ isObject, 0, ownReader });
                return ! isObject || memberName() ? Step::opened : Step::failed;
            }

            case '"':
                return stepOf (string());

            case 't':
                return stepOf (literal ("true"));

            case 'f':
                return stepOf (literal ("false"));

            case 'n':
                return stepOf (literal ("null"));

            default:
                return stepOf (number());
        }
    }

    /** A member's name and its colon; the value follows. */
    bool memberName()
    {
        skipSpace();

        if (at() != '"')
            return refuse ("expected a member name");

        const auto nameStart = i;

        if (! string())
            return false;

        auto& level = open.back();

        if (! level.ownReader)
        {
            if (++level.members > maxJsonMembers)
                return refuse ("an object of more than " + juce::String (maxJsonMembers) + " members");

            names.insert (text.substr (nameStart + 1, i - nameStart - 2));

            if ((int) names.size() > maxJsonNames)
                return refuse ("more than " + juce::String (maxJsonNames) + " different member names");
        }

        if (open.size() == 1 && ! ownReaderFound && ! ownReaderMember.empty())
            ownReaderValueNext = isOwnReaderMember (nameStart);

        skipSpace();

        if (at() != ':')
            return refuse ("expected ':'");

        ++i;
        return true;
    }

    /** Whether the name whose opening quote is at start is ownReaderMember, escapes read as the
        framework's reader reads them. */
    bool isOwnReaderMember (size_t start) const
    {
        const auto raw = text.substr (start + 1, i - start - 2);

        if (raw.find ('\\') == std::string_view::npos)
            return raw == ownReaderMember;

        // An escape is at most six bytes a character; a longer name cannot be it.
        if (raw.size() > 6 * ownReaderMember.size())
            return false;

        auto quote = juce::CharPointer_UTF8 (text.data() + start);
        juce::var name;
        return juce::JSON::parseQuotedString (quote, name).wasOk()
               && name.toString() == juce::String::fromUTF8 (ownReaderMember.data(), (int) ownReaderMember.size());
    }

    bool literal (std::string_view word)
    {
        if (text.substr (i, word.size()) != word)
            return refuse ("unexpected character");

        i += word.size();
        return true;
    }

    /** Four hexadecimal digits after "\u"; -1 when they are not there. */
    int codeUnit()
    {
        int unit = 0;

        for (int k = 0; k < 4; ++k, ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) at());

            if (digit < 0)
                return -1;

            unit = unit * 16 + digit;
        }

        return unit;
    }

    bool string()
    {
        ++i; // the opening quote
        auto runStart = i;

        const auto endRun = [this, &runStart]
        { return isStrictUtf8 (reinterpret_cast<const juce::uint8*> (text.data() + runStart), i - runStart); };

        for (;;)
        {
            const auto c = (unsigned char) at();

            if (i >= text.size())
                return refuse ("unterminated string");

            if (c < 0x20)
                return refuse ("control character in a string");

            if (c == '"' || c == '\\')
            {
                if (! endRun())
                    return refuse ("string not in UTF-8");

                ++i;

                if (c == '"')
                    return true;

                if (! escape())
                    return false;

                runStart = i;
                continue;
            }

            ++i;
        }
    }

    bool escape()
    {
        const auto c = at();
        ++i;

        if (std::string_view ("\"\\/bfnrt").find (c) != std::string_view::npos && c != '\0')
            return true;

        if (c != 'u')
            return refuse ("invalid escape in a string");

        const auto unit = codeUnit();

        if (unit < 0)
            return refuse ("invalid \\u escape");

        // The framework's reader ends its text at a zero and pairs surrogates strictly.
        if (unit == 0)
            return refuse ("\\u0000 in a string");

        if (unit >= 0xdc00 && unit <= 0xdfff)
            return refuse ("lone low surrogate in a string");

        if (unit >= 0xd800 && unit <= 0xdbff)
        {
            if (at() != '\\' || (++i, at()) != 'u')
                return refuse ("high surrogate without its low surrogate");

            ++i;
            const auto low = codeUnit();

            if (low < 0xdc00 || low > 0xdfff)
                return refuse ("high surrogate without its low surrogate");
        }

        return true;
    }

    /** The framework reads a number's whole part into a 64-bit integer before it looks for a
        fraction or an exponent, and adds an exponent's digits up in an int: each must stay in
        range, and so must the value, so that any number read converts to a 64-bit integer. */
    bool number()
    {
        const auto start = i;

        if (at() == '-')
            ++i;

        if (! isDigit())
            return refuse ("unexpected character");

        const auto wholeStart = i;

        if (at() == '0')
            ++i;
        else
            while (isDigit())
                ++i;

        static constexpr std::string_view largestWhole { "9223372036854775807" };
        const auto whole = text.substr (wholeStart, i - wholeStart);

        if (whole.size() > largestWhole.size() || (whole.size() == largestWhole.size() && whole > largestWhole))
            return refuse ("number out of range");

        auto plainInteger = true;

        if (at() == '.')
        {
            ++i;

            if (! isDigit())
                return refuse ("digit expected after '.'");

            while (isDigit())
                ++i;

            plainInteger = false;
        }

        if (at() == 'e' || at() == 'E')
        {
            ++i;

            if (at() == '+' || at() == '-')
                ++i;

            if (! isDigit())
                return refuse ("digit expected in an exponent");

            while (at() == '0')
                ++i;

            int digits = 0;

            for (; isDigit(); ++i)
                ++digits;

            if (digits > maxExponentDigits)
                return refuse ("number out of range");

            plainInteger = false;
        }

        if (plainInteger)
            return true;

        double value = 0.0;
        const auto read = std::from_chars (text.data() + start, text.data() + i, value);

        // Out of range covers a value too large for a double and one too small to tell from 0.
        if (read.ec != std::errc() || read.ptr != text.data() + i || ! (std::abs (value) < 9223372036854775808.0))
            return refuse ("number out of range");

        // The framework counts a fraction's zeros as significant digits and drops those past the
        // 18th (0.000000000000000000001 reads as 0): a number it reads as another is refused.
        auto number = juce::CharPointer_UTF8 (text.data() + start);
        const auto asRead = readFractionAsTheFrameworkDoes (number);

        if (! (asRead == value && std::signbit (asRead) == std::signbit (value)))
            return refuse ("number the reader would take for another");

        return true;
    }

    std::string_view text;
    size_t i = 0;
    std::vector<Level> open;
    std::unordered_set<std::string_view> names; // those of every object but the own reader's
    std::string_view ownReaderMember;
    bool ownReaderValueNext = false; // the value that follows is ownReaderMember's
    bool ownReaderFound = false;
    ReadingStop stop;
    juce::Result failure = juce::Result::ok();
};
} // namespace

juce::Result checkJson (const juce::String& text, const char* ownReaderMember, const JsonStop& shouldStop)
{
    return JsonScanner ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, ownReaderMember != nullptr ? ownReaderMember : "", shouldStop).scan();
}

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    if (const auto checked = checkJson (text); checked.failed())
        return checked;

    const auto parsed = juce::JSON::parse (text, result);

    if (parsed.failed())
        result = juce::var();

    return parsed;
}

namespace
{
/** Builds from checked JSON what the framework's reader builds from it: strings by the
    framework's own string reader, numbers as its number reader makes them (an int when the
    value fits 31 bits, else a 64-bit integer, a double when there is a fraction or an
    exponent), members set one by one (a repeated name keeps its place and takes the later
    value), elements added in order. It recurses once a level: the check bounds the levels. */
class StoppableJsonReader
{
public:
    StoppableJsonReader (const juce::String& textToRead, const JsonStop& shouldStop)
        : p (textToRead.getCharPointer())
        , stop (shouldStop)
    {
    }

    juce::Result read (juce::var& result)
    {
        return value (result) ? juce::Result::ok() : failure;
    }

private:
    bool fail (const juce::String& reason)
    {
        failure = juce::Result::fail (reason);
        return false;
    }

    bool value (juce::var& result)
    {
        if (stop.step())
            return fail ("reading stopped");

        p.incrementToEndOfWhitespace();

        switch (*p)
        {
            case '{':
                return object (result);

            case '[':
                return array (result);

            case '"':
                return juce::JSON::parseQuotedString (p, result).wasOk() || fail ("a string the reader refused");

            case 't':
                p += 4;
                result = true;
                return true;

            case 'f':
                p += 5;
                result = false;
                return true;

            case 'n':
                p += 4;
                result = juce::var();
                return true;

            default:
                return number (result);
        }
    }

    bool object (juce::var& result)
    {
        auto* object = new juce::DynamicObject();
        result = object;
        ++p;

        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (*p == '}')
                break;

            juce::var name;

            if (juce::JSON::parseQuotedString (p, name).failed())
                return fail ("a member name the reader refused");

            const juce::Identifier identifier (name.toString());

            // The framework's reader refuses the whole document for an empty name.
            if (! identifier.isValid())
                return fail ("Invalid property name");

            p.incrementToEndOfWhitespace();
            ++p; // the colon
            juce::var member;

            if (! value (member))
                return false;

            object->getProperties().set (identifier, std::move (member));
            p.incrementToEndOfWhitespace();

            if (*p != ',')
                break;

            ++p;
        }

        ++p;
        return true;
    }

    bool array (juce::var& result)
    {
        result = juce::Array<juce::var>();
        auto* elements = result.getArray();
        ++p;

        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (*p == ']')
                break;

            juce::var element;

            if (! value (element))
                return false;

            elements->add (std::move (element));
            p.incrementToEndOfWhitespace();

            if (*p != ',')
                break;

            ++p;
        }

        ++p;
        return true;
    }

    bool number (juce::var& result)
    {
        auto end = p;

        if (*end == '-')
            ++end;

        juce::int64 whole = 0;

        // The check keeps the whole part within 64 bits.
        while (end.isDigit())
            whole = whole * 10 + (end.getAndAdvance() - '0');

        if (*end == '.' || *end == 'e' || *end == 'E')
        {
            result = readFractionAsTheFrameworkDoes (p);
            return true;
        }

        const auto value = *p == '-' ? -whole : whole;
        p = end;
        result = (whole >> 31) != 0 ? juce::var (value) : juce::var ((int) value);
        return true;
    }

    juce::String::CharPointerType p;
    ReadingStop stop;
    juce::Result failure = juce::Result::ok();
};
} // namespace

juce::Result parseJson (const juce::String& text, juce::var& result, const JsonStop& shouldStop)
{
    result = juce::var();

    if (const auto checked = checkJson (text, nullptr, shouldStop); checked.failed())
        return checked;

    const auto read = StoppableJsonReader (text, shouldStop).read (result);

    if (read.failed())
        result = juce::var();

    return read;
}

juce::var parseJsonOrRefuse (const juce::String& text, const juce::String& what)
{
    juce::var result;

    if (const auto parsed = parseJson (text, result); parsed.failed() && text.isNotEmpty())
        logRefusedReply (what, parsed.getErrorMessage());

    return result;
}

void logRefusedReply (const juce::String& what, const juce::String& reason)
{
    Logging::logMessage ("Refused the " + what + ": " + reason, LogLevel::error);
}

juce::String describeTooLarge (juce::int64 maxBytes)
{
    return "larger than " + juce::String (maxBytes) + " bytes";
}
} // namespace Sorvan
