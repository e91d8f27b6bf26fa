/*
 * Checks the gin image effects: greyscale, contrast, brightness with contrast, and blending with a
 * colour. It also checks the per-channel blend functions and the multiThreadedFor loop the effects
 * spread work with. The helpers read and write the stored pixel bytes directly, so expectations
 * see exactly what the effects wrote, with no premultiplication on the way. They build one-row
 * images or seeded random images and compare whole byte dumps. The allEffects table lets the
 * shared checks run over every effect: other formats and null images are left alone, the alpha
 * byte is never written, and pooled and single-thread results are identical. The last test tells
 * whether the pool was used by whether a call can finish while the pool's only thread is blocked.
 */
#include <ImageEffects.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Channels held as plain ints so expected values can be written as literals and compared with the
// defaulted ==.
struct Rgba
{
    int r, g, b, a;

    bool operator== (const Rgba&) const = default;
};

// Lets gtest print an Rgba in failure messages instead of raw bytes.
std::ostream& operator<< (std::ostream& out, const Rgba& p)
{
    return out << "(r " << p.r << ", g " << p.g << ", b " << p.b << ", a " << p.a << ")";
}

juce::uint8* pixelAt (juce::Image::BitmapData& data, int x, int y)
{
    return data.getPixelPointer (x, y);
}

/** Stored bytes of the pixel; RGB images report alpha 255. */
Rgba getPixel (const juce::Image& image, int x, int y = 0)
{
    // The index constants give where each channel sits in the stored pixel, so this reads the same
    // channels whatever the platform's byte order.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* p = pixelAt (data, x, y);

    if (image.getFormat() == juce::Image::ARGB)
        return { p[juce::PixelARGB::indexR], p[juce::PixelARGB::indexG], p[juce::PixelARGB::indexB], p[juce::PixelARGB::indexA] };

    // An RGB pixel has no alpha byte; reporting 255 lets RGB and ARGB expectations share the same
    // Rgba form.
    return { p[juce::PixelRGB::indexR], p[juce::PixelRGB::indexG], p[juce::PixelRGB::indexB], 255 };
}

/** Writes the stored bytes as given (no premultiplication); RGB images drop the alpha. */
void setPixel (juce::Image& image, int x, Rgba pixel)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    // Always row 0: the images built with this are one pixel high.
    auto* p = pixelAt (data, x, 0);

    if (image.getFormat() == juce::Image::ARGB)
    {
        p[juce::PixelARGB::indexR] = (juce::uint8) pixel.r;
        p[juce::PixelARGB::indexG] = (juce::uint8) pixel.g;
        p[juce::PixelARGB::indexB] = (juce::uint8) pixel.b;
        p[juce::PixelARGB::indexA] = (juce::uint8) pixel.a;
    }
    else
    {
        p[juce::PixelRGB::indexR] = (juce::uint8) pixel.r;
        p[juce::PixelRGB::indexG] = (juce::uint8) pixel.g;
        p[juce::PixelRGB::indexB] = (juce::uint8) pixel.b;
    }
}

juce::Image makeRow (juce::Image::PixelFormat format, const std::vector<Rgba>& pixels)
{
    // A cleared one-row image; each pixel is then overwritten with the given bytes.
    juce::Image image (format, (int) pixels.size(), 1, true);

    for (size_t x = 0; x < pixels.size(); ++x)
        setPixel (image, (int) x, pixels[x]);

    return image;
}

/** Every stored byte of the image, padding excluded. */
std::vector<juce::uint8> allBytes (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<juce::uint8> bytes;

    for (int y = 0; y < image.getHeight(); ++y)
        bytes.insert (bytes.end(), data.getLinePointer (y), data.getLinePointer (y) + image.getWidth() * data.pixelStride);

    return bytes;
}

