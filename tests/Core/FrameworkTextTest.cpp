// The framework's own reading of text and numbers, as mended by patches/juce: bytes from outside
// (files, names, replies, the command line) must never make a string outgrow its block, step
// over its end, or hold anything but well-formed UTF-8.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
struct Utf8Case
{
    std::string bytes;
    std::u32string characters; // as read: one U+FFFD for each malformed piece
};

std::u32string bad (size_t count)
{
    return std::u32string (count, U'\ufffd');
}

// Malformed pieces are replaced one for each maximal piece that could start a well-formed
// sequence (a lead with the continuation bytes that fit it), as the Unicode standard recommends.
const Utf8Case utf8Cases[] = {
    { "plain", U"plain" },
    { "M\xc3\xbcnchen \xe2\x82\xac \xf0\x9f\x98\x80", U"M\u00fcnchen \u20ac \U0001F600" },
    { "\xef\xbf\xbd", U"\ufffd" }, // a real U+FFFD stays one
    { "\xe0\xbf\x41", bad (1) + U"A" },
    { "\xe0\xbf\x41\xe0\xbf\x41\xe0\xbf\x41\xe0\xbf\x41", bad (1) + U"A" + bad (1) + U"A" + bad (1) + U"A" + bad (1) + U"A" },
    { "\xe0\x41", bad (1) + U"A" },
    { "\xc0\x80", bad (2) },         // overlong zero
    { "\xc1\xbf", bad (2) },         // overlong
    { "\xe0\x80\xaf", bad (3) },     // overlong three-byte form
    { "\xf0\x80\x80\xaf", bad (4) }, // overlong four-byte form
    { "\xed\xa0\x80", bad (3) },     // a surrogate
    { "\xed\xbf\xbf", bad (3) },     // the last surrogate
    { "\xf4\x90\x80\x80", bad (4) }, // past U+10FFFF
    { "\xf4\x8f\xbf\xbf", U"\U0010FFFF" },
    { "\xf5\x80", bad (2) },
    { "\xf8\x88\x80\x80\x80", bad (5) },     // five-byte lead
    { "\xfc\x84\x80\x80\x80\x80", bad (6) }, // six-byte lead
    { "\xfe\xff", bad (2) },
    { "a\x80z", U"a" + bad (1) + U"z" }, // a lone continuation byte
    { "\x80\xbf\x80", bad (3) },
    { "end\xf0\x9f\x98", U"end" + bad (1) }, // cut at the very end
    { "end\xe2\x82", U"end" + bad (1) },
    { "end\xc3", U"end" + bad (1) },
    { "\xf0\x9f\x98\x41", bad (1) + U"A" },
};

std::u32string charactersOf (const juce::String& text)
{
    std::u32string result;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        result += (char32_t) p.getAndAdvance();

    return result;
}

/** What every string must be, whatever built it: well-formed, measured as it is stored. */
void expectWellFormed (const juce::String& text, const std::u32string& characters)
{
    EXPECT_EQ (charactersOf (text), characters);
    EXPECT_EQ ((size_t) text.length(), characters.size());
    EXPECT_EQ (text.getNumBytesAsUTF8(), std::strlen (text.toRawUTF8()));
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1));
    EXPECT_EQ (text, juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (characters.c_str()))));
}

