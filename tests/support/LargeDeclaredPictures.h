#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace halvane::test
{
/** Small files that declare large pictures, as a hostile server could send them. Each is a
    valid picture that decodes in full, every pixel the grey 128: refusing one proves that a
    bound held, not that the data was damaged.
*/
namespace LargeDeclaredPictures
{
/** The largest side the JPEG files declare. They hold the data of a picture of that size; one
    declaring less is read as far as its size needs, and the rest is passed over. */
constexpr int largestJpegSide = 8192;

/** A baseline JPEG of side x side in a few hundred bytes (arithmetic coding). */
juce::MemoryBlock baselineJpeg (int side = largestJpegSide);

/** A progressive JPEG of side x side: the decoder keeps coefficients for every block. */
juce::MemoryBlock progressiveJpeg (int side = largestJpegSide);

/** A sequential JPEG of side x side with one scan per component: not progressive, yet the
    decoder keeps coefficients for every block as well. */
juce::MemoryBlock componentPerScanJpeg (int side = largestJpegSide);

/** A lossless WebP of width x height (each 1 .. 16384) in 38 bytes: one colour, coded in no
    bits a pixel. */
juce::MemoryBlock losslessWebP (int width, int height);

/** A PNG of width x height, RGB: one block of compressed rows repeated, so a few hundred
    kilobytes at 8192 x 8192, and quick to make. */
juce::MemoryBlock png (int width, int height);

/** One kind of file above, made square. */
struct Kind
{
    const char* name;
    std::function<juce::MemoryBlock (int side)> make;
};

/** A kind of each format: baseline and progressive JPEG, lossless WebP, PNG. */
inline std::vector<Kind> kinds()
{
    return {
        { "baseline JPEG", [] (int side)
          { return baselineJpeg (side); } },
        { "progressive JPEG", [] (int side)
          { return progressiveJpeg (side); } },
        { "lossless WebP", [] (int side)
          { return losslessWebP (side, side); } },
        { "PNG", [] (int side)
          { return png (side, side); } },
    };
}

} // namespace LargeDeclaredPictures
} // namespace halvane::test
