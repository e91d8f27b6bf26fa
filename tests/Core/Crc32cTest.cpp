/*
 * Checks every CRC-32C implementation, both table-driven and instruction-based, plus the public
 * dispatched entry, against a one-bit-at-a-time reference. It also checks them against published
 * check values and against the rhash program. Each parameterised test runs once per entry in
 * allPaths, and SetUp skips the instruction path on processors without it. Results are expected to
 * chain: update (0, data, n) is the checksum of data, and passing a previous result continues it
 * over more bytes. The Slow suites reach past 4 GiB through sparse mappings or repeated 64 MiB
 * blocks.
 */
#include <Crc32c.h>
#include <Crc32cPaths.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace paths = Sorvan::crc32cPaths;

using Bytes = std::vector<juce::uint8>;
using UpdateFunction = juce::uint32 (*) (juce::uint32, const void*, juce::uint64) noexcept;

// One implementation under test: a display name, its update function, and whether it may only run
// when the processor offers the CRC32 instruction.
struct Path
{
    const char* name;
    UpdateFunction update;
    bool needsInstruction;
};

const Path allPaths[] = {
    { "Tables", paths::updateWithTables, false },
    { "Instruction", paths::updateWithInstruction, true },
    { "Dispatched", crc32cUpdate, false },
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo (const Path& path, std::ostream* stream)
{
    *stream << path.name;
}

// Becomes the test name suffix, such as Each/Crc32cPaths.X/Tables, so each name must be a valid
// identifier.
std::string pathName (const ::testing::TestParamInfo<Path>& info)
{
    return info.param.name;
}

// One bit at a time, straight from the definition: shares nothing with the code under test.
juce::uint32 bitwiseCrc32c (const juce::uint8* bytes, size_t numBytes)
{
    // Starts from all ones and inverts at the end, so no bytes give ~0xFFFFFFFF = 0, matching the
    // "no bytes" case below.
    juce::uint32 crc = 0xFFFFFFFF;

    for (size_t i = 0; i < numBytes; ++i)
    {
        crc ^= bytes[i];

        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only after shifting out a 1 bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0x82F63B78 & (0u - (crc & 1)));
    }

    return ~crc;
}

// Seeded, so a failure reproduces with the same bytes on every run.
Bytes randomBytes (size_t numBytes, juce::int64 seed)
{
    juce::Random random (seed);
    Bytes bytes (numBytes);

    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt (256);

    return bytes;
}

class Crc32cPaths : public ::testing::TestWithParam<Path>
{
protected:
    void SetUp() override
    {
        if (GetParam().needsInstruction && ! paths::hasInstruction())
            GTEST_SKIP() << "this processor has no CRC32 instruction";
    }

    // Starts from 0, so the result is the checksum of these bytes alone.
    juce::uint32 checksum (const void* data, juce::uint64 numBytes) const
    {
        return GetParam().update (0, data, numBytes);
    }

    // Every start offset and length against the bitwise reference; stops at the first mismatch.
    void expectAgreesWithBitwise (const Bytes& buffer, const std::vector<size_t>& offsets, const std::vector<size_t>& lengths) const
    {
        for (auto offset : offsets)
        {
            for (auto length : lengths)
            {
                // Guards the callers' choice of sizes: for example, offset 15 plus length 300
                // needs 315 of the 316 bytes allocated below.
                ASSERT_LE (offset + length, buffer.size());
                const auto* start = buffer.data() + offset;
                const auto expected = bitwiseCrc32c (start, length);
                const auto actual = checksum (start, length);

                if (actual != expected)
                {
                    ADD_FAILURE() << "offset " << offset << ", length " << length << ": 0x" << std::hex << actual
                                  << " instead of 0x" << expected;
                    // Returns after the first mismatch so one bug does not flood the log with
                    // thousands of failures.
                    return;
                }
            }
        }
    }
};

// Creates one instance of every TEST_P in Crc32cPaths for each entry of allPaths.
INSTANTIATE_TEST_SUITE_P (Each, Crc32cPaths, ::testing::ValuesIn (allPaths), pathName);

Bytes textBytes (const char* text)
{
    return Bytes (text, text + std::strlen (text));
}

