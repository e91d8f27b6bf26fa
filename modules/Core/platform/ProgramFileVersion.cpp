/*
 * Reads the four-part file version out of a PE program file without loading the whole file. Every
 * read goes through a ProgramFileReader, which works either over memory or by pread on a file
 * opened without blocking. findResourceDirectory walks the DOS, PE and optional headers and fills
 * the ImageReader's section table. readAtAddress needs that table, so findResourceDirectory must
 * run before any readDirectory. The resource tree is then followed by type, name and language to a
 * data entry, and readVersionBlock checks and decodes that entry's block.
 */
#include "ProgramFileVersion.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Sorvan::platform
{
namespace
{
constexpr juce::uint32 versionResourceType = 16; // RT_VERSION
constexpr juce::uint32 versionResourceName = 1;  // VS_VERSION_INFO
constexpr juce::uint32 fixedInfoSignature = 0xFEEF04BD;
constexpr juce::uint32 highBit = 0x80000000u;
constexpr size_t maxVersionBlock = 0xffff; // the block's own length field has 16 bits
constexpr size_t versionKeyUnits = 16;     // "VS_VERSION_INFO" and its terminator
constexpr size_t fixedInfoOffset = 40;     // 6 header bytes + the key, aligned to 4
constexpr size_t fixedInfoSize = 52;

juce::uint16 read16 (const juce::uint8* bytes)
{
    // Little-endian, as every field of the format is: the bytes 0x34 0x12 give 0x1234.
    return (juce::uint16) (bytes[0] | (bytes[1] << 8));
}

juce::uint32 read32 (const juce::uint8* bytes)
{
    return (juce::uint32) bytes[0] | ((juce::uint32) bytes[1] << 8) | ((juce::uint32) bytes[2] << 16) | ((juce::uint32) bytes[3] << 24);
}

struct Section
{
    juce::uint32 virtualAddress = 0, size = 0, fileOffset = 0;
};

struct DirectoryEntry
{
    juce::uint32 name = 0, offset = 0;

    // A clear high bit means name is a numeric id; when it is set, name points at a name string,
    // which this code never reads.
    bool hasNumericName() const { return (name & highBit) == 0; }
    bool isDirectory() const { return (offset & highBit) != 0; }
    // The offset with the subdirectory flag removed; it counts from the start of the resource
    // tree.
    juce::uint32 target() const { return offset & ~highBit; }
};

// Bounds every read by the file size and, once readSections has run, turns relative virtual
// addresses into file offsets through the sections it keeps.
class ImageReader
{
public:
    ImageReader (const ProgramFileReader& readerToUse, juce::uint64 sizeOfFile)
        : reader (readerToUse)
        , fileSize (sizeOfFile)
    {
    }

    bool isInFile (juce::uint64 offset, juce::uint64 size) const
    {
        // Offset is checked first and size is then compared with what is left, so nothing
        // overflows: offset 100 and size 20 in a 110-byte file gives 20 > 10 and fails.
        return offset <= fileSize && size <= fileSize - offset;
    }

    bool readAt (juce::uint64 offset, void* destination, size_t size) const
    {
        return isInFile (offset, size) && reader (offset, destination, size);
    }

    bool readAt (juce::uint64 offset, std::vector<juce::uint8>& destination, size_t size) const
    {
        if (! isInFile (offset, size))
            return false;

        // Checked before resizing, so a size read from the file can never make the vector larger
        // than the file.
        destination.resize (size);
        return reader (offset, destination.data(), size);
    }

    // Each section header is 40 bytes. Sections are appended, so this is called once per image.
    bool readSections (juce::uint64 tableOffset, juce::uint32 count)
    {
        std::vector<juce::uint8> table;

        if (! readAt (tableOffset, table, (size_t) count * 40))
            return false;

        for (juce::uint32 i = 0; i < count; ++i)
        {
            const auto* header = table.data() + i * 40;
            // A virtual size of 0 counts as unset and the raw size is used; a virtual size of
            // 0x300 with a raw size of 0x400 gives 0x300.
            const auto virtualSize = read32 (header + 8);
            const auto rawSize = read32 (header + 16);

            // Bytes past the virtual size are not mapped from the file.
            sections.push_back ({ read32 (header + 12),
                                  virtualSize != 0 ? juce::jmin (virtualSize, rawSize) : rawSize,
                                  read32 (header + 20) });
        }

        return true;
    }

    // The bytes at a relative virtual address must lie wholly in one section's file data.
    bool readAtAddress (juce::uint64 address, void* destination, size_t size) const
    {
        // The first section holding the address decides; a read running past that section's end
        // fails even if a later section would hold it.
        for (auto& section : sections)
        {
            if (address < section.virtualAddress || address - section.virtualAddress >= section.size)
                continue;

            const auto delta = address - section.virtualAddress;

            // Section at 0x1000 of size 0x200, address 0x11F0: delta 0x1F0 leaves 16 bytes, so a
            // 16-byte read succeeds and a 17-byte read fails.
            if (size > section.size - delta)
                return false;

            return readAt ((juce::uint64) section.fileOffset + delta, destination, size);
        }

        return false;
    }

    bool readAtAddress (juce::uint64 address, std::vector<juce::uint8>& destination, size_t size) const
    {
        // A size beyond the whole file cannot lie in any section, so it is refused before the
        // vector grows to a size taken from the file.
        if (! isInFile (0, size))
            return false;

        destination.resize (size);
        return readAtAddress (address, destination.data(), size);
    }

    // A resource directory's entries, named ones first as the format orders them.
    bool readDirectory (juce::uint64 address, std::vector<DirectoryEntry>& entries) const
    {
        juce::uint8 header[16];

        if (! readAtAddress (address, header, sizeof (header)))
            return false;

        // The named and numeric counts sit at offsets 12 and 14; each entry is 8 bytes, name then
        // offset. The vector overload bounds the table by the file size.
        const size_t count = (size_t) read16 (header + 12) + read16 (header + 14);
        std::vector<juce::uint8> table;

        if (! readAtAddress (address + sizeof (header), table, count * 8))
            return false;

        // Cleared only after both reads succeed, so on failure entries keeps what it held.
        entries.clear();

        for (size_t i = 0; i < count; ++i)
            entries.push_back ({ read32 (table.data() + i * 8), read32 (table.data() + i * 8 + 4) });

        return true;
    }

private:
    const ProgramFileReader& reader;
    juce::uint64 fileSize;
    std::vector<Section> sections;
};

std::optional<juce::uint32> findResourceDirectory (ImageReader& image)
{
    juce::uint8 dosHeader[64];

    if (! image.readAt (0, dosHeader, sizeof (dosHeader)) || dosHeader[0] != 'M' || dosHeader[1] != 'Z')
        return std::nullopt;

    // The PE header offset is read as 32 bits into 64, so peOffset + 24 below cannot wrap.
    const juce::uint64 peOffset = read32 (dosHeader + 0x3c);
    juce::uint8 peHeader[24];

    if (! image.readAt (peOffset, peHeader, sizeof (peHeader)) || std::memcmp (peHeader, "PE\0\0", 4) != 0)
        return std::nullopt;

    const auto sectionCount = read16 (peHeader + 6);
    const auto optionalHeaderSize = read16 (peHeader + 20);

    std::vector<juce::uint8> optionalHeader;

    if (optionalHeaderSize < 2 || ! image.readAt (peOffset + 24, optionalHeader, optionalHeaderSize))
        return std::nullopt;

    size_t directoryCountOffset = 0;

    const auto magic = read16 (optionalHeader.data());

    // The magic decides where the count of data directories sits.
    if (magic == 0x10b)
        directoryCountOffset = 92; // PE32
    else if (magic == 0x20b)
        directoryCountOffset = 108; // PE32+
    else
        return std::nullopt;

    // Data directories are 8 bytes each and the resource one is at index 2. For PE32 this gives 92
    // + 4 + 16 = 112, so the header must hold 120 bytes and declare at least 3 directories.
    const size_t resourceEntry = directoryCountOffset + 4 + 2 * 8;

    if (optionalHeader.size() < resourceEntry + 8 || read32 (optionalHeader.data() + directoryCountOffset) < 3)
        return std::nullopt;

    const auto resourceAddress = read32 (optionalHeader.data() + resourceEntry);

    if (resourceAddress == 0)
        return std::nullopt;

    // Sections are read only after the headers show a PE image with resources.
    if (! image.readSections (peOffset + 24 + optionalHeaderSize, sectionCount))
        return std::nullopt;

    return resourceAddress;
}

std::optional<ProgramFileVersion> readVersionBlock (const std::vector<juce::uint8>& block)
{
    if (block.size() < fixedInfoOffset + fixedInfoSize)
        return std::nullopt;

    // The stated length is capped by the bytes actually read, so a length larger than the block
    // cannot pass the check below.
    const size_t length = juce::jmin ((size_t) read16 (block.data()), block.size());
    const auto valueLength = read16 (block.data() + 2);
    const char16_t key[versionKeyUnits] = u"VS_VERSION_INFO";

    // The terminating zero unit is compared too, so a longer key that starts with the same text
    // fails.
    for (size_t i = 0; i < versionKeyUnits; ++i)
        if (read16 (block.data() + 6 + i * 2) != (juce::uint16) key[i])
            return std::nullopt;

    if (valueLength < fixedInfoSize || length < fixedInfoOffset + fixedInfoSize)
        return std::nullopt;

    const auto* fixedInfo = block.data() + fixedInfoOffset;

    if (read32 (fixedInfo) != fixedInfoSignature)
        return std::nullopt;

    // 0x00020005 and 0x0003000A give 2.5.3.10.
    const auto mostSignificant = read32 (fixedInfo + 8);
    const auto leastSignificant = read32 (fixedInfo + 12);

    return ProgramFileVersion { (int) (mostSignificant >> 16), (int) (mostSignificant & 0xffff), (int) (leastSignificant >> 16), (int) (leastSignificant & 0xffff) };
}
} // namespace

std::optional<ProgramFileVersion> parseProgramFileVersion (const ProgramFileReader& read, juce::uint64 fileSize)
{
    ImageReader image (read, fileSize);
    const auto resourceAddress = findResourceDirectory (image);

    if (! resourceAddress.has_value())
        return std::nullopt;

    // Three fixed levels: type, name, language. Offsets inside the tree count from its start.
    std::vector<DirectoryEntry> entries;
    const juce::uint64 base = *resourceAddress;

    if (! image.readDirectory (base, entries))
        return std::nullopt;

    const DirectoryEntry* type = nullptr;

    for (auto& entry : entries)
    {
        // hasNumericName comes first because a string-named entry carries an offset in name that
        // could equal 16.
        if (entry.hasNumericName() && entry.name == versionResourceType && entry.isDirectory())
        {
            type = &entry;
            break;
        }
    }

    if (type == nullptr)
        return std::nullopt;

    // Computed before entries is refilled: type points into entries, and readDirectory clears it.
    const auto typeDirectory = base + type->target();

    if (! image.readDirectory (typeDirectory, entries) || entries.empty())
        return std::nullopt;

    // Copied, so it survives the refill. It falls back to the first entry, which may be a named
    // one.
    auto name = entries.front();

    for (auto& entry : entries)
    {
        if (entry.hasNumericName() && entry.name == versionResourceName)
        {
            name = entry;
            break;
        }
    }

    if (! name.isDirectory() || ! image.readDirectory (base + name.target(), entries) || entries.empty())
        return std::nullopt;

    const auto language = entries.front();

    if (language.isDirectory())
        return std::nullopt;

    juce::uint8 dataEntry[16];

    // The data entry holds the data's relative virtual address at 0 and its size at 4; that
    // address is not relative to base.
    if (! image.readAtAddress (base + language.target(), dataEntry, sizeof (dataEntry)))
        return std::nullopt;

    std::vector<juce::uint8> block;

    // Capped at 0xffff, the most the block's 16-bit length can describe, before the vector is
    // sized.
    if (! image.readAtAddress (read32 (dataEntry), block, juce::jmin ((size_t) read32 (dataEntry + 4), maxVersionBlock)))
        return std::nullopt;

    return readVersionBlock (block);
}

std::optional<ProgramFileVersion> parseProgramFileVersion (const void* data, size_t size)
{
    const ProgramFileReader read = [data, size] (juce::uint64 offset, void* destination, size_t count)
    {
        // Bounds are checked as in isInFile, so offset + count cannot overflow; count 0 skips
        // memcpy, which covers null data of size 0.
        if (offset > size || count > size - offset)
            return false;

        if (count > 0)
            std::memcpy (destination, static_cast<const juce::uint8*> (data) + offset, count);

        return true;
    };

    return parseProgramFileVersion (read, size);
}

std::optional<ProgramFileVersion> readProgramFileVersion (const juce::File& file)
{
    // Non-blocking, so that a named pipe in place of the file cannot stall the caller.
    const int handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (handle < 0)
        return std::nullopt;

    struct stat info {};
    std::optional<ProgramFileVersion> version;

    // fstat on the open descriptor, so the file checked is the one read; a folder or pipe gives
    // nothing.
    if (::fstat (handle, &info) == 0 && S_ISREG (info.st_mode))
    {
        const ProgramFileReader read = [handle] (juce::uint64 offset, void* destination, size_t count)
        {
            auto* bytes = static_cast<char*> (destination);

            while (count > 0)
            {
                // Short reads continue and EINTR is retried; end of file (0) or an error fails the
                // whole read.
                const auto done = ::pread (handle, bytes, count, (off_t) offset);

                if (done < 0 && errno == EINTR)
                    continue;

                if (done <= 0)
                    return false;

                bytes += done;
                offset += (juce::uint64) done;
                count -= (size_t) done;
            }

            return true;
        };

        version = parseProgramFileVersion (read, (juce::uint64) info.st_size);
    }

    ::close (handle);
    return version;
}
} // namespace Sorvan::platform
