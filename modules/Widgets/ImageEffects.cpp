// The results are defined to the last bit in single and double precision: a fused multiply-add
// or fast-math rounding would move values across a truncation boundary.
#pragma GCC optimize("fp-contract=off")
#ifdef __FAST_MATH__
#error "ImageEffects.cpp must be built without -ffast-math"
#endif

#include "ImageEffects.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace gin
{

// Calls function for start, start + interval and so on while below end, and returns only after
// every call has finished. With a pool, one job per pool thread takes the values round-robin.
void multiThreadedFor (int start, int end, int interval, juce::ThreadPool* pool, const std::function<void (int)>& function)
{
    jassert (interval > 0);
    // A non-positive interval or an empty range does nothing; the assertion also flags the former
    // in debug builds.
    if (interval <= 0 || start >= end)
        return;

    // A null pool, or one that reports no threads, runs every call on the calling thread.
    const int numJobs = pool != nullptr ? pool->getNumThreads() : 0;

    if (numJobs <= 0)
    {
        // 64-bit so that a range ending near INT_MAX cannot overflow the loop variable
        for (juce::int64 v = start; v < end; v += interval)
            function ((int) v);

        return;
    }

    juce::WaitableEvent finished;
    // Counts the jobs still running; the job that takes it from 1 to 0 is the last one and wakes
    // the caller.
    std::atomic<int> jobsLeft { numJobs };

    const auto runJob = [&] (int job)
    {
        // Example: 4 threads, interval 1, range 0 to 10: job 1 handles 1, 5 and 9, and job 3
        // handles 3 and 7.
        const auto step = (juce::int64) numJobs * interval;

        for (juce::int64 v = start + (juce::int64) job * interval; v < end; v += step)
            function ((int) v);

        // Nothing of the caller's frame may be touched after the last job signals.
        if (jobsLeft.fetch_sub (1) == 1)
            finished.signal();
    };

    // Each pool job captures runJob by reference, which is valid only because the wait below keeps
    // this frame alive.
    for (int job = 0; job < numJobs; ++job)
        pool->addJob ([&runJob, job]
                      { runJob (job); });

    // Waits without a timeout, since runJob, the event and the counter all live in this frame and
    // jobs still use them until the last one signals.
    finished.wait (-1);
}

namespace
{
// Images below this size in both dimensions run on the caller's thread, while 300 by 10 still uses
// the pool.
constexpr int poolThreshold = 256;

// Only ARGB pixels carry an alpha byte; RGB pixels are treated as opaque.
template <typename Pixel>
constexpr bool hasAlpha = std::is_same_v<Pixel, juce::PixelARGB>;

/** Shared frame of the effects: pixel access for the whole call, rows spread over the pool. */
template <typename PixelFunction>
void forEachRow (juce::Image& image, juce::ThreadPool* pool, PixelFunction&& processPixel)
{
    const int width = image.getWidth();
    const int height = image.getHeight();

    // An empty image returns before any bitmap data is taken.
    if (width <= 0 || height <= 0)
        return;

    // One read-write BitmapData spans the whole call, and it outlives every row because
    // multiThreadedFor returns only when all rows are done.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    auto* chosenPool = (width >= poolThreshold || height >= poolThreshold) ? pool : nullptr;

    const auto processRow = [&] (int y)
    {
        // Each call handles one whole row and rows do not overlap, so the jobs write disjoint
        // memory without locking.
        auto* pixel = data.getLinePointer (y);

        // Stepping by pixelStride lets the same loop serve 3-byte and 4-byte pixels.
        for (int x = 0; x < width; ++x, pixel += data.pixelStride)
            processPixel (pixel);
    };

    // One step per row, 0 to height - 1.
    multiThreadedFor (0, height, 1, chosenPool, processRow);
}

bool isSupported (const juce::Image& image)
{
    // Only ARGB and RGB images are changed; null images and other formats return untouched.
    return image.isValid() && (image.getFormat() == juce::Image::ARGB || image.getFormat() == juce::Image::RGB);
}

//==============================================================================
template <typename Pixel>
void applyGreyScale (juce::Image& image, juce::ThreadPool* pool)
{
    const auto makeGrey = [] (juce::uint8* pixel)
    {
        const auto weigh = [] (juce::uint8 value, double weight)
        {
            // Each channel is weighted and rounded on its own before summing: a grey of 100 gives
            // 30 + 59 + 11 = 100.
            return (int) std::min ((double) value * weight + 0.5, 255.0);
        };

        // The total is capped at 255 as well, because each of the three terms rounds up
        // separately.
        const int grey = std::min (weigh (pixel[Pixel::indexR], 0.3)
                                       + weigh (pixel[Pixel::indexG], 0.59)
                                       + weigh (pixel[Pixel::indexB], 0.11),
                                   255);

        // Alpha is left as it is; only the colour channels become grey.
        pixel[Pixel::indexR] = pixel[Pixel::indexG] = pixel[Pixel::indexB] = (juce::uint8) grey;
    };

    forEachRow (image, pool, makeGrey);
}

template <typename Pixel>
void applyContrast (juce::Image& image, float contrast, juce::ThreadPool* pool)
{
    // Contrast is a percentage. 0 gives factor 1 and no change, 100 gives factor 4, and -100 gives
    // factor 0, which maps every value to 127.
    const float root = contrast * 0.01f + 1.0f;
    const float factor = root * root;
    const double scale = (double) factor * 255.0;

    // The result depends on the byte alone, so each of the 256 values is worked out once.
    std::array<juce::uint8, 256> mapped;

    for (int value = 0; value < 256; ++value)
    {
        // Centres the value on 0.5, scales it and recentres it. With factor 4, 128 gives 2 +
        // 127.5, truncated to 129, and 191 gives 381.5, clamped to 255.
        const double v = ((double) value * (1.0 / 255.0) - 0.5) * scale + 127.5;

        // Written so that NaN (from a NaN contrast) lands on 0 rather than in an undefined cast.
        if (! (v >= 0.0))
            mapped[(size_t) value] = 0;
        else
            mapped[(size_t) value] = v > 255.0 ? (juce::uint8) 255 : (juce::uint8) (int) v;
    }

    // Alpha is untouched; each colour byte is replaced by its table entry.
    const auto adjust = [&mapped] (juce::uint8* pixel)
    {
        pixel[Pixel::indexR] = mapped[pixel[Pixel::indexR]];
        pixel[Pixel::indexG] = mapped[pixel[Pixel::indexG]];
        pixel[Pixel::indexB] = mapped[pixel[Pixel::indexB]];
    };

    forEachRow (image, pool, adjust);
}

/** Truncates a table shift toward zero. Beyond ±512 every entry clamps the same way, so
    limiting there keeps the results and keeps huge or NaN shifts out of an undefined cast. */
int truncateShift (double shift) noexcept
{
    // Only NaN compares unequal to itself; it gives no shift.
    if (shift != shift)
        return 0;

    return (int) juce::jlimit (-512.0, 512.0, shift);
}

template <typename Pixel>
void applyBrightnessContrast (juce::Image& image, float brightness, float contrast, juce::ThreadPool* pool)
{
    // Negative contrast scales by (contrast + 100) / 100 and positive by 100 / (100 - contrast),
    // so 50 doubles. Exactly 100 leaves a zero divisor, which selects threshold mode.
    double multiply = 1.0, divide = 1.0;

    if (contrast < 0.0f)
    {
        multiply = (double) contrast + 100.0;
        divide = 100.0;
    }
    else if (contrast > 0.0f)
    {
        multiply = 100.0;
        divide = 100.0 - (double) contrast;
    }

    // Row = intensity, column = channel value.
    std::vector<juce::uint8> table (256 * 256);

    // In threshold mode only the first 256 entries are filled: 255 where intensity plus brightness
    // reaches 128, 0 below.
    if (divide == 0.0)
    {
        for (int i = 0; i < 256; ++i)
            table[(size_t) i] = (float) i + brightness >= 128.0f ? 255 : 0;
    }
    else
    {
        for (int i = 0; i < 256; ++i)
        {
            // With contrast 0 (multiply 1, divide 1) the shift reduces to the brightness, so every
            // row adds the same offset.
            double shift;

            // divide is 100 only for negative contrast. Example: contrast -50, brightness 0,
            // intensity 27 gives -100 * 0.5 + 100 = 50.
            if (divide == 100.0)
                shift = (double) (i - 127) * (multiply * 0.01) + ((double) brightness + 127.0 - (double) i);
            else
                shift = (double) ((float) i + (brightness - 127.0f)) * multiply * (1.0 / divide) + (double) (127 - i);

            // Truncation goes toward zero, so 3.7 becomes 3 and -3.7 becomes -3.
            const int truncated = truncateShift (shift);

            // Each row adds its intensity's shift to the channel value and clamps the sum into
            // 0..255.
            for (int v = 0; v < 256; ++v)
                table[(size_t) (i * 256 + v)] = (juce::uint8) juce::jlimit (0, 255, v + truncated);
        }
    }

    const bool threshold = divide == 0.0;
    const auto* entries = table.data();

    const auto lookUp = [threshold, entries] (juce::uint8* pixel)
    {
        const int r = pixel[Pixel::indexR];
        const int g = pixel[Pixel::indexG];
        const int b = pixel[Pixel::indexB];
        // Fixed-point luma whose weights sum to 65536: white gives 65536 * 255 >> 16 = 255, so the
        // intensity always indexes a valid row.
        const int intensity = (7471 * b + 38470 * g + 19595 * r) >> 16;

        if (threshold)
        {
            // Threshold mode sets all three channels to the same black or white.
            pixel[Pixel::indexR] = pixel[Pixel::indexG] = pixel[Pixel::indexB] = entries[intensity];
        }
        else
        {
            // All three channels use the row of the pixel's intensity, so they share one shift.
            const auto* row = entries + intensity * 256;
            pixel[Pixel::indexR] = row[r];
            pixel[Pixel::indexG] = row[g];
            pixel[Pixel::indexB] = row[b];
        }
    };

    forEachRow (image, pool, lookUp);
}

// blend is the per-channel formula, taken as a template argument so each mode gets its own pixel
// loop.
template <typename Pixel, juce::uint8 (*blend) (int, int)>
void applyBlend (juce::Image& image, juce::Colour colour, juce::ThreadPool* pool)
{
    const juce::uint32 argb = colour.getARGB();
    // getARGB packs the colour as 0xAARRGGBB; each channel is cut out with a shift and a mask.
    const int colourAlpha = (int) ((argb >> 24) & 0xff);
    const int colourRed = (int) ((argb >> 16) & 0xff);
    const int colourGreen = (int) ((argb >> 8) & 0xff);
    const int colourBlue = (int) (argb & 0xff);

    const float k = 1.0f / 255.0f;
    // c is the colour's opacity in 0..1, the share the blended value gets against the original.
    const float c = (float) colourAlpha * k;

    const auto blendPixel = [=] (juce::uint8* pixel)
    {
        constexpr int channels[3] = { Pixel::indexR, Pixel::indexG, Pixel::indexB };
        const int colourChannels[3] = { colourRed, colourGreen, colourBlue };

        const auto blendOpaque = [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                const int x = pixel[channels[i]];
                const int f = blend (colourChannels[i], x);
                // Result is x + (f - x) * c, truncated: x 100, f 200, c 0.5 gives 150, and a
                // transparent colour leaves x.
                pixel[channels[i]] = (juce::uint8) (int) ((float) (f - x) * c + (float) x);
            }
        };

        if constexpr (! hasAlpha<Pixel>)
        {
            blendOpaque();
        }
        else
        {
            // A fully opaque pixel takes the same path as an RGB one.
            const int alpha = pixel[juce::PixelARGB::indexA];

            if (alpha == 255)
            {
                blendOpaque();
                return;
            }

            // The pixel's own coverage weighs against the colour's.
            const float w = (1.0f - c) * ((float) alpha * k);
            // t is the total weight. For alpha 128 and c 0.5, w is about 0.251 and t about 0.751,
            // so the blended value gets two thirds.
            const float t = w + c;

            // t is zero only when both the colour and the pixel are fully transparent, and then
            // the colour channels are cleared.
            if (t == 0.0f)
            {
                for (auto channel : channels)
                    pixel[channel] = 0;

                return;
            }

            const float reciprocal = 1.0f / t;

            for (int i = 0; i < 3; ++i)
            {
                const int x = pixel[channels[i]];
                const int f = blend (colourChannels[i], x);
                // Weighted mean of the original and the blended value, truncated; the pixel's
                // alpha is not changed.
                pixel[channels[i]] = (juce::uint8) (int) (((float) x * w + (float) f * c) * reciprocal);
            }
        }
    };

    forEachRow (image, pool, blendPixel);
}

template <typename Pixel>
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool)
{
    // The mode is resolved once here rather than per pixel; any value without a case leaves the
    // image untouched.
    switch (mode)
    {
        case BlendMode::Normal:
            applyBlend<Pixel, channelBlendNormal> (image, colour, pool);
            break;
        case BlendMode::Lighten:
            applyBlend<Pixel, channelBlendLighten> (image, colour, pool);
            break;
        case BlendMode::Darken:
            applyBlend<Pixel, channelBlendDarken> (image, colour, pool);
            break;
        case BlendMode::Multiply:
            applyBlend<Pixel, channelBlendMultiply> (image, colour, pool);
            break;
        case BlendMode::Average:
            applyBlend<Pixel, channelBlendAverage> (image, colour, pool);
            break;
        case BlendMode::Add:
            applyBlend<Pixel, channelBlendAdd> (image, colour, pool);
            break;
        case BlendMode::Subtract:
            applyBlend<Pixel, channelBlendSubtract> (image, colour, pool);
            break;
        case BlendMode::Difference:
            applyBlend<Pixel, channelBlendDifference> (image, colour, pool);
            break;
        case BlendMode::Negation:
            applyBlend<Pixel, channelBlendNegation> (image, colour, pool);
            break;
        case BlendMode::Screen:
            applyBlend<Pixel, channelBlendScreen> (image, colour, pool);
            break;
        case BlendMode::Exclusion:
            applyBlend<Pixel, channelBlendExclusion> (image, colour, pool);
            break;
        case BlendMode::Overlay:
            applyBlend<Pixel, channelBlendOverlay> (image, colour, pool);
            break;
        case BlendMode::SoftLight:
            applyBlend<Pixel, channelBlendSoftLight> (image, colour, pool);
            break;
        case BlendMode::HardLight:
            applyBlend<Pixel, channelBlendHardLight> (image, colour, pool);
            break;
        case BlendMode::ColorDodge:
            applyBlend<Pixel, channelBlendColorDodge> (image, colour, pool);
            break;
        case BlendMode::ColorBurn:
            applyBlend<Pixel, channelBlendColorBurn> (image, colour, pool);
            break;
        case BlendMode::LinearDodge:
            applyBlend<Pixel, channelBlendLinearDodge> (image, colour, pool);
            break;
        case BlendMode::LinearBurn:
            applyBlend<Pixel, channelBlendLinearBurn> (image, colour, pool);
            break;
        case BlendMode::LinearLight:
            applyBlend<Pixel, channelBlendLinearLight> (image, colour, pool);
            break;
        case BlendMode::VividLight:
            applyBlend<Pixel, channelBlendVividLight> (image, colour, pool);
            break;
        case BlendMode::PinLight:
            applyBlend<Pixel, channelBlendPinLight> (image, colour, pool);
            break;
        case BlendMode::HardMix:
            applyBlend<Pixel, channelBlendHardMix> (image, colour, pool);
            break;
        case BlendMode::Reflect:
            applyBlend<Pixel, channelBlendReflect> (image, colour, pool);
            break;
        case BlendMode::Glow:
            applyBlend<Pixel, channelBlendGlow> (image, colour, pool);
            break;
        case BlendMode::Phoenix:
            applyBlend<Pixel, channelBlendPhoenix> (image, colour, pool);
            break;
        default:
            break;
    }
}
} // namespace

