// Pictures from outside: the size a file declares, read without decoding it; pictures scaled down
// to the room they are shown in; and files that declare absurd sizes refused before decoding.

#include "BoundedChild.h"
#include "ImageTestHelpers.h"
#include "LargePictureChecks.h"
#include "PeakMemory.h"
#include "PictureDecoders.h"
#include "RegisterWebP.h"

#include <CheckedJPEGFormat.h>
#include <CheckedPNGFormat.h>
#include <ImageLimits.h>
#include <Logging.h>
#include <WEBPImageFormat.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace
{
juce::MemoryBlock encode (const juce::Image& image, juce::ImageFileFormat& format)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::Image filled (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

/** A GIF of a 2 x 2 screen whose first frame, after a graphic control extension, is 20 x 30:
    a decoder allocates the frame. Its image data codes every pixel of the frame: the framework's
    decoder reads on past data that ends early, into memory it never set. */
juce::MemoryBlock makeGif()
{
    const juce::uint8 header[] = {
        'G',
        'I',
        'F',
        '8',
        '9',
        'a',
        2,
        0,
        2,
        0,
        0x80,
        0,
        0, // screen, global colour table of two
        0,
        0,
        0,
        255,
        255,
        255, // the table
        0x21,
        0xf9,
        4,
        0,
        0,
        0,
        0,
        0, // graphic control extension
        0x2c,
        0,
        0,
        0,
        0,
        20,
        0,
        30,
        0,
        0, // image descriptor
    };

    // Black pixels, two after each clear code: the codes stay three bits wide.
    constexpr int clearCode = 4, endCode = 5, pixels = 20 * 30;
    std::vector<int> codes;

    for (int i = 0; i < pixels; i += 2)
        codes.insert (codes.end(), { clearCode, 0, 0 });

    codes.push_back (endCode);

    std::vector<juce::uint8> data ((codes.size() * 3 + 7) / 8, 0);

    for (size_t i = 0; i < codes.size(); ++i)
        for (int bit = 0; bit < 3; ++bit)
            if ((codes[i] >> bit) & 1)
                data[(i * 3 + (size_t) bit) / 8] |= (juce::uint8) (1 << ((i * 3 + (size_t) bit) % 8));

    juce::MemoryOutputStream out;
    out.write (header, sizeof (header));
    out.writeByte (2); // the smallest code size

    for (size_t offset = 0; offset < data.size(); offset += 255)
    {
        const auto length = std::min<size_t> (255, data.size() - offset);
        out.writeByte ((char) length);
        out.write (data.data() + offset, length);
    }

    out.writeByte (0);
    out.writeByte (0x3b);
    return out.getMemoryBlock();
}

/** A GIF whose graphic control extension holds an empty block. Read as a chain of sub-blocks,
    the extension ends there and a 1 x 1 frame follows; read as the framework's decoder reads it
    (the control block whatever its length, then a chain of sub-blocks), that frame is the first
    sub-block, of 44 bytes, and the frame the decoder allocates comes behind the chain. */
juce::MemoryBlock gifBehindAnEmptyControlBlock (int width, int height)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\0\0", 19);     // a 1 x 1 screen, black and red
    out.write ("\x21\xf9\0", 3);                                    // the empty control block
    out.write ("\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x4c\x01\0", 15); // 1 x 1, or a sub-block of 44 bytes
    out.writeRepeatedByte (0, 30);                                  // the rest of that sub-block
    out.writeByte (0);                                              // the chain's end
    out.write ("\x2c\0\0\0\0", 5);                                  // the frame the decoder reads
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    out.write ("\0\x02\x02\x4c\x01\0\x3b", 7); // a red pixel, trailer
    return out.getMemoryBlock();
}

/** Bytes written out as given: a header made by hand, as a hostile server could send it. */
juce::MemoryBlock bytesOf (std::initializer_list<int> bytes)
{
    // No stream here: some of these are made while statics are set up, possibly before the
    // framework's list of open streams, which would then lose (and leak) what a stream adds.
    juce::MemoryBlock block (bytes.size());
    auto* data = static_cast<juce::uint8*> (block.getData());

    for (const auto b : bytes)
        *data++ = (juce::uint8) b;

    return block;
}

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;

    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());

    return all;
}

/** A baseline frame header of 60000 x 50000 pixels, three components. */
const juce::MemoryBlock jpegHugeFrame = bytesOf ({ 0xff, 0xc0, 0, 17, 8, 0xc3, 0x50, 0xea, 0x60, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1 });
const juce::MemoryBlock jpegStart = bytesOf ({ 0xff, 0xd8 });
const juce::MemoryBlock jfifSegment = bytesOf ({ 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 });

/** A still WebP whose extended header declares a canvas of 20000 x 15000, followed by a colour
    profile longer than the first bytes a reader might look at. */