/** Random stored bytes; ARGB pixels keep colour at or below alpha, as premultiplied images do. */
juce::Image makeRandomImage (juce::Image::PixelFormat format, int width, int height, juce::int64 seed)
{
    juce::Image image (format, width, height, true);
    juce::Random random (seed);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            auto* p = data.getPixelPointer (x, y);

            if (format == juce::Image::ARGB)
            {
                // About half the pixels are fully opaque, and the rest get a random alpha. Each
                // colour byte is then drawn from 0..alpha, so the bytes form valid premultiplied
                // colours.
                const int alpha = random.nextBool() ? 255 : random.nextInt (256);
                p[juce::PixelARGB::indexA] = (juce::uint8) alpha;
                p[juce::PixelARGB::indexR] = (juce::uint8) random.nextInt (alpha + 1);
                p[juce::PixelARGB::indexG] = (juce::uint8) random.nextInt (alpha + 1);
                p[juce::PixelARGB::indexB] = (juce::uint8) random.nextInt (alpha + 1);
            }
            else
            {
                // RGB and SingleChannel pixels have no alpha to respect, so every byte is random.
                for (int c = 0; c < data.pixelStride; ++c)
                    p[c] = (juce::uint8) random.nextInt (256);
            }
        }
    }

    return image;
}

// SingleChannel is left out because the effects are expected not to touch it; that is checked
// separately.
const juce::Image::PixelFormat colourFormats[] = { juce::Image::ARGB, juce::Image::RGB };

std::string formatName (juce::Image::PixelFormat format)
{
    return format == juce::Image::ARGB ? "ARGB" : (format == juce::Image::RGB ? "RGB" : "SingleChannel");
}

struct Effect
{
    const char* name;
    // The pool argument is optional: nullptr makes the effect do all its work on the calling
    // thread.
    std::function<void (juce::Image&, juce::ThreadPool*)> apply;
};

// Covers positive, negative and extreme contrast, brightness in both directions, an opaque blend
// colour and one with alpha 0x80.
const Effect allEffects[] = {
    { "greyscale", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyGreyScale (i, p); } },
    { "contrast 30", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyContrast (i, 30.0f, p); } },
    { "brightness 10, contrast 20", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyBrightnessContrast (i, 10.0f, 20.0f, p); } },
    { "brightness -20, contrast 100", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyBrightnessContrast (i, -20.0f, 100.0f, p); } },
    { "brightness 5, contrast -50", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyBrightnessContrast (i, 5.0f, -50.0f, p); } },
    { "multiply", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyBlend (i, gin::BlendMode::Multiply, juce::Colour (0xff94aac2), p); } },
    { "translucent soft light", [] (juce::Image& i, juce::ThreadPool* p)
      { gin::applyBlend (i, gin::BlendMode::SoftLight, juce::Colour (0x80c04020), p); } },
};

//==============================================================================
TEST (ImageEffects, LeaveOtherFormatsAndNullImagesAlone)
{
    for (const auto& effect : allEffects)
    {
        SCOPED_TRACE (effect.name);

        // A fixed seed keeps the random content the same from run to run.
        auto single = makeRandomImage (juce::Image::SingleChannel, 9, 4, 1);
        const auto before = allBytes (single);
        effect.apply (single, nullptr);
        EXPECT_EQ (allBytes (single), before);

        // A default-constructed image is null; applying an effect to it must neither fail nor make
        // it valid.
        juce::Image null;
        effect.apply (null, nullptr);
        EXPECT_FALSE (null.isValid());
    }
}

TEST (ImageEffects, NeverWriteTheAlphaByte)
{
    for (const auto& effect : allEffects)
    {
        SCOPED_TRACE (effect.name);
        auto image = makeRandomImage (juce::Image::ARGB, 31, 7, 2);
        const auto before = image.createCopy();

        effect.apply (image, nullptr);

        // ASSERT stops at the first changed alpha so that a broken effect reports one pixel, not
        // thousands.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ (getPixel (image, x, y).a, getPixel (before, x, y).a) << x << ", " << y;
    }
}

TEST (ImageEffects, ThePoolGivesTheSameResultAsTheCallingThread)
{
    juce::ThreadPool pool (4);

    for (const auto format : colourFormats)
    {
        for (const auto& effect : allEffects)
        {
            SCOPED_TRACE (formatName (format) + ", " + effect.name);
            // 300 x 37 pixels is well above the 256-pixel size at which the pool is used, so the
            // pooled call really splits its work across threads.
            auto alone = makeRandomImage (format, 300, 37, 3);
            auto pooled = alone.createCopy();

            effect.apply (alone, nullptr);
            effect.apply (pooled, &pool);

            EXPECT_EQ (allBytes (pooled), allBytes (alone));
        }
    }
}

