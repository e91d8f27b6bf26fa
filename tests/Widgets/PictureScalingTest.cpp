// Pictures scaled to the room they are shown in: every pixel comes from the picture, whatever the
// memory the scaling is given held before, an opaque picture stays opaque to its edges, and the
// pixels are the picture's averaged over what each covers.

#include "ImageTestHelpers.h"

#include <CheckedGIFFormat.h>
#include <CheckedJPEGFormat.h>
#include <CheckedPNGFormat.h>
#include <ImageLimits.h>
#include <PictureRendering.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
enum class Container
{
    jpeg,
    png,
    gif
};

/** Slow ramps in every channel, bright at the far edges, where a blend over stale memory shows. */
juce::Colour rampAt (int x, int y, int width, int height)
{
    return juce::Colour ((juce::uint8) (60 + 190 * x / width), (juce::uint8) (50 + 200 * y / height), (juce::uint8) (240 - 120 * (x + y) / (width + height)));
}

juce::Image rampPicture (juce::Image::PixelFormat format, int width, int height)
{
    juce::Image image (format, width, height, true);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, rampAt (x, y, width, height));

    return image;
}

juce::MemoryBlock encoded (const juce::Image& image, juce::ImageFileFormat&& format)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

juce::MemoryBlock jpegOf (int width, int height)
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.95f);
    return encoded (rampPicture (juce::Image::RGB, width, height), std::move (jpeg));
}

/** An RGB picture makes a PNG without alpha; an ARGB one, a PNG with alpha, here all opaque. */
juce::MemoryBlock pngOf (juce::Image::PixelFormat format, int width, int height)
{
    return encoded (rampPicture (format, width, height), juce::PNGImageFormat());
}

/** A GIF of one frame without transparency, its palette a ramp of 128 colours. Its codes are
    eight bits wide, with a clear code before every 100, so it needs no compressor. */
juce::MemoryBlock gifOf (int width, int height)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    out.writeByte ((char) 0xf6); // a global table of 128 colours
    out.writeShort (0);

    for (int i = 0; i < 128; ++i)
    {
        out.writeByte ((char) (60 + i * 3 / 2));
        out.writeByte ((char) (250 - i));
        out.writeByte ((char) (80 + i));
    }

    out.writeByte (',');
    out.writeInt (0);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    out.writeByte (0);
    out.writeByte (7); // the smallest code size: codes start 8 bits wide

    std::vector<juce::uint8> codes;

    for (int i = 0; i < width * height; ++i)
    {
        if (i % 100 == 0)
            codes.push_back (128);

        const auto x = i % width, y = i / width;
        codes.push_back ((juce::uint8) (x * 90 / width + y * 37 / height));
    }

    codes.push_back (129);

    for (size_t start = 0; start < codes.size(); start += 255)
    {
        const auto length = std::min<size_t> (255, codes.size() - start);
        out.writeByte ((char) length);
        out.write (codes.data() + start, length);
    }

    out.writeByte (0);
    out.writeByte (';');
    return out.getMemoryBlock();
}

std::unique_ptr<Sorvan::CheckedImageFormat> decoderFor (Container container)
{
    switch (container)
    {
        case Container::jpeg:
            return std::make_unique<Sorvan::CheckedJPEGFormat>();
        case Container::png:
            return std::make_unique<Sorvan::CheckedPNGFormat>();
        case Container::gif:
            return std::make_unique<Sorvan::CheckedGIFFormat>();
    }

    return {};
}

/** The pixels the decoder gives for a box of box x box, before they are scaled: the picture at
    its full size, or a JPEG read at a reduced scale. */
juce::Image decodedFor (Container container, const juce::MemoryBlock& data, int box)
{
    juce::MemoryInputStream input (data, false);
    return decoderFor (container)->decodeImageWithin (input, { 2048, box, box });
}

/** The picture as the decoder's process makes it for a box of box x box. GIF is read only there:
    here its decoder is called as the format list there would, then it is scaled as there. */
juce::Image shownIn (Container container, const juce::MemoryBlock& data, int box)
{
    if (container == Container::gif)
    {
        return Sorvan::scaledDownToFit (decodedFor (container, data, box), box, box);
    }

    Sorvan::PictureRequest request;
    request.boxWidth = request.boxHeight = box;
    return Sorvan::renderPicture (data.getData(), data.getSize(), request, "scaled picture").image;
}

/** Frees blocks of the given size holding nothing but the byte, where the next allocations of
    that size find them: the memory a scaling that leaves pixels unset would show. The small
    blocks between them keep them from merging with each other or with the free space above. */
void leaveFreedMemoryOf (juce::uint8 byte, size_t size)
{
    // Through a pointer the compiler cannot see through, so that the filling is not left out.
    static void* (*volatile const fill) (void*, int, size_t) = std::memset;
    std::vector<void*> blocks, spacers;

    for (int i = 0; i < 6; ++i)
    {
        blocks.push_back (std::malloc (size));
        fill (blocks.back(), byte, size);
        spacers.push_back (std::malloc (48));
    }

    for (auto* block : blocks)
        std::free (block);

    for (auto* spacer : spacers)
        std::free (spacer);
}

size_t pixelBytesOf (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return (size_t) data.lineStride * (size_t) data.height;
}

/** The picture shrunk to width x height by exact area averaging: each pixel the mean of the
    pixels it covers, those it covers in part counted in part. */
