#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

// In-place pixel effects on ARGB and RGB images. They work on the stored bytes as they are (ARGB
// colour stays premultiplied) and never write the alpha byte; any other format, and a null image,
// is left untouched. Each runs on the calling thread, or spreads its rows over the given pool for
// images of 256 pixels or more in either direction. A caller running on the pool's only thread
// must not pass that pool: the call waits for its jobs without a time-out.
namespace gin
{

enum class BlendMode
{
    Normal,
    Lighten,
    Darken,
    Multiply,
    Average,
    Add,
    Subtract,
    Difference,
    Negation,
    Screen,
    Exclusion,
    Overlay,
    SoftLight,
    HardLight,
    ColorDodge,
    ColorBurn,
    LinearDodge,
    LinearBurn,
    LinearLight,
    VividLight,
    PinLight,
    HardMix,
    Reflect,
    Glow,
    Phoenix
};

/** Calls function with start, start + interval, ... below end; spread over the pool's threads when
    one is given (job i takes the values i, i + n, i + 2n, ... steps in), else in order here.
    Returns when every call has finished. */
void multiThreadedFor (int start, int end, int interval, juce::ThreadPool* pool, const std::function<void (int)>& function);

void applyGreyScale (juce::Image& image, juce::ThreadPool* pool = nullptr);

/** Contrast around mid-grey; amount in percent (-100 makes everything mid-grey). */
void applyContrast (juce::Image& image, float contrast, juce::ThreadPool* pool = nullptr);

/** Brightness and contrast through a lookup table; contrast 100 thresholds to black and white. */
void applyBrightnessContrast (juce::Image& image, float brightness, float contrast, juce::ThreadPool* pool = nullptr);

/** Blends colour into every pixel with the mode's per-channel function; a mode out of range does
    nothing. */
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool = nullptr);

// The per-channel blend functions: a is the colour's channel, b the pixel's, both 0..255.
juce::uint8 channelBlendNormal (int a, int b);
juce::uint8 channelBlendLighten (int a, int b);
juce::uint8 channelBlendDarken (int a, int b);
juce::uint8 channelBlendMultiply (int a, int b);
juce::uint8 channelBlendAverage (int a, int b);
juce::uint8 channelBlendAdd (int a, int b);
juce::uint8 channelBlendSubtract (int a, int b);
juce::uint8 channelBlendDifference (int a, int b);
juce::uint8 channelBlendNegation (int a, int b);
juce::uint8 channelBlendScreen (int a, int b);
juce::uint8 channelBlendExclusion (int a, int b);
juce::uint8 channelBlendOverlay (int a, int b);
juce::uint8 channelBlendSoftLight (int a, int b);
juce::uint8 channelBlendHardLight (int a, int b);
juce::uint8 channelBlendColorDodge (int a, int b);
juce::uint8 channelBlendColorBurn (int a, int b);
juce::uint8 channelBlendLinearDodge (int a, int b);
juce::uint8 channelBlendLinearBurn (int a, int b);
juce::uint8 channelBlendLinearLight (int a, int b);
juce::uint8 channelBlendVividLight (int a, int b);
juce::uint8 channelBlendPinLight (int a, int b);
juce::uint8 channelBlendHardMix (int a, int b);
juce::uint8 channelBlendReflect (int a, int b);
juce::uint8 channelBlendGlow (int a, int b);
juce::uint8 channelBlendPhoenix (int a, int b);

} // namespace gin