//==============================================================================
TEST (GreyScale, WeighsTheChannels)
{
    struct Case
    {
        Rgba in;
        int grey;
    };

    // Red alone gives 77, green 150 and blue 28, and white stays 255. The translucent { 10, 20,
    // 30, 40 } gives the same 18 as its opaque twin, so the stored bytes are weighed as they are,
    // without undoing premultiplication, and alpha is kept.
    const Case cases[] = {
        { { 255, 255, 255, 255 }, 255 },
        { { 255, 0, 0, 255 }, 77 },
        { { 0, 255, 0, 255 }, 150 },
        { { 0, 0, 255, 255 }, 28 },
        { { 10, 20, 30, 255 }, 18 },
        { { 10, 20, 30, 40 }, 18 },
        { { 0, 0, 0, 0 }, 0 },
    };

    for (const auto format : colourFormats)
    {
        for (const auto& test : cases)
        {
            auto image = makeRow (format, { test.in });
            gin::applyGreyScale (image);

            // RGB images have no alpha to keep, so getPixel reports 255 there.
            const int alpha = format == juce::Image::ARGB ? test.in.a : 255;
            EXPECT_EQ (getPixel (image, 0), (Rgba { test.grey, test.grey, test.grey, alpha })) << formatName (format) << " " << test.in;
        }
    }
}

TEST (Contrast, MapsEveryChannelByTheAmount)
{
    struct Case
    {
        float amount;
        std::vector<int> in, out;
    };

    // 127 and 128 sit at the centre and barely move, while the extremes 0 and 255 stay put. Amount
    // -100 flattens every value to 127.
    const Case cases[] = {
        { 20.0f, { 0, 64, 127, 128, 192, 255 }, { 0, 36, 126, 128, 220, 255 } },
        { 30.0f, { 0, 64, 127, 128, 192, 255 }, { 0, 20, 126, 128, 236, 255 } },
        { -100.0f, { 0, 64, 127, 128, 192, 255 }, { 127, 127, 127, 127, 127, 127 } },
        // The truncation lowers a few values by one even with no contrast at all.
        { 0.0f, { 0, 10, 64, 148, 192, 255 }, { 0, 9, 64, 147, 192, 255 } },
    };

    for (const auto format : colourFormats)
    {
        for (const auto& test : cases)
        {
            // Each channel of a pixel gets a different input, so a mix-up of channels shows.
            const auto n = test.in.size();
            std::vector<Rgba> pixels, expected;

            for (size_t i = 0; i < n; ++i)
            {
                // The inputs are rotated across the channels: pixel i gets in[i], in[i+1] and
                // in[i+2] modulo n, so each value is seen in every channel.
                pixels.push_back ({ test.in[i], test.in[(i + 1) % n], test.in[(i + 2) % n], 255 });
                expected.push_back ({ test.out[i], test.out[(i + 1) % n], test.out[(i + 2) % n], 255 });
            }

            auto image = makeRow (format, pixels);
            gin::applyContrast (image, test.amount);

            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ (getPixel (image, (int) i), expected[i]) << formatName (format) << ", amount " << test.amount;
        }
    }
}

