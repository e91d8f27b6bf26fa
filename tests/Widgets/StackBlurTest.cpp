/*
 * Checks stackBlur against an independent oracle that weights each value's neighbours
 * triangularly, repeats the end values past each edge, and divides by multiplying and shifting
 * with the same rule as the library's tables. Helpers copy an image's pixels to and from a tightly
 * packed byte vector, so comparisons ignore line padding. Random images come from a seeded
 * generator, so each case is repeatable. The oracle blurs rows first, then columns, and each pass
 * reads from a copy of its input. Tests cover the table entries, hand-worked lines, every radius,
 * uniform images, a clipped sub-image and a null image.
 */
#include <StackBlur.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

// Bytes per pixel in stored order; an unknown format gives 0, so the copy helpers then read or
// write nothing.
int channelsOf (juce::Image::PixelFormat format)
{
    switch (format)
    {
        case juce::Image::ARGB:
            return 4;
        case juce::Image::RGB:
            return 3;
        case juce::Image::SingleChannel:
            return 1;
        case juce::Image::UnknownFormat:
        default:
            return 0;
    }
}

// Text for traces and for parameterised test names, which gtest requires to be made only of
// letters, digits and underscores.
const char* formatName (juce::Image::PixelFormat format)
{
    switch (format)
    {
        case juce::Image::ARGB:
            return "ARGB";
        case juce::Image::RGB:
            return "RGB";
        case juce::Image::SingleChannel:
            return "SingleChannel";
        case juce::Image::UnknownFormat:
        default:
            return "Unknown";
    }
}

/** The pixels of an image packed tightly, channel bytes in stored order, rows top to bottom. */
Bytes readPixels (const juce::Image& image)
{
    // Walking by getPixelPointer instead of by row skips any padding at the end of each line, so
    // the result is exactly width × height × channels bytes.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const int channels = channelsOf (image.getFormat());
    Bytes pixels;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            pixels.insert (pixels.end(), data.getPixelPointer (x, y), data.getPixelPointer (x, y) + channels);

    return pixels;
}

// Inverse of readPixels: pixels must hold at least width × height × channels bytes, consumed in
// the same row-major order.
void writePixels (juce::Image& image, const Bytes& pixels)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    const int channels = channelsOf (image.getFormat());
    auto source = pixels.begin();

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x, source += channels)
            std::copy (source, source + channels, data.getPixelPointer (x, y));
}

/** Random content; ARGB pixels are valid premultiplied colour (no colour byte above alpha). */
juce::Image makeRandomImage (juce::Image::PixelFormat format, int width, int height, juce::int64 seed)
{
    // Cleared at creation; writePixels then overwrites every pixel.
    juce::Image image (format, width, height, true);
    juce::Random random (seed);
    const int channels = channelsOf (format);
    Bytes pixels ((size_t) (width * height * channels));

    for (size_t i = 0; i < pixels.size(); i += (size_t) channels)
    {
        if (format == juce::Image::ARGB)
        {
            const int alpha = random.nextInt (256);
            pixels[i + juce::PixelARGB::indexA] = (juce::uint8) alpha;
            // nextInt (alpha + 1) yields 0 .. alpha, so no colour byte exceeds alpha; alpha 0
            // forces every colour byte to 0.
            pixels[i + juce::PixelARGB::indexR] = (juce::uint8) random.nextInt (alpha + 1);
            pixels[i + juce::PixelARGB::indexG] = (juce::uint8) random.nextInt (alpha + 1);
            pixels[i + juce::PixelARGB::indexB] = (juce::uint8) random.nextInt (alpha + 1);
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                pixels[i + (size_t) c] = (juce::uint8) random.nextInt (256);
        }
    }

    writePixels (image, pixels);
    return image;
}

//==============================================================================
// The oracle: the triangular weighted sum written out term by term, shares nothing with the
// running sums of the implementation.
struct Divisor
{
    // Division by the weight total (r + 1)² is done as (sum × multiplier) >> shift.
    juce::uint32 multiplier;
    juce::uint32 shift;
};

