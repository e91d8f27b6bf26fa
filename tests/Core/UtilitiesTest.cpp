/*
 * Tests general utilities and platform helpers, among them byte-size formatting, version packing
 * and comparison, Base64 and UTF-8 decoding, control-character removal, the file-backed registry,
 * drive listing, system facts, copying with kept dates and checksums, and folder write checks.
 * Tests that touch user files run inside a PrivateHome, and ScopedEnvironment restores the
 * variables they change. ScopedCommaLocale switches the whole process to a decimal-comma locale to
 * show the formatting ignores it. The unprivileged folder checks run in a child test that
 * registers itself by name and is started by a test that needs root.
 */
#include "Utilities.h"
#include "Crc32c.h"
#include "platform/Drives.h"
#include "platform/FileDates.h"
#include "platform/Folders.h"
#include "platform/SystemInfo.h"

#include "PrivateHome.h"
#include "ScopedEnvironment.h"
#include "platform/UnprivilegedRun.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
    #include <sanitizer/lsan_interface.h>
#endif

#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <locale>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using halvane::test::ScopedEnvironment;

// The value is divided by the base until it drops below it. Below the base the unit is empty, as
// in "512 ". 1,500,000 over 1000 twice gives 1.5 and "MB".
TEST (FormatByteSize, CutsRatherThanRoundsAndDropsDotZero)
{
    const struct
    {
        juce::int64 value;
        int decimals;
        bool dropDotZero;
        const char* expected;
    } cases[] = {
        { 0, 1, true, "0 " },
        { 512, 1, true, "512 " },
        { 999, 1, true, "999 " },
        { 1000, 1, true, "1 kB" },
        { 1000, 1, false, "1.0 kB" },
        { 1500000, 1, true, "1.5 MB" },
        { 12000000, 1, true, "12 MB" },
        { -2000, 1, true, "-2 kB" },
        { 1960, 1, true, "1.9 kB" }, // cut, not rounded
        { -1960, 1, true, "-1.9 kB" },
        { 1999, 1, true, "2 kB" }, // the printed extra place already rounds up
        { 1999, 1, false, "2.0 kB" },
        { 1996000, 2, false, "1.99 MB" },
        { 1999999, 2, false, "2.00 MB" },
        { 1200000000, 2, false, "1.20 GB" },
        { 1500000000, 1, true, "1.5 GB" },
        { 2000000000, 1, true, "2 GB" },
        { 999999, 1, true, "1000 kB" }, // rounded up by the extra place, after the unit was chosen
        { 10000000000000, 1, true, "10 TB" },
        { std::numeric_limits<juce::int64>::max(), 1, true, "9.2 EB" },
        { std::numeric_limits<juce::int64>::min(), 1, true, "-9.2 EB" },
    };

    for (auto& c : cases)
        EXPECT_EQ (formatByteSize (c.value, 1000, c.decimals, c.dropDotZero), juce::String (c.expected))
            << c.value << " with " << c.decimals << " decimals";

    // With base 1024, 1536 / 1024 = 1.5, still labelled kB.
    EXPECT_EQ (formatByteSize (1536, 1024, 1, true), "1.5 kB");
    EXPECT_EQ (formatByteSize (1024 * 1024, 1024, 2, false), "1.00 MB");
}

TEST (FormatWithUnits, StopsAtTheLastUnit)
{
    const char* const units[] = { " B", " K", " M" };

    // 5 << 30 is 5368709120. Three units allow two divisions by 1024 before " M" stops it, giving
    // 5120.
    EXPECT_EQ (formatWithUnits (5LL << 30, units, 3, 1024, 1, true), "5120 M");
    // With one unit nothing is divided, so the full count prints with its decimal.
    EXPECT_EQ (formatWithUnits (5LL << 30, units, 1, 1024, 1, false), "5368709120.0 B");
    EXPECT_EQ (formatWithUnits (1536, units, 3, 1024, 1, false), "1.5 K");
}

