#include "ReplyReader.h"

#include "Logging.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <cmath>
#include <string_view>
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
/** The grammar walked with an explicit stack, so that no depth costs the walk itself anything. */
class JsonScanner
{
public:
    explicit JsonScanner (std::string_view textToScan)
        : text (textToScan)
    {
    }

    juce::Result scan()
    {
        skipSpace();

        if (at() != '{' && at() != '[')
            return fail ("not a JSON object or array");

        for (;;)
        {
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

                const auto inObject = open.back();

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

        switch (at())
        {
            case '{':
            case '[':
            {
                const auto isObject = at() == '{';

                if ((int) open.size() >= maxJsonNesting)
                    return stepOf (refuse ("nested deeper than " + juce::String (maxJsonNesting) + " levels"));

                ++i;
                skipSpace();

                if (at() == (isObject ? '}' : ']'))
                {
                    ++i;
                    return Step::done;
                }

                open.push_back (isObject);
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

        if (! string())
            return false;

        skipSpace();

        if (at() != ':')
            return refuse ("expected ':'");

        ++i;
        return true;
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

        return true;
    }

    std::string_view text;
    size_t i = 0;
    std::vector<bool> open; // per open level: true for an object
    juce::Result failure = juce::Result::ok();
};
} // namespace

juce::Result checkJson (const juce::String& text)
{
    return JsonScanner ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }).scan();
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