TEST (BrightnessContrast, ShiftsByIntensity)
{
    struct Case
    {
        float brightness, contrast;
        Rgba in, out;
    };

    // Builds an opaque grey pixel with all three channels equal to v.
    const auto grey = [] (int v)
    { return Rgba { v, v, v, 255 }; };

    // Results are clamped to 0..255. For grey 255 the shift is trunc (63.75 - 19.25) = 44, giving
    // 299, which ends at 255. For { 0, 0, 200 } the shift of -13 would push the zero channels
    // below zero, so they stay 0. With brightness -20 the contrast-100 threshold moves up by 20,
    // from 127/128 to 147/148.
    const Case cases[] = {
        // Brightness 10 with contrast 20: the shift at intensity i is trunc (0.25 i - 19.25).
        { 10.0f, 20.0f, grey (117), grey (127) },
        { 10.0f, 20.0f, grey (100), grey (105) },
        { 10.0f, 20.0f, grey (200), grey (230) },
        { 10.0f, 20.0f, { 0, 0, 200, 255 }, { 0, 0, 187, 255 } },
        { 10.0f, 20.0f, grey (255), grey (255) },
        // Contrast 100 thresholds on the intensity, and all three channels take the same value.
        { 0.0f, 100.0f, grey (127), grey (0) },
        { 0.0f, 100.0f, grey (128), grey (255) },
        { 0.0f, 100.0f, { 255, 0, 0, 255 }, grey (0) },
        { 0.0f, 100.0f, { 0, 255, 0, 255 }, grey (255) },
        { -20.0f, 100.0f, grey (147), grey (0) },
        { -20.0f, 100.0f, grey (148), grey (255) },
        // Contrast -50: shifts 63, 0 and -64 at intensities 0, 127 and 255.
        { 0.0f, -50.0f, grey (0), grey (63) },
        { 0.0f, -50.0f, grey (127), grey (127) },
        { 0.0f, -50.0f, grey (255), grey (191) },
        // Below zero the brightness is added after the scaling, not scaled with the intensity.
        { 20.0f, -50.0f, grey (100), grey (133) },
        // With no contrast the brightness is truncated toward zero.
        { 10.7f, 0.0f, grey (100), grey (110) },
        { -10.7f, 0.0f, grey (100), grey (90) },
        // Above 100 the contrast inverts around the middle: trunc (-2.5 (i - 127) + 127 - i).
        { 0.0f, 140.0f, grey (100), grey (194) },
    };

    for (const auto format : colourFormats)
    {
        for (const auto& test : cases)
        {
            auto image = makeRow (format, { test.in });
            gin::applyBrightnessContrast (image, test.brightness, test.contrast);
            EXPECT_EQ (getPixel (image, 0), test.out) << formatName (format) << ", brightness " << test.brightness
                                                      << ", contrast " << test.contrast << ", " << test.in;
        }
    }
}

TEST (BrightnessContrast, NeutralSettingsLeaveTheImageAlone)
{
    // Neutral settings must return every byte unchanged, on random content in both colour formats.
    for (const auto format : colourFormats)
    {
        auto image = makeRandomImage (format, 33, 9, 4);
        const auto before = allBytes (image);
        gin::applyBrightnessContrast (image, 0.0f, 0.0f);
        EXPECT_EQ (allBytes (image), before) << formatName (format);
    }
}