// German writes a decimal comma and groups thousands with dots. When the system has no German
// locale, one is compiled into a private folder (needs Debian's "locales" package).
class ScopedCommaLocale
{
public:
    // Tries the system's German locale first. Failing that, it compiles one into a temporary
    // folder once and points LOCPATH there before trying again.
    ScopedCommaLocale()
    {
        if (const char* name = std::setlocale (LC_ALL, nullptr))
            previousName = name;

        if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
        {
            const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("locales");

            // A folder left by an earlier run is reused, skipping the compile.
            if (! folder.getChildFile ("de_DE.UTF-8").isDirectory())
            {
                folder.createDirectory();
                juce::ChildProcess localedef;

                if (localedef.start ({ "localedef", "-i", "de_DE", "-f", "UTF-8", folder.getChildFile ("de_DE.UTF-8").getFullPathName() }))
                    localedef.waitForProcessToFinish (60000);
            }

            // The C library looks for locales under LOCPATH. The environment member restores the
            // variable when the guard ends.
            environment.set ("LOCPATH", folder.getFullPathName());
            std::setlocale (LC_ALL, "de_DE.UTF-8");
        }

        // std::locale's constructor throws for a name it cannot load. The catch keeps the C++
        // global locale unchanged, and active is then decided by the C formatting alone.
        try
        {
#if defined(__SANITIZE_ADDRESS__)
            __lsan::ScopedDisabler ignoreLibraryLeak; // glibc's newlocale keeps its copy of LOCPATH
#endif
            std::locale::global (std::locale ("de_DE.UTF-8"));
        }
        catch (const std::exception&)
        {
        }

        char text[16] {};
        std::snprintf (text, sizeof (text), "%.1f", 1.5);
        // active is true only when printf really writes 1.5 as "1,5", so the test below fails
        // rather than passing without a comma locale.
        active = std::string (text) == "1,5";
    }

    // Restores the C++ global locale and then the C locale by the name saved at construction.
    ~ScopedCommaLocale()
    {
        std::locale::global (previous);
        std::setlocale (LC_ALL, previousName.c_str());
    }

    bool active = false;

private:
    // Default-constructed before the constructor body runs, so it holds the global C++ locale from
    // before any change.
    std::locale previous;
    // Kept as "C" when the query for the current locale returns null.
    std::string previousName = "C";
    ScopedEnvironment environment;
};

TEST (FormatByteSize, IgnoresTheProcessLocale)
{
    ScopedCommaLocale german;
    ASSERT_TRUE (german.active) << "no German locale: install Debian's locales package";

    EXPECT_EQ (formatByteSize (1500000, 1000, 1, true), "1.5 MB");
    EXPECT_EQ (formatByteSize (1200000000, 1000, 2, false), "1.20 GB");
    EXPECT_EQ (formatByteSize (12000000, 1000, 1, true), "12 MB");

    // Nor may a thousands separator of the locale join the numbers of a version.
    EXPECT_EQ ((juce::uint32) packVersion ("1.234.5"), 0x01ea0500u);
    EXPECT_GT (compareVersions ("1.234.5", "1.234.6"), 0);
}

// Each number modulo 256 fills one byte from the top. "300.1" gives 300 - 256 = 44 = 0x2c, then
// 0x01, then zeros.
TEST (PackVersion, OneByteForEachOfTheFirstFourNumbers)
{
    const struct
    {
        const char* version;
        juce::uint32 packed;
    } cases[] = {
        { "1.2.3", 0x01020300 },
        { "1.2.3.4.5", 0x01020304 },
        { "10.0.22631", 0x0a006700 }, // 22631 modulo 256 is 103
        { "300.1", 0x2c010000 },
        { "255.255.255.255", 0xffffffff },
        { "", 0 },
        { "abc", 0 },
        { "   ", 0 },
        { " 4.5", 0x04050000 }, // leading blanks skipped
        { "1.2.", 0x01020200 }, // a trailing separator repeats the last number
        { "7.", 0x07070000 },
        { "1.x.3", 0x01000000 }, // the first part that is no number ends the reading
        { "1..2", 0x01000000 },
        { "1-2_3/4", 0x01020304 }, // any one character separates
        { "5.3.0-beta", 0x05030000 },
        { "99999999999.1", 0xffffffff }, // too large: the largest number, then the stream has failed
    };

    for (auto& c : cases)
        EXPECT_EQ ((juce::uint32) packVersion (c.version), c.packed) << '"' << c.version << '"';
}

