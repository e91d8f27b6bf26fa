/*
 * Checks the WebP image format in both directions against the cwebp and dwebp command-line tools
 * and against itself. A fixture per test makes a fresh temporary folder, writes source pictures as
 * PNG files, and drives the tools as child processes, so that files made by cwebp are read by the
 * format's decoder and files made by its encoder are read by dwebp. Two generators supply a
 * translucent picture and an opaque gradient, and the framework's own PNG reader is the reference
 * that decoded pixels are compared with. Other tests need no tools: header sniffing, extension
 * matching, refused inputs and an in-memory round trip.
 */
#include "ImageTestHelpers.h"

#include <WEBPImageFormat.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
using halvane::test::imagesEqual;

// Every alpha from 0 to 255 and a spread of colours, so premultiplying shows everywhere.
juce::Image makeTranslucentImage()
{
    // The channel formulas stay in byte range for 64 by 48, so the casts never wrap: red reaches
    // 63 * 4 = 252, green 47 * 5 = 235, blue falls no lower than 255 - 189 = 66; pixel (2, 1) is
    // red 8, green 5, blue 249, alpha 23.
    juce::Image image (juce::Image::ARGB, 64, 48, true);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 4), (juce::uint8) (y * 5), (juce::uint8) (255 - x * 3), (juce::uint8) ((x * 3 + y * 17) % 256)));

    return image;
}

// Smooth gradients, so that lossy coding stays close everywhere.
juce::Image makeOpaqueImage (int width = 40, int height = 30)
{
    // Needs a width and height of at least 2, as width - 1 and height - 1 are divisors; with width
    // 40, x = 20 gives 5100 / 39 = 130 in integer division and x = 39 gives exactly 255.
    juce::Image image (juce::Image::RGB, width, height, true);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / (width - 1)), (juce::uint8) (y * 255 / (height - 1)), (juce::uint8) ((x + y) * 255 / (width + height - 2))));

    return image;
}

// cwebp and dwebp from Debian's webp package: a peer that shares no code with our encoder path.
class WebPTool : public ::testing::Test
{
protected:
    // A child name not yet in use gives each test its own empty folder, and the ASSERT stops the
    // test when it cannot be made.
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("webp", "", false);
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Returns false with no failure of its own when the tool cannot be started; otherwise its
    // output is read to the end before the wait of up to 60 seconds, and is shown in the failure
    // when it times out or exits non-zero.
    static bool run (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;

        if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;

        const auto output = process.readAllProcessOutput();
        const auto finished = process.waitForProcessToFinish (60000);

        if (! finished || process.getExitCode() != 0)
        {
            ADD_FAILURE() << arguments.joinIntoString (" ") << " failed:\n"
                          << output;
            return false;
        }

        return true;
    }

    // The stream closes when the function returns, so the PNG is complete on disk before a caller
    // hands the file to a tool.
    juce::File writePng (const juce::Image& image, const juce::String& name) const
    {
        auto file = folder.getChildFile (name);
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        return file;
    }

    // The WebP lands beside its PNG, "opaque.png" giving "opaque.webp"; the options default to
    // lossless, and a lossy test passes its own quality instead.
    juce::File encodeWithCwebp (const juce::File& png, const juce::StringArray& options = { "-lossless" }) const
    {
        auto webp = png.withFileExtension ("webp");
        juce::StringArray arguments { "cwebp", "-quiet" };
        arguments.addArray (options);
        arguments.addArray ({ png.getFullPathName(), "-o", webp.getFullPathName() });
        EXPECT_TRUE (run (arguments));
        return webp;
    }

    juce::Image decodeWithDwebp (const juce::File& webp) const
    {
        // The double extension turns "a.webp" into "a.dwebp.png", so dwebp's output never
        // overwrites the source PNG of the same base name.
        const auto png = webp.withFileExtension ("dwebp.png");

        // A failed tool gives a null image, which the comparisons that follow then reject.
        if (! run ({ "dwebp", "-quiet", webp.getFullPathName(), "-o", png.getFullPathName() }))
            return {};

        return decodePng (png);
    }

    static juce::Image decodePng (const juce::File& png)
    {
        juce::FileInputStream in (png);
        return juce::PNGImageFormat().decodeImage (in);
    }

    static juce::Image decodeOurs (const juce::File& webp)
    {
        juce::FileInputStream in (webp);
        return gin::WEBPImageFormat().decodeImage (in);
    }

    juce::File encodeOurs (const juce::Image& image, bool lossless, const juce::String& name) const
    {
        gin::WEBPImageFormat format;
        // The flag has to be set before the write, which is the only call that reads it.
        format.lossless = lossless;

        auto file = folder.getChildFile (name);
        juce::FileOutputStream out (file);
        EXPECT_TRUE (format.writeImageToStream (image, out));
        return file;
    }