juce::MemoryBlock makeExtendedWebP()
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 18 + 8 + 300 + 8 + 10);
    out.write ("WEBPVP8X", 8);
    out.writeInt (10);
    out.writeByte (0x20); // a colour profile follows
    out.writeByte (0);
    out.writeByte (0);
    out.writeByte (0);

    for (const auto side : { 20000 - 1, 15000 - 1 })
    {
        out.writeByte ((char) (side & 0xff));
        out.writeByte ((char) ((side >> 8) & 0xff));
        out.writeByte ((char) ((side >> 16) & 0xff));
    }

    out.write ("ICCP", 4);
    out.writeInt (300);
    out.writeRepeatedByte (0, 300);
    out.write ("VP8 ", 4);
    out.writeInt (10);
    out.writeRepeatedByte (0, 10);
    return out.getMemoryBlock();
}

/** Whether the log holds a warning that mentions the text. */
bool warned (const juce::String& text)
{
    for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
        if (entry.level == Sorvan::LogLevel::warning && entry.text.contains (text))
            return true;

    return false;
}
} // namespace

TEST (ImageLimits, DeclaredSizeIsReadFromEachFormatsHeader)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    gin::WEBPImageFormat webp;
    gin::WEBPImageFormat losslessWebp;
    losslessWebp.lossless = true;

    const struct
    {
        const char* name;
        juce::MemoryBlock data;
        std::optional<juce::Rectangle<int>> size;
    } cases[] = {
        { "PNG", encode (filled (300, 20, juce::Colours::red), png), juce::Rectangle<int> (300, 20) },
        { "JPEG", encode (filled (37, 410, juce::Colours::red), jpeg), juce::Rectangle<int> (37, 410) },
        { "lossy WebP", encode (filled (64, 48, juce::Colours::red), webp), juce::Rectangle<int> (64, 48) },
        { "lossless WebP", encode (filled (65, 49, juce::Colours::red), losslessWebp), juce::Rectangle<int> (65, 49) },
        { "GIF: its first picture, not its screen", makeGif(), juce::Rectangle<int> (20, 30) },
        { "SVG text", juce::MemoryBlock ("<svg/>", 6), std::nullopt },
        { "nothing", juce::MemoryBlock(), std::nullopt },
        { "PNG signature alone", juce::MemoryBlock ("\x89PNG\r\n\x1a\n", 8), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream input (c.data, false);
        input.setPosition (0);

        EXPECT_EQ (Sorvan::readDeclaredImageSize (input), c.size);
        EXPECT_EQ (input.getPosition(), 0) << "the decoder needs the stream from its start";
    }
}

// Decoders skip what a strict reader would stop at (stray bytes between JPEG segments, a
// segment length under two), and a WebP's colour profile
// can push its frame far from the start: the size read must be the one the decoder allocates.
TEST (ImageLimits, DeclaredSizeIsTheOneTheDecoderWouldAllocate)
{
    const juce::Rectangle<int> huge (60000, 50000);

    const struct
    {
        const char* name;
        juce::MemoryBlock data;
        std::optional<juce::Rectangle<int>> size;
    } cases[] = {
        { "JPEG, stray bytes before the frame", joined ({ jpegStart, jfifSegment, bytesOf ({ 0x12, 0x34, 0x56 }), jpegHugeFrame }), huge },
        { "JPEG, a stuffed zero before the frame", joined ({ jpegStart, jfifSegment, bytesOf ({ 0xff, 0x00 }), jpegHugeFrame }), huge },
        { "JPEG, fill bytes before the frame", joined ({ jpegStart, bytesOf ({ 0xff, 0xff, 0xff }), jpegHugeFrame }), huge },
        { "JPEG, a segment declaring no length", joined ({ jpegStart, bytesOf ({ 0xff, 0xe1, 0, 0 }), jpegHugeFrame }), huge },
        { "JPEG, cut inside a segment", joined ({ jpegStart, bytesOf ({ 0xff, 0xe0, 0, 16, 'J', 'F' }) }), std::nullopt },
        { "JPEG, cut inside the frame header", joined ({ jpegStart, bytesOf ({ 0xff, 0xc0, 0, 17, 8, 0xc3 }) }), std::nullopt },
        { "JPEG, scan before any frame", joined ({ jpegStart, bytesOf ({ 0xff, 0xda, 0, 2 }), jpegHugeFrame }), std::nullopt },
        { "WebP, extended, with a colour profile", makeExtendedWebP(), juce::Rectangle<int> (20000, 15000) },
        { "GIF, its frame behind an empty control block", gifBehindAnEmptyControlBlock (60000, 50000), huge },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream input (c.data, false);

        EXPECT_EQ (Sorvan::readDeclaredImageSize (input), c.size);
        EXPECT_EQ (input.getPosition(), 0);
    }

    // The framework's decoder allocates that frame, at a size it can be asked to read here.
    const auto gif = gifBehindAnEmptyControlBlock (100, 100);
    juce::MemoryInputStream input (gif, false);
    EXPECT_EQ (Sorvan::readDeclaredImageSize (input), juce::Rectangle<int> (100, 100));
    EXPECT_EQ (juce::GIFImageFormat().decodeImage (input).getBounds(), juce::Rectangle<int> (100, 100));
}

