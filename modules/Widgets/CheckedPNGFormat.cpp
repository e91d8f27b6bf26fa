#include "CheckedPNGFormat.h"

#include <png.h>

#include <cstring>

namespace Sorvan
{
namespace
{
static_assert (JUCE_LITTLE_ENDIAN, "the decoder writes the framework's pixel layout of a little-endian machine");

/** Frees the reader's state on every way out; libpng allows freeing an image twice. */
struct PngImage
{
    PngImage()
    {
        std::memset (&image, 0, sizeof (image));
        image.version = PNG_IMAGE_VERSION;
    }

    ~PngImage() { png_image_free (&image); }

    png_image image;

    JUCE_DECLARE_NON_COPYABLE (PngImage)
};

/** Takes the text chunks (tEXt, zTXt, iTXt) out of a PNG file in memory. libpng's simplified
    reader reads every one before the pixels and inflates the compressed ones, up to 8 MB each
    and kept to the end, so a few kilobytes of them cost seconds and gigabytes; a picture needs
    none. Each chunk carries its own checksum, so the others stay intact. From a chunk whose
    length runs past the end on, the bytes stay as they are, for libpng to judge. */
void dropTextChunks (juce::MemoryBlock& data)
{
    constexpr size_t signatureSize = 8, lengthAndType = 8, checksumSize = 4;
    auto* bytes = static_cast<char*> (data.getData());
    const auto size = data.getSize();
    auto read = signatureSize, written = signatureSize;

    const auto isText = [] (const char* type)
    { return std::memcmp (type, "tEXt", 4) == 0 || std::memcmp (type, "zTXt", 4) == 0 || std::memcmp (type, "iTXt", 4) == 0; };

    while (size >= read && size - read >= lengthAndType + checksumSize)
    {
        const auto length = (size_t) juce::ByteOrder::bigEndianInt (bytes + read);

        if (length > size - read - lengthAndType - checksumSize)
            break;

        const auto chunkSize = lengthAndType + length + checksumSize;

        if (! isText (bytes + read + 4))
        {
            std::memmove (bytes + written, bytes + read, chunkSize);
            written += chunkSize;
        }

        read += chunkSize;
    }

    if (read < size)
    {
        std::memmove (bytes + written, bytes + read, size - read);
        written += size - read;
    }

    data.setSize (juce::jmin (written, size));
}
} // namespace

bool CheckedPNGFormat::canUnderstand (juce::InputStream& input)
{
    juce::uint8 signature[8];
    return input.read (signature, sizeof (signature)) == (int) sizeof (signature) && png_sig_cmp (signature, 0, sizeof (signature)) == 0;
}

bool CheckedPNGFormat::usesFileExtension (const juce::File& possibleFile)
{
    return possibleFile.hasFileExtension ("png");
}

juce::Image CheckedPNGFormat::decodeImageWithin (juce::InputStream& input, const Bounds& bounds)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);
    dropTextChunks (data);

    PngImage png;
    auto& image = png.image;

    if (data.isEmpty() || png_image_begin_read_from_memory (&image, data.getData(), data.getSize()) == 0)
        return {};

    if (! fitsWithin (image.width, image.height, bounds.maxSide))
        return {};

    // libpng reports a transparent colour of a palette or grey picture as alpha too.
    const auto hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;

    // The framework's pixels in memory, on a little-endian machine: blue, green, red (, alpha).
    image.format = hasAlpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    // Without a gamma of its own, a 16-bit picture is taken as sRGB, as an 8-bit one is, rather
    // than as linear light, which would lighten it.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    juce::Image result (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) image.width, (int) image.height, false);

    {
        const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

        // For 8-bit components the row stride counts bytes.
        if (png_image_finish_read (&image, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
            return {};

        if (hasAlpha)
            for (int y = 0; y < pixels.height; ++y)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

                for (int x = 0; x < pixels.width; ++x)
                    pixel[x].premultiply();
            }
    }

    return result;
}

bool CheckedPNGFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream)
{
    return juce::PNGImageFormat().writeImageToStream (sourceImage, destStream);
}
} // namespace Sorvan
