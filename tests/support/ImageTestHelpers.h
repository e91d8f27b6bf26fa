/*
 * Test helpers for comparing JUCE images and colours. storedPixel turns one pixel of any format
 * into a PixelARGB, so the comparers can treat ARGB, RGB and one-byte images alike. imagesEqual
 * needs exact equality and says where the images differ. largestChannelDifference measures how far
 * apart two images are. coloursNear compares colours within a tolerance, and clearImage and
 * isBlank cover an empty canvas.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

namespace halvane::test
{
/** The stored bytes of a pixel: for ARGB images blue, green, red, alpha (premultiplied colour). */
inline juce::PixelARGB storedPixel (const juce::Image::BitmapData& data, int x, int y)
{
    const auto* p = data.getPixelPointer (x, y);

    // ARGB pixels are returned as stored, still premultiplied, so comparisons see exactly the
    // bytes that painting wrote.
    if (data.pixelFormat == juce::Image::ARGB)
        return *reinterpret_cast<const juce::PixelARGB*> (p);

    // RGB pixels have no alpha byte, so they become opaque. An RGB pixel and an opaque ARGB pixel
    // of the same colour then give equal values.
    if (data.pixelFormat == juce::Image::RGB)
    {
        const auto& rgb = *reinterpret_cast<const juce::PixelRGB*> (p);
        return juce::PixelARGB (255, rgb.getRed(), rgb.getGreen(), rgb.getBlue());
    }

    // Any other format is read as one byte per pixel, taken as alpha with black colour.
    return juce::PixelARGB (*p, 0, 0, 0);
}

/** Passes when both images have the same format and size and equal stored pixels; otherwise
    says how many pixels differ and where the first one is.
*/
inline ::testing::AssertionResult imagesEqual (const juce::Image& a, const juce::Image& b)
{
    if (a.isNull() || b.isNull())
        return ::testing::AssertionFailure() << "null image";

    // The format and size are checked before any pixel is read, so the loop below can index both
    // images with the same coordinates.
    if (a.getFormat() != b.getFormat())
        return ::testing::AssertionFailure() << "formats differ: " << (int) a.getFormat() << " and " << (int) b.getFormat();

    if (a.getBounds() != b.getBounds())
        return ::testing::AssertionFailure() << "sizes differ: " << a.getBounds().toString() << " and " << b.getBounds().toString();

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    juce::String first;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = storedPixel (da, x, y), pb = storedPixel (db, x, y);

            // getNativeARGB packs all four channels into one 32-bit value, so one comparison
            // covers them all.
            if (pa.getNativeARGB() != pb.getNativeARGB())
            {
                // Every differing pixel is counted, but only the first in row order is described,
                // by its two packed values in hex.
                if (differing++ == 0)
                    first << "(" << x << ", " << y << "): " << juce::String::toHexString ((int) pa.getNativeARGB())
                          << " against " << juce::String::toHexString ((int) pb.getNativeARGB());
            }
        }
    }

    if (differing == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << differing << " pixels differ, the first at " << first;
}

inline int largestChannelDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int largest = 0;

    // Only the area both images share is compared, so differing sizes or formats are not reported
    // here, and an empty image gives 0. Example: stored (R 10, G 20, B 30, A 255) against (12, 20,
    // 25, 255) gives 5.
    for (int y = 0; y < juce::jmin (a.getHeight(), b.getHeight()); ++y)
    {
        for (int x = 0; x < juce::jmin (a.getWidth(), b.getWidth()); ++x)
        {
            const auto pa = storedPixel (da, x, y), pb = storedPixel (db, x, y);
            largest = std::max ({ largest,
                                  std::abs ((int) pa.getRed() - (int) pb.getRed()),
                                  std::abs ((int) pa.getGreen() - (int) pb.getGreen()),
                                  std::abs ((int) pa.getBlue() - (int) pb.getBlue()),
                                  std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()) });
        }
    }

    return largest;
}

/** Passes when the colours are alike within the tolerance per channel (colour ignored when the
    expected colour is fully transparent). */
inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto far = [tolerance] (juce::uint8 a, juce::uint8 b)
    { return std::abs ((int) a - (int) b) > tolerance; };

    // Alpha must always be within tolerance, while red, green and blue count only when the
    // expected alpha is above zero. With tolerance 2 and a fully transparent expected colour, an
    // actual alpha of 2 passes whatever its colour, and an alpha of 3 fails.
    if (far (actual.getAlpha(), expected.getAlpha())
        || (expected.getAlpha() > 0
            && (far (actual.getRed(), expected.getRed()) || far (actual.getGreen(), expected.getGreen())
                || far (actual.getBlue(), expected.getBlue()))))
        return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);

    return ::testing::AssertionSuccess();
}

/** A transparent ARGB image to paint into. */
inline juce::Image clearImage (int w, int h)
{
    // The last argument clears the pixels, so every byte starts at zero.
    return juce::Image (juce::Image::ARGB, w, h, true);
}

/** Whether nothing at all was painted into the image. */
inline bool isBlank (const juce::Image& image)
{
    // Only alpha is checked, and a zero-sized image counts as blank.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}
} // namespace halvane::test