TEST (ImageLimits, ScalingDownKeepsProportionsAndAveragesEveryPixel)
{
    const struct
    {
        const char* name;
        juce::Image::PixelFormat format;
        juce::Colour dark;
    } cases[] = {
        { "ARGB", juce::Image::ARGB, juce::Colours::black },
        { "RGB", juce::Image::RGB, juce::Colours::black },
        { "single channel", juce::Image::SingleChannel, juce::Colours::transparentBlack },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Dark and light columns, one pixel each: a sampled copy would come out dark or light, an
        // averaged one half way.
        juce::Image stripes (c.format, 3000, 1500, true);
        for (int x = 0; x < stripes.getWidth(); ++x)
            stripes.clear ({ x, 0, 1, stripes.getHeight() }, x % 2 == 0 ? c.dark : juce::Colours::white);

        const auto scaled = Sorvan::scaledDownToFit (stripes, 125, 125);
        EXPECT_EQ (scaled.getWidth(), 125);
        EXPECT_NEAR (scaled.getHeight(), 62.5, 0.5);
        EXPECT_EQ (scaled.getFormat(), c.format);

        for (const auto x : { 0, 62, 124 })
        {
            SCOPED_TRACE (x);
            const auto pixel = scaled.getPixelAt (x, scaled.getHeight() - 1);
            EXPECT_NEAR (c.format == juce::Image::SingleChannel ? pixel.getAlpha() : pixel.getRed(), 128, 2);

            if (c.format != juce::Image::SingleChannel)
            {
                EXPECT_EQ (pixel.getAlpha(), 255);
            }
        }

        // Bounded in one direction only, by a factor that is not whole.
        EXPECT_EQ (Sorvan::scaledDownToFit (stripes, std::numeric_limits<int>::max(), 138).getBounds(), juce::Rectangle<int> (276, 138));
    }

    // Small enough already: the same image, untouched.
    const auto small = filled (100, 40, juce::Colours::red);
    EXPECT_EQ (Sorvan::scaledDownToFit (small, 125, 125), small);
}

TEST (ImageLimits, PictureDeclaringTooManyPixelsIsRefusedUnread)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("image-limits", {});
    ASSERT_TRUE (folder.createDirectory());
    juce::PNGImageFormat png;

    const struct
    {
        const char* name;
        int width, height;
        bool refused;
    } cases[] = {
        { "at the limit", 4096, 1, false },
        { "one pixel too wide", 4097, 1, true },
        { "one pixel too high", 1, 4097, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (juce::String (c.width) + "x" + juce::String (c.height) + ".png");
        const auto data = encode (filled (c.width, c.height, juce::Colours::green), png);
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

        const auto image = Sorvan::loadImageWithin (file, 4096, 100, 100);
        EXPECT_EQ (image.isNull(), c.refused);
        EXPECT_EQ (warned (file.getFileName()), c.refused);

        if (! c.refused)
        {
            EXPECT_LE (image.getWidth(), 100);
            EXPECT_LE (image.getHeight(), 100);
            EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::green);
        }
    }

    // A decoder would read on past a header this reader cannot follow: refused as well.
    const auto cut = folder.getChildFile ("cut.jpg");
    const auto cutData = joined ({ jpegStart, bytesOf ({ 0xff, 0xe0, 0, 16, 'J', 'F' }) });
    ASSERT_TRUE (cut.replaceWithData (cutData.getData(), cutData.getSize()));
    EXPECT_TRUE (Sorvan::loadImageWithin (cut, 4096, 100, 100).isNull());
    EXPECT_TRUE (warned (cut.getFileName()));

    EXPECT_TRUE (Sorvan::loadImageWithin (folder.getChildFile ("missing.png"), 4096, 100, 100).isNull());
    folder.deleteRecursively();
}

//==============================================================================
namespace
{
/** A picture with every pixel different, so that a decoder mixing up rows or channels shows. */
juce::Image gradientPicture (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / width), (juce::uint8) (y * 255 / height), 200));

    return image;
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::PNGImageFormat png;
    return encode (image, png);
}

/** Straight RGBA (or grey, or 16-bit) pixels written by libpng's simplified writer, which makes
    the kinds of PNG the framework's encoder does not: grey, palette, 16 bits a component. */
juce::MemoryBlock pngWritten (png_uint_32 format, int width, int height, const std::vector<juce::uint8>& pixels, const std::vector<juce::uint8>& palette = {})
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32) width;
    image.height = (png_uint_32) height;
    image.format = format;
    image.colormap_entries = (png_uint_32) (palette.size() / 4);

    png_alloc_size_t size = 0;
    EXPECT_NE (png_image_write_to_memory (&image, nullptr, &size, 0, pixels.data(), 0, palette.empty() ? nullptr : palette.data()), 0) << image.message;
    juce::MemoryBlock block (size);
    EXPECT_NE (png_image_write_to_memory (&image, block.getData(), &size, 0, pixels.data(), 0, palette.empty() ? nullptr : palette.data()), 0) << image.message;
    block.setSize (size);
    return block;
}

