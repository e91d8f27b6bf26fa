#include "ImageLimits.h"

#include "ImageFormatList.h"

#include <Logging.h>

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Sorvan
{
namespace
{
/** Restores the stream's position when the reader is done with it. */
struct PositionKeeper
{
    explicit PositionKeeper (juce::InputStream& s)
        : stream (s)
        , start (s.getPosition())
    {
    }
    ~PositionKeeper() { stream.setPosition (start); }

    juce::InputStream& stream;
    const juce::int64 start;
};

bool readExactly (juce::InputStream& input, void* buffer, int size)
{
    return input.read (buffer, size) == size;
}

std::optional<juce::Rectangle<int>> makeSize (juce::uint32 width, juce::uint32 height)
{
    constexpr juce::uint32 largest = (juce::uint32) std::numeric_limits<int>::max();
    return juce::Rectangle<int> ((int) juce::jmin (width, largest), (int) juce::jmin (height, largest));
}

std::optional<juce::Rectangle<int>> readPngSize (juce::InputStream& input)
{
    // Signature, then the first chunk, which must be IHDR: length, type, width, height.
    juce::uint8 header[24];

    if (! readExactly (input, header, sizeof (header)) || std::memcmp (header + 12, "IHDR", 4) != 0)
        return {};

    return makeSize (juce::ByteOrder::bigEndianInt (header + 16), juce::ByteOrder::bigEndianInt (header + 20));
}

/** The next marker the way the JPEG decoder finds it: it passes over stray bytes, fill bytes
    and a stuffed zero instead of stopping there, so a reader that stopped would miss a frame
    the decoder goes on to allocate. Nothing at the end of the data. */
std::optional<juce::uint8> nextJpegMarker (juce::InputStream& input)
{
    juce::uint8 byte = 0;

    for (;;)
    {
        do
        {
            if (input.read (&byte, 1) != 1)
                return {};
        } while (byte != 0xff);

        do
        {
            if (input.read (&byte, 1) != 1)
                return {};
        } while (byte == 0xff);

        if (byte != 0)
            return byte;
    }
}

std::optional<juce::Rectangle<int>> readJpegSize (juce::InputStream& input)
{
    input.skipNextBytes (2); // start of image

    while (const auto marker = nextJpegMarker (input))
    {
        // Markers without a length: the restart markers, TEM and a stray start of image.
        if ((*marker >= 0xd0 && *marker <= 0xd8) || *marker == 0x01)
            continue;

        if (*marker == 0xd9 || *marker == 0xda) // end of image, start of scan: no frame header came
            return {};

        juce::uint8 lengthBytes[2];

        if (! readExactly (input, lengthBytes, 2))
            return {};

        const auto length = (int) juce::ByteOrder::bigEndianShort (lengthBytes);

        // The start-of-frame markers; C4 (Huffman tables), C8 and CC (arithmetic coding) are not.
        const auto isFrame = *marker >= 0xc0 && *marker <= 0xcf && *marker != 0xc4 && *marker != 0xc8 && *marker != 0xcc;

        if (isFrame)
        {
            juce::uint8 frame[5]; // precision, height, width

            if (length < 7 || ! readExactly (input, frame, 5))
                return {};

            return makeSize (juce::ByteOrder::bigEndianShort (frame + 3), juce::ByteOrder::bigEndianShort (frame + 1));
        }

        // The decoder skips nothing after a length under two and reads the next marker there.
        input.skipNextBytes (juce::jmax (0, length - 2));
    }

    return {};
}

std::optional<juce::Rectangle<int>> readWebPSize (juce::InputStream& input)
{
    // Every kind of WebP header ends within the first few dozen bytes; libwebp reads it from a
    // part of the file.
    juce::uint8 header[64];
    const auto size = input.read (header, sizeof (header));
    int width = 0, height = 0;

    if (size <= 0 || WebPGetInfo (header, (size_t) size, &width, &height) == 0)
        return {};

    return juce::Rectangle<int> (width, height);
}

/** Reads one of a GIF's data blocks (its length, then that many bytes) as the framework's decoder
    does: its length, or -1 when the data ends before the block does. */
int readGifBlock (juce::InputStream& input)
{
    juce::uint8 length = 0;
    juce::uint8 block[255];

    if (input.read (&length, 1) != 1)
        return -1;

    return length == 0 || readExactly (input, block, length) ? (int) length : -1;
}

/** The size of a GIF's first picture, which is what the framework's decoder makes pixels for
    (not the logical screen the header states): the blocks before it are walked over. */
std::optional<juce::Rectangle<int>> readGifSize (juce::InputStream& input)
{
    juce::uint8 screen[13]; // signature, logical screen

    if (! readExactly (input, screen, sizeof (screen)))
        return {};

    if ((screen[10] & 0x80) != 0)
        input.skipNextBytes (3 * (2 << (screen[10] & 7)));

    for (;;)
    {
        juce::uint8 introducer = 0;

        if (input.read (&introducer, 1) != 1 || introducer == ';')
            return {};

        if (introducer == ',')
        {
            juce::uint8 descriptor[9]; // left, top, width, height, flags

            if (! readExactly (input, descriptor, sizeof (descriptor)))
                return {};

            return makeSize (juce::ByteOrder::littleEndianShort (descriptor + 4), juce::ByteOrder::littleEndianShort (descriptor + 6));
        }

        if (introducer != '!')
            continue; // the decoder passes over stray bytes too

        juce::uint8 label = 0;

        if (input.read (&label, 1) != 1)
            return {};

        // The decoder takes a graphic control extension's first block whatever its length (even
        // none) before the chain of sub-blocks every extension ends with: read that way, an empty
        // control block hides what follows inside the chain.
        if (label == 0xf9 && readGifBlock (input) < 0)
            return {};

        int length = 0;

        while ((length = readGifBlock (input)) > 0)
        {
        }

        // A chain cut short gives the decoder no picture.
        if (length < 0)
            return {};
    }
}

/** The image shrunk by whole factors, each new pixel the mean of a block of blockWidth by
    blockHeight (premultiplied colours average correctly as they are); the image itself for
    blocks of one pixel. A large reduction in one step of interpolation would skip most pixels
    and alias. */
juce::Image averageBlocks (const juce::Image& image, int blockWidth, int blockHeight)
{
    if (blockWidth <= 1 && blockHeight <= 1)
        return image;

    blockWidth = juce::jmax (1, blockWidth);
    blockHeight = juce::jmax (1, blockHeight);
    const auto width = image.getWidth() / blockWidth;
    const auto height = image.getHeight() / blockHeight;

    juce::Image result (image.getFormat(), width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (result, juce::Image::BitmapData::writeOnly);

    // The bytes of a pixel are its channels, whatever the format.
    const auto channels = source.pixelStride;
    const auto count = (juce::uint64) blockWidth * (juce::uint64) blockHeight;
    std::vector<juce::uint64> sums ((size_t) (width * channels));

    for (int y = 0; y < height; ++y)
    {
        std::fill (sums.begin(), sums.end(), 0);

        for (int row = 0; row < blockHeight; ++row)
        {
            const auto* pixel = source.getLinePointer (y * blockHeight + row);
            auto* sum = sums.data();

            for (int x = 0; x < width; ++x, sum += channels)
                for (int i = 0; i < blockWidth; ++i, pixel += channels)
                    for (int c = 0; c < channels; ++c)
                        sum[c] += pixel[c];
        }

        auto* out = target.getLinePointer (y);

        for (size_t i = 0; i < sums.size(); ++i)
            out[i] = (juce::uint8) ((sums[i] + count / 2) / count);
    }

    return result;
}
} // namespace

std::optional<juce::Rectangle<int>> readDeclaredImageSize (juce::InputStream& input)
{
    const PositionKeeper keeper (input);
    juce::uint8 magic[12] {};
    const auto got = input.read (magic, sizeof (magic));
    input.setPosition (keeper.start);

    if (got >= 8 && std::memcmp (magic, "\x89PNG\r\n\x1a\n", 8) == 0)
        return readPngSize (input);

    if (got >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff)
        return readJpegSize (input);

    if (got >= 12 && std::memcmp (magic, "RIFF", 4) == 0 && std::memcmp (magic + 8, "WEBP", 4) == 0)
        return readWebPSize (input);

    if (got >= 6 && (std::memcmp (magic, "GIF87a", 6) == 0 || std::memcmp (magic, "GIF89a", 6) == 0))
        return readGifSize (input);

    return {};
}

juce::Image scaledDownToFit (const juce::Image& image, int maxWidth, int maxHeight)
{
    if (! image.isValid() || maxWidth <= 0 || maxHeight <= 0)
        return image;

    const auto target = CheckedImageFormat::fittedSize (image.getWidth(), image.getHeight(), maxWidth, maxHeight);
    const auto targetWidth = target.getWidth();
    const auto targetHeight = target.getHeight();

    if (targetWidth == image.getWidth() && targetHeight == image.getHeight())
        return image;

    // Whole blocks first, each the mean of its pixels, then the last step of less than two,
    // where the framework's interpolation still reaches every pixel.
    auto scaled = averageBlocks (image, image.getWidth() / targetWidth, image.getHeight() / targetHeight);

    if (scaled.getWidth() != targetWidth || scaled.getHeight() != targetHeight)
        scaled = rescaledWhole (scaled, targetWidth, targetHeight);

    return scaled;
}

juce::Image rescaledWhole (const juce::Image& image, int width, int height)
{
    if (! image.isValid() || width <= 0 || height <= 0 || (width == image.getWidth() && height == image.getHeight()))
        return image;

    // The framework's edge tables end 1/256 of a pixel short of the target's right edge, so a
    // drawing covers the last column in part and blends it over what the target held. Drawn from
    // a copy whose last column and row repeat for a target pixel or more, into a cleared target a
    // pixel larger, every pixel kept is covered whole; the repeats give what the framework's
    // clamping at the edge gave. A scale within 0.2% of 1 is copied unscaled: the repeats then
    // reach past the kept pixels too.
    const auto extraFor = [] (int from, int to)
    { return (from + to - 1) / to + juce::jmax (0, to - from); };
    const auto extraColumns = extraFor (image.getWidth(), width);
    const auto extraRows = extraFor (image.getHeight(), height);
    juce::Image padded (image.getFormat(), image.getWidth() + extraColumns, image.getHeight() + extraRows, false, juce::SoftwareImageType());

    {
        const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData target (padded, juce::Image::BitmapData::writeOnly);
        const auto stride = (size_t) source.pixelStride;
        const auto rowBytes = (size_t) source.width * stride;

        for (int y = 0; y < target.height; ++y)
        {
            auto* row = target.getLinePointer (y);
            std::memcpy (row, source.getLinePointer (juce::jmin (y, source.height - 1)), rowBytes);

            for (auto* pixel = row + rowBytes; pixel < row + (size_t) target.width * stride; pixel += stride)
                std::memcpy (pixel, row + rowBytes - stride, stride);
        }
    }

    juce::Image drawn (image.getFormat(), width + 1, height + 1, true, juce::SoftwareImageType());

    {
        juce::Graphics g (drawn);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (padded, juce::AffineTransform::scale ((float) width / (float) image.getWidth(), (float) height / (float) image.getHeight()));
    }

    juce::Image result (image.getFormat(), width, height, true, juce::SoftwareImageType());
    const juce::Image::BitmapData from (drawn, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) width * (size_t) to.pixelStride);

    return result;
}

juce::Image loadImageWithin (const juce::File& file, int maxDeclaredSide, int maxWidth, int maxHeight)
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    juce::BufferedInputStream input (stream, 8192);
    return loadImageWithin (input, maxDeclaredSide, maxWidth, maxHeight, file.getFullPathName());
}

