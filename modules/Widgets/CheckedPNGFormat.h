#pragma once

#include "CheckedImageFormat.h"

namespace Sorvan
{
/** PNG read through libpng's simplified interface, which reports every error as a return value;
    written by the framework's encoder. Pictures with alpha (or a transparent colour) decode to
    premultiplied ARGB, the others to RGB.
*/
class CheckedPNGFormat final : public CheckedImageFormat
{
public:
    CheckedPNGFormat() = default;

    juce::String getFormatName() override { return "PNG"; }
    bool canUnderstand (juce::InputStream& input) override;
    bool usesFileExtension (const juce::File& possibleFile) override;
    juce::Image decodeImageWithin (juce::InputStream& input, const Bounds& bounds) override;
    bool writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream) override;

private:
    // No leak detector: instances live in the process-wide format list, which may outlive one.
    JUCE_DECLARE_NON_COPYABLE (CheckedPNGFormat)
};
} // namespace Sorvan