/** A JPEG from libjpeg itself, in the colour space and scan order the framework's encoder does
    not offer. Every pixel of every component has the value given. */
juce::MemoryBlock jpegWritten (J_COLOR_SPACE space, int components, bool progressive, int width, int height, juce::uint8 value)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* output = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &output, &size);

    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 95, TRUE);

    if (progressive)
        jpeg_simple_progression (&info);

    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) (width * components), value);

    while (info.next_scanline < info.image_height)
    {
        auto* pointer = row.data();
        jpeg_write_scanlines (&info, &pointer, 1);
    }

    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);

    juce::MemoryBlock block (output, size);
    std::free (output);
    return block;
}

/** The offset of a PNG chunk's type, or of a JPEG marker, in the file; -1 when it is absent. */
int find (const juce::MemoryBlock& data, std::initializer_list<juce::uint8> bytes)
{
    const std::vector<juce::uint8> pattern (bytes);
    const auto* start = static_cast<const juce::uint8*> (data.getData());
    const auto* end = start + data.getSize();
    const auto* found = std::search (start, end, pattern.begin(), pattern.end());
    return found != end ? (int) (found - start) : -1;
}

juce::MemoryBlock withByteChanged (juce::MemoryBlock data, int offset, juce::uint8 value)
{
    EXPECT_GE (offset, 0);
    data[(size_t) offset] = (char) value;
    return data;
}

juce::MemoryBlock firstHalf (const juce::MemoryBlock& data)
{
    return { data.getData(), data.getSize() / 2 };
}

/** The end of the one IDAT chunk: one byte into its checksum. */
juce::MemoryBlock withDamagedChecksum (const juce::MemoryBlock& png)
{
    const auto type = find (png, { 'I', 'D', 'A', 'T' });
    const auto length = (int) juce::ByteOrder::bigEndianInt (static_cast<const char*> (png.getData()) + type - 4);
    const auto checksum = type + 4 + length;
    return withByteChanged (png, checksum + 1, (juce::uint8) ~(juce::uint8) png[(size_t) checksum + 1]);
}

/** The scan header of a baseline JPEG naming 200 components, where libjpeg's table has room for 4. */
juce::MemoryBlock withScanOf200Components (const juce::MemoryBlock& jpeg)
{
    return withByteChanged (jpeg, find (jpeg, { 0xff, 0xda }) + 4, 200);
}

/** The JPEG with its first scan (header and data) repeated: a small file that makes the
    decoder pass over the whole picture once per scan. */
juce::MemoryBlock withFirstScanRepeated (const juce::MemoryBlock& jpeg, int times)
{
    const auto* bytes = static_cast<const juce::uint8*> (jpeg.getData());
    const auto start = find (jpeg, { 0xff, 0xda });
    auto end = start + 2;

    // The scan's data ends at the next marker that is not a stuffed zero or a restart.
    while (end + 1 < (int) jpeg.getSize() && ! (bytes[end] == 0xff && bytes[end + 1] != 0 && (bytes[end + 1] < 0xd0 || bytes[end + 1] > 0xd7)))
        ++end;

    juce::MemoryBlock result (bytes, (size_t) start);

    for (int i = 0; i < times; ++i)
        result.append (bytes + start, (size_t) (end - start));

    result.append (bytes + end, jpeg.getSize() - (size_t) end);
    return result;
}

/** A GIF of one frame, its LZW data started with the given code size. */
juce::MemoryBlock gifFrame (int width, int height, int lzwCodeSize)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a\x01\0\x01\0\0\0\0", 13); // a 1 x 1 screen, no colour table
    out.writeByte (0x2c);                       // the frame
    out.writeInt (0);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    out.writeByte (0);
    out.writeByte ((char) lzwCodeSize); // its data
    out.write ("\x04\x8c\x2d\x99\x87\0\x3b", 7);
    return out.getMemoryBlock();
}

enum class Expect
{
    picture,
    nothing,
    either // a picture or nothing, but no crash
};

struct PictureCase
{
    const char* name;
    juce::MemoryBlock data;
    Expect expect;
    juce::Rectangle<int> size {};
    juce::Colour pixel {}; // at the centre, as getPixelAt reads it
};

/** What loading the file did, as an exit code for the parent: 0 as expected, 1 no picture
    where one was expected, 2 a picture where none was, 3 the wrong size or colour, 4 a picture
    that failed without a warning, 5 too much memory. */