/** The bytes in a block of exactly their size and a zero, so that a read past it is seen. */
std::unique_ptr<char[]> exactCopy (const std::string& bytes)
{
    auto copy = std::make_unique<char[]> (bytes.size() + 1);
    std::memcpy (copy.get(), bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    return copy;
}

TEST (FrameworkUtf8, EveryConstructionReadsMalformedPiecesAsReplacementCharacters)
{
    for (const auto& c : utf8Cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()).toStdString());
        const auto block = exactCopy (c.bytes);

        {
            SCOPED_TRACE ("terminated");
            expectWellFormed (juce::String (juce::CharPointer_UTF8 (block.get())), c.characters);
            expectWellFormed (juce::String::fromUTF8 (block.get()), c.characters);
        }
        {
            SCOPED_TRACE ("with its size");
            expectWellFormed (juce::String::fromUTF8 (block.get(), (int) c.bytes.size()), c.characters);
            expectWellFormed (juce::String (c.bytes), c.characters);
        }
        {
            SCOPED_TRACE ("up to a number of characters");
            const auto count = c.characters.size() > 1 ? c.characters.size() - 1 : 1;
            expectWellFormed (juce::String (juce::CharPointer_UTF8 (block.get()), count), c.characters.substr (0, count));
        }
        {
            SCOPED_TRACE ("appended");
            juce::String appended ("x");
            appended += block.get();
            expectWellFormed (appended, U"x" + c.characters);

            juce::String appendedPointer ("y");
            appendedPointer.appendCharPointer (juce::CharPointer_UTF8 (block.get()));
            expectWellFormed (appendedPointer, U"y" + c.characters);
        }
        {
            SCOPED_TRACE ("as data");
            juce::MemoryOutputStream out;
            out.write (c.bytes.data(), c.bytes.size());
            const auto asData = out.toUTF8();
            EXPECT_EQ (charactersOf (asData), c.characters);
        }
    }
}

TEST (FrameworkUtf8, SizedTextEndsAtAZeroByteAndReadsNothingPastItsSize)
{
    const std::string withZero ("ab\0\xe0\xbf\x41", 6);
    expectWellFormed (juce::String::fromUTF8 (withZero.data(), (int) withZero.size()), U"ab");
    expectWellFormed (juce::String (withZero), U"ab");

    // A lead byte at the end of the given size must not reach for the bytes behind it.
    const std::string cut ("ok\xe2\x82\xac", 5);
    expectWellFormed (juce::String::fromUTF8 (cut.data(), 3), U"ok" + bad (1));
    expectWellFormed (juce::String::fromUTF8 (cut.data(), 4), U"ok" + bad (1));
    expectWellFormed (juce::String::fromUTF8 (cut.data(), 5), U"ok\u20ac");
}

TEST (FrameworkUtf8, StepsNeverPassTheTerminatingZero)
{
    for (const auto* text : { "\xf0\x9f\x98", "\xe0\xbf", "\xf8", "\xfc", "\xc3" })
    {
        SCOPED_TRACE (text);
        const auto block = exactCopy (text);
        const auto* zero = block.get() + std::strlen (text);

        juce::CharPointer_UTF8 stepped (block.get());
        while (! stepped.isEmpty())
            ++stepped;
        EXPECT_EQ (stepped.getAddress(), zero);

        juce::CharPointer_UTF8 advanced (block.get());
        while (advanced.getAndAdvance() != 0)
            EXPECT_LE (advanced.getAddress(), zero);
        EXPECT_EQ (advanced.getAddress(), zero);

        // Asked to go on at the end, it stays there.
        EXPECT_EQ ((juce::CharPointer_UTF8 (block.get()) + 5).getAddress(), zero);
        EXPECT_EQ (juce::CharPointer_UTF8 (block.get()).length(), 1u);
        EXPECT_EQ (*juce::CharPointer_UTF8 (block.get()), (juce::juce_wchar) 0xfffd);
    }
}

TEST (FrameworkUtf8, ValidityCheckIsStrict)
{
    for (const auto& c : utf8Cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()).toStdString());
        const auto wellFormed = c.characters.find (U'\ufffd') == std::u32string::npos || c.bytes == "\xef\xbf\xbd";
        EXPECT_EQ (juce::CharPointer_UTF8::isValidString (c.bytes.data(), (int) c.bytes.size()), wellFormed);
    }

    // A sequence cut by the size given is not valid; a zero byte ends the check.
    EXPECT_FALSE (juce::CharPointer_UTF8::isValidString ("\xe2\x82\xac", 2));
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString ("ab\0\xff", 4));
}