juce::Image areaAverage (const juce::Image& picture, int width, int height)
{
    const auto spans = [] (int from, int to, int index)
    {
        // The source pixels under target pixel index, with the share of each covered.
        std::vector<std::pair<int, double>> weights;
        const auto start = (double) index * from / to, end = (double) (index + 1) * from / to;

        for (auto i = (int) std::floor (start); i < (int) std::ceil (end); ++i)
            weights.push_back ({ i, std::min (end, i + 1.0) - std::max (start, (double) i) });

        return weights;
    };

    juce::Image result (juce::Image::ARGB, width, height, true);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            double sums[4] {}, total = 0;

            for (const auto& [row, rowShare] : spans (picture.getHeight(), height, y))
            {
                for (const auto& [column, columnShare] : spans (picture.getWidth(), width, x))
                {
                    const auto colour = picture.getPixelAt (column, row);
                    const auto share = rowShare * columnShare;
                    sums[0] += share * colour.getAlpha();
                    sums[1] += share * colour.getRed();
                    sums[2] += share * colour.getGreen();
                    sums[3] += share * colour.getBlue();
                    total += share;
                }
            }

            const auto mean = [&] (int i)
            { return (juce::uint8) std::lround (sums[i] / total); };
            result.setPixelAt (x, y, juce::Colour (mean (1), mean (2), mean (3), mean (0)));
        }
    }

    return result;
}

bool isOpaque (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 255)
                return false;

    return true;
}
} // namespace

TEST (PictureScaling, EveryPixelComesFromThePictureAndAnOpaqueOneStaysOpaque)
{
    const struct
    {
        const char* name;
        Container container;
        juce::MemoryBlock data;
        int box;
        juce::Rectangle<int> shown;
    } cases[] = {
        { "JPEG read at a reduced scale, then a few pixels less", Container::jpeg, jpegOf (493, 312), 120, { 120, 76 } },
        { "JPEG read at a reduced scale, then averaged and interpolated", Container::jpeg, jpegOf (1500, 997), 170, { 170, 113 } },
        { "JPEG interpolated alone", Container::jpeg, jpegOf (250, 250), 170, { 170, 170 } },
        { "PNG without alpha, averaged then interpolated", Container::png, pngOf (juce::Image::RGB, 354, 520), 120, { 82, 120 } },
        { "PNG without alpha, interpolated alone", Container::png, pngOf (juce::Image::RGB, 250, 250), 170, { 170, 170 } },
        { "PNG with an alpha channel, opaque", Container::png, pngOf (juce::Image::ARGB, 301, 199), 128, { 128, 85 } },
        { "GIF, averaged then interpolated", Container::gif, gifOf (354, 520), 120, { 82, 120 } },
        { "GIF interpolated alone", Container::gif, gifOf (250, 250), 170, { 170, 170 } },
        { "GIF a pixel smaller", Container::gif, gifOf (171, 100), 170, { 170, 99 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto first = shownIn (c.container, c.data, c.box);
        ASSERT_EQ (first.getBounds(), c.shown);

        for (const juce::uint8 byte : { 0x00, 0xff })
        {
            SCOPED_TRACE ((int) byte);
            leaveFreedMemoryOf (byte, pixelBytesOf (first));
            EXPECT_TRUE (halvane::test::imagesEqual (shownIn (c.container, c.data, c.box), first));
        }

        EXPECT_TRUE (isOpaque (first));

        // Interpolation after averaging by whole blocks is no exact average, but close to one.
        const auto whole = decodedFor (c.container, c.data, c.box);
        EXPECT_LE (halvane::test::largestChannelDifference (first.convertedToFormat (juce::Image::ARGB), areaAverage (whole, c.shown.getWidth(), c.shown.getHeight())), 2);
    }
}

// Scaling up a little is what a decoder that reads a picture a pixel short asks for, and a scale
// within 0.2% of 1 the framework copies unscaled: each must still cover every pixel.
TEST (PictureScaling, EveryPixelIsCoveredWholeWhicheverWayThePictureIsScaled)
{
    const struct
    {
        juce::Rectangle<int> from, to;
    } cases[] = {
        { { 124, 78 }, { 120, 76 } },   // down by a few pixels
        { { 339, 130 }, { 170, 66 } },  // down by almost two
        { { 119, 75 }, { 120, 76 } },   // up by a pixel
        { { 2046, 40 }, { 2048, 40 } }, // up by two pixels, copied unscaled across
        { { 2048, 40 }, { 2047, 40 } }, // down by a pixel, copied unscaled
        { { 40, 30 }, { 100, 75 } },    // up by more than two
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.from.toString() + " to " + c.to.toString());

        for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        {
            const auto scaled = Sorvan::rescaledWhole (rampPicture (format, c.from.getWidth(), c.from.getHeight()), c.to.getWidth(), c.to.getHeight());
            ASSERT_EQ (scaled.getBounds(), c.to);
            EXPECT_EQ (scaled.getFormat(), format);
            EXPECT_TRUE (isOpaque (scaled));

            // The far corner shows the picture's far corner, not what lies past it.
            EXPECT_TRUE (halvane::test::coloursNear (scaled.getPixelAt (c.to.getRight() - 1, c.to.getBottom() - 1), rampAt (c.from.getWidth() - 1, c.from.getHeight() - 1, c.from.getWidth(), c.from.getHeight()), 3));
        }
    }
}
