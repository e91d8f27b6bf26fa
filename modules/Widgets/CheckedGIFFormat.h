#pragma once

#include "CheckedImageFormat.h"

namespace Sorvan
{
/** GIF read by the framework's decoder, after its first picture's size was read and bounded. The
    framework's decoder trusts the data it reads (its LZW code sizes): this format is registered
    only in the picture decoder's process, which is shut in and bounded, never in the program.
    Reads only; the first picture of an animation.
*/
class CheckedGIFFormat final : public CheckedImageFormat
{
public:
    CheckedGIFFormat() = default;

    juce::String getFormatName() override { return "GIF"; }
    bool canUnderstand (juce::InputStream& input) override;
    bool usesFileExtension (const juce::File& possibleFile) override;
    juce::Image decodeImageWithin (juce::InputStream& input, const Bounds& bounds) override;
    bool writeImageToStream (const juce::Image&, juce::OutputStream&) override { return false; }

private:
    // No leak detector: instances live in the process-wide format list, which may outlive one.
    JUCE_DECLARE_NON_COPYABLE (CheckedGIFFormat)
};
} // namespace Sorvan