TEST (FrameworkUtf8, CharactersThatAreNoScalarValuesAreWrittenAsReplacementCharacters)
{
    for (const auto c : { (juce::juce_wchar) 0xd800, (juce::juce_wchar) 0xdfff, (juce::juce_wchar) 0x110000, (juce::juce_wchar) 0x7fffffff, (juce::juce_wchar) -1 })
    {
        SCOPED_TRACE ((int) c);
        juce::String text ("a");
        text += c;
        expectWellFormed (text, U"a\ufffd");
        expectWellFormed (juce::String::charToString (c), U"\ufffd");
    }

    // An XML character reference is one way outside text names any code point.
    const auto xml = juce::parseXML ("<a b=\"&#xFFFFFFFF;&#55296;x\"/>");
    ASSERT_NE (xml, nullptr);
    expectWellFormed (xml->getStringAttribute ("b"), U"\ufffd\ufffdx");
}

TEST (FrameworkUtf8, DirectoryWalksReadNamesThatAreNotUtf8)
{
    const auto folder = juce::File::createTempFile ("names");
    ASSERT_TRUE (folder.createDirectory());

    const std::string names[] = { "caf\xe9.txt", "\xe0\xbf\x41", "cut\xf0\x9f\x98", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88", "\xfc", "\x80\xbf" };

    for (const auto& name : names)
    {
        const auto path = folder.getFullPathName().toStdString() + "/" + name;
        const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0) << path;
        ::close (fd);
    }

    const auto found = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    EXPECT_EQ (found.size(), (int) std::size (names));

    int walked = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.toRawUTF8(), (int) name.getNumBytesAsUTF8() + 1));
        EXPECT_TRUE (name.containsChar (0xfffd)) << name;
        ++walked;
    }

    EXPECT_EQ (walked, (int) std::size (names));

    for (const auto& file : found)
        EXPECT_TRUE (file.getFileName().containsChar (0xfffd));

    std::filesystem::remove_all (folder.getFullPathName().toStdString());
}