//==============================================================================
void applyGreyScale (juce::Image& image, juce::ThreadPool* pool)
{
    if (! isSupported (image))
        return;

    // The format picks the pixel layout, so the template reads the channels at the right byte
    // offsets.
    if (image.getFormat() == juce::Image::ARGB)
        applyGreyScale<juce::PixelARGB> (image, pool);
    else
        applyGreyScale<juce::PixelRGB> (image, pool);
}

void applyContrast (juce::Image& image, float contrast, juce::ThreadPool* pool)
{
    if (! isSupported (image))
        return;

    if (image.getFormat() == juce::Image::ARGB)
        applyContrast<juce::PixelARGB> (image, contrast, pool);
    else
        applyContrast<juce::PixelRGB> (image, contrast, pool);
}

void applyBrightnessContrast (juce::Image& image, float brightness, float contrast, juce::ThreadPool* pool)
{
    if (! isSupported (image))
        return;

    if (image.getFormat() == juce::Image::ARGB)
        applyBrightnessContrast<juce::PixelARGB> (image, brightness, contrast, pool);
    else
        applyBrightnessContrast<juce::PixelRGB> (image, brightness, contrast, pool);
}

void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool)
{
    if (! isSupported (image))
        return;

    if (image.getFormat() == juce::Image::ARGB)
        applyBlend<juce::PixelARGB> (image, mode, colour, pool);
    else
        applyBlend<juce::PixelRGB> (image, mode, colour, pool);
}