Bytes bytesFromHex (const char* hex)
{
    juce::MemoryBlock block;
    // Spaces inside the hex string are between digit pairs, so the result is the 48 bytes written
    // out.
    block.loadFromHexString (hex);
    auto* start = static_cast<const juce::uint8*> (block.getData());
    return Bytes (start, start + block.getSize());
}

TEST_P (Crc32cPaths, GivesTheStandardCheckValuesAtAnyStartOffset)
{
    Bytes ascending, descending;

    for (int i = 0; i < 32; ++i)
    {
        ascending.push_back ((juce::uint8) i);
        descending.push_back ((juce::uint8) (31 - i));
    }

    // The SCSI Read (10) command PDU of RFC 3720's examples.
    const auto readPdu = bytesFromHex ("01c00000 00000000 00000000 00000000 14000000 00000400 "
                                       "00000014 00000018 28000000 00000000 02000000 00000000");

    struct Case
    {
        const char* name;
        Bytes bytes;
        juce::uint32 expected;
    };

    const Case cases[] = {
        { "no bytes", {}, 0 },
        { "123456789", textBytes ("123456789"), 0xE3069283 },
        { "32 zeros", Bytes (32, 0x00), 0x8A9136AA },
        { "32 x 0xFF", Bytes (32, 0xFF), 0x62A8AB43 },
        { "0..31 ascending", ascending, 0x46DD794E },
        { "31..0 descending", descending, 0x113FDB5C },
        { "iSCSI read PDU", readPdu, 0xD9963A56 },
    };

    for (const auto& c : cases)
    {
        for (size_t offset = 0; offset < 8; ++offset)
        {
            SCOPED_TRACE (std::string (c.name) + " at offset " + std::to_string (offset));
            // The padding of 0x55 before and after the case makes any read outside the range
            // change the result. For offset 3 and "123456789", the buffer holds 13 bytes, and
            // bytes 0 to 2 and 12 are padding.
            Bytes buffer (offset + c.bytes.size() + 1, 0x55);
            std::copy (c.bytes.begin(), c.bytes.end(), buffer.begin() + (std::ptrdiff_t) offset);

            EXPECT_EQ (checksum (buffer.data() + offset, c.bytes.size()), c.expected);
        }
    }
}

TEST_P (Crc32cPaths, NoBytesLeaveTheRunningChecksumAsItIs)
{
    // A zero length with a null pointer must not touch memory, and must return the running value
    // unchanged.
    EXPECT_EQ (checksum (nullptr, 0), 0u);
    EXPECT_EQ (GetParam().update (0xE3069283, nullptr, 0), 0xE3069283);
}

TEST_P (Crc32cPaths, AgreesWithBitwiseAtEveryAlignmentAndShortLength)
{
    // The 16 extra bytes leave room for every offset 0 to 15 with lengths up to 300.
    const auto buffer = randomBytes (16 + 300, 11);
    std::vector<size_t> offsets, lengths;

    for (size_t i = 0; i < 16; ++i)
        offsets.push_back (i);

    for (size_t i = 0; i <= 300; ++i)
        lengths.push_back (i);

    expectAgreesWithBitwise (buffer, offsets, lengths);
}

TEST_P (Crc32cPaths, AgreesWithBitwiseAcrossLaneBlockBoundaries)
{
    // Lengths just below, at, and above one and two blocks of three lanes exercise the switch
    // between block processing and the tail.
    constexpr auto shortBlock = (size_t) (3 * paths::shortLaneBytes);
    constexpr auto longBlock = (size_t) (3 * paths::longLaneBytes);
    std::vector<size_t> lengths;

    for (auto block : { shortBlock, longBlock })
        for (auto length : { block - 1, block, block + 1, block + 7, block + 8, 2 * block - 1, 2 * block + 3 })
            lengths.push_back (length);

    // Several blocks of both sizes, then words and single bytes.
    lengths.push_back (longBlock + shortBlock + 11);
    lengths.push_back (2 * longBlock + 3 * shortBlock + 8 * 5 + 7);
    lengths.push_back ((1 << 20) + 5);

    // The largest length, (1 << 20) + 5, at the largest offset, 15, still fits inside 16 + (1 <<
    // 20) + 5 bytes.
    const auto buffer = randomBytes (16 + (1 << 20) + 5, 12);
    expectAgreesWithBitwise (buffer, { 0, 1, 3, 4, 7, 8, 13, 15 }, lengths);
}

