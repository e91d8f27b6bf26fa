#pragma once

#include <PictureDecoder.h>

namespace halvane::test
{
/** The decoder the program starts, as built. */
inline juce::File builtPictureDecoder()
{
    return juce::File (HALVANE_PICTURE_DECODER);
}

/** The decoder built for the tests: it also serves the requests that crash, spin, exhaust its
    memory or try to leave its sandbox. */
inline juce::File testPictureDecoder()
{
    return juce::File (HALVANE_TEST_PICTURE_DECODER);
}

/** A decoder of its own for one test, so that what it starts and kills is the test's alone. */
inline Sorvan::PictureDecoder::Options decoderOptions (const juce::File& program)
{
    Sorvan::PictureDecoder::Options options;
    options.program = program;
    return options;
}
} // namespace halvane::test