TEST (CompareVersions, ComparesTheNumbersThemselves)
{
    // "1.0.44" and "1.0.300" pack alike (300 mod 256 is 44) but still compare as different, so the
    // comparison reads the numbers and not only the packed bytes.
    const struct
    {
        const char* a;
        const char* b;
        int sign; // of the result: positive when b is newer
    } cases[] = {
        { "1.2.3", "1.2.4", 1 },
        { "1.2.4", "1.2.3", -1 },
        { "1.2.3", "1.2.3", 0 },
        { "1.0.44", "1.0.300", 1 }, // equal once packed modulo 256
        { "1.0.300", "1.0.44", -1 },
        { "1.0", "200.0", 1 }, // the packed difference wraps to a negative number
        { "200.0", "1.0", -1 },
        { "1.0", "1.0.0.0", 0 },
        { "1.2.", "1.2.2", 0 },
        { "5.3.0", "5.3.7", 1 },
        { "4.5.5", "4.5.5", 0 },
        { "1.2.3.4.5", "1.2.3.4.9", 0 }, // only four numbers count
        { "", "0", 0 },
        { "", "0.0.1", 1 },
        { "10.0.22631", "10.0.19045", -1 },
        { "2.0.5", "2.0.10", 1 },
    };

    for (auto& c : cases)
    {
        const int result = compareVersions (c.a, c.b);
        // (result > 0) - (result < 0) reduces any result to -1, 0 or 1, so only the sign is
        // compared.
        EXPECT_EQ ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (DecodeBase64, StopsAtTheFirstCharacterOutsideTheAlphabet)
{
    const struct
    {
        const char* text;
        std::string bytes;
    } cases[] = {
        { "", "" },
        { "Zg==", "f" },
        { "Zm8=", "fo" },
        { "Zm9v", "foo" },
        { "Zm9vYg==", "foob" },
        { "Zm9vYmE=", "fooba" },
        { "Zm9vYmFy", "foobar" },
        { "Zm9vYmE", "fooba" }, // no padding needed
        { "aGVs bG8=", "hel" }, // a blank ends it
        { "aGVsbG8=\naGVsbG8=", "hello" },
        { "Zm9v\r\nYmFy", "foo" },
        { "-_-_", "" }, // the URL-safe alphabet is not accepted
        { "+/+/", "\xfb\xff\xbf" },
        { "AAEC", std::string ("\0\1\2", 3) },
        { "Z", "" }, // six bits make no byte
    };

    // Decoding stops at the first character outside the standard alphabet and padding and keeps
    // the bytes finished before it. "aGVs bG8=" yields only the three bytes of "aGVs", and a lone
    // "Z" holds too few bits for a byte.
    for (auto& c : cases)
        EXPECT_EQ (decodeBase64 (c.text), c.bytes) << '"' << c.text << '"';
}

TEST (Utf8ToWide, DecodesUpToTheFirstNull)
{
    const struct
    {
        std::string text;
        std::wstring wide;
    } cases[] = {
        { "", L"" },
        { "Software\\Sorvan", L"Software\\Sorvan" },
        { "M\xc3\xbcnchen", L"M\u00fcnchen" },
        { "\xe2\x82\xac", L"\u20ac" },
        { "\xf0\x9f\x98\x80", L"\U0001F600" },
        { std::string ("ab\0cd", 5), L"ab" },
        { "a\xffz", L"a\ufffdz" },
        { "\xc0\xaf", L"\ufffd\ufffd" },           // overlong
        { "\xed\xa0\x80", L"\ufffd\ufffd\ufffd" }, // a surrogate
        { "x\xe2\x82", L"x\ufffd\ufffd" },         // cut short
    };

    // Stops at the first zero byte. In these cases each byte of a broken sequence becomes its own
    // U+FFFD.
    for (auto& c : cases)
        EXPECT_EQ (utf8ToWide (c.text), c.wide) << c.text;
}

TEST (WithoutControlCharacters, RemovesWhatTheFrameworkWouldReadAsControlCharacters)
{
    const struct
    {
        std::string bytes;
        bool keepLineBreaks;
        std::string expected;
    } cases[] = {
        { "Mirava \xc3\xbc \xf0\x9f\x98\x80", false, "Mirava \xc3\xbc \xf0\x9f\x98\x80" },
        { "a\034b\035c\036d", false, "abcd" },                   // U+001C to U+001E
        { "\x01\x07\x1b[31mred\x1f\x7f", false, "[31mred\x7f" }, // only C0; DEL stays
        { "tab\there", false, "tab\there" },
        { "one\ntwo\r\nthree\rfour", false, "onetwothreefour" },
        { "one\ntwo\r\nthree\rfour\x1c", true, "one\ntwo\r\nthree\rfour" },
        // Broken UTF-8 reads as U+FFFD for each broken piece, which stays; the byte behind a
        // cut sequence is read for itself.
        { "a\334r", false, "a\xef\xbf\xbdr" }, // DC 72
        { "a\xdc\n", true, "a\xef\xbf\xbd\n" },
        { "a\xdc\n", false, "a\xef\xbf\xbd" },
        { "a\xe2\x82", false, "a\xef\xbf\xbd" },                               // cut short
        { "a\x80z", false, "a\xef\xbf\xbdz" },                                 // a lone continuation byte
        { "a\xc1\x81z", false, "a\xef\xbf\xbd\xef\xbf\xbdz" },                 // overlong
        { "a\367\277A", false, "a\xef\xbf\xbd\xef\xbf\xbd" "A" },                 // F7 starts no sequence
        { "a\xed\xa0\x80z", false, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" }, // a surrogate
        { "a\xf7\xbf\xbf\xbfz", false, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" },
        { "end\xdc", false, "end\xef\xbf\xbd" },
        { "end\xf0", false, "end\xef\xbf\xbd" },
    };

    for (const auto& c : cases)
    {
        // The trace shows the input in hex, since most inputs do not print.
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()));
        // The input passes through the framework's UTF-8 reader first, so broken bytes are already
        // U+FFFD when the function sees them.
        const auto input = juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size());
        const auto result = withoutControlCharacters (input, c.keepLineBreaks);

        EXPECT_EQ (std::string (result.toRawUTF8()), c.expected);
        // Whatever is removed, the result must stay valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (result.toRawUTF8(), (int) result.getNumBytesAsUTF8()));
    }
}

TEST (TextFromStrictUtf8, RefusesEveryBrokenPieceAndZeroBytes)
{
    const struct
    {
        std::string bytes;
        bool accepted;
    } cases[] = {
        { "", true },
        { "{\"a\": \"M\xc3\xbcnchen \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"}", true },
        { "\xe0\xbf\x41\xe0\xbf\x41\xe0\xbf\x41", false },
        { "\xe0\x41", false },
        { "\xc0\x80", false },
        { "\xed\xa0\x80", false },
        { "\xf4\x90\x80\x80", false },
        { "\xf8\x88\x80\x80\x80", false },
        { "\xfc\x84\x80\x80\x80\x80", false },
        { "a\x80", false },
        { "\xbf", false },
        { "end\xf0\x9f\x98", false },
        { std::string ("a\0b", 3), false },
        { std::string ("\0", 1), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()).toStdString());
        const auto text = textFromStrictUtf8 (c.bytes.data(), c.bytes.size());
        // Text comes back only for valid UTF-8 without zero bytes; anything else gives no value.
        ASSERT_EQ (text.has_value(), c.accepted);

        if (text.has_value())
        {
            // Accepted input is returned byte for byte.
            EXPECT_EQ (text->toStdString(), c.bytes);
        }
    }
}