//==============================================================================
// Every division below is an integer division that drops its remainder.
juce::uint8 channelBlendNormal (int a, int) { return (juce::uint8) a; }
// In every formula a is the colour's channel and b the image's, as applyBlend calls blend (colour,
// pixel).
juce::uint8 channelBlendLighten (int a, int b) { return (juce::uint8) std::max (a, b); }
juce::uint8 channelBlendDarken (int a, int b) { return (juce::uint8) std::min (a, b); }
// 128 and 128 give 16384 / 255 = 64.
juce::uint8 channelBlendMultiply (int a, int b) { return (juce::uint8) (a * b / 255); }
// Rounds down: 1 and 2 give 1.
juce::uint8 channelBlendAverage (int a, int b) { return (juce::uint8) ((a + b) / 2); }
juce::uint8 channelBlendAdd (int a, int b) { return (juce::uint8) std::min (255, a + b); }
// 100 and 100 give 0, and 200 and 200 give 145.
juce::uint8 channelBlendSubtract (int a, int b) { return (juce::uint8) std::max (0, a + b - 255); }
juce::uint8 channelBlendDifference (int a, int b) { return (juce::uint8) std::abs (a - b); }
// 200 and 100 give 255 - 45 = 210.
juce::uint8 channelBlendNegation (int a, int b) { return (juce::uint8) (255 - std::abs (255 - a - b)); }

