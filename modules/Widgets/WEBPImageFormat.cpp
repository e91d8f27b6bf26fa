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

juce::Image WEBPImageFormat::decodeImageWithin (juce::InputStream& input, const Bounds& bounds)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const auto numBytes = data.getSize();

    int width = 0, height = 0;

    if (numBytes == 0 || ! WebPGetInfo (bytes, numBytes, &width, &height) || ! fitsWithin (width, height, bounds.maxSide))
        return {};

    WebPDecoderConfig config;

    if (! WebPInitDecoderConfig (&config) || WebPGetFeatures (bytes, numBytes, &config.input) != VP8_STATUS_OK)
        return {};

    // libwebp scales while it decodes, each new pixel the mean of those it covers, so a picture
    // much larger than it is shown never exists at its full size here.
    const auto shown = fittedSize (width, height, bounds.fitWidth, bounds.fitHeight);

    if (shown.getWidth() != width || shown.getHeight() != height)
    {
        config.options.use_scaling = 1;
        config.options.scaled_width = shown.getWidth();
        config.options.scaled_height = shown.getHeight();
    }

    const auto hasAlpha = config.input.has_alpha != 0;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, shown.getWidth(), shown.getHeight(), true);

    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        // Straight into the image's pixels, which libwebp must not free.
        config.output.colorspace = hasAlpha ? MODE_BGRA : MODE_BGR;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels.data;
        config.output.u.RGBA.stride = pixels.lineStride;
        config.output.u.RGBA.size = (size_t) pixels.lineStride * (size_t) pixels.height;

        const auto status = WebPDecode (bytes, numBytes, &config);
        WebPFreeDecBuffer (&config.output);

        // A truncated or corrupt file fails here, after the header looked fine: a half-decoded
        // image must not pass for a picture.
        if (status != VP8_STATUS_OK)
            return {};

        // libwebp gives straight alpha; the framework draws premultiplied colour. Its own rule is
        // used so that a WebP image has exactly the pixels of the same picture read as PNG.
        if (hasAlpha)
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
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