TEST (RegistryString, StoredUnderTheUsersKey)
{
    // PrivateHome redirects the user's folders, so the registry file below is written into a
    // temporary home.
    halvane::test::PrivateHome home;

    EXPECT_EQ (readRegistryString ("Sorvan", "Mirava", "ContentPath", "fallback"), "fallback");
    ASSERT_TRUE (writeRegistryString ("Sorvan", "Mirava", "ContentPath", "/home/me/Mirava library"));
    EXPECT_EQ (readRegistryString ("Sorvan", "Mirava", "ContentPath", "fallback"), "/home/me/Mirava library");
    EXPECT_EQ (readRegistryString ("Sorvan", "Mirava", "Other", "fallback"), "fallback");
    // An unknown sub-key gives the fallback just like an unknown value name.
    EXPECT_EQ (readRegistryString ("Sorvan", "Brennet", "ContentPath", ""), "");

    // Values longer than the classic path limit come back whole.
    const std::string longValue (1000, 'x');
    ASSERT_TRUE (writeRegistryString ("Sorvan", "Mirava", "Long", longValue));
    EXPECT_EQ (readRegistryString ("Sorvan", "Mirava", "Long", ""), longValue);

    // The store behind the registry calls is registry.json in the roaming app data folder, keyed
    // by the joined path with backslashes.
    const auto parsed = juce::JSON::parse (Sorvan::platform::getRoamingAppDataFolder().getChildFile ("Sorvan/registry.json"));
    EXPECT_EQ (parsed["Software\\Sorvan\\Mirava"]["ContentPath"].toString(), "/home/me/Mirava library");
}

