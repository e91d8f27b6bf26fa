#pragma once

#include "CheckedImageFormat.h"

namespace Sorvan
{
/** JPEG read through libjpeg, whose errors jump back into the decoding function and end the
    decode there; written by the framework's encoder at its default quality. Pictures decode to
    RGB; a file cut short is no picture.
*/
class CheckedJPEGFormat final : public CheckedImageFormat
{
public:
    CheckedJPEGFormat() = default;

    juce::String getFormatName() override { return "JPEG"; }
    bool canUnderstand (juce::InputStream& input) override;
    bool usesFileExtension (const juce::File& possibleFile) override;
    juce::Image decodeImageWithin (juce::InputStream& input, const Bounds& bounds) override;
    bool writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream) override;

    /** A progressive picture of more scans than this is refused: every scan passes over the whole
        picture, so a small file of many thousand scans would take minutes to decode. */
    static constexpr int largestScanCount = 500;

    /** The most times the scans of a picture may pass over its blocks, counted block by block
        over every scan: each pass costs time by the picture's size, and a few bytes make a scan
        that passes over all of it. libjpeg's own progressive pictures take about 5. */
    static constexpr int largestBlockPasses = 16;

private:
    // No leak detector: instances live in the process-wide format list, which may outlive one.
    JUCE_DECLARE_NON_COPYABLE (CheckedJPEGFormat)
};
} // namespace Sorvan
