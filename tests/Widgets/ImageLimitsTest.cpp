// Pictures from outside: the size a file declares, read without decoding it; pictures scaled down
// to the room they are shown in; and files that declare absurd sizes refused before decoding.

#include "ImageTestHelpers.h"

#include <ImageLimits.h>
#include <Logging.h>
#include <WEBPImageFormat.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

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
    a decoder allocates the frame. */
juce::MemoryBlock makeGif()
{
    const juce::uint8 bytes[] = {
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
        2,
        2,
        0x44,
        0x01,
        0,
        0x3b // a little image data, trailer
    };
    return { bytes, sizeof (bytes) };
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
        { "GIF, frame larger than its screen", makeGif(), juce::Rectangle<int> (20, 30) },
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
// segment length under two, bytes before a GIF's image descriptor), and a WebP's colour profile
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
        { "GIF, stray byte before the image", bytesOf ({ 'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x00, 0x2c, 0, 0, 0, 0, 0x60, 0xea, 0x50, 0xc3, 0 }), huge },
        { "GIF, cut inside the global colour table", bytesOf ({ 'G', 'I', 'F', '8', '7', 'a', 2, 0, 2, 0, 0x87, 0, 0, 1, 2, 3 }), juce::Rectangle<int> (2, 2) },
        { "WebP, extended, with a colour profile", makeExtendedWebP(), juce::Rectangle<int> (20000, 15000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream input (c.data, false);

        EXPECT_EQ (Sorvan::readDeclaredImageSize (input), c.size);
        EXPECT_EQ (input.getPosition(), 0);
    }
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
