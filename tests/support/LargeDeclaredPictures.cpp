/*
 * Builds picture files whose headers declare a chosen size, up to very large ones, while the file
 * itself stays small. The JPEG and WebP builders copy one fixed file and patch the size fields of
 * its header in a copy. The PNG builder writes real grey rows instead. It deflates one block of
 * rows once, repeats that output, and combines the Adler-32 checksum arithmetically, so even 8192
 * x 8192 needs only two compressions. The helpers in the unnamed namespace do the patching, the
 * big-endian and chunk writing and the deflating.
 */
#include "LargeDeclaredPictures.h"

#include <zlib.h>

#include <vector>

namespace halvane::test::LargeDeclaredPictures
{
namespace
{
// Made with libjpeg from a grey picture of 8192 x 8192: quality 75, 4:2:0, arithmetic coding; the
// second with jpeg_simple_progression, the third with a scan script of one component a scan.
const char baselineJpegBytes[] =
    "\xff\xd8\xff\xdb\x00\x43\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0a\x0c\x14\x0d"
    "\x0c\x0b\x0b\x0c\x19\x12\x13\x0f\x14\x1d\x1a\x1f\x1e\x1d\x1a\x1c\x1c\x20\x24\x2e\x27\x20\x22\x2c"
    "\x23\x1c\x1c\x28\x37\x29\x2c\x30\x31\x34\x34\x34\x1f\x27\x39\x3d\x38\x32\x3c\x2e\x33\x34\x32\xff"
    "\xdb\x00\x43\x01\x09\x09\x09\x0c\x0b\x0c\x18\x0d\x0d\x18\x32\x21\x1c\x21\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\xff\xc9\x00\x11"
    "\x08\x20\x00\x20\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xcc\x00\x0a\x00\x10\x10\x05\x01"
    "\x10\x11\x05\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\x1e\xb7\x80\xff\xd9";

const char componentPerScanJpegBytes[] =
    "\xff\xd8\xff\xdb\x00\x43\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0a\x0c\x14\x0d"
    "\x0c\x0b\x0b\x0c\x19\x12\x13\x0f\x14\x1d\x1a\x1f\x1e\x1d\x1a\x1c\x1c\x20\x24\x2e\x27\x20\x22\x2c"
    "\x23\x1c\x1c\x28\x37\x29\x2c\x30\x31\x34\x34\x34\x1f\x27\x39\x3d\x38\x32\x3c\x2e\x33\x34\x32\xff"
    "\xdb\x00\x43\x01\x09\x09\x09\x0c\x0b\x0c\x18\x0d\x0d\x18\x32\x21\x1c\x21\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\xff\xc9\x00\x11"
    "\x08\x20\x00\x20\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xcc\x00\x06\x00\x10\x10\x05\xff"
    "\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x1e\xb7\x80\xff\xcc\x00\x06\x01\x10\x11\x05\xff\xda\x00\x08"
    "\x01\x02\x11\x00\x3f\x00\x1e\xb7\x80\xff\xcc\x00\x06\x01\x10\x11\x05\xff\xda\x00\x08\x01\x03\x11"
    "\x00\x3f\x00\x1e\xb7\x80\xff\xd9";

const char progressiveJpegBytes[] =
    "\xff\xd8\xff\xdb\x00\x43\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0a\x0c\x14\x0d"
    "\x0c\x0b\x0b\x0c\x19\x12\x13\x0f\x14\x1d\x1a\x1f\x1e\x1d\x1a\x1c\x1c\x20\x24\x2e\x27\x20\x22\x2c"
    "\x23\x1c\x1c\x28\x37\x29\x2c\x30\x31\x34\x34\x34\x1f\x27\x39\x3d\x38\x32\x3c\x2e\x33\x34\x32\xff"
    "\xdb\x00\x43\x01\x09\x09\x09\x0c\x0b\x0c\x18\x0d\x0d\x18\x32\x21\x1c\x21\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\xff\xca\x00\x11"
    "\x08\x20\x00\x20\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xcc\x00\x06\x00\x10\x01\x10\xff"
    "\xda\x00\x0c\x03\x01\x00\x02\x10\x03\x10\x00\x00\x01\x4b\xc6\xff\xcc\x00\x04\x10\x05\xff\xda\x00"
    "\x08\x01\x01\x00\x01\x05\x02\xa5\xe3\xff\xcc\x00\x04\x11\x05\xff\xda\x00\x08\x01\x03\x01\x01\x3f"
    "\x01\xa5\xe3\xff\xcc\x00\x04\x11\x05\xff\xda\x00\x08\x01\x02\x01\x01\x3f\x01\xa5\xe3\xff\xcc\x00"
    "\x04\x10\x05\xff\xda\x00\x08\x01\x01\x00\x06\x3f\x02\xa5\xe3\xff\xcc\x00\x04\x10\x05\xff\xda\x00"
    "\x08\x01\x01\x00\x01\x3f\x21\xa5\xe3\xff\xda\x00\x0c\x03\x01\x00\x02\x00\x03\x00\x00\x00\x10\x4b"
    "\xc6\xff\xcc\x00\x04\x11\x05\xff\xda\x00\x08\x01\x03\x01\x01\x3f\x10\xa5\xe3\xff\xcc\x00\x04\x11"
    "\x05\xff\xda\x00\x08\x01\x02\x01\x01\x3f\x10\xa5\xe3\xff\xcc\x00\x04\x10\x05\xff\xda\x00\x08\x01"
    "\x01\x00\x01\x3f\x10\xa5\xe3\xff\xd9";

// Made with cwebp -lossless -z 0 from a grey PNG of 8192 x 8192.
const char losslessWebPBytes[] =
    "\x52\x49\x46\x46\x1e\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x11\x00\x00\x00\x2f\xff\xdf\xff"
    "\x07\x07\x50\xc0\x02\x16\xb0\xff\x81\x88\xe8\x7f\x00\x00";

/** The bytes of a literal, without the zero that ends it. */
template <size_t size>
juce::MemoryBlock blockOf (const char (&bytes)[size])
{
    // size counts the literal's closing zero, so one byte less is copied. Zero bytes inside the
    // table are kept, because the length comes from the array type rather than a search for the
    // first zero.
    return { bytes, size - 1 };
}

/** The JPEG with its frame header (arithmetic coding: C9 sequential, CA progressive) declaring
    side x side. */
juce::MemoryBlock declaringSide (juce::MemoryBlock jpeg, int side)
{
    // The block is taken by value, so the patch changes a copy and the fixed table stays as it is.
    auto* bytes = static_cast<juce::uint8*> (jpeg.getData());

    // A frame header is the marker, a two-byte length and one precision byte, then height and
    // width as 16-bit big-endian numbers. The bound keeps i + 8, the width's low byte, inside the
    // block.
    for (size_t i = 0; i + 9 < jpeg.getSize(); ++i)
    {
        if (bytes[i] == 0xff && (bytes[i + 1] == 0xc9 || bytes[i + 1] == 0xca))
        {
            for (const auto at : { i + 5, i + 7 }) // height, then width
            {
                // Both sizes are set alike, for example side 8192 writes 0x20 then 0x00. Only the
                // low 16 bits of side are kept.
                bytes[at] = (juce::uint8) (side >> 8);
                bytes[at + 1] = (juce::uint8) side;
            }

            // Only the first frame header found is patched, and if none is found the copy comes
            // back unchanged.
            break;
        }
    }

    return jpeg;
}

void writeBigEndian (juce::MemoryOutputStream& out, juce::uint32 value)
{
    // The most significant byte goes first, as PNG needs for chunk lengths, sizes and checksums.
    const juce::uint8 bytes[] = { (juce::uint8) (value >> 24), (juce::uint8) (value >> 16), (juce::uint8) (value >> 8), (juce::uint8) value };
    out.write (bytes, sizeof (bytes));
}

void writeChunk (juce::MemoryOutputStream& out, const char* type, const void* data, size_t size)
{
    writeBigEndian (out, (juce::uint32) size);
    // The CRC covers the four type bytes and then the data, not the length, while the length
    // written is the data size alone.
    auto crc = crc32 (0, reinterpret_cast<const Bytef*> (type), 4);
    crc = crc32 (crc, static_cast<const Bytef*> (data), (uInt) size);
    out.write (type, 4);
    out.write (data, size);
    writeBigEndian (out, (juce::uint32) crc);
}

/** Raw deflate of the data, ended by a full flush (a byte boundary and a fresh dictionary, so
    that the same data gives the same bytes again) or as the last block. */
std::vector<juce::uint8> deflated (const std::vector<juce::uint8>& data, bool last)
{
    z_stream stream {};
    // Negative window bits give raw deflate with no zlib header or trailer, because png writes one
    // header and its own Adler-32 around the joined blocks.
    deflateInit2 (&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the compressed data, and the 64 extra bytes leave room for the flush or
    // end markers, so a single deflate call can complete.
    std::vector<juce::uint8> out (deflateBound (&stream, (uLong) data.size()) + 64);
    stream.next_in = const_cast<Bytef*> (data.data());
    stream.avail_in = (uInt) data.size();
    stream.next_out = out.data();
    stream.avail_out = (uInt) out.size();
    deflate (&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    // avail_out is the space left unused, so this trims the buffer to what was written.
    out.resize (out.size() - stream.avail_out);
    deflateEnd (&stream);
    return out;
}
} // namespace

juce::MemoryBlock baselineJpeg (int side)
{
    return declaringSide (blockOf (baselineJpegBytes), side);
}

juce::MemoryBlock progressiveJpeg (int side)
{
    return declaringSide (blockOf (progressiveJpegBytes), side);
}

juce::MemoryBlock componentPerScanJpeg (int side)
{
    return declaringSide (blockOf (componentPerScanJpegBytes), side);
}

juce::MemoryBlock losslessWebP (int width, int height)
{
    auto data = blockOf (losslessWebPBytes);
    // The VP8L header after its signature: 14 bits of width - 1, then 14 bits of height - 1.
    auto* header = static_cast<juce::uint8*> (data.getData()) + 21;
    // Offset 21 lies past the 12-byte RIFF header, the 8-byte chunk header and the signature byte.
    // The mask keeps the top four bits and clears both 14-bit size fields, so width and height
    // must lie in 1 to 16384 to fit.
    auto bits = juce::ByteOrder::littleEndianInt (header) & ~((1u << 28) - 1);
    bits |= (juce::uint32) (width - 1) | ((juce::uint32) (height - 1) << 14);
    // The bytes are written back low byte first, matching how they were read.
    for (int i = 0; i < 4; ++i)
        header[i] = (juce::uint8) (bits >> (8 * i));
    return data;
}

juce::MemoryBlock png (int width, int height)
{
    // Rows of filter 0 and grey pixels; as many a block as make about a megabyte.
    const auto rowSize = (size_t) width * 3 + 1;
    std::vector<juce::uint8> row (rowSize, 128);
    row[0] = 0;
    // A block aims at about 1 MiB of raw rows, clamped to between 1 and height rows. Example:
    // width 8192 gives rows of 24577 bytes and 1048576 / 24577 + 1 = 43 rows a block. Height 8192
    // then gives 190 blocks and 22 rows left over.
    const auto rowsPerBlock = (int) juce::jlimit ((size_t) 1, (size_t) height, ((size_t) 1 << 20) / rowSize + 1);
    const auto blocks = height / rowsPerBlock;

    std::vector<juce::uint8> block;
    for (int i = 0; i < rowsPerBlock; ++i)
        block.insert (block.end(), row.begin(), row.end());

    std::vector<juce::uint8> rest;
    for (int i = blocks * rowsPerBlock; i < height; ++i)
        rest.insert (rest.end(), row.begin(), row.end());

    // The block's deflate ends with a full flush, so its output is byte-aligned and needs no
    // earlier data, and the same bytes can be written blocks times in a row. Only the rest ends
    // with the final-block flag, and even an empty rest gives that final block.
    const auto compressedBlock = deflated (block, false);
    const auto compressedRest = deflated (rest, true);

    // The Adler-32 of the whole raw stream is built without reading it. Each adler32_combine,
    // given the block's length, appends one more copy of the block, so after the loop the checksum
    // covers blocks copies.
    auto checksum = adler32 (1, block.data(), (uInt) block.size());
    const auto blockChecksum = checksum;
    for (int i = 1; i < blocks; ++i)
        checksum = adler32_combine (checksum, blockChecksum, (z_off_t) block.size());
    // With no whole block, the checksum restarts at 1, the Adler-32 start value, so that only the
    // rest rows count.
    if (blocks == 0)
        checksum = 1;
    checksum = adler32 (checksum, rest.data(), (uInt) rest.size());

    juce::MemoryOutputStream data;
    // The zlib stream header comes before the raw deflate data, and the Adler-32 written after the
    // data closes the stream.
    const juce::uint8 zlibHeader[] = { 0x78, 0xda };
    data.write (zlibHeader, sizeof (zlibHeader));
    for (int i = 0; i < blocks; ++i)
        data.write (compressedBlock.data(), compressedBlock.size());
    data.write (compressedRest.data(), compressedRest.size());
    writeBigEndian (data, (juce::uint32) checksum);

    juce::MemoryOutputStream out;
    out.write ("\x89PNG\r\n\x1a\n", 8);
    juce::MemoryOutputStream header;
    writeBigEndian (header, (juce::uint32) width);
    writeBigEndian (header, (juce::uint32) height);
    const juce::uint8 format[] = { 8, 2, 0, 0, 0 }; // 8 bits, RGB, deflate, filtered per row, not interlaced
    header.write (format, sizeof (format));
    // The chunks go IHDR, IDAT, IEND, with all compressed rows in one IDAT chunk.
    writeChunk (out, "IHDR", header.getData(), header.getDataSize());
    writeChunk (out, "IDAT", data.getData(), data.getDataSize());
    writeChunk (out, "IEND", nullptr, 0);
    return out.getMemoryBlock();
}
} // namespace halvane::test::LargeDeclaredPictures