// Shifts by 8, a division by 256: two zero channels give 1, not 0.
juce::uint8 channelBlendScreen (int a, int b) { return (juce::uint8) (255 - (((255 - a) * (255 - b)) >> 8)); }

// 255 and 255 give 0, and 128 and 128 give 256 - 128 = 128.
juce::uint8 channelBlendExclusion (int a, int b) { return (juce::uint8) (a + b - (2 * a * b / 255)); }

juce::uint8 channelBlendOverlay (int a, int b)
{
    // The image channel picks the branch: colour 128 over image 64 gives 16384 / 255 = 64.
    return b < 128 ? (juce::uint8) (2 * a * b / 255)
                   : (juce::uint8) (255 - 2 * (255 - a) * (255 - b) / 255);
}

juce::uint8 channelBlendSoftLight (int a, int b)
{
    const float k = 1.0f / 255.0f;
    // Clearing the lowest bit makes colour values 200 and 201 give the same result.
    const int m = a & ~1;

    // Colour 200 over image 100 gives 100 / 255 * 328, about 128.6, truncated to 128.
    if (b < 128)
        return (juce::uint8) (int) (((float) b * k) * (float) (m + 128));

    // An image value of 255 gives 255 whatever the colour.
    return (juce::uint8) (int) (((float) (255 - b) * -k) * (float) (382 - m) + 255.0f);
}