// The table of well-formed byte sequences of the Unicode standard: each row's first range holds
// the lead byte, the others the continuation bytes, in order.
struct WellFormedRow
{
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

const WellFormedRow wellFormedRows[] = {
    { { { 0x01, 0x7f } } },
    { { { 0xc2, 0xdf }, { 0x80, 0xbf } } },
    { { { 0xe0, 0xe0 }, { 0xa0, 0xbf }, { 0x80, 0xbf } } },
    { { { 0xe1, 0xec }, { 0x80, 0xbf }, { 0x80, 0xbf } } },
    { { { 0xed, 0xed }, { 0x80, 0x9f }, { 0x80, 0xbf } } },
    { { { 0xee, 0xef }, { 0x80, 0xbf }, { 0x80, 0xbf } } },
    { { { 0xf0, 0xf0 }, { 0x90, 0xbf }, { 0x80, 0xbf }, { 0x80, 0xbf } } },
    { { { 0xf1, 0xf3 }, { 0x80, 0xbf }, { 0x80, 0xbf }, { 0x80, 0xbf } } },
    { { { 0xf4, 0xf4 }, { 0x80, 0x8f }, { 0x80, 0xbf }, { 0x80, 0xbf } } },
};

struct ReadText
{
    std::u32string characters;
    bool wellFormed = true;
};

/** The bytes up to the first zero read by the table alone: a lead and the bytes that fit its
    row are one character, or one U+FFFD when they are fewer than the row needs. */
ReadText readByTable (const std::string& bytes)
{
    ReadText read;
    const auto size = bytes.find ('\0') == std::string::npos ? bytes.size() : bytes.find ('\0');

    for (size_t i = 0; i < size;)
    {
        const auto byteAt = [&] (size_t k)
        { return (unsigned char) bytes[i + k]; };
        const auto fits = [&] (size_t k, std::pair<unsigned char, unsigned char> range)
        { return i + k < size && byteAt (k) >= range.first && byteAt (k) <= range.second; };
        const auto row = std::find_if (std::begin (wellFormedRows), std::end (wellFormedRows), [&] (const auto& r)
                                       { return fits (0, r.ranges[0]); });

        if (row == std::end (wellFormedRows))
        {
            read.characters += U'\ufffd';
            read.wellFormed = false;
            ++i;
            continue;
        }

        size_t fitting = 1;

        while (fitting < row->ranges.size() && fits (fitting, row->ranges[fitting]))
            ++fitting;

        if (fitting < row->ranges.size())
        {
            read.characters += U'\ufffd';
            read.wellFormed = false;
        }
        else
        {
            char32_t value = byteAt (0) & (fitting == 1 ? 0x7f : 0x7f >> fitting);

            for (size_t k = 1; k < fitting; ++k)
                value = (value << 6) | (byteAt (k) & 0x3f);

            read.characters += value;
        }

        i += fitting;
    }

    return read;
}

/** Random text as outside input brings it: runs of ASCII (short and long, for the readers that
    pass ASCII by words), characters of every length and at the edges of the table, and broken
    pieces (cut sequences, overlong forms, surrogates, values past U+10FFFF, bytes F5-FF, lone
    continuation bytes), often at the very end. */
std::string randomText (std::mt19937& random, bool withZeroBytes)
{
    const auto pick = [&] (int n)
    { return (int) (random() % (unsigned) n); };
    const std::string characters[] = { "\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe2\x82\xac", "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbd", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf" };
    const std::string broken[] = { "\xc0\x80", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\xfe", "\xff", "\x80", "\xbf", "\xe0\xbf\x41" };

    std::string text;
    const auto numPieces = pick (12);

    for (int piece = 0; piece < numPieces; ++piece)
    {
        switch (pick (withZeroBytes ? 7 : 6))
        {
            case 0:
                text.append ((size_t) pick (pick (4) == 0 ? 70 : 9), (char) (0x20 + pick (0x5f)));
                break;
            case 1:
                text += characters[pick ((int) std::size (characters))];
                break;
            case 2:
                text += broken[pick ((int) std::size (broken))];
                break;
            case 3:
            {
                const auto& c = characters[pick ((int) std::size (characters))];
                text += c.substr (0, 1 + (size_t) pick ((int) c.size() - 1));
                break;
            }
            case 4:
                text += (char) (0x80 + pick (0x80));
                break;
            case 5:
                text += (char) (1 + pick (0xff));
                break;
            default:
                text += '\0';
                break;
        }
    }

    if (pick (3) == 0)
    {
        const auto& c = characters[pick ((int) std::size (characters))];
        text += c.substr (0, 1 + (size_t) pick ((int) c.size() - 1));
    }

    return text;
}

/** Every way a string is made of bytes, stepped through and searched, against the table. A
    long run: HALVANE_UTF8_RANDOM_TEXTS texts, from the seed HALVANE_UTF8_RANDOM_SEED. */
TEST (FrameworkUtf8, RandomTextReadsAsTheTableOfWellFormedSequencesSays)
{
    const auto numberFrom = [] (const char* name, unsigned long fallback)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? std::stoul (value) : fallback;
    };
    const auto numTexts = numberFrom ("HALVANE_UTF8_RANDOM_TEXTS", 20000);
    std::mt19937 random ((std::mt19937::result_type) numberFrom ("HALVANE_UTF8_RANDOM_SEED", 52));

    for (unsigned long n = 0; n < numTexts && ! HasFailure(); ++n)
    {
        const auto text = randomText (random, n % 2 == 1);
        SCOPED_TRACE (juce::String::toHexString (text.data(), (int) text.size()).toStdString());
        const auto expected = readByTable (text);
        const auto block = exactCopy (text);
        const auto* zero = block.get() + std::strlen (block.get());

        const juce::String made (juce::CharPointer_UTF8 (block.get()));
        expectWellFormed (made, expected.characters);
        // Sized text in a block of exactly its size, so that a read past its size is seen.
        const std::vector<char> unterminated (text.begin(), text.end());
        expectWellFormed (juce::String::fromUTF8 (unterminated.data(), (int) text.size()), expected.characters);
        expectWellFormed (juce::String (text), expected.characters);
        expectWellFormed (juce::String (juce::CharPointer_UTF8 (block.get()), juce::CharPointer_UTF8 (zero)), expected.characters);

        const auto count = expected.characters.size() / 2 + 1;
        expectWellFormed (juce::String (juce::CharPointer_UTF8 (block.get()), count), expected.characters.substr (0, count));

        juce::String appended ("x");
        appended += block.get();
        expectWellFormed (appended, U"x" + expected.characters);

        EXPECT_EQ (juce::CharPointer_UTF8::isValidString (unterminated.data(), (int) text.size()), expected.wellFormed);
        EXPECT_EQ (juce::CharPointer_UTF8 (block.get()).length(), expected.characters.size());

        // Each step reads what the table reads and ends on the zero byte.
        juce::CharPointer_UTF8 stepped (block.get());
        std::u32string steppedCharacters;

        while (! stepped.isEmpty())
        {
            steppedCharacters += (char32_t) *stepped;
            ++stepped;
            ASSERT_LE (stepped.getAddress(), zero);
        }

        EXPECT_EQ (stepped.getAddress(), zero);
        EXPECT_EQ (steppedCharacters, expected.characters);

        // Searching the string made finds what searching the table's characters finds.
        if (! expected.characters.empty())
        {
            const auto wanted = expected.characters[(size_t) random() % expected.characters.size()];
            EXPECT_EQ (made.indexOfChar ((juce::juce_wchar) wanted), (int) expected.characters.find (wanted));
            EXPECT_EQ (made.lastIndexOfChar ((juce::juce_wchar) wanted), (int) expected.characters.rfind (wanted));

            const auto from = (size_t) random() % expected.characters.size();
            const auto part = expected.characters.substr (from, (size_t) random() % 4 + 1);
            const auto sub = made.substring ((int) from, (int) (from + part.size()));
            expectWellFormed (sub, part);
            EXPECT_EQ (made.indexOf (sub), (int) expected.characters.find (part));
            EXPECT_EQ (made.lastIndexOf (sub), (int) expected.characters.rfind (part));
        }
    }
}

TEST (FrameworkNumbers, ExponentsOfAnyLengthReadAsInfinityOrZero)
{
    const auto inf = std::numeric_limits<double>::infinity();

    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        { "1e4294967297", inf },
        { "-1e4294967297", -inf },
        { "1e-4294967297", 0.0 },
        { "-1e-4294967297", -0.0 },
        { "1e99999999999999999999999999", inf },
        { "2.5e+2147483648", inf },
        { "1e2147483647", inf },
        { "1e-2147483648", 0.0 },
        { "0e4294967297", 0.0 },
        { "0.000e99999999999", 0.0 },
        { "1.5e3", 1500.0 },
        { "12e-1", 1.2 },
        { "1e308", 1e308 },
        { "1e400", inf },
        { "1e-400", 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto read = juce::String (c.text).getDoubleValue();
        EXPECT_EQ (read, c.value);
        EXPECT_EQ (std::signbit (read), std::signbit (c.value));
        EXPECT_EQ (juce::String (c.text).getFloatValue(), (float) c.value);

        // The framework's JSON reading takes its numbers from the same place.
        const auto json = juce::JSON::parse (juce::String ("[") + c.text + "]");
        ASSERT_TRUE (json.isArray());
        EXPECT_EQ ((double) json[0], c.value);
    }
}
} // namespace
