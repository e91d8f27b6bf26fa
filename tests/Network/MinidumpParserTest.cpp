// The minidump reader that decides which crash dumps belong to this version: crafted files, each
// one damaged in the way a bounds check must catch, and the ones it must accept.

#include "MinidumpParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
/** A little-endian byte buffer that grows to hold what is written into it. */
struct Bytes
{
    // Writes value as four little-endian bytes at offset, lowest byte first. For example, put32
    // (8, 1) stores 01 00 00 00 in bytes 8 to 11.
    void put32 (std::size_t offset, std::uint32_t value)
    {
        // Growing zero-fills any gap, so a write far past the end leaves zeros in between. The
        // buffer never shrinks, so writes can come in any order.
        if (data.size() < offset + 4)
            data.resize (offset + 4);

        for (int i = 0; i < 4; ++i)
            data[offset + (std::size_t) i] = (unsigned char) (value >> (8 * i));
    }

    std::vector<unsigned char> data;
};

// The default module carries the version the tests ask for, 3.1.6: versionMs is 0x00030001 (3 in
// the high half, 1 in the low) and versionLs is 0x00060000 (6 in the high half). The "revision
// ignored" case shows that the low half of versionLs, 0 here, is not compared.
struct Module
{
    std::uint32_t versionMs = (3u << 16) | 1u;
    std::uint32_t versionLs = 6u << 16;
};

// Layout of the crafted file: header, a directory of one module-list stream at 32, the module
// list at 64, module name records after it.
constexpr std::size_t directoryAt = 32;
constexpr std::size_t moduleListAt = 64;

// Builds a whole, valid file for the given modules. With one module, the list count sits at 64,
// the record at 68 to 175 and the name record at 176 to 183, 184 bytes in all. Each further module
// adds 108 bytes of record and 8 of name.
Bytes makeDump (const std::vector<Module>& modules)
{
    Bytes file;
    file.put32 (0, 0x504d444d); // "MDMP"
    file.put32 (4, 0xa793);
    // The header holds one stream, counted at offset 8, and at 12 the offset of the directory. Its
    // 12-byte entries hold type, size and offset.
    file.put32 (8, 1);
    file.put32 (12, (std::uint32_t) directoryAt);
    // Type 4 marks the module-list stream. Cases below that write 7 here make the only stream
    // something else.
    file.put32 (directoryAt, 4);
    // Stream size is the 4-byte count plus 108 per module, 112 for one.
    file.put32 (directoryAt + 4, (std::uint32_t) (4 + modules.size() * 108));
    file.put32 (directoryAt + 8, (std::uint32_t) moduleListAt);
    file.put32 (moduleListAt, (std::uint32_t) modules.size());

    // Name records follow the last module record, one 8-byte record per module, in module order.
    auto nameAt = moduleListAt + 4 + modules.size() * 108;

    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        const auto module = moduleListAt + 4 + i * 108;
        // Each module holds the file offset of its own name record.
        file.put32 (module + 20, (std::uint32_t) nameAt);
        file.put32 (module + 24, 0xfeef04bd);
        // These are the two version words that decide whether the file matches "3.1.6".
        file.put32 (module + 32, modules[i].versionMs);
        file.put32 (module + 36, modules[i].versionLs);
        file.put32 (module + 104, 0); // the module's full 108 bytes

        file.put32 (nameAt, 4); // "ab" in UTF-16
        file.put32 (nameAt + 4, 0x00620061);
        nameAt += 8;
    }

    return file;
}

// Gives the offset of the index-th module record. For example, moduleAt (1) is 176, where a second
// record would start.
std::size_t moduleAt (std::size_t index) { return moduleListAt + 4 + index * 108; }

// One crafted input. make builds a fresh file on each call, so one case's edits never reach
// another. accepted is what hasModuleOfVersion must return for "3.1.6".
struct Case
{
    const char* name;
    std::function<Bytes()> make;
    bool accepted;
};

