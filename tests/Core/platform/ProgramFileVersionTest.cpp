/*
 * Tests the reader of the version record of Windows program files: readProgramFileVersion on a
 * file, parseProgramFileVersion on bytes in memory, and getFileVersion, which gives
 * major.minor.build as text. SetUpTestSuite builds the executables and DLL once into a temporary
 * folder and records every tool failure in problems, and SetUp then fails each test while problems
 * is not empty. The tests read the intact files, cut them at every length, parse random buffers
 * and overwrite single header fields located through Layout, expecting either the right version or
 * nothing.
 */
#include "platform/ProgramFileVersion.h"
#include "Utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

/*  The program files are made at test time by the MinGW-w64 binutils (windres compiles a
    resource script, ld links it into an executable or DLL), so the reader is checked against
    files that a Windows toolchain wrote, not against bytes this test laid out itself.
*/
namespace
{
using Sorvan::platform::parseProgramFileVersion;
using Sorvan::platform::readProgramFileVersion;

// Captures standard output and error into output. Returns true only when the process started,
// finished within 60 seconds and exited with code 0; on a failed start, output names the program
// instead.
bool run (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        output = "cannot start " + command[0];
        return false;
    }

    output = process.readAllProcessOutput();
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

class ProgramFileVersionReader : public ::testing::Test
{
protected:
    // Each failing step appends to problems instead of stopping, so that every failure is reported
    // together.
    static void SetUpTestSuite()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("program-files");
        folder.createDirectory();

        // VERSIONINFO 1 with the file version 3.1.6.42; a string-named one that comes first in
        // the directory but is not the VS_VERSION_INFO resource; a resource without version.
        writeScript ("app.rc",
                     "1 VERSIONINFO\n"
                     "FILEVERSION 3,1,6,42\n"
                     "PRODUCTVERSION 3,1,6,0\n"
                     "FILEOS 0x40004\n"
                     "FILETYPE 0x1\n"
                     "BEGIN\n"
                     "  BLOCK \"StringFileInfo\"\n"
                     "  BEGIN\n"
                     "    BLOCK \"040904b0\"\n"
                     "    BEGIN\n"
                     "      VALUE \"FileVersion\", \"3.1.6.42\"\n"
                     "    END\n"
                     "  END\n"
                     "  BLOCK \"VarFileInfo\"\n"
                     "  BEGIN\n"
                     "    VALUE \"Translation\", 0x409, 1200\n"
                     "  END\n"
                     "END\n"
                     "7 RCDATA\n"
                     "BEGIN\n"
                     "  \"payload\"\n"
                     "END\n");
        writeScript ("plugin.rc",
                     "OTHER VERSIONINFO\n"
                     "FILEVERSION 9,9,9,9\n"
                     "BEGIN\n"
                     "END\n"
                     "1 VERSIONINFO\n"
                     "FILEVERSION 65535,2,1,0\n"
                     "BEGIN\n"
                     "END\n");
        // Has a resource directory but no version resource.
        writeScript ("data.rc",
                     "5 RCDATA\n"
                     "BEGIN\n"
                     "  \"no version here\"\n"
                     "END\n");
        // A program with a single ret instruction, assembled and linked below without any resource
        // script.
        folder.getChildFile ("code.s").replaceWithText ("\t.text\n\tret\n");

        // In each pair, tools[0] is the resource compiler and tools[1] the linker of one target;
        // build uses them in that order.
        const juce::StringArray x64 { "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld" };
        const juce::StringArray x86 { "i686-w64-mingw32-windres", "i686-w64-mingw32-ld" };

        // app.exe and data.exe are built for the 64-bit target (PE32+). plugin.dll is built for
        // the 32-bit target (PE32) and linked with -shared. All three are linked with an entry
        // point of 0.
        build (x64, "app.rc", { "--entry=0", "--subsystem=windows", "-o", path ("app.exe") });
        build (x86, "plugin.rc", { "-shared", "--entry=0", "-o", path ("plugin.dll") });
        build (x64, "data.rc", { "--entry=0", "-o", path ("data.exe") });

        juce::String output;

        // The || stops at the first failure, so output holds the message of the step that failed.
        if (! run ({ "x86_64-w64-mingw32-as", "-o", path ("code.o"), path ("code.s") }, output)
            || ! run ({ "x86_64-w64-mingw32-ld", "--entry=0", "-o", path ("plain.exe"), path ("code.o") }, output))
            problems << "assembling a plain program: " << output << "\n";
    }

    static void TearDownTestSuite()
    {
        folder.deleteRecursively();
    }

    void SetUp() override
    {
        // Fails every test in the suite when any file could not be made, showing each recorded
        // tool message.
        ASSERT_TRUE (problems.isEmpty()) << "The MinGW-w64 binutils (Debian package binutils-mingw-w64) make the test files:\n"
                                         << problems;
    }