    juce::File folder;
};

TEST_F (WebPTool, LosslessFileDecodesToThePixelsOfItsPng)
{
    struct Case
    {
        const char* name;
        juce::Image image;
        juce::Image::PixelFormat decodedFormat;
    };

    // The decoder is expected to choose the pixel format by whether the file carries alpha: the
    // gradient comes back as RGB, the translucent picture as ARGB.
    const Case cases[] = {
        { "opaque.png", makeOpaqueImage(), juce::Image::RGB },
        { "translucent.png", makeTranslucentImage(), juce::Image::ARGB },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto png = writePng (c.image, c.name);
        // cwebp here is the encoder, so this tests only the decoding side of the format.
        const auto decoded = decodeOurs (encodeWithCwebp (png));

        ASSERT_FALSE (decoded.isNull());
        EXPECT_EQ (decoded.getFormat(), c.decodedFormat);
        // The framework's own PNG reader is the reference: a picture looks the same in either format.
        EXPECT_TRUE (imagesEqual (decoded, decodePng (png)));
    }
}

TEST_F (WebPTool, TranslucentPixelsArePremultiplied)
{
    const auto decoded = decodeOurs (encodeWithCwebp (writePng (makeTranslucentImage(), "fringe.png")));
    ASSERT_EQ (decoded.getFormat(), juce::Image::ARGB);

    // Straight alpha stored as premultiplied shows as colour brighter than its alpha allows.
    const juce::Image::BitmapData data (decoded, juce::Image::BitmapData::readOnly);
    int brighter = 0;

    for (int y = 0; y < decoded.getHeight(); ++y)
    {
        for (int x = 0; x < decoded.getWidth(); ++x)
        {
            // storedPixel gives the bytes as stored, not converted back to straight colour, so the
            // comparison below sees the premultiplied values.
            const auto p = halvane::test::storedPixel (data, x, y);

            // In a premultiplied pixel no colour channel can exceed alpha; any that does counts as
            // a pixel stored with straight colour.
            if (p.getRed() > p.getAlpha() || p.getGreen() > p.getAlpha() || p.getBlue() > p.getAlpha())
                ++brighter;
        }
    }

    EXPECT_EQ (brighter, 0);
}

TEST_F (WebPTool, LossyFileDecodesCloseToItsPng)
{
    const auto png = writePng (makeOpaqueImage (64, 64), "lossy.png");
    // Quality 90 is lossy, hence the closeness bound of 24 per channel below rather than equality.
    const auto decoded = decodeOurs (encodeWithCwebp (png, { "-q", "90" }));

    ASSERT_FALSE (decoded.isNull());
    EXPECT_EQ (decoded.getFormat(), juce::Image::RGB);
    EXPECT_LE (halvane::test::largestChannelDifference (decoded, decodePng (png)), 24);
}

TEST_F (WebPTool, OurFilesDecodeWithDwebp)
{
    // Our encoder must hand libwebp straight colour: dwebp's pixels then equal the framework's
    // own PNG round trip of the same image, which un-premultiplies the same way.
    const auto translucent = makeTranslucentImage();
    const auto viaPng = decodePng (writePng (translucent, "reference.png"));

    // The translucent image is compared with its PNG round trip and not with itself, since the
    // image in memory is premultiplied and turning it back into straight colour rounds.
    EXPECT_TRUE (imagesEqual (decodeWithDwebp (encodeOurs (translucent, true, "argb-lossless.webp")), viaPng));

    const auto opaque = makeOpaqueImage();
    const auto fromRgb = decodeWithDwebp (encodeOurs (opaque, true, "rgb-lossless.webp"));
    // Without alpha no premultiplying happens, so lossless output must equal the original exactly.
    EXPECT_TRUE (imagesEqual (fromRgb, opaque));

    const auto lossy = decodeWithDwebp (encodeOurs (makeOpaqueImage (64, 64), false, "rgb-lossy.webp"));
    ASSERT_FALSE (lossy.isNull());
    EXPECT_EQ (lossy.getBounds(), juce::Rectangle<int> (64, 64));
    // A looser bound than the cwebp test's 24, since the quality used by the format's own lossy
    // encoder is not set here.
    EXPECT_LE (halvane::test::largestChannelDifference (lossy, makeOpaqueImage (64, 64)), 32);

    const auto lossyArgb = decodeWithDwebp (encodeOurs (translucent, false, "argb-lossy.webp"));
    ASSERT_FALSE (lossyArgb.isNull());
    // Lossy colour is not compared for the translucent case; only that the alpha survives as an
    // ARGB image.
    EXPECT_EQ (lossyArgb.getFormat(), juce::Image::ARGB);
}