int loadAsExpected (const PictureCase& c, const juce::File& file)
{
    if (! file.replaceWithData (c.data.getData(), c.data.getSize()))
        return 10;

    resetPeakMemory();
    const auto before = statusKb ("VmHWM");
    const auto image = Sorvan::loadImageWithin (file, 4096, 4096, 4096);

    if (statusKb ("VmHWM") - before > 40 * 1024)
        return 5;

    if (image.isNull())
    {
        if (c.expect == Expect::picture)
            return 1;

        return warned (file.getFileName()) ? 0 : 4;
    }

    if (c.expect == Expect::nothing)
        return 2;

    if (c.expect == Expect::either)
        return 0;

    if (image.getBounds() != c.size)
        return 3;

    const auto centre = image.getPixelAt (c.size.getWidth() / 2, c.size.getHeight() / 2);
    const auto near = [] (juce::uint8 a, juce::uint8 b)
    { return std::abs ((int) a - (int) b) <= 3; };

    return near (centre.getRed(), c.pixel.getRed()) && near (centre.getGreen(), c.pixel.getGreen()) && near (centre.getBlue(), c.pixel.getBlue())
                   && near (centre.getAlpha(), c.pixel.getAlpha())
               ? 0
               : 3;
}

std::vector<juce::uint8> repeated (std::initializer_list<juce::uint8> pixel, int count)
{
    std::vector<juce::uint8> all;

    for (int i = 0; i < count; ++i)
        all.insert (all.end(), pixel);

    return all;
}
} // namespace

// Pictures come from the server and stay in the cache: a decoder that crashes on one damaged
// file ends the application at every start. Each file runs in a process of its own, so that a
// crash fails its case and the run goes on.
TEST (ImageLimits, DamagedPicturesGiveNoPictureAndValidOnesLoad)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    halvane::test::registerWebPOnce();

    const auto png = pngOf (gradientPicture (64, 48));
    juce::JPEGImageFormat jpegFormat;
    const auto jpeg = encode (gradientPicture (64, 48), jpegFormat);
    gin::WEBPImageFormat webpFormat;
    webpFormat.lossless = true;

    // Half transparent: a decoder that leaves the colour unpremultiplied reads back nearly twice as bright.
    const auto halfBrown = juce::Colour::fromRGBA (100, 50, 0, 128);

    const PictureCase cases[] = {
        { "PNG", png, Expect::picture, { 64, 48 }, gradientPicture (64, 48).getPixelAt (32, 24) },
        { "PNG with alpha", pngOf (filled (9, 5, halfBrown)), Expect::picture, { 9, 5 }, halfBrown },
        { "PNG, grey", pngWritten (PNG_FORMAT_GRAY, 4, 4, std::vector<juce::uint8> (16, 90)), Expect::picture, { 4, 4 }, juce::Colour (90, 90, 90) },
        { "PNG, palette with a transparent entry", pngWritten (PNG_FORMAT_RGBA_COLORMAP, 4, 4, std::vector<juce::uint8> (16, 1), { 0, 0, 0, 0, 100, 50, 0, 128 }), Expect::picture, { 4, 4 }, halfBrown },
        { "PNG, 16 bits a component", pngWritten (PNG_FORMAT_LINEAR_RGB_ALPHA, 4, 4, repeated ({ 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff }, 16)), Expect::picture, { 4, 4 }, juce::Colour (0, 255, 0) },
        { "PNG, damaged IDAT checksum", withDamagedChecksum (png), Expect::nothing },
        { "PNG, cut in half", firstHalf (png), Expect::nothing },
        { "PNG, 0 pixels wide", withByteChanged (png, 19, 0), Expect::nothing },
        { "JPEG", jpeg, Expect::picture, { 64, 48 }, gradientPicture (64, 48).getPixelAt (32, 24) },
        { "JPEG, progressive", jpegWritten (JCS_RGB, 3, true, 40, 30, 120), Expect::picture, { 40, 30 }, juce::Colour (120, 120, 120) },
        { "JPEG, grey", jpegWritten (JCS_GRAYSCALE, 1, false, 40, 30, 60), Expect::picture, { 40, 30 }, juce::Colour (60, 60, 60) },
        { "JPEG, CMYK", jpegWritten (JCS_CMYK, 4, false, 40, 30, 60), Expect::either },
        { "JPEG, progressive, of 600 scans", withFirstScanRepeated (jpegWritten (JCS_RGB, 3, true, 40, 30, 120), 600), Expect::nothing },
        { "JPEG, a scan of 200 components", withScanOf200Components (jpeg), Expect::nothing },
        { "JPEG, cut in half", firstHalf (jpeg), Expect::nothing },
        { "JPEG, 0 pixels high", withByteChanged (withByteChanged (jpeg, find (jpeg, { 0xff, 0xc0 }) + 5, 0), find (jpeg, { 0xff, 0xc0 }) + 6, 0), Expect::nothing },
        { "WebP", encode (filled (20, 10, juce::Colours::blue), webpFormat), Expect::picture, { 20, 10 }, juce::Colours::blue },
        { "GIF, LZW code size 14", gifFrame (4, 4, 14), Expect::nothing },
        { "GIF, LZW code size 30", gifFrame (4, 4, 30), Expect::nothing },
        { "GIF, a frame 0 pixels wide", gifFrame (0, 4, 2), Expect::nothing },
        { "GIF, its frame behind an empty control block", gifBehindAnEmptyControlBlock (60000, 60000), Expect::nothing },
    };

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("damaged-pictures", {});
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (juce::String (c.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        EXPECT_EXIT (std::_Exit (loadAsExpected (c, file)), ::testing::ExitedWithCode (0), "");
    }

    folder.deleteRecursively();
}