    static juce::String path (const char* name) { return folder.getChildFile (name).getFullPathName(); }

    // Loads the whole file, for the tests that parse or damage it in memory.
    static juce::MemoryBlock load (const char* name)
    {
        juce::MemoryBlock bytes;
        folder.getChildFile (name).loadFileAsData (bytes);
        return bytes;
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static. The folder and the problems
    // found while building are shared by every test.
    static juce::File folder;
    static juce::String problems;

private:
    static void writeScript (const char* name, const char* text)
    {
        folder.getChildFile (name).replaceWithText (text);
    }

    // windres needs no C preprocessor for these scripts, and none may be installed.
    static void build (const juce::StringArray& tools, const char* script, juce::StringArray linkArguments)
    {
        // The object is written next to its script, so app.rc gives app.rc.o, which the linker
        // then takes as its last argument.
        const auto object = path (script) + ".o";
        juce::String output;

        // COFF output is what ld links. --preprocessor=cat passes the script through unchanged.
        if (! run ({ tools[0], "--preprocessor=cat", "-O", "coff", "-i", path (script), "-o", object }, output))
        {
            problems << tools[0] << " " << script << ": " << output << "\n";
            return;
        }

        // The linker goes before the caller's arguments and the object after them, for example
        // x86_64-w64-mingw32-ld --entry=0 --subsystem=windows -o app.exe app.rc.o.
        linkArguments.insert (0, tools[1]);
        linkArguments.add (object);

        if (! run (linkArguments, output))
            problems << tools[1] << " " << script << ": " << output << "\n";
    }
};

juce::File ProgramFileVersionReader::folder;
juce::String ProgramFileVersionReader::problems;

TEST_F (ProgramFileVersionReader, ReadsTheFixedRecordOfPe32PlusAndPe32)
{
    const auto app = readProgramFileVersion (juce::File (path ("app.exe")));
    ASSERT_TRUE (app.has_value());
    EXPECT_EQ (app->major, 3);
    EXPECT_EQ (app->minor, 1);
    EXPECT_EQ (app->build, 6);
    EXPECT_EQ (app->revision, 42);

    // PE32, and the VS_VERSION_INFO resource (id 1) chosen over a named one listed first.
    const auto plugin = readProgramFileVersion (juce::File (path ("plugin.dll")));
    ASSERT_TRUE (plugin.has_value());
    EXPECT_EQ (plugin->major, 65535);
    EXPECT_EQ (plugin->minor, 2);
    EXPECT_EQ (plugin->build, 1);
    EXPECT_EQ (plugin->revision, 0);

    // getFileVersion keeps only major.minor.build and drops the revision 42.
    EXPECT_EQ (getFileVersion (path ("app.exe")), "3.1.6");
    EXPECT_EQ (getFileVersion (path ("plugin.dll")), "65535.2.1");
}

// Each name is empty for a different reason: a resource directory with no version resource, no
// resources at all, a text file that is no program, and a file that does not exist. The folder and
// the empty path follow.
TEST_F (ProgramFileVersionReader, NothingWithoutAVersionRecord)
{
    for (auto* name : { "data.exe", "plain.exe", "app.rc", "missing.dll" })
        EXPECT_EQ (getFileVersion (path (name)), "") << name;

    EXPECT_EQ (getFileVersion (folder.getFullPathName()), "");
    EXPECT_EQ (getFileVersion (""), "");

    // A named pipe in place of the binary must not block the reader.
    const auto pipe = path ("pipe.dll");
    // Opening a FIFO for reading blocks until a writer opens it, and none ever does here, so a
    // reader that opened it plainly would hang the test.
    ASSERT_EQ (::mkfifo (pipe.toRawUTF8(), 0600), 0);
    EXPECT_EQ (getFileVersion (pipe), "");
}

TEST_F (ProgramFileVersionReader, TruncatedFilesGiveNothingUntilTheRecordIsWhole)
{
    for (auto* name : { "app.exe", "plugin.dll" })
    {
        const auto bytes = load (name);
        const auto whole = parseProgramFileVersion (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (whole.has_value());

        // The shortest length that still reads; every shorter one must give nothing.
        size_t shortest = bytes.getSize();

        // length-- > 0 tests before it decrements, so the lengths run from size-1 down to 0
        // without the unsigned value wrapping.
        for (size_t length = bytes.getSize(); length-- > 0;)
        {
            const auto version = parseProgramFileVersion (bytes.getData(), length);

            if (! version.has_value())
                break;

            EXPECT_EQ (version->major, whole->major);
            shortest = length;
        }

        // Every length below shortest must fail too, not only the one that stopped the loop above,
        // so parsing never succeeds again once more bytes are gone.
        for (size_t length = 0; length < shortest; ++length)
            EXPECT_FALSE (parseProgramFileVersion (bytes.getData(), length).has_value()) << name << " cut to " << length;

        // Some trailing bytes can go, or the first cut would already have failed, yet the cut must
        // reach past the first half of the file before parsing fails.
        EXPECT_LT (shortest, bytes.getSize());
        EXPECT_GT (shortest, bytes.getSize() / 2) << name;

        // The same through the file reader, at some lengths.
        const auto cut = folder.getChildFile (juce::String ("cut-") + name);

        // Steps of 131 bytes, starting at 0, give scattered lengths on both sides of shortest. At
        // each of them the file reader must agree with the in-memory result.
        for (size_t length = 0; length < bytes.getSize(); length += 131)
        {
            ASSERT_TRUE (cut.replaceWithData (bytes.getData(), length));
            EXPECT_EQ (readProgramFileVersion (cut).has_value(), length >= shortest) << name << " cut to " << length;
        }
    }
}

TEST_F (ProgramFileVersionReader, GarbageAndDamagedFilesNeverCrash)
{
    // A fixed seed makes every run try the same inputs, so a failure can be repeated.
    juce::Random random (20240607);

    for (int i = 0; i < 2000; ++i)
    {
        // The first 1000 buffers are under 512 bytes and the rest under 16384, so both tiny inputs
        // and ones large enough to hold headers are tried.
        juce::MemoryBlock garbage ((size_t) random.nextInt (i < 1000 ? 512 : 16384));
        random.fillBitsRandomly (garbage.getData(), garbage.getSize());

        // Half of the buffers start with the MZ mark, so they look like the start of a program
        // file.
        if (i % 2 == 0 && garbage.getSize() >= 2)
            std::memcpy (garbage.getData(), "MZ", 2);

        EXPECT_FALSE (parseProgramFileVersion (garbage.getData(), garbage.getSize()).has_value());
    }

    // Damage a real file a few bytes at a time: any result is fine, as long as nothing reads
    // outside the file (the sanitizer build checks that).
    const auto original = load ("app.exe");

    for (int i = 0; i < 5000; ++i)
    {
        auto damaged = original;
        auto* bytes = static_cast<juce::uint8*> (damaged.getData());

        // One to four bytes, each at a random offset, get a random value. The parse result is
        // ignored, because only reading outside the buffer counts as a failure.
        for (int k = 1 + random.nextInt (4); k > 0; --k)
            bytes[random.nextInt ((int) damaged.getSize())] = (juce::uint8) random.nextInt (256);

        parseProgramFileVersion (damaged.getData(), damaged.getSize());
    }
}

// Offsets of the test executable's headers, to damage one field at a time.
struct Layout
{
    // The 32-bit value at 0x3c is the offset of the PE signature. The optional header starts 24
    // bytes after it (4 bytes of signature, 20 of file header), and the section table follows the
    // optional header, whose size is the 16-bit field at pe+20.
    explicit Layout (const juce::MemoryBlock& bytes)
        : data (static_cast<const juce::uint8*> (bytes.getData()))
    {
        pe = read32 (0x3c);
        optional = pe + 24;
        sections = optional + read16 (pe + 20);
        // 0x20b marks PE32+, whose data directory count sits at offset 108 instead of the 92 of
        // PE32. Each directory entry is 8 bytes, so +4 skips the count and +16 skips the export
        // and import entries to reach the address of the resource entry.
        const bool isPlus = read16 (optional) == 0x20b;
        directoryCount = optional + (isPlus ? 108 : 92);
        resourceDirectory = directoryCount + 4 + 16;
    }

    // Little-endian reads with no bounds check, so the offsets must come from an intact file.
    juce::uint32 read16 (size_t offset) const { return (juce::uint32) (data[offset] | (data[offset + 1] << 8)); }
    juce::uint32 read32 (size_t offset) const { return read16 (offset) | (read16 (offset + 2) << 16); }

    // The file offset of a relative virtual address, from the section table.
    size_t fileOffset (juce::uint32 address) const
    {
        // Each section header is 40 bytes, with VirtualAddress at 12, VirtualSize at 16 and
        // PointerToRawData at 20. Example: address 0x3010 in a section at 0x3000 whose raw data
        // starts at 0x600 maps to 0x610.
        for (juce::uint32 i = 0; i < read16 (pe + 6); ++i)
        {
            const auto header = sections + i * 40;
            const auto start = read32 (header + 12);

            if (address >= start && address < start + read32 (header + 16))
                return read32 (header + 20) + (address - start);
        }

        // An address in no section gives 0, which the test treats as not found.
        return 0;
    }

    const juce::uint8* data;
    size_t pe = 0, optional = 0, sections = 0, directoryCount = 0, resourceDirectory = 0;
};

TEST_F (ProgramFileVersionReader, FieldsPointingOutsideTheFileGiveNothing)
{
    const auto original = load ("app.exe");
    const Layout layout (original);
    const auto resources = layout.fileOffset (layout.read32 (layout.resourceDirectory));
    ASSERT_NE (resources, 0u);

    // The path to the record: type entry -> name directory -> language directory -> data entry.
    // The executable also holds an RCDATA resource, listed before the version.
    size_t typeEntry = 0;

    // A resource directory header is 16 bytes, with the id entry count at offset 14. The id
    // entries that follow are scanned, 8 bytes each, for type 16, RT_VERSION.
    for (size_t entry = resources + 16; entry < resources + 16 + 8 * layout.read16 (resources + 14); entry += 8)
        if (layout.read32 (entry) == 16)
            typeEntry = entry;

    ASSERT_NE (typeEntry, 0u);
    // The high bit of the second field of an entry marks a subdirectory; with the bit masked off,
    // the offset is relative to the start of the resources. The first entry of each level is
    // taken, since app.rc has one version resource in one language.
    const auto nameDirectory = resources + (layout.read32 (typeEntry + 4) & 0x7fffffff);
    const auto languageDirectory = resources + (layout.read32 (nameDirectory + 16 + 4) & 0x7fffffff);
    // The language entry points, without the high bit, to a data entry holding the address and
    // then the size of the record.
    const auto dataEntry = resources + layout.read32 (languageDirectory + 16 + 4);

    // In the record, its length sits at 0, the value length at 2, the UTF-16 key from 6 and, after
    // padding, the 52-byte fixed record, whose signature is at 40. The wrong signature differs
    // from 0xfeef04bd in its lowest bit.
    const struct
    {
        const char* what;
        size_t offset;
        juce::uint32 value;
        int size;
    } damages[] = {
        { "PE header beyond the end", 0x3c, 0x7ffffff0, 4 },
        { "PE header offset wraps", 0x3c, 0xfffffff0, 4 },
        { "not a PE signature", layout.pe, 0x00004550 + 1, 4 },
        { "65535 sections", layout.pe + 6, 0xffff, 2 },
        { "no sections", layout.pe + 6, 0, 2 },
        { "optional header larger than the file", layout.pe + 20, 0xffff, 2 },
        { "optional header too small for the directories", layout.pe + 20, 100, 2 },
        { "unknown optional header", layout.optional, 0x107, 2 },
        { "only two data directories", layout.directoryCount, 2, 4 },
        { "no resource directory", layout.resourceDirectory, 0, 4 },
        { "resource directory outside every section", layout.resourceDirectory, 0x7ffff000, 4 },
        { "65535 type entries", resources + 14, 0xffff, 2 },
        { "type is not RT_VERSION", typeEntry, 6, 4 },
        { "type is a leaf", typeEntry + 4, layout.read32 (typeEntry + 4) & 0x7fffffff, 4 },
        { "name directory far away", typeEntry + 4, 0xfffffff0, 4 },
        { "name entry count beyond the section", nameDirectory + 14, 0xffff, 2 },
        { "language is a directory", languageDirectory + 16 + 4, 0x80000000 | layout.read32 (languageDirectory + 16 + 4), 4 },
        { "data outside every section", dataEntry, 0x7ffffff0, 4 },
        { "data address wraps", dataEntry, 0xffffffff, 4 },
        { "data size beyond the section", dataEntry + 4, 0xfffffff0, 4 },
        { "data too short for the record", dataEntry + 4, 60, 4 },
        { "record length too short", layout.fileOffset (layout.read32 (dataEntry)), 60, 2 },
        { "value too short for the record", layout.fileOffset (layout.read32 (dataEntry)) + 2, 20, 2 },
        { "wrong key", layout.fileOffset (layout.read32 (dataEntry)) + 6, 'W', 2 },
        { "wrong signature", layout.fileOffset (layout.read32 (dataEntry)) + 40, 0xfeef04bc, 4 },
    };

    // Each damage starts from a fresh copy of the intact file, so only one field is wrong at a
    // time. Its value is written little-endian, size bytes wide.
    for (auto& damage : damages)
    {
        auto bytes = original;
        // Guards the write below for rows whose offsets were read from the file.
        ASSERT_LE (damage.offset + (size_t) damage.size, bytes.getSize()) << damage.what;

        for (int i = 0; i < damage.size; ++i)
            bytes[damage.offset + (size_t) i] = (char) ((damage.value >> (8 * i)) & 0xff);

        EXPECT_FALSE (parseProgramFileVersion (bytes.getData(), bytes.getSize()).has_value()) << damage.what;
    }
}
} // namespace