// Overlay with the arguments swapped, so the colour channel picks the branch.
juce::uint8 channelBlendHardLight (int a, int b) { return channelBlendOverlay (b, a); }

juce::uint8 channelBlendColorDodge (int a, int b)
{
    // The guard keeps 255 - b from being zero. Colour 100 over image 155 gives 25600 / 100 = 256,
    // capped to 255.
    return b == 255 ? (juce::uint8) 255 : (juce::uint8) std::min (255, 256 * a / (255 - b));
}

juce::uint8 channelBlendColorBurn (int a, int b)
{
    // A zero image channel gives 0 before the division. Colour 200 over 128 gives 255 - 14080 /
    // 128 = 145.
    return b == 0 ? (juce::uint8) 0 : (juce::uint8) std::max (0, 255 - 256 * (255 - a) / b);
}

juce::uint8 channelBlendLinearDodge (int a, int b) { return channelBlendAdd (a, b); }
juce::uint8 channelBlendLinearBurn (int a, int b) { return channelBlendSubtract (a, b); }

juce::uint8 channelBlendLinearLight (int a, int b)
{
    // Colour 100 over image 64 gives 0 (clamped from -27), and over 200 gives 244.
    return b < 128 ? (juce::uint8) std::max (0, a + 2 * b - 255)
                   : (juce::uint8) std::min (255, a + 2 * b - 256);
}