// GIF is read only in the picture decoder's process, by the framework's decoder, which trusts
// what it reads: GIFs made against it cost a refused picture at most, and the next is drawn.
TEST (ImageLimits, GifsAreReadInTheDecodersProcessAndMisleadingOnesCostThatPictureAlone)
{
    Sorvan::PictureDecoder decoder (halvane::test::decoderOptions (halvane::test::builtPictureDecoder()));
    Sorvan::PictureRequest request;
    request.boxWidth = request.boxHeight = 64;

    const auto draws = [&] (const juce::MemoryBlock& gif)
    { return decoder.decode (gif.getData(), gif.getSize(), request, "misleading.gif"); };

    const auto first = draws (makeGif());
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (20, 30));

    for (const auto& gif : { gifFrame (4, 4, 14), gifFrame (4, 4, 30), gifFrame (0, 4, 2), gifBehindAnEmptyControlBlock (60000, 60000) })
    {
        const auto image = draws (gif);
        EXPECT_TRUE (image.isNull() || (image.getWidth() <= 64 && image.getHeight() <= 64));
        EXPECT_TRUE (draws (makeGif()).isValid()) << "the next picture";
    }
}

// A GIF is held to its bound by the frame the framework's decoder allocates, wherever the blocks
// before it hide that frame from a stricter reader.
TEST (ImageLimits, AGifIsBoundedByTheFrameItsDecoderAllocates)
{
    Sorvan::PictureDecoder decoder (halvane::test::decoderOptions (halvane::test::builtPictureDecoder()));

    const struct
    {
        const char* name;
        int maxSide;
        bool drawn;
    } cases[] = {
        { "within its bound", 128, true },
        { "past its bound", 64, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sorvan::PictureRequest request;
        request.boxWidth = request.boxHeight = 64;
        request.maxSide = c.maxSide;
        const auto gif = gifBehindAnEmptyControlBlock (100, 100);
        const auto image = decoder.decode (gif.getData(), gif.getSize(), request, "hidden-frame.gif");

        EXPECT_EQ (image.isValid(), c.drawn);
        EXPECT_EQ (image.getBounds(), c.drawn ? juce::Rectangle<int> (64, 64) : juce::Rectangle<int>());
    }
}

//==============================================================================
namespace
{
namespace Large = halvane::test::LargeDeclaredPictures;

using halvane::test::LargeDeclaredPictures::warningsAbout;

bool isGrey (juce::Colour colour, int value)
{
    return std::abs (colour.getRed() - value) <= 3 && std::abs (colour.getGreen() - value) <= 3 && std::abs (colour.getBlue() - value) <= 3;
}

/** A picture whose every pixel is the colour, written by the given format. */
juce::MemoryBlock encodedFilled (int width, int height, juce::Colour colour, juce::ImageFileFormat&& format)
{
    return encode (filled (width, height, colour), format);
}

juce::MemoryBlock webpFilled (int width, int height, juce::Colour colour, bool lossless)
{
    gin::WEBPImageFormat format;
    format.lossless = lossless;
    return encode (filled (width, height, colour), format);
}
} // namespace

// A decoder that can decode smaller does so down to the size the picture is shown at, and never
// below it: JPEG by the largest of libjpeg's reductions (1/2, 1/4, 1/8) that leaves at least
// that size, WebP straight to it. PNG has no such reduction and comes at its full size.
TEST (ImageLimits, DecodersGiveNoLessThanIsShownAndNoMoreThanNeeded)
{
    Sorvan::CheckedJPEGFormat jpeg;
    Sorvan::CheckedPNGFormat png;
    gin::WEBPImageFormat webp;
    const auto halfBlue = juce::Colour::fromRGBA (20, 40, 200, 128);

    const struct
    {
        const char* name;
        Sorvan::CheckedImageFormat& format;
        juce::MemoryBlock data;
        int fitWidth, fitHeight;
        juce::Rectangle<int> decoded;
        juce::Colour centre;
    } cases[] = {
        { "JPEG, an eighth is exactly the size shown", jpeg, jpegWritten (JCS_RGB, 3, false, 1000, 600, 90), 125, 125, { 125, 75 }, juce::Colour (90, 90, 90) },
        { "JPEG, a half is the least at or above it", jpeg, jpegWritten (JCS_RGB, 3, false, 1000, 600, 90), 300, 300, { 500, 300 }, juce::Colour (90, 90, 90) },
        { "JPEG, one pixel more than an eighth", jpeg, jpegWritten (JCS_GRAYSCALE, 1, true, 1000, 600, 90), 126, 1000, { 250, 150 }, juce::Colour (90, 90, 90) },
        { "JPEG, shown larger than it is", jpeg, jpegWritten (JCS_RGB, 3, false, 40, 30, 90), 125, 125, { 40, 30 }, juce::Colour (90, 90, 90) },
        { "JPEG, 8192 a side declared in 190 bytes", jpeg, Large::baselineJpeg(), 125, 125, { 1024, 1024 }, juce::Colour (128, 128, 128) },
        { "WebP, lossless", webp, Large::losslessWebP (1000, 600), 125, 125, { 125, 75 }, juce::Colour (128, 128, 128) },
        { "WebP, lossless, 8192 a side declared in 38 bytes", webp, Large::losslessWebP (8192, 8192), 300, 300, { 300, 300 }, juce::Colour (128, 128, 128) },
        { "WebP, lossy", webp, webpFilled (1000, 600, juce::Colours::orange, false), 125, 1000, { 125, 75 }, juce::Colours::orange },
        { "WebP, half transparent", webp, webpFilled (1000, 600, halfBlue, true), 125, 125, { 125, 75 }, halfBlue },
        { "WebP, shown larger than it is", webp, Large::losslessWebP (40, 30), 125, 125, { 40, 30 }, juce::Colour (128, 128, 128) },
        { "PNG, always whole", png, encodedFilled (1000, 600, juce::Colours::orange, juce::PNGImageFormat()), 125, 125, { 1000, 600 }, juce::Colours::orange },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream input (c.data, false);
        Sorvan::CheckedImageFormat::Bounds bounds;
        bounds.maxSide = 8192;
        bounds.fitWidth = c.fitWidth;
        bounds.fitHeight = c.fitHeight;

        const auto image = c.format.decodeImageWithin (input, bounds);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getBounds(), c.decoded);

        const auto centre = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        EXPECT_TRUE (halvane::test::coloursNear (centre, c.centre, 6)) << centre.toDisplayString (true);

        // Edges too: a decoder that scales straight colour next to transparent pixels, or
        // samples past the picture, shows there first.
        const auto corner = image.getPixelAt (image.getWidth() - 1, image.getHeight() - 1);
        EXPECT_TRUE (halvane::test::coloursNear (corner, c.centre, 6)) << corner.toDisplayString (true);
    }
}