TEST_P (Crc32cPaths, ChunksOfRandomSizesGiveTheChecksumOfEachPrefix)
{
    const auto buffer = randomBytes (256 * 1024 + 13, 13);
    const auto whole = bitwiseCrc32c (buffer.data(), buffer.size());
    // The largest chunk can hold a long block and a short block together, plus some tail.
    const auto largestChunk = (int) (3 * paths::longLaneBytes + 3 * paths::shortLaneBytes + 100);

    for (juce::int64 seed = 1; seed <= 5; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        juce::Random random (seed);
        juce::uint32 running = 0;
        size_t done = 0;

        while (done < buffer.size())
        {
            // Mostly small chunks, some that hold whole blocks, and some empty ones.
            const auto pick = random.nextInt (10);
            // For pick 0 (one in ten), the limit is 1 and nextInt (1) gives 0, an empty chunk.
            // Picks 1 to 5 give chunks under 100 bytes, and picks 6 to 9 give chunks up to
            // largestChunk - 1.
            const auto limit = pick == 0 ? 1 : (pick < 6 ? 100 : largestChunk);
            // Clamped so the final chunk stops exactly at the end of the buffer.
            const auto size = std::min ((size_t) random.nextInt (limit), buffer.size() - done);

            running = GetParam().update (running, buffer.data() + done, size);
            done += size;

            // About one chunk in eight, the running value must equal a single call over the whole
            // prefix done so far.
            if (random.nextInt (8) == 0)
            {
                ASSERT_EQ (running, checksum (buffer.data(), done)) << "after " << done << " bytes";
            }
        }

        EXPECT_EQ (running, whole);
    }
}

TEST (Crc32c, OneCallAndTheBlockFormChecksumTheWholeContent)
{
    const auto content = randomBytes (100000, 14);
    const auto expected = bitwiseCrc32c (content.data(), content.size());

    EXPECT_EQ (crc32c (content.data(), content.size()), expected);

    juce::MemoryBlock block (content.data(), content.size());
    EXPECT_EQ (crc32cOfBlock (block), expected);
    // An empty block must give 0, the same as a checksum over no bytes.
    EXPECT_EQ (crc32cOfBlock (juce::MemoryBlock()), 0u);
}

juce::File findProgram (const juce::String& name)
{
    // Splits PATH on ':' and returns the first absolute entry holding an executable file. It
    // returns a default File when none is found, which the caller tests for.
    const auto folders = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});

    for (const auto& folder : folders)
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto program = juce::File (folder).getChildFile (name);

        if (program.existsAsFile() && access (program.getFullPathName().toRawUTF8(), X_OK) == 0)
            return program;
    }

    return {};
}

// rhash is a peer no one here wrote: its checksums of files the test writes must match ours.
TEST (Crc32c, AgreesWithRhash)
{
    const auto rhash = findProgram ("rhash");

    if (rhash == juce::File())
        GTEST_SKIP() << "rhash is not installed";

    const auto lane = (size_t) paths::longLaneBytes;
    // Sizes include empty, single-byte, just under three long lanes, and above 1 MiB, so rhash
    // sees both tails and full blocks.
    const size_t sizes[] = { 0, 1, 9, 777, 3 * lane - 1, 6 * lane + 3 * 256 + 5, (1 << 20) + 3 };

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("crc32c", {});
    ASSERT_TRUE (folder.createDirectory());

    // The format prints one CRC-32C per file, one per line, in the order the files are listed.
    juce::StringArray command { rhash.getFullPathName(), "--printf=%{crc32c}\\n" };
    std::vector<Bytes> contents;

    for (auto size : sizes)
    {
        contents.push_back (randomBytes (size, (juce::int64) size));
        const auto file = folder.getChildFile ("content-" + juce::String (size));
        // replaceWithData deletes the file when given no bytes.
        ASSERT_TRUE (size == 0 ? file.create().wasOk() : file.replaceWithData (contents.back().data(), size));
        command.add (file.getFullPathName());
    }

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    // The output is attached to the failure so that rhash's own error text is visible.
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    const auto lines = juce::StringArray::fromLines (output.trim());
    ASSERT_EQ (lines.size(), (int) contents.size()) << output;

    for (size_t i = 0; i < contents.size(); ++i)
    {
        SCOPED_TRACE ("size " + std::to_string (contents[i].size()));
        // Line i belongs to contents[i] because the files were added to the command in that order.
        const auto theirs = (juce::uint32) lines[(int) i].getHexValue64();

        for (const auto& path : allPaths)
        {
            // The instruction path is compared only where this processor can run it.
            if (! path.needsInstruction || paths::hasInstruction())
            {
                EXPECT_EQ (path.update (0, contents[i].data(), contents[i].size()), theirs) << path.name;
            }
        }
    }

    folder.deleteRecursively();
}