Sorvan::platform::Drive makeDrive (const char* root, juce::int64 totalBytes, const char* label = "")
{
    Sorvan::platform::Drive drive;
    drive.root = juce::File (root);
    // The mount point is set to the root, so these drives differ only in root, size and label.
    drive.mountPoint = drive.root;
    drive.totalBytes = totalBytes;
    drive.label = label;
    return drive;
}

TEST (ListDrives, FirstDriveAlwaysOthersOnlyAboveThreeGigabytes)
{
    const std::vector<Sorvan::platform::Drive> drives {
        makeDrive ("/home/me", 2000000000),
        makeDrive ("/mnt/small", 2000000000, "SMALL"),
        makeDrive ("/mnt/edge", 3000000000, "EDGE"),
        makeDrive ("/media/me/BIG", 3000000001, "BIG"),
        makeDrive ("/mnt/data", 500000000000),
    };

    const auto listed = listDrives (drives);
    // The first drive is always listed. The others need more than 3,000,000,000 bytes: 3000000000
    // is left out and 3000000001 kept. An empty label is shown as "Local Disk".
    ASSERT_EQ (listed.size(), 3);
    EXPECT_EQ (listed[0], std::make_pair (juce::String ("/home/me"), juce::String ("Local Disk")));
    EXPECT_EQ (listed[1], std::make_pair (juce::String ("/media/me/BIG"), juce::String ("BIG")));
    EXPECT_EQ (listed[2], std::make_pair (juce::String ("/mnt/data"), juce::String ("Local Disk")));

    // No drives give an empty list.
    EXPECT_TRUE (listDrives (std::vector<Sorvan::platform::Drive>()).isEmpty());
}

TEST (ListDrives, ThisMachine)
{
    const auto listed = listDrives();
    ASSERT_FALSE (listed.isEmpty());
    // The listed drives cannot outnumber the file-system roots.
    EXPECT_GE (countFileSystemRoots(), listed.size());

    for (auto& [root, label] : listed)
    {
        EXPECT_TRUE (juce::File (root).isDirectory()) << root;
        EXPECT_TRUE (label.isNotEmpty()) << root;
    }
}

TEST (SystemFacts, OsVersionArchitectureAndUptime)
{
    const auto version = getOsVersionText();
    const auto parts = juce::StringArray::fromTokens (version, ".", {});
    // The version must be three numeric parts, not all zero.
    ASSERT_EQ (parts.size(), 3) << version;

    for (auto& part : parts)
        EXPECT_TRUE (part.isNotEmpty() && part.containsOnly ("0123456789")) << version;

    EXPECT_NE (version, "0.0.0");

    const struct
    {
        const char* machine;
        bool isArm64;
    } machines[] = { { "aarch64", true }, { "arm64", true }, { "x86_64", false }, { "armv7l", false }, { "", false } };

    for (auto& m : machines)
        EXPECT_EQ (Sorvan::platform::isArm64MachineName (m.machine), m.isArm64) << m.machine;

    // The machine-wide answer must match the name test applied to this machine's name.
    EXPECT_EQ (isArm64Machine(), Sorvan::platform::isArm64MachineName (Sorvan::platform::getMachineName()));

    // Same clock as the kernel's uptime, which counts time spent suspended too.
    const auto uptime = juce::File ("/proc/uptime").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
    const auto milliseconds = (double) getMillisecondsSinceBoot();

    ASSERT_TRUE (uptime.isNotEmpty());
    // Allows two seconds of difference between the helper and the kernel's figure.
    EXPECT_NEAR (milliseconds, uptime.getDoubleValue() * 1000.0, 2000.0);
}