namespace
{
struct CostCase
{
    const char* name;
    juce::MemoryBlock data;
    bool shown;        // else refused
    int maximumRiseMb; // the most memory the decode may take above the process's own
};

/** What loading the file did, as an exit code: 0 as expected, 1 no picture where one was
    expected, 2 a picture where none was, 3 the wrong size or colour, 4 not one warning for a
    refused picture. */
int loadsAsExpected (const CostCase& c, const juce::File& file)
{
    const auto image = Sorvan::loadImageWithin (file, 8192, 125, 125);

    if (! c.shown)
        return image.isValid() ? 2 : (warningsAbout (file.getFileName()) == 1 ? 0 : 4);

    if (! image.isValid())
        return 1;

    return image.getBounds() == juce::Rectangle<int> (125, 125) && isGrey (image.getPixelAt (62, 62), 128) ? 0 : 3;
}
} // namespace

// A file of a few hundred bytes can declare a picture of 8192 x 8192, which libjpeg would decode
// into 192 MB of pixels and a progressive one into as many again of coefficients. Each case runs
// in a process of its own, whose peak memory the kernel counts.
TEST (ImageLimits, SmallFilesDeclaringLargePicturesCostLittle)
{
    halvane::test::registerWebPOnce();

    // The whole-picture coefficients of these JPEGs (4:2:0) take 3 bytes a pixel: 4608 a side is
    // just within the decoder's bound of 64 MB, 4736 just beyond. Those that take the 64 MB are
    // allowed an eighth more, the address sanitizer's shadow of it.
    const CostCase cases[] = {
        { "baseline JPEG, 8192 a side, decoded at an eighth", Large::baselineJpeg(), true, 16 },
        { "progressive JPEG, 8192 a side", Large::progressiveJpeg(), false, 8 },
        { "JPEG of one component a scan, 8192 a side", Large::componentPerScanJpeg(), false, 8 },
        { "progressive JPEG, coefficients just within the bound", Large::progressiveJpeg (4608), true, 88 },
        { "progressive JPEG, coefficients just beyond the bound", Large::progressiveJpeg (4736), false, 8 },
        { "JPEG of one component a scan, just within the bound", Large::componentPerScanJpeg (4608), true, 88 },
        { "JPEG of one component a scan, just beyond the bound", Large::componentPerScanJpeg (4736), false, 8 },
        { "lossless WebP, 8192 a side, decoded at the size shown", Large::losslessWebP (8192, 8192), true, 48 },
        // Its 10 scans pass over the picture's blocks 5 1/3 times, each repeat of the first once
        // more: the bound is 16.
        { "progressive JPEG, its first scan 11 times", withFirstScanRepeated (Large::progressiveJpeg (2048), 11), true, 24 },
        { "progressive JPEG, its first scan 12 times", withFirstScanRepeated (Large::progressiveJpeg (2048), 12), false, 24 },
        { "progressive JPEG of 6 kB, its first scan 490 times", withFirstScanRepeated (Large::progressiveJpeg (4608), 490), false, 88 },
    };

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("declared-large", {});
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (juce::String (c.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789"));
        ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()));

        // The limit only ends a hang: the time is the benchmark's to measure.
        const auto result = halvane::test::runInBoundedChild ([&]
                                                              { return loadsAsExpected (c, file); },
                                                              60.0);
        EXPECT_TRUE (result.finishedInTime);
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_LE (result.peakRiseKb(), c.maximumRiseMb * 1024);
    }

    folder.deleteRecursively();
}

