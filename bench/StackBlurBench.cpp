// Stack blur and image effects: time per megapixel on one core ("per_MP", shown as seconds with
// an SI prefix: "7.5m" is 7.5 ms). The product images blur large canvases with radius 60 on a
// worker thread: the blur's cost must not grow with the radius, and should stay within about
// 15 ms per megapixel for ARGB.
#include <ImageEffects.h>
#include <StackBlur.h>

#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
// Pixels come from a Random seeded with 1234, so every run blurs the same image; the image is made
// without clearing because every pixel is written below. For ARGB each colour channel is drawn
// from 0 to alpha (nextInt (alpha + 1)), so it never exceeds alpha as premultiplied pixels need;
// opaque pins alpha at 255. Other formats get every byte of the pixel, pixelStride of them, at
// random.
juce::Image makeImage (juce::Image::PixelFormat format, int width, int height, bool opaque)
{
    juce::Image image (format, width, height, false);
    juce::Random random (1234);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            auto* p = data.getPixelPointer (x, y);

            if (format == juce::Image::ARGB)
            {
                const int alpha = opaque ? 255 : random.nextInt (256);
                p[juce::PixelARGB::indexA] = (juce::uint8) alpha;
                p[juce::PixelARGB::indexR] = (juce::uint8) random.nextInt (alpha + 1);
                p[juce::PixelARGB::indexG] = (juce::uint8) random.nextInt (alpha + 1);
                p[juce::PixelARGB::indexB] = (juce::uint8) random.nextInt (alpha + 1);
            }
            else
            {
                for (int c = 0; c < data.pixelStride; ++c)
                    p[c] = (juce::uint8) random.nextInt (256);
            }
        }
    }

    return image;
}

void reportPerMegapixel (benchmark::State& state, const juce::Image& image)
{
    // A 2560 x 1440 image gives 3,686,400 pixels, reported as 3.6864 MP.
    const double megapixels = (double) image.getWidth() * image.getHeight() / 1.0e6;
    state.counters["MP"] = megapixels;
    // kIsRate divides the megapixels processed by the elapsed seconds, and kInvert turns that into
    // seconds per megapixel: 100 iterations of 3.6864 MP in 2.765 s give 368.64 MP / 2.765 s,
    // about 133 MP per second, shown as 7.5m.
    state.counters["per_MP"] = benchmark::Counter (megapixels * (double) state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: width, height, radius.
void BM_StackBlur (benchmark::State& state, juce::Image::PixelFormat format)
{
    // The image is blurred in place, so each iteration blurs the result of the one before.
    auto image = makeImage (format, (int) state.range (0), (int) state.range (1), false);

    for (auto _ : state)
    {
        stackBlur (image, (juce::uint32) state.range (2));
        // Makes the writes into the image count as used, so the compiler cannot drop the blur.
        benchmark::ClobberMemory();
    }

    reportPerMegapixel (state, image);
}

// Each size is run at radius 10, 60 and 254, so a per_MP that stays flat across them shows the
// cost not growing with the radius.
BENCHMARK_CAPTURE (BM_StackBlur, ARGB, juce::Image::ARGB)
    ->ArgNames ({ "w", "h", "radius" })
    ->Args ({ 1000, 1000, 10 })
    ->Args ({ 1000, 1000, 60 })
    ->Args ({ 1000, 1000, 254 })
    ->Args ({ 2560, 1440, 10 })
    ->Args ({ 2560, 1440, 60 })
    ->Args ({ 2560, 1440, 254 })
    ->Unit (benchmark::kMillisecond);

BENCHMARK_CAPTURE (BM_StackBlur, RGB, juce::Image::RGB)
    ->ArgNames ({ "w", "h", "radius" })
    ->Args ({ 2560, 1440, 60 })
    ->Unit (benchmark::kMillisecond);

BENCHMARK_CAPTURE (BM_StackBlur, SingleChannel, juce::Image::SingleChannel)
    ->ArgNames ({ "w", "h", "radius" })
    ->Args ({ 2560, 1440, 30 })
    ->Unit (benchmark::kMillisecond);

template <typename Effect>
void runEffect (benchmark::State& state, bool opaque, Effect&& effect)
{
    // Every effect runs on the same 2560 x 1440 ARGB image and changes it in place, each pass
    // starting from the last one's output.
    auto image = makeImage (juce::Image::ARGB, 2560, 1440, opaque);

    for (auto _ : state)
    {
        effect (image);
        benchmark::ClobberMemory();
    }

    reportPerMegapixel (state, image);
}

void BM_GreyScale (benchmark::State& state)
{
    runEffect (state, true, [] (juce::Image& image)
               { gin::applyGreyScale (image); });
}

void BM_Contrast (benchmark::State& state)
{
    runEffect (state, true, [] (juce::Image& image)
               { gin::applyContrast (image, 20.0f); });
}

void BM_BrightnessContrast (benchmark::State& state)
{
    runEffect (state, true, [] (juce::Image& image)
               { gin::applyBrightnessContrast (image, 10.0f, 20.0f); });
}

void BM_BlendMultiplyOpaque (benchmark::State& state)
{
    // The same blend as the translucent case below, so the two differ only in the alpha of the
    // pixels they start from.
    runEffect (state, true, [] (juce::Image& image)
               { gin::applyBlend (image, gin::BlendMode::Multiply, juce::Colour (0xff94aac2)); });
}

void BM_BlendMultiplyTranslucent (benchmark::State& state)
{
    runEffect (state, false, [] (juce::Image& image)
               { gin::applyBlend (image, gin::BlendMode::Multiply, juce::Colour (0xff94aac2)); });
}

BENCHMARK (BM_GreyScale)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Contrast)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BrightnessContrast)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlendMultiplyOpaque)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BlendMultiplyTranslucent)->Unit (benchmark::kMillisecond);
} // namespace