juce::Image loadImageWithin (juce::InputStream& input, int maxDeclaredSide, int maxWidth, int maxHeight, const juce::String& source)
{
    const auto declared = readDeclaredImageSize (input);

    // Any format but PNG, JPEG, WebP and GIF ends here.
    if (! declared.has_value())
    {
        Logging::logMessage ("Picture of unreadable size or in a format not read, not shown: " + source, LogLevel::warning);
        return {};
    }

    if (declared->getWidth() > maxDeclaredSide || declared->getHeight() > maxDeclaredSide)
    {
        Logging::logMessage ("Picture too large, not shown: " + source + " ("
                                 + juce::String (declared->getWidth()) + " x " + juce::String (declared->getHeight()) + ")",
                             LogLevel::warning);
        return {};
    }

    // The decoder checks the size it reads itself before it makes any pixel buffer, so that a
    // file whose header reads one way here and another way there is bounded all the same; it
    // decodes no larger than needed for the size shown where it can.
    CheckedImageFormat::Bounds bounds;
    bounds.maxSide = maxDeclaredSide;
    bounds.fitWidth = maxWidth;
    bounds.fitHeight = maxHeight;
    const auto image = getImageFormatList().loadFrom (input, bounds);

    if (image.isNull())
    {
        Logging::logMessage ("Picture damaged, unreadable or too costly to decode, not shown: " + source, LogLevel::warning);
        return {};
    }

    return scaledDownToFit (image, maxWidth, maxHeight);
}
} // namespace Sorvan
