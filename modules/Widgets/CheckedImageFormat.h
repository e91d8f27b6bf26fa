#pragma once

#include <juce_graphics/juce_graphics.h>

#include <limits>

namespace Sorvan
{
/** An image format fit for pictures from outside: its decoder reads the picture's size before it
    makes any pixel buffer and refuses a picture larger than it is asked to take, and damaged data
    gives a null image, never a crash, a hang or a write past a buffer.
*/
class CheckedImageFormat : public juce::ImageFileFormat
{
public:
    /** The side that decodeImage, which takes no bound, allows. */
    static constexpr int largestSide = 16384;

    /** The most a decoder may set aside for the picture at its full size besides the pixels it
        gives (a progressive JPEG's coefficients): the size a few hundred bytes declare is no
        proof of the memory their decoding takes. */
    static constexpr juce::int64 largestDecoderMemory = 64 * 1024 * 1024;

    /** What a decode may take and what it has to give. */
    struct Bounds
    {
        /** A picture of more pixels than this on a side is refused. */
        int maxSide = largestSide;

        /** The picture is shown no larger than this, proportions kept: a decoder may give it
            smaller, down to fittedSize of it, and the caller scales the rest. */
        int fitWidth = std::numeric_limits<int>::max();
        int fitHeight = std::numeric_limits<int>::max();
    };

    /** The picture, or a null image when the data is damaged, or when the picture is 0 pixels
        wide or high or more than bounds.maxSide pixels on a side, or would take the decoder more
        than largestDecoderMemory. */
    virtual juce::Image decodeImageWithin (juce::InputStream& input, const Bounds& bounds) = 0;

    juce::Image decodeImage (juce::InputStream& input) override { return decodeImageWithin (input, Bounds {}); }

    /** Whether a picture of this size may be decoded under the bound: a side of 0 is no picture. */
    static bool fitsWithin (juce::int64 width, juce::int64 height, int maxSide) noexcept
    {
        return width > 0 && height > 0 && width <= maxSide && height <= maxSide;
    }

    /** The size a picture of width x height is shown at within maxWidth x maxHeight: scaled
        down with its proportions kept, never up, and at least a pixel a side. */
    static juce::Rectangle<int> fittedSize (int width, int height, int maxWidth, int maxHeight) noexcept
    {
        if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0)
            return { width, height };

        const auto factor = juce::jmin (1.0, (double) maxWidth / width, (double) maxHeight / height);

        if (factor >= 1.0)
            return { width, height };

        return { juce::jmax (1, juce::roundToInt (width * factor)), juce::jmax (1, juce::roundToInt (height * factor)) };
    }
};
} // namespace Sorvan