/** Largest s with ceil (2^s / (r + 1)²) at most 512, and that ceiling. */
Divisor divisorFor (juce::uint32 r)
{
    // Sum of the triangular weights 1, 2, .., r + 1, .., 2, 1, which is (r + 1)².
    const juce::uint64 weights = (juce::uint64) (r + 1) * (r + 1);

    // Counting down from 40 returns the first, hence largest, shift that fits. For r = 2 (weights
    // 9), s = 13 gives ceil (8192 / 9) = 911, too big, and s = 12 gives 456, so { 456, 12 }. For r
    // = 3, 2^13 / 16 is exactly 512, giving { 512, 13 }.
    for (juce::uint32 s = 40;; --s)
    {
        const juce::uint64 power = (juce::uint64) 1 << s;
        const juce::uint64 ceiling = (power + weights - 1) / weights;

        if (ceiling <= 512)
            return { (juce::uint32) ceiling, s };
    }
}

juce::uint32 workingRadius (juce::uint32 request)
{
    // Clamps the request into 2 .. 254, so 0 and 1 blur at radius 2, and 1000 or 0xffffffff blur
    // at 254, as the clamped oracle cases expect.
    return request < 2 ? 2 : (request > 254 ? 254 : request);
}

/** One pass over lines of n values: values i apart within a line, lines lineStep apart. */
void oraclePass (Bytes& pixels, int numLines, int n, size_t valueStep, size_t lineStep, int channels, juce::uint32 r)
{
    const auto divisor = divisorFor (r);
    const int radius = (int) r;
    // Reads come from this copy, so each output uses only the pass's input values, never results
    // written earlier in the same line.
    Bytes source = pixels;

    for (int line = 0; line < numLines; ++line)
    {
        for (int x = 0; x < n; ++x)
        {
            for (int c = 0; c < channels; ++c)
            {
                juce::uint64 sum = 0;

                for (int j = -radius; j <= radius; ++j)
                {
                    const int at = std::clamp (x + j, 0, n - 1);
                    const auto weight = (juce::uint64) (radius + 1 - std::abs (j));
                    sum += weight * source[(size_t) line * lineStep + (size_t) at * valueStep + (size_t) c];
                }

                // Truncates rather than rounds: a lone 255 among zeros at r = 2 gives 765 × 456 >>
                // 12 = 85 (85.2).
                const juce::uint64 value = (sum * divisor.multiplier) >> divisor.shift;
                // The multiplier is rounded up, so a full sum can give more than 255; this catches
                // a result the uint8 cast would wrap.
                EXPECT_LE (value, 255u);
                pixels[(size_t) line * lineStep + (size_t) x * valueStep + (size_t) c] = (juce::uint8) value;
            }
        }
    }
}

Bytes oracleBlur (Bytes pixels, int width, int height, int channels, juce::uint32 request)
{
    const auto r = workingRadius (request);
    const auto pixelStep = (size_t) channels;
    const auto rowStep = (size_t) (width * channels);

    // Rows first: height lines of width values, channels bytes apart, with lines width × channels
    // apart in the packed copy. The column pass swaps the two steps. The order matters because
    // each pass truncates its result.
    oraclePass (pixels, height, width, pixelStep, rowStep, channels, r);
    oraclePass (pixels, width, height, rowStep, pixelStep, channels, r);
    return pixels;
}

