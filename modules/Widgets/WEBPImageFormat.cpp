#include "WEBPImageFormat.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>

namespace gin
{
juce::String WEBPImageFormat::getFormatName()
{
    return "WebP";
}

bool WEBPImageFormat::canUnderstand (juce::InputStream& input)
{
    char header[12] = {};

    if (input.read (header, (int) sizeof (header)) != (int) sizeof (header))
        return false;

    // The RIFF container's form type; the size field in between is not needed to tell.
    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WEBP", 4) == 0;
}

bool WEBPImageFormat::usesFileExtension (const juce::File& possibleFile)
{
    return possibleFile.hasFileExtension ("webp");
}

juce::Image WEBPImageFormat::decodeImageWithin (juce::InputStream& input, int maxSide)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const auto numBytes = data.getSize();

    int width = 0, height = 0;

    if (numBytes == 0 || ! WebPGetInfo (bytes, numBytes, &width, &height) || ! fitsWithin (width, height, maxSide))
        return {};

    WebPBitstreamFeatures features;

    if (WebPGetFeatures (bytes, numBytes, &features) != VP8_STATUS_OK)
        return {};

    const auto hasAlpha = features.has_alpha != 0;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);

    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        auto* buffer = pixels.data;
        const auto bufferSize = (size_t) pixels.lineStride * (size_t) height;

        const auto* decoded = hasAlpha ? WebPDecodeBGRAInto (bytes, numBytes, buffer, bufferSize, pixels.lineStride)
                                       : WebPDecodeBGRInto (bytes, numBytes, buffer, bufferSize, pixels.lineStride);

        // A truncated or corrupt file fails here, after the header looked fine: a half-decoded
        // image must not pass for a picture.
        if (decoded == nullptr)
            return {};

        // libwebp gives straight alpha; the framework draws premultiplied colour. Its own rule is
        // used so that a WebP image has exactly the pixels of the same picture read as PNG.
        if (hasAlpha)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
    }

    return image;
}

bool WEBPImageFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream)
{
    const auto format = sourceImage.getFormat();

    if (format != juce::Image::RGB && format != juce::Image::ARGB)
        return false;

    auto image = sourceImage;

    if (format == juce::Image::ARGB)
    {
        // The encoder takes straight alpha: work on a copy so the caller's image keeps its colours.
        image = sourceImage.createCopy();
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->unpremultiply();
    }

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto* source = pixels.data;
    const auto width = pixels.width, height = pixels.height, stride = pixels.lineStride;
    uint8_t* output = nullptr;
    size_t size = 0;

    if (format == juce::Image::RGB)
        size = lossless ? WebPEncodeLosslessBGR (source, width, height, stride, &output)
                        : WebPEncodeBGR (source, width, height, stride, quality, &output);
    else
        size = lossless ? WebPEncodeLosslessBGRA (source, width, height, stride, &output)
                        : WebPEncodeBGRA (source, width, height, stride, quality, &output);

    if (output == nullptr)
        return false;

    const auto written = size != 0 && destStream.write (output, size);
    WebPFree (output);
    return written;
}
} // namespace gin
