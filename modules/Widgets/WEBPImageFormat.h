#pragma once

#include "CheckedImageFormat.h"

namespace gin
{
/** Reads and writes WebP images through libwebp. Images with alpha decode to premultiplied ARGB,
    as every image of the framework is; images without alpha decode to RGB. A picture of more
    pixels a side than asked for is refused before any pixel buffer is made.
*/
class WEBPImageFormat : public Sorvan::CheckedImageFormat
{
public:
    WEBPImageFormat() = default;

    juce::String getFormatName() override;
    bool canUnderstand (juce::InputStream& input) override;
    bool usesFileExtension (const juce::File& possibleFile) override;
    juce::Image decodeImageWithin (juce::InputStream& input, const Bounds& bounds) override;
    bool writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream) override;

    /** Lossy encoding quality, 0 .. 100. */
    float quality = 80.0f;

    /** Encode losslessly instead of with the quality. */
    bool lossless = false;

private:
    // No leak detector: instances live in the process-wide format list, which may outlive one.
    JUCE_DECLARE_NON_COPYABLE (WEBPImageFormat)
};
} // namespace gin