// Memory that reads as zeros and costs nothing until written: room for more than 4 GiB in a test.
class ZeroMapping
{
public:
    explicit ZeroMapping (size_t sizeToUse)
        : size (sizeToUse)
    {
        // With MAP_NORESERVE, no swap is set aside, and only pages that are written take memory.
        // On failure, data stays null and the test skips.
        auto* address = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = address == MAP_FAILED ? nullptr : static_cast<juce::uint8*> (address);
    }

    ~ZeroMapping()
    {
        if (data != nullptr)
            munmap (data, size);
    }

    juce::uint8* data = nullptr;
    const size_t size;

    // Non-copyable so that two objects never unmap the same range.
    JUCE_DECLARE_NON_COPYABLE (ZeroMapping)
};

// Adds nothing but a separate suite name, so a gtest filter can select or exclude these
// long-running cases apart from the rest.
class Crc32cPathsSlow : public Crc32cPaths
{
};

INSTANTIATE_TEST_SUITE_P (Each, Crc32cPathsSlow, ::testing::ValuesIn (allPaths), pathName);

// With a 32-bit count this content would be taken as its last 4101 bytes.
TEST_P (Crc32cPathsSlow, OneCallCoversMoreThanFourGiB)
{
    const size_t fourGiB = size_t { 1 } << 32;
    // 4 GiB + 4101 bytes, where a 32-bit count would wrap to 4101.
    ZeroMapping content (fourGiB + 4101);

    if (content.data == nullptr)
        GTEST_SKIP() << "cannot map " << content.size << " bytes";

    // Marked bytes sit at the start, just before and just after the 4 GiB mark, and at the end, so
    // a dropped or repeated stretch changes the result.
    content.data[0] = 0x5A;
    content.data[fourGiB - 3] = 0xA5;
    content.data[fourGiB + 1] = 0x7E;
    content.data[content.size - 1] = 0x3C;

    // Found by rhash --crc32c and by python3-crcmod on a sparse file with the same four bytes.
    EXPECT_EQ (checksum (content.data, content.size), 0x05D01110u);
}

// A file of 65 blocks of 64 MiB, checksummed as a verification of a large file would do it.
TEST (Crc32cSlow, ChunksAddUpBeyondFourGiB)
{
    // 64 MiB per block, so 65 chained blocks make 4160 MiB and the running total passes 4 GiB
    // during the last block.
    Bytes block ((size_t) 64 << 20);

    // Fills each byte with the top 8 bits of a 32-bit product of its index, giving varied,
    // reproducible content without a generator.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (juce::uint8) (((juce::uint32) i * 2654435761u) >> 24);

    // Both found by rhash --crc32c and python3-crcmod on the same bytes.
    ASSERT_EQ (crc32c (block.data(), block.size()), 0xC102983Cu);

    juce::uint32 running = 0;

    // Each call continues from the previous result, as a file read in blocks would be checksummed.
    for (int i = 0; i < 65; ++i)
        running = crc32cUpdate (running, block.data(), block.size());

    EXPECT_EQ (running, 0x5704D51Du);
}
} // namespace