TEST_F (WebPTool, EncodingLeavesTheCallersImageAlone)
{
    const auto image = makeTranslucentImage();
    // Images share their pixel data when copied, so an independent copy is needed for a change
    // made in place by the encoder to show in the comparison.
    const auto before = image.createCopy();

    encodeOurs (image, true, "untouched.webp");

    EXPECT_TRUE (imagesEqual (image, before));
}

TEST_F (WebPTool, TruncatedFileDecodesToNullImage)
{
    const auto webp = encodeWithCwebp (writePng (makeTranslucentImage(), "truncated.png"));
    juce::MemoryBlock whole;
    ASSERT_TRUE (webp.loadFileAsData (whole));

    // Cut inside the image data (the header still names a valid size), inside the header, and
    // one byte short of the end.
    for (const auto size : { whole.getSize() / 2, (size_t) 20, whole.getSize() - 1 })
    {
        SCOPED_TRACE (size);
        // The stream sees only the first size bytes of the block without copying them, so every
        // cut reads the same file data.
        juce::MemoryInputStream in (whole.getData(), size, false);
        EXPECT_TRUE (gin::WEBPImageFormat().decodeImage (in).isNull());
    }
}

// Sixteen bytes: the RIFF tag, a size field, the form type and a chunk tag; only the form type
// differs between the cases built from it.
juce::MemoryBlock riffHeader (const char* formType)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (1000);
    out.write (formType, 4);
    out.write ("VP8L", 4);
    return out.getMemoryBlock();
}

TEST (WEBPImageFormat, RecognisesOnlyRiffWebP)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool understood;
    };

    const auto webp = riffHeader ("WEBP");
    // Eleven bytes end inside the form type, which needs the twelve bytes taken by RIFF tag, size
    // and form type together.
    Case cases[] = {
        { "webp", webp, true },
        { "wave file", riffHeader ("WAVE"), false },
        { "eleven bytes", juce::MemoryBlock (webp.getData(), 11), false },
        { "empty", {}, false },
        { "png", juce::MemoryBlock ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new stream per case, each starting at position zero.
        juce::MemoryInputStream in (c.bytes, false);
        EXPECT_EQ (gin::WEBPImageFormat().canUnderstand (in), c.understood);
    }
}

TEST (WEBPImageFormat, UsesItsExtensionInAnyCase)
{
    gin::WEBPImageFormat format;
    EXPECT_EQ (format.getFormatName(), "WebP");
    // The extension is matched without regard to case, while a file named only "webp", with no
    // extension, is refused.
    EXPECT_TRUE (format.usesFileExtension (juce::File ("/pictures/a.webp")));
    EXPECT_TRUE (format.usesFileExtension (juce::File ("/pictures/A.WEBP")));
    EXPECT_FALSE (format.usesFileExtension (juce::File ("/pictures/a.png")));
    EXPECT_FALSE (format.usesFileExtension (juce::File ("/pictures/webp")));
}

TEST (WEBPImageFormat, WritesOnlyColourImages)
{
    gin::WEBPImageFormat format;
    juce::MemoryOutputStream out;

    // Both writes are refused before anything is written, so the shared stream is still empty
    // after them.
    EXPECT_FALSE (format.writeImageToStream (juce::Image (juce::Image::SingleChannel, 8, 8, true), out));
    EXPECT_FALSE (format.writeImageToStream (juce::Image(), out));
    EXPECT_EQ (out.getDataSize(), (size_t) 0);
}

TEST (WEBPImageFormat, OwnRoundTripKeepsFormatAndPixels)
{
    struct Case
    {
        const char* name;
        juce::Image image;
        bool lossless;
        int tolerance;
    };

    const Case cases[] = {
        { "RGB lossless", makeOpaqueImage(), true, 0 },
        { "RGB lossy", makeOpaqueImage (64, 64), false, 32 },
        { "ARGB lossless, opaque", makeOpaqueImage().convertedToFormat (juce::Image::ARGB), true, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        gin::WEBPImageFormat format;
        format.lossless = c.lossless;

        juce::MemoryOutputStream out;
        ASSERT_TRUE (format.writeImageToStream (c.image, out));

        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        // canUnderstand reads from the stream and moves its position, so it is put back to zero
        // before the decode.
        ASSERT_TRUE (format.canUnderstand (in));
        in.setPosition (0);
        const auto decoded = format.decodeImage (in);

        ASSERT_FALSE (decoded.isNull());
        // The bounds must match in every case; pixel closeness is bounded by the case's tolerance,
        // zero for lossless.
        EXPECT_EQ (decoded.getBounds(), c.image.getBounds());
        EXPECT_LE (halvane::test::largestChannelDifference (decoded, c.image), c.tolerance);
    }
}
} // namespace
