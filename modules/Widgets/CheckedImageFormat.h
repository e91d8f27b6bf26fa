#pragma once

#include <juce_graphics/juce_graphics.h>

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

    /** The picture, or a null image when the data is damaged, or when the picture is 0 pixels
        wide or high or more than maxSide pixels on a side. */
    virtual juce::Image decodeImageWithin (juce::InputStream& input, int maxSide) = 0;

    juce::Image decodeImage (juce::InputStream& input) override { return decodeImageWithin (input, largestSide); }

    /** Whether a picture of this size may be decoded under the bound: a side of 0 is no picture. */
    static bool fitsWithin (juce::int64 width, juce::int64 height, int maxSide) noexcept
    {
        return width > 0 && height > 0 && width <= maxSide && height <= maxSide;
    }
};
} // namespace Sorvan