//==============================================================================
TEST (StackBlur, TablesMatchThePublishedEntries)
{
    struct Row
    {
        juce::uint32 r, multiplier, shift;
    };

    // Spot checks of library entries, each also derived by divisorFor; e.g. r = 254 has 65025
    // weights, and 2^24 / 65025 rounds up to 259 at shift 24.
    const Row rows[] = {
        { 2, 456, 12 },
        { 3, 512, 13 },
        { 4, 328, 13 },
        { 10, 271, 15 },
        { 20, 298, 17 },
        { 30, 273, 18 },
        { 60, 282, 20 },
        { 100, 412, 22 },
        { 200, 416, 24 },
        { 254, 259, 24 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("r = " + std::to_string (row.r));
        EXPECT_EQ (StackBlurTables::entries[row.r].multiplier, row.multiplier);
        EXPECT_EQ (StackBlurTables::entries[row.r].shift, row.shift);

        // ...and the oracle's own reading of the rule agrees with them.
        EXPECT_EQ (divisorFor (row.r).multiplier, row.multiplier);
        EXPECT_EQ (divisorFor (row.r).shift, row.shift);
    }

    // Every entry in the library's radius range must match the oracle's rule, not only the spot
    // checks above.
    for (juce::uint32 r = StackBlurTables::minRadius; r <= StackBlurTables::maxRadius; ++r)
    {
        SCOPED_TRACE ("r = " + std::to_string (r));
        EXPECT_EQ (StackBlurTables::entries[r].multiplier, divisorFor (r).multiplier);
        // At r = 254 the bound checked next is close: 255 × 65025 × 259 = 4,294,576,125, just
        // under 2^32.
        EXPECT_EQ (StackBlurTables::entries[r].shift, divisorFor (r).shift);

        // The largest weighted sum times the multiplier must fit the 32-bit arithmetic.
        EXPECT_LT (255ull * (r + 1) * (r + 1) * StackBlurTables::entries[r].multiplier, 1ull << 32);
    }
}

TEST (StackBlur, SampleLinesAlongRowsAndColumns)
{
    struct Case
    {
        std::vector<int> values;
        juce::uint32 radius;
        std::vector<int> expected;
    };

    // Hand-worked expectations. For r = 3 the 255 at the last index gets, at x = 8, weights 4 + 3
    // + 2 + 1 = 10: 2550 × 512 >> 13 = 159.
    const Case cases[] = {
        { { 0, 0, 0, 0, 255, 0, 0, 0, 0 }, 2, { 0, 0, 28, 56, 85, 56, 28, 0, 0 } },
        { { 255, 0, 0, 0, 0, 0, 0, 0, 0 }, 2, { 170, 85, 28, 0, 0, 0, 0, 0, 0 } },
        { { 0, 0, 0, 0, 0, 0, 0, 0, 255 }, 3, { 0, 0, 0, 0, 0, 15, 47, 95, 159 } },
    };

    for (const auto& test : cases)
    {
        // The same line laid out as a one-pixel-wide column must give the same bytes, so the pass
        // across lines one pixel long has to leave each value unchanged.
        for (const bool asColumn : { false, true })
        {
            for (const auto format : { juce::Image::SingleChannel, juce::Image::RGB, juce::Image::ARGB })
            {
                SCOPED_TRACE (std::string (formatName (format)) + (asColumn ? " column" : " row")
                              + ", radius " + std::to_string (test.radius));

                const int n = (int) test.values.size();
                const int channels = channelsOf (format);
                juce::Image image (format, asColumn ? 1 : n, asColumn ? n : 1, true);

                Bytes pixels;
                // Each value fills every channel, so for ARGB alpha equals each colour and the
                // pixel is valid premultiplied.
                for (const int value : test.values)
                    pixels.insert (pixels.end(), (size_t) channels, (juce::uint8) value);
                writePixels (image, pixels);

                stackBlur (image, test.radius);

                Bytes expected;
                for (const int value : test.expected)
                    expected.insert (expected.end(), (size_t) channels, (juce::uint8) value);
                EXPECT_EQ (readPixels (image), expected);
            }
        }
    }
}

struct OracleCase
{
    juce::Image::PixelFormat format;
    int width, height;
    juce::uint32 radius;
};

// Builds names such as ARGB_37x23_r0; each must be unique within oracleCases.
std::string oracleCaseName (const ::testing::TestParamInfo<OracleCase>& info)
{
    return std::string (formatName (info.param.format)) + "_" + std::to_string (info.param.width) + "x"
           + std::to_string (info.param.height) + "_r" + std::to_string (info.param.radius);
}

class StackBlurOracle : public ::testing::TestWithParam<OracleCase>
{
};

TEST_P (StackBlurOracle, MatchesTheWeightedSum)
{
    const auto& param = GetParam();
    // The seed depends on radius and width, so cases get different content that repeats from run
    // to run; the unsigned sum wraps for radius 0xffffffff.
    auto image = makeRandomImage (param.format, param.width, param.height, 0x5eed + param.radius + (juce::uint32) param.width);
    // Expected bytes are taken before stackBlur changes the image in place.
    const auto expected = oracleBlur (readPixels (image), param.width, param.height, channelsOf (param.format), param.radius);

    stackBlur (image, param.radius);

    EXPECT_EQ (readPixels (image), expected);
}

// Requests 0, 1 and above 254 are clamped; the oracle clamps them on its own. Odd RGB widths leave
// padding at the end of every line, so the line stride is not width × 3.
const OracleCase oracleCases[] = {
    { juce::Image::ARGB, 37, 23, 0 },
    { juce::Image::ARGB, 37, 23, 1 },
    { juce::Image::ARGB, 37, 23, 2 },
    { juce::Image::RGB, 33, 17, 3 },
    { juce::Image::SingleChannel, 41, 29, 4 },
    { juce::Image::ARGB, 150, 130, 60 },
    { juce::Image::RGB, 151, 129, 60 },
    { juce::Image::SingleChannel, 149, 131, 60 },
    { juce::Image::RGB, 7, 5, 10 },
    { juce::Image::RGB, 301, 3, 17 },
    { juce::Image::ARGB, 3, 301, 93 },
    { juce::Image::SingleChannel, 1, 50, 10 },
    { juce::Image::RGB, 50, 1, 10 },
    { juce::Image::ARGB, 1, 1, 30 },
    { juce::Image::ARGB, 600, 2, 254 },
    { juce::Image::RGB, 2, 601, 254 },
    { juce::Image::SingleChannel, 517, 3, 254 },
    { juce::Image::ARGB, 64, 48, 254 },
    { juce::Image::RGB, 63, 49, 255 },
    { juce::Image::SingleChannel, 31, 33, 1000 },
    { juce::Image::ARGB, 9, 11, 0xffffffffu },
    { juce::Image::RGB, 129, 9, 127 },
    { juce::Image::SingleChannel, 255, 7, 211 },
    { juce::Image::ARGB, 45, 70, 33 },
};

// Runs MatchesTheWeightedSum once for each entry of oracleCases, named by oracleCaseName.
INSTANTIATE_TEST_SUITE_P (Cases, StackBlurOracle, ::testing::ValuesIn (oracleCases), oracleCaseName);

TEST (StackBlur, EveryRadiusMatchesTheWeightedSum)
{
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (juce::uint32 r = 2; r <= 254; ++r)
        {
            SCOPED_TRACE (std::string (formatName (format)) + ", radius " + std::to_string (r));
            // Windows of 2r + 1 values span the whole 7-wide row from r = 3 and the 5-high column
            // from r = 2, so edge repetition dominates.
            auto image = makeRandomImage (format, 7, 5, r);
            const auto expected = oracleBlur (readPixels (image), 7, 5, channelsOf (format), r);

            stackBlur (image, r);

            // ASSERT stops at the first failing radius instead of reporting up to 759 failures (3
            // formats × 253 radii).
            ASSERT_EQ (readPixels (image), expected);
        }
    }
}