//==============================================================================
TEST (BlendChannels, FollowTheirFormulas)
{
    struct Case
    {
        const char* name;
        juce::uint8 (*function) (int, int);
        int a, b, expected;
    };

    // Each function is called as (a, b); the Blend test below passes the colour's channel as a and
    // the pixel's as b. Worked values: Multiply 200 x 100 / 255 = 78.4 gives 78. Average (10 +
    // 201) / 2 gives 105. Subtract gives 200 + 100 - 255 = 45 and stops at 0. Screen of 0 with 0
    // gives 1, not 0.
    const Case cases[] = {
        { "Normal", gin::channelBlendNormal, 10, 200, 10 },
        { "Lighten", gin::channelBlendLighten, 10, 200, 200 },
        { "Darken", gin::channelBlendDarken, 10, 200, 10 },
        { "Multiply", gin::channelBlendMultiply, 200, 100, 78 },
        { "Average", gin::channelBlendAverage, 10, 201, 105 },
        { "Add", gin::channelBlendAdd, 20, 30, 50 },
        { "Add", gin::channelBlendAdd, 200, 100, 255 },
        { "Subtract", gin::channelBlendSubtract, 100, 100, 0 },
        { "Subtract", gin::channelBlendSubtract, 200, 100, 45 },
        { "Difference", gin::channelBlendDifference, 10, 200, 190 },
        { "Difference", gin::channelBlendDifference, 200, 10, 190 },
        { "Negation", gin::channelBlendNegation, 200, 100, 210 },
        { "Negation", gin::channelBlendNegation, 10, 20, 30 },
        { "Screen", gin::channelBlendScreen, 0, 0, 1 },
        { "Screen", gin::channelBlendScreen, 100, 200, 222 },
        { "Screen", gin::channelBlendScreen, 255, 7, 255 },
        { "Exclusion", gin::channelBlendExclusion, 100, 200, 144 },
        { "Overlay", gin::channelBlendOverlay, 100, 50, 39 },
        { "Overlay", gin::channelBlendOverlay, 100, 200, 189 },
        { "SoftLight", gin::channelBlendSoftLight, 255, 127, 190 },
        { "SoftLight", gin::channelBlendSoftLight, 0, 128, 64 },
        { "SoftLight", gin::channelBlendSoftLight, 101, 64, 57 },
        { "SoftLight", gin::channelBlendSoftLight, 101, 200, 194 },
        { "HardLight", gin::channelBlendHardLight, 50, 100, 39 },
        { "HardLight", gin::channelBlendHardLight, 200, 100, 189 },
        { "ColorDodge", gin::channelBlendColorDodge, 100, 255, 255 },
        { "ColorDodge", gin::channelBlendColorDodge, 100, 155, 255 },
        { "ColorDodge", gin::channelBlendColorDodge, 50, 155, 128 },
        { "ColorBurn", gin::channelBlendColorBurn, 100, 0, 0 },
        { "ColorBurn", gin::channelBlendColorBurn, 200, 100, 115 },
        { "ColorBurn", gin::channelBlendColorBurn, 10, 50, 0 },
        { "LinearDodge", gin::channelBlendLinearDodge, 20, 30, 50 },
        { "LinearDodge", gin::channelBlendLinearDodge, 200, 100, 255 },
        { "LinearBurn", gin::channelBlendLinearBurn, 200, 100, 45 },
        { "LinearBurn", gin::channelBlendLinearBurn, 100, 100, 0 },
        { "LinearLight", gin::channelBlendLinearLight, 100, 50, 0 },
        { "LinearLight", gin::channelBlendLinearLight, 200, 100, 145 },
        { "LinearLight", gin::channelBlendLinearLight, 100, 200, 244 },
        { "LinearLight", gin::channelBlendLinearLight, 200, 200, 255 },
        { "VividLight", gin::channelBlendVividLight, 100, 0, 0 },
        { "VividLight", gin::channelBlendVividLight, 200, 100, 185 },
        { "VividLight", gin::channelBlendVividLight, 100, 200, 230 },
        { "VividLight", gin::channelBlendVividLight, 200, 200, 255 },
        { "PinLight", gin::channelBlendPinLight, 100, 30, 60 },
        { "PinLight", gin::channelBlendPinLight, 100, 100, 100 },
        { "PinLight", gin::channelBlendPinLight, 100, 200, 144 },
        { "PinLight", gin::channelBlendPinLight, 200, 200, 200 },
        { "HardMix", gin::channelBlendHardMix, 100, 200, 255 },
        { "HardMix", gin::channelBlendHardMix, 10, 50, 0 },
        { "Reflect", gin::channelBlendReflect, 100, 255, 255 },
        { "Reflect", gin::channelBlendReflect, 100, 155, 100 },
        { "Reflect", gin::channelBlendReflect, 200, 155, 255 },
        { "Glow", gin::channelBlendGlow, 255, 10, 255 },
        { "Glow", gin::channelBlendGlow, 155, 100, 100 },
        { "Glow", gin::channelBlendGlow, 155, 200, 255 },
        { "Phoenix", gin::channelBlendPhoenix, 10, 200, 65 },
    };

    for (const auto& test : cases)
        EXPECT_EQ ((int) test.function (test.a, test.b), test.expected) << test.name << " (" << test.a << ", " << test.b << ")";
}

TEST (Blend, EachModeAppliesItsOwnChannelFunction)
{
    // The order must follow gin::BlendMode, because the same index is cast to the mode and used to
    // pick the function to compare against.
    juce::uint8 (*const functions[]) (int, int) = {
        gin::channelBlendNormal,
        gin::channelBlendLighten,
        gin::channelBlendDarken,
        gin::channelBlendMultiply,
        gin::channelBlendAverage,
        gin::channelBlendAdd,
        gin::channelBlendSubtract,
        gin::channelBlendDifference,
        gin::channelBlendNegation,
        gin::channelBlendScreen,
        gin::channelBlendExclusion,
        gin::channelBlendOverlay,
        gin::channelBlendSoftLight,
        gin::channelBlendHardLight,
        gin::channelBlendColorDodge,
        gin::channelBlendColorBurn,
        gin::channelBlendLinearDodge,
        gin::channelBlendLinearBurn,
        gin::channelBlendLinearLight,
        gin::channelBlendVividLight,
        gin::channelBlendPinLight,
        gin::channelBlendHardMix,
        gin::channelBlendReflect,
        gin::channelBlendGlow,
        gin::channelBlendPhoenix,
    };

    const juce::Colour colour (0xff3c96d2);
    const std::vector<Rgba> pixels = { { 10, 130, 250, 255 }, { 200, 60, 128, 255 }, { 0, 255, 127, 255 } };

    for (const auto format : colourFormats)
    {
        // Modes 0 to 24 match the 25 functions in the table; higher values are checked separately
        // below.
        for (int mode = 0; mode < 25; ++mode)
        {
            // With an opaque colour over opaque pixels the result is the function's value itself.
            auto image = makeRow (format, pixels);
            gin::applyBlend (image, (gin::BlendMode) mode, colour);

            for (size_t x = 0; x < pixels.size(); ++x)
            {
                const auto& p = pixels[x];
                // The expected pixel is each channel function applied to (colour channel, pixel
                // channel), with alpha staying at 255.
                const Rgba expected { functions[mode](colour.getRed(), p.r), functions[mode](colour.getGreen(), p.g), functions[mode](colour.getBlue(), p.b), 255 };
                EXPECT_EQ (getPixel (image, (int) x), expected) << formatName (format) << ", mode " << mode;
            }
        }
    }
}

