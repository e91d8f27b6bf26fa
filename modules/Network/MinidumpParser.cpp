/*
 * Decides whether a minidump held in memory lists a module whose version reads as the given
 * "a.b.c" text. hasModuleOfVersion checks the signature, walks the stream directory and passes
 * each module-list stream to examineModuleList. Every read goes through Reader, and each u32 read
 * follows a contains check, so damaged or cut-off data gives false.
 */
#include "MinidumpParser.h"

#include <string>

namespace Sorvan::Minidump
{
namespace
{
/** A little-endian view of the file that answers only for bytes inside it. */
class Reader
{
public:
    Reader (const void* dataToUse, std::size_t sizeToUse) noexcept
        : bytes (static_cast<const unsigned char*> (dataToUse))
        , size (static_cast<std::uint64_t> (sizeToUse))
    {
    }

    /** True when length bytes from offset lie inside the data. */
    bool contains (std::uint64_t offset, std::uint64_t length) const noexcept
    {
        // Subtracting instead of adding offset and length keeps a huge length from wrapping: with
        // size 100 and offset 96, length 4 passes and length 5 fails.
        return offset <= size && length <= size - offset;
    }

    /** The 32-bit value at offset; the caller has checked that it lies inside. */
    std::uint32_t u32 (std::uint64_t offset) const noexcept
    {
        const auto* p = bytes + offset;
        return static_cast<std::uint32_t> (p[0])
               | (static_cast<std::uint32_t> (p[1]) << 8)
               | (static_cast<std::uint32_t> (p[2]) << 16)
               | (static_cast<std::uint32_t> (p[3]) << 24);
    }

private:
    const unsigned char* bytes;
    std::uint64_t size;
};

// 0x00020003 and 0x00040005 give "2.3.4"; the low half of the second word takes no part.
std::string versionText (std::uint32_t mostSignificant, std::uint32_t leastSignificant)
{
    return std::to_string (mostSignificant >> 16) + "."
           + std::to_string (mostSignificant & 0xffffu) + "."
           + std::to_string (leastSignificant >> 16);
}

enum class ModuleListResult
{
    noMatch,
    match,
    damaged
};

ModuleListResult examineModuleList (const Reader& file, std::uint64_t streamOffset, std::string_view version)
{
    if (! file.contains (streamOffset, 4))
        return ModuleListResult::damaged;

    const std::uint64_t count = file.u32 (streamOffset);

    // The count comes from the file; checking the whole array once lets the loop read module
    // fields without further checks.
    if (! file.contains (streamOffset, 4 + count * moduleSize))
        return ModuleListResult::damaged;

    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto module = streamOffset + 4 + i * moduleSize;
        const std::uint64_t nameOffset = file.u32 (module + 20);

        // A name is a 4-byte length and that many bytes; only its bounds are checked, never its
        // text.
        if (! file.contains (nameOffset, 4) || ! file.contains (nameOffset + 4, file.u32 (nameOffset)))
            return ModuleListResult::damaged;

        if (versionText (file.u32 (module + 32), file.u32 (module + 36)) == version)
            return ModuleListResult::match;
    }

    return ModuleListResult::noMatch;
}
} // namespace

bool hasModuleOfVersion (const void* data, std::size_t size, std::string_view version)
{
    if (data == nullptr || size < headerSize)
        return false;

    const Reader file (data, size);
    const auto* signature = static_cast<const unsigned char*> (data);

    if (signature[0] != 'M' || signature[1] != 'D' || signature[2] != 'M' || signature[3] != 'P')
        return false;

    const std::uint64_t streamCount = file.u32 (8);
    const std::uint64_t directory = file.u32 (12);

    for (std::uint64_t i = 0; i < streamCount; ++i)
    {
        const auto entry = directory + i * directoryEntrySize;

        // The directory offset and stream count are taken from the file as they are, so each entry
        // is checked when it is reached.
        if (! file.contains (entry, directoryEntrySize))
            return false;

        if (file.u32 (entry) != moduleListStreamType)
            continue;

        switch (examineModuleList (file, file.u32 (entry + 8), version))
        {
            case ModuleListResult::match:
                return true;
            // A damaged module list ends the search, even though later streams are not examined.
            case ModuleListResult::damaged:
                return false;
            case ModuleListResult::noMatch:
                break;
        }
    }

    return false;
}
} // namespace Sorvan::Minidump