// clang-format off
const std::vector<Case> cases {
    { "empty", [] { return Bytes(); }, false },
    { "shorter than a header", []
      {
          auto file = makeDump ({ Module() });
          // 31 bytes is one short of the 32-byte header.
          file.data.resize (31);
          return file;
      },
      false },
    { "bad signature", []
      {
          auto file = makeDump ({ Module() });
          // Changes one signature byte and leaves everything else valid.
          file.data[3] = 'Q';
          return file;
      },
      false },
    { "header only, no streams", []
      {
          Bytes file;
          file.put32 (0, 0x504d444d);
          // Writing the header's last word makes the file exactly 32 bytes, with the stream count
          // and directory offset left at zero.
          file.put32 (28, 0);
          return file;
      },
      false },
    { "matching version", [] { return makeDump ({ Module() }); }, true },
    { "matching version, revision ignored", [] { return makeDump ({ Module { (3u << 16) | 1u, (6u << 16) | 9u } }); }, true },
    { "other version", [] { return makeDump ({ Module { (3u << 16) | 1u, 5u << 16 } }); }, false },
    { "version 3.1.60 is not 3.1.6", [] { return makeDump ({ Module { (3u << 16) | 1u, 60u << 16 } }); }, false },
    { "matching module after another version", [] { return makeDump ({ Module { 1u << 16, 0 }, Module() }); }, true },
    { "no module-list stream", []
      {
          auto file = makeDump ({ Module() });
          // Type 7 instead of 4 means the only stream is no module list, although the module in it
          // would match.
          file.put32 (directoryAt, 7);
          return file;
      },
      false },
    { "directory entry out of range", []
      {
          auto file = makeDump ({ Module() });
          // Puts the directory at 176 in a 184-byte file, so its 12-byte entry would run to 188.
          file.put32 (12, (std::uint32_t) file.data.size() - 8);
          return file;
      },
      false },
    { "directory offset near 4 GiB", []
      {
          auto file = makeDump ({ Module() });
          // The directory offset plus its 12-byte entry passes 2^32, so a 32-bit sum would wrap to
          // 8, a small, in-range value.
          file.put32 (12, 0xfffffffcu);
          return file;
      },
      false },
    { "stream count beyond the file after a matching stream", []
      {
          auto file = makeDump ({ Module() });
          file.put32 (8, 0xffffffffu); // the first entry already accepts the file
          return file;
      },
      true },
    { "stream count beyond the file before any module list", []
      {
          auto file = makeDump ({ Module() });
          // With the first entry no longer a module list, entries beyond it must be looked at. The
          // reader has to stop at the file's end rather than walk 2^32 − 1 of them.
          file.put32 (directoryAt, 7);
          file.put32 (8, 0xffffffffu);
          return file;
      },
      false },
    { "module list offset out of range", []
      {
          auto file = makeDump ({ Module() });
          // With the module list at 0xfffffffe, not even its 4-byte count lies inside the file.
          file.put32 (directoryAt + 8, 0xfffffffeu);
          return file;
      },
      false },
    { "huge module count", []
      {
          auto file = makeDump ({ Module() });
          // A count of 2^32 − 1 claims about 464 GB of 108-byte records.
          file.put32 (moduleListAt, 0xffffffffu);
          return file;
      },
      false },
    { "module count whose size wraps in 32 bits", []
      {
          // 39768216 × 108 + 4 is 2^32 + 36: only 64-bit arithmetic sees it does not fit.
          auto file = makeDump ({ Module() });
          file.put32 (moduleListAt, 39768216u);
          return file;
      },
      false },
    { "module list one byte short", []
      {
          auto file = makeDump ({ Module() });
          // At 175 bytes the single record, which ends at 176, loses its last byte, and the name
          // record is gone.
          file.data.resize (moduleAt (1) - 1);
          return file;
      },
      false },
    { "name record offset out of range", []
      {
          auto file = makeDump ({ Module() });
          // Puts the name record at 182, so only 2 of its 4 length bytes are in the file.
          file.put32 (moduleAt (0) + 20, (std::uint32_t) file.data.size() - 2);
          return file;
      },
      false },
    { "name length out of range", []
      {
          auto file = makeDump ({ Module() });
          // The last name record starts 8 bytes before the end, and its length field now claims
          // nearly 4 GiB.
          file.put32 (file.data.size() - 8, 0xfffffffcu);
          return file;
      },
      false },
    { "damaged name of a module before the matching one", []
      {
          auto file = makeDump ({ Module { 1u << 16, 0 }, Module() });
          // The first module's name points outside the file, and the file must still be refused
          // although the second module matches. A bad module met before the match decides the
          // outcome.
          file.put32 (moduleAt (0) + 20, 0xfffffff0u);
          return file;
      },
      false },
    { "damaged second module list after a matching one", []
      {
          auto file = makeDump ({ Module() });
          // Adds a second directory entry at 44 whose module list sits at 0xfffffff0. Acceptance
          // is expected, so damage past an entry that already matched must not count.
          file.put32 (8, 2);
          file.put32 (directoryAt + 12, 4);
          file.put32 (directoryAt + 20, 0xfffffff0u);
          return file;
      },
      true },
};
// clang-format on

void PrintTo (const Case& testCase, std::ostream* out) { *out << testCase.name; }

class MinidumpParserCases : public ::testing::TestWithParam<Case>
{
};

TEST_P (MinidumpParserCases, DecidesAsExpected)
{
    // make runs inside the test, so each test builds its own file.
    const auto file = GetParam().make();
    EXPECT_EQ (Sorvan::Minidump::hasModuleOfVersion (file.data.data(), file.data.size(), "3.1.6"), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P (MinidumpParser,
                          MinidumpParserCases,
                          ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& info)
                          {
    // gtest names allow only letters, digits and underscores, so every other character becomes
    // '_'. For example, "version 3.1.60 is not 3.1.6" becomes version_3_1_60_is_not_3_1_6.
    std::string name;

    for (const char* c = info.param.name; *c != 0; ++c)
        name += std::isalnum ((unsigned char) *c) ? *c : '_';

    return name;
});

TEST (MinidumpParser, EveryTruncationOfAValidDumpIsRefused)
{
    // Only the whole file holds the module's name record, which lies at the very end.
    const auto file = makeDump ({ Module() });

    // Sizes 0 to 183 for the one-module file cover every proper prefix, the empty one included.
    for (std::size_t size = 0; size < file.data.size(); ++size)
    {
        // Copies the prefix, so the buffer handed over is exactly size bytes long.
        const std::vector<unsigned char> prefix (file.data.begin(), file.data.begin() + (std::ptrdiff_t) size);
        EXPECT_FALSE (Sorvan::Minidump::hasModuleOfVersion (prefix.data(), prefix.size(), "3.1.6")) << size << " bytes";
    }

    // The untruncated file is accepted, so the refusals above come from the truncation alone.
    EXPECT_TRUE (Sorvan::Minidump::hasModuleOfVersion (file.data.data(), file.data.size(), "3.1.6"));
}
} // namespace