TEST (Blend, ModesOutOfRangeChangeNothing)
{
    // 25 is the first value past the last mode; such values must leave every byte as it was.
    for (const int mode : { 25, 26, 200 })
    {
        auto image = makeRandomImage (juce::Image::ARGB, 12, 5, 5);
        const auto before = allBytes (image);
        gin::applyBlend (image, (gin::BlendMode) mode, juce::Colour (0xff102030));
        EXPECT_EQ (allBytes (image), before) << mode;
    }
}

TEST (Blend, WeighsTheColourAndThePixelByTheirAlphas)
{
    struct Case
    {
        const char* what;
        gin::BlendMode mode;
        juce::uint32 colour;
        Rgba in, out;
    };

    // The colour's alpha weighs it against the pixel. For example, 0xc8 = 200 at alpha 0x80 = 128
    // over an opaque 100 gives 200 x 128/255 + 100 x 127/255 ≈ 150. In every case the pixel's
    // alpha byte comes out as it went in.
    const Case cases[] = {
        { "multiply with the palette text colour", gin::BlendMode::Multiply, 0xff94aac2, { 255, 255, 255, 255 }, { 148, 170, 194, 255 } },
        { "translucent colour over an opaque pixel", gin::BlendMode::Normal, 0x80c8c8c8, { 100, 100, 100, 255 }, { 150, 150, 150, 255 } },
        { "translucent colour over a translucent pixel", gin::BlendMode::Normal, 0x80c8c8c8, { 50, 50, 50, 100 }, { 157, 157, 157, 100 } },
        { "reciprocal first, then truncation", gin::BlendMode::Normal, 0x80ffffff, { 0, 0, 0, 0 }, { 254, 254, 254, 0 } },
        { "reciprocal first: a division would keep 1", gin::BlendMode::Normal, 0x01010101, { 1, 1, 1, 10 }, { 0, 0, 0, 10 } },
        { "opaque colour over a transparent pixel", gin::BlendMode::Normal, 0xff204060, { 0, 0, 0, 0 }, { 32, 64, 96, 0 } },
        { "transparent colour over an opaque pixel", gin::BlendMode::Normal, 0x00ff8040, { 11, 22, 33, 255 }, { 11, 22, 33, 255 } },
        { "transparent colour over a transparent pixel", gin::BlendMode::Normal, 0x00ff8040, { 11, 22, 33, 0 }, { 0, 0, 0, 0 } },
    };

    for (const auto& test : cases)
    {
        auto image = makeRow (juce::Image::ARGB, { test.in });
        gin::applyBlend (image, test.mode, juce::Colour (test.colour));
        EXPECT_EQ (getPixel (image, 0), test.out) << test.what;
    }
}

TEST (Blend, OpaqueWhiteMultiplyAndOpaqueNormalOverWholeImages)
{
    for (const auto format : colourFormats)
    {
        SCOPED_TRACE (formatName (format));

        auto multiplied = makeRandomImage (format, 40, 6, 6);
        const auto before = allBytes (multiplied);
        // Multiply by opaque white gives back the pixel channel itself, so the random bytes must
        // be unchanged.
        gin::applyBlend (multiplied, gin::BlendMode::Multiply, juce::Colours::white);
        EXPECT_EQ (allBytes (multiplied), before);

        auto painted = makeRandomImage (format, 40, 6, 7);
        const auto original = painted.createCopy();
        // An opaque colour in Normal mode replaces every colour channel with its own value and
        // keeps each pixel's alpha.
        gin::applyBlend (painted, gin::BlendMode::Normal, juce::Colour (0xff123456));

        for (int y = 0; y < painted.getHeight(); ++y)
            for (int x = 0; x < painted.getWidth(); ++x)
                ASSERT_EQ (getPixel (painted, x, y), (Rgba { 0x12, 0x34, 0x56, getPixel (original, x, y).a })) << x << ", " << y;
    }
}