TEST (StackBlur, UniformImagesStayUniform)
{
    // The truncating divide must map a constant line back to its value: v × (r + 1)² × multiplier
    // >> shift must equal v for each v and r tried.
    for (juce::uint32 r = 2; r <= 254; ++r)
    {
        for (const int value : { 1, 2, 127, 128, 200, 254, 255 })
        {
            juce::Image image (juce::Image::SingleChannel, 3, 2, false);
            const Bytes before (6, (juce::uint8) value);
            writePixels (image, before);

            stackBlur (image, r);

            ASSERT_EQ (readPixels (image), before) << "radius " << r << ", value " << value;
        }
    }
}

TEST (StackBlur, BlursOnlyTheClippedAreaOfALargerImage)
{
    auto whole = makeRandomImage (juce::Image::ARGB, 40, 30, 7);
    const auto wholeBefore = readPixels (whole);
    const juce::Rectangle<int> area (5, 4, 21, 17);

    // getClippedImage shares the whole image's pixels, so blurring it writes into whole; the loop
    // below checks nothing outside area changed.
    auto clipped = whole.getClippedImage (area);
    // The oracle sees only the area's pixels, so this expects the blur to repeat the area's border
    // values and never read pixels beside it.
    const auto expected = oracleBlur (readPixels (clipped), area.getWidth(), area.getHeight(), 4, 9);

    stackBlur (clipped, 9);

    EXPECT_EQ (readPixels (clipped), expected);

    const juce::Image::BitmapData data (whole, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < whole.getHeight(); ++y)
    {
        for (int x = 0; x < whole.getWidth(); ++x)
        {
            if (area.contains (x, y))
                continue;

            // wholeBefore is packed at 40 pixels a row and 4 bytes a pixel, so (y × 40 + x) × 4 +
            // c locates the same byte.
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ (data.getPixelPointer (x, y)[c], wholeBefore[(size_t) ((y * 40 + x) * 4 + c)]) << x << ", " << y;
        }
    }
}

TEST (StackBlur, NullImageStaysNull)
{
    // A default Image has no pixel data; stackBlur must return without creating any.
    juce::Image image;
    stackBlur (image, 10);
    EXPECT_FALSE (image.isValid());
}
} // namespace