juce::uint8 channelBlendVividLight (int a, int b)
{
    // Both branches pass a value in 0..254: image 0 burns with 0 and gives 0, while image 128
    // dodges with 0.
    return b < 128 ? channelBlendColorBurn (a, 2 * b)
                   : channelBlendColorDodge (a, 2 * b - 256);
}

juce::uint8 channelBlendPinLight (int a, int b)
{
    // Image 100 gives min (colour, 200); image 200 gives max (colour, 144).
    return b < 128 ? (juce::uint8) std::min (a, 2 * b)
                   : (juce::uint8) std::max (a, 2 * b - 256);
}

// Every channel ends as 0 or 255.
juce::uint8 channelBlendHardMix (int a, int b) { return channelBlendVividLight (a, b) >= 128 ? 255 : 0; }

juce::uint8 channelBlendReflect (int a, int b)
{
    // The guard keeps 255 - b from being zero. Colour 200 over image 100 gives 40000 / 155 = 258,
    // capped to 255.
    return b == 255 ? (juce::uint8) 255 : (juce::uint8) std::min (255, a * a / (255 - b));
}

juce::uint8 channelBlendGlow (int a, int b)
{
    // Reflect with the roles of colour and image swapped, guarded on the colour channel.
    return a == 255 ? (juce::uint8) 255 : (juce::uint8) std::min (255, b * b / (255 - a));
}

// Equal channels give 255, and 0 against 255 gives 0.
juce::uint8 channelBlendPhoenix (int a, int b) { return (juce::uint8) (255 - std::abs (a - b)); }

} // namespace gin