// Content files are checked against their listed dates: a copy keeps the date to the millisecond.
TEST (CopyFileKeepingData, KeepsTheDateToTheMillisecond)
{
    halvane::test::PrivateHome home;
    const auto source = home.getRoot().getChildFile ("source.bin");
    const auto target = home.getRoot().getChildFile ("copy/target.bin");
    ASSERT_TRUE (source.replaceWithText ("content"));
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    // The time is set in milliseconds, so the copy must keep the last three digits as well.
    ASSERT_TRUE (Sorvan::platform::setModificationTime (source, 1767225602999));

    ASSERT_TRUE (copyFileKeepingData (source, target));
    EXPECT_EQ (target.loadFileAsString(), "content");
    EXPECT_EQ (Sorvan::platform::getModificationTime (target), 1767225602999);
}

// The checksum of a copy is taken of the bytes as they were written, in blocks, and a copy read
// back gives the same: a move knows its copies by it where inode numbers change.
TEST (CopyFileKeepingData, GivesTheChecksumOfWhatItWrote)
{
    halvane::test::PrivateHome home;
    const auto source = home.getRoot().getChildFile ("source.bin");

    // The sizes include empty, one byte, 262144 and one byte more, and a size that is no power of
    // two.
    for (const int size : { 0, 1, 262144, 262145, 1000003 })
    {
        juce::MemoryBlock content ((size_t) size);

        // Each byte depends on its position, so a misplaced or repeated block gives a different
        // checksum.
        for (int i = 0; i < size; ++i)
            static_cast<char*> (content.getData())[i] = (char) (i * 7 + i / 251);

        const auto target = home.getRoot().getChildFile ("copy " + juce::String (size));
        // (The framework's replaceWithData deletes the file for no bytes.)
        ASSERT_TRUE (size == 0 ? source.deleteFile() && source.create().wasOk() : source.replaceWithData (content.getData(), content.getSize()));
        // written and readBack start unequal and nonzero, so the equality checks prove both were
        // set by the calls.
        juce::uint32 written = 1, readBack = 2;
        ASSERT_TRUE (copyFileKeepingData (source, target, &written)) << size;
        EXPECT_EQ (written, crc32cOfBlock (content)) << size;
        // haveSameContent also reports the checksum of what it read from the copy.
        EXPECT_TRUE (haveSameContent (source, target, &readBack)) << size;
        EXPECT_EQ (readBack, written) << size;
    }

    const auto other = home.getRoot().getChildFile ("other.bin");
    ASSERT_TRUE (source.replaceWithText ("content") && other.replaceWithText ("contenT"));
    // The two files differ in one byte only.
    EXPECT_FALSE (haveSameContent (source, other));
}

// Only a plain file is copied: reading a named pipe would wait for a writer for ever, and a move
// of a folder holding one would never end.
TEST (CopyFileKeepingData, RefusesWhatIsNotAPlainFile)
{
    halvane::test::PrivateHome home;
    const auto pipe = home.getRoot().getChildFile ("pipe");
    const auto target = home.getRoot().getChildFile ("copy");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Runs the copy on another thread, so a read that blocks on the pipe cannot hang the test.
    auto copied = std::async (std::launch::async, [&]
                              { return copyFileKeepingData (pipe, target); });

    if (copied.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the copy waits on the pipe";

        // A writer that comes and goes lets the blocked reader return.
        const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (writer >= 0)
            ::close (writer);
    }

    // get waits for the task, which has returned by now or was released by the writer above.
    EXPECT_FALSE (copied.get());
    EXPECT_FALSE (target.exists());

    // A folder and a missing path are refused too, and nothing is left at the target.
    for (const auto& notAFile : { home.getRoot(), home.getRoot().getChildFile ("missing") })
        EXPECT_FALSE (copyFileKeepingData (notAFile, target)) << notAFile.getFullPathName();

    EXPECT_FALSE (target.exists());
}