//==============================================================================
TEST (MultiThreadedFor, WithoutAPoolCallsInOrderOnTheCallingThread)
{
    std::vector<int> seen;
    const auto caller = std::this_thread::get_id();

    const auto record = [&] (int v)
    {
        EXPECT_EQ (std::this_thread::get_id(), caller);
        seen.push_back (v);
    };

    // Start 3, end 20 exclusive, step 4: the values are 3, 7, 11, 15 and 19, called in that order.
    gin::multiThreadedFor (3, 20, 4, nullptr, record);

    EXPECT_EQ (seen, (std::vector<int> { 3, 7, 11, 15, 19 }));
}

TEST (MultiThreadedFor, WithAPoolCallsEveryValueOnceOnThePoolsThreads)
{
    juce::ThreadPool pool (3);

    // A long range, a range shorter than one step (only 0), and an empty range (5 to 5), which
    // must call nothing.
    for (const auto& range : { std::pair { 3, 1000 }, std::pair { 0, 2 }, std::pair { 5, 5 } })
    {
        std::mutex lock;
        std::multiset<int> seen;
        std::atomic<int> onCaller { 0 };
        const auto caller = std::this_thread::get_id();

        const auto record = [&] (int v)
        {
            if (std::this_thread::get_id() == caller)
                ++onCaller;

            const std::scoped_lock guard (lock);
            seen.insert (v);
        };

        gin::multiThreadedFor (range.first, range.second, 4, &pool, record);

        std::multiset<int> expected;
        for (int v = range.first; v < range.second; v += 4)
            expected.insert (v);

        EXPECT_EQ (seen, expected) << range.first << " to " << range.second;
        // With a pool, the calling thread only waits: no value may be handled on it.
        EXPECT_EQ (onCaller, 0);
    }
}

// A pool whose only thread is held busy: an effect that queues rows on it cannot finish until the
// thread is let go, so whether a call finishes while it is held shows whether it used the pool.
TEST (ImageEffects, UseThePoolOnlyFromTwoHundredFiftySixPixels)
{
    struct Case
    {
        int width, height;
        bool usesPool;
    };

    // 255 x 255 has 65025 pixels yet stays on the caller, so in these cases the pool is taken when
    // the width or the height reaches 256, not by the total pixel count.
    const Case cases[] = { { 255, 255, false }, { 256, 1, true }, { 1, 256, true } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (std::to_string (test.width) + " x " + std::to_string (test.height));

        juce::WaitableEvent held, letGo;
        juce::ThreadPool pool (1);
        // The single pool thread signals that it is busy and then blocks until letGo, so any job
        // the effect queues cannot run yet.
        pool.addJob ([&]
                     { held.signal(); letGo.wait (-1); });
        // Waits until the job is really running, so the effect below is sure to find the pool's
        // thread occupied.
        ASSERT_TRUE (held.wait (10000));

        auto image = makeRandomImage (juce::Image::RGB, test.width, test.height, 8);
        // The effect runs on its own thread so the test can stop waiting after a timeout instead
        // of hanging when the effect is stuck on the pool.
        auto done = std::async (std::launch::async, [&]
                                { gin::applyGreyScale (image, &pool); });

        // 200 ms is enough to see a call that is stuck on the held pool. The 20 s limit for calls
        // that skip the pool leaves a slow machine plenty of time.
        const auto finishedWhileHeld = done.wait_for (std::chrono::milliseconds (test.usesPool ? 200 : 20000))
                                       == std::future_status::ready;
        // The pool thread must be released before waiting on the effect; otherwise a call that
        // queued work would never finish.
        letGo.signal();
        done.wait();

        EXPECT_EQ (finishedWhileHeld, ! test.usesPool);
    }
}
} // namespace
