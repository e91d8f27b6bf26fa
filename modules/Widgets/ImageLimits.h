#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace Sorvan
{
/** The width and height that a PNG, JPEG, WebP or GIF stream declares in its header, read without
    decoding (for a GIF, its first picture's); nothing for any other data. The stream is left where
    it was. */
std::optional<juce::Rectangle<int>> readDeclaredImageSize (juce::InputStream& input);

/** The image scaled down, proportions kept, until it is at most maxWidth wide and maxHeight high;
    the image itself when it is that small already. Every pixel of the original counts towards
    the result. Any thread. */
juce::Image scaledDownToFit (const juce::Image& image, int maxWidth, int maxHeight);

/** The image resampled to width by height, in its own format, every pixel made from its pixels
    alone and covered whole: an opaque picture stays opaque to its edges. juce::Image::rescaled
    covers the far column only in part, over memory it leaves uncleared for a picture without
    alpha, so pictures are scaled with this instead. Any thread. */
juce::Image rescaledWhole (const juce::Image& image, int width, int height);

/** A picture that came from outside, decoded from the file and scaled down to fit maxWidth by
    maxHeight. One that declares more than maxDeclaredSide pixels a side, or whose size cannot be
    read from its header, is refused before it is decoded, with a warning in the log: a small file
    can unpack into gigabytes. One that is damaged, or that the decoder finds larger than that,
    gives a warning as well. A null image when refused, missing, damaged or unreadable. Any
    thread. */
juce::Image loadImageWithin (const juce::File& file, int maxDeclaredSide, int maxWidth, int maxHeight);

/** The same for a picture read from a stream; source names it in the log. */
juce::Image loadImageWithin (juce::InputStream& input, int maxDeclaredSide, int maxWidth, int maxHeight, const juce::String& source);
} // namespace Sorvan