TEST (IsFolderWritable, TestsAndLeavesNothingBehind)
{
    halvane::test::PrivateHome home;
    const auto folder = home.getRoot().getChildFile ("library");
    ASSERT_TRUE (folder.createDirectory());

    EXPECT_TRUE (isFolderWritable (folder));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    // Counting again without ignoreHiddenFiles shows no hidden probe file remains either.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

    EXPECT_FALSE (isFolderWritable (home.getRoot().getChildFile ("missing")));
    // A default-constructed File is not writable.
    EXPECT_FALSE (isFolderWritable (juce::File()));

    const auto file = home.getRoot().getChildFile ("file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_FALSE (isFolderWritable (file));
}

TEST (IsSharedDocumentsFolderWritable, MakesSorvanInTheUsersDocuments)
{
    halvane::test::PrivateHome home;
    // Writes a user-dirs.dirs naming the documents folder, and the function must create Sorvan
    // inside it.
    Sorvan::platform::getRoamingAppDataFolder().getChildFile ("user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");

    EXPECT_TRUE (isSharedDocumentsFolderWritable());
    EXPECT_TRUE (home.getHome().getChildFile ("Dokumente/Sorvan").isDirectory());
}

// As an unprivileged user, against folders that root prepared.
TEST (IsFolderWritable, UnprivilegedUserNeedsFullAccess)
{
    // Needs root to prepare the folders and switch users; the macro covers when that is not
    // available.
    HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH();
    halvane::test::SharedTestFolder fixture;

    // The last argument is true for the entries named own-, the ones the test user owns; the modes
    // set the access each case tests.
    fixture.make ("own-folder", true, 0755, true);
    fixture.make ("own-locked-folder", true, 0555, true);
    fixture.make ("own-write-search-folder", true, 0300, true);
    fixture.make ("root-folder", true, 0755, false);
    fixture.make ("open-folder", true, 0777, false);
    fixture.make ("own-file", false, 0644, true);
    fixture.make ("own-home", true, 0755, true);

    // Runs the registered IsFolderWritableAsUser tests in a child as the unprivileged user. The
    // checks that follow inspect what the child left behind.
    halvane::test::runChildTestsAsUnprivilegedUser (fixture, "IsFolderWritableAsUser.*");

    EXPECT_TRUE (fixture.getFolder().getChildFile ("own-home/Documents/Sorvan").isDirectory());
    // The writability probe in own-folder must leave nothing behind.
    EXPECT_EQ (fixture.getFolder().getChildFile ("own-folder").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_FALSE (fixture.getFolder().getChildFile ("root-folder/Documents").exists());
}

// Runs only in the child started by UnprivilegedUserNeedsFullAccess, against the folders it
// prepared.
void checkFoldersAsUser()
{
    // Running as root would grant access whatever the modes say, so root is refused.
    ASSERT_NE (::geteuid(), 0u);
    const auto fixture = halvane::test::getChildFixture();

    const struct
    {
        const char* folder;
        bool writable;
    } cases[] = {
        { "own-folder", true },
        { "open-folder", true },
        { "own-locked-folder", false },
        { "own-write-search-folder", false }, // may write but not read: not full access
        { "root-folder", false },
        { "own-file", false },
        { "missing", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (isFolderWritable (fixture.getChildFile (c.folder)), c.writable) << c.folder;

    ScopedEnvironment environment;
    // With XDG_CONFIG_HOME unset, HOME alone decides where the user's folders are looked up; a
    // home under root's folder cannot be written.
    environment.unset ("XDG_CONFIG_HOME").set ("HOME", fixture.getChildFile ("root-folder").getFullPathName());
    EXPECT_FALSE (isSharedDocumentsFolderWritable());

    environment.set ("HOME", fixture.getChildFile ("own-home").getFullPathName());
    EXPECT_TRUE (isSharedDocumentsFolderWritable());
}

// Registered during static initialization, so the name exists before the parent test asks the
// child to run it.
const bool childTestRegistered = halvane::test::registerChildTest ("IsFolderWritableAsUser", "Folders", checkFoldersAsUser);
} // namespace