//==============================================================================
namespace
{
juce::uint32 crc32Of (const char* bytes, size_t size)
{
    juce::uint32 crc = 0xffffffffu;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint8) bytes[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }

    return ~crc;
}

/** A whole PNG chunk: length, type, data and its checksum. */
juce::MemoryBlock pngChunk (const char* type, const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian ((int) data.getSize());
    out.write (type, 4);
    out << data;
    const auto* typeAndData = static_cast<const char*> (out.getData()) + 4;
    out.writeIntBigEndian ((int) crc32Of (typeAndData, 4 + data.getSize()));
    return out.getMemoryBlock();
}

/** A text chunk's fields: a keyword, the zero after it, then what follows for its type. */
juce::MemoryBlock textFields (const juce::MemoryBlock& header, const juce::MemoryBlock& text)
{
    juce::MemoryBlock fields ("Comment", 8);
    fields.append (header.getData(), header.getSize());
    fields.append (text.getData(), text.getSize());
    return fields;
}

/** Zeros, deflated in zlib's format: a few kilobytes that inflate to megabytes. */
juce::MemoryBlock deflatedZeros (size_t size)
{
    juce::MemoryOutputStream out;

    {
        juce::GZIPCompressorOutputStream zlib (out, 9);
        const std::vector<char> zeros (size, 0);
        zlib.write (zeros.data(), zeros.size());
    }

    return out.getMemoryBlock();
}

/** The PNG with the chunks put in after its header (before the pixels) and before its end. */
juce::MemoryBlock withChunks (const juce::MemoryBlock& png, const juce::MemoryBlock& beforePixels, const juce::MemoryBlock& afterPixels)
{
    constexpr size_t headerEnd = 8 + 25; // the signature and the IHDR chunk
    const auto end = (size_t) find (png, { 'I', 'E', 'N', 'D' }) - 4;
    const auto* bytes = static_cast<const char*> (png.getData());

    juce::MemoryBlock result (bytes, headerEnd);
    result.append (beforePixels.getData(), beforePixels.getSize());
    result.append (bytes + headerEnd, end - headerEnd);
    result.append (afterPixels.getData(), afterPixels.getSize());
    result.append (bytes + end, png.getSize() - end);
    return result;
}

/** The blocks one after the other, each as often as it is given. */
juce::MemoryBlock joined (std::initializer_list<std::pair<const juce::MemoryBlock&, int>> blocks)
{
    juce::MemoryBlock result;

    for (auto& [block, times] : blocks)
        for (int i = 0; i < times; ++i)
            result.append (block.getData(), block.getSize());

    return result;
}
} // namespace

// libpng's simplified reader inflates every compressed text chunk before the pixels, up to 8 MB
// each, and keeps them: 300 of them in 2 MB cost seconds and gigabytes. Text is never read.
TEST (ImageLimits, PngTextChunksAreNeverReadAndThePixelsStillShow)
{
    const auto picture = gradientPicture (64, 64);
    const auto png = pngOf (picture);
    const auto zeros = deflatedZeros (7'000'000);

    const auto zTXt = pngChunk ("zTXt", textFields ({ "\0", 1 }, zeros));
    const auto iTXt = pngChunk ("iTXt", textFields ({ "\1\0en\0\0", 6 }, zeros));
    const auto tEXt = pngChunk ("tEXt", textFields ({}, { "made by hand", 12 }));

    const struct
    {
        const char* name;
        juce::MemoryBlock data;
    } cases[] = {
        { "300 compressed text chunks before the pixels (2 MB)", withChunks (png, joined ({ { zTXt, 150 }, { iTXt, 150 } }), {}) },
        { "compressed text chunks after the pixels", withChunks (png, {}, joined ({ { zTXt, 20 }, { iTXt, 20 } })) },
        { "a plain text chunk before the pixels", withChunks (png, tEXt, {}) },
        { "after the end, a text chunk whose length runs past the file", joined ({ { png, 1 }, { juce::MemoryBlock ("\0\0\1\0tEXt", 8), 1 } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The limit only ends a hang; the memory is what inflating would take.
        const auto result = halvane::test::runInBoundedChild ([&]
                                                              {
            juce::MemoryInputStream input (c.data, false);
            const auto image = Sorvan::CheckedPNGFormat().decodeImageWithin (input, {});
            return image.getBounds() == picture.getBounds() && image.getPixelAt (40, 20) == picture.getPixelAt (40, 20) ? 0 : 1; },
                                                              20.0);
        EXPECT_TRUE (result.finishedInTime);
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_LE (result.peakRiseKb(), 16 * 1024 + halvane::test::sanitizerSlackKb);
    }
}
