#pragma once

#include "BoundedChild.h"
#include "LargeDeclaredPictures.h"

#include <Logging.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <functional>

// Only for test binaries that link the core library, which keeps the log.
namespace halvane::test::LargeDeclaredPictures
{
/** The number of warnings in the log that mention the text. */
inline int warningsAbout (const juce::String& text)
{
    int count = 0;

    for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
        if (entry.level == Sorvan::LogLevel::warning && entry.text.contains (text))
            ++count;

    return count;
}

/** Runs show, which reads one of these files on a path of the application, in a child process
    bounded in time, and expects a grey picture of the size given and no warning that names the
    file, or, when the size given is empty, no picture and exactly one such warning; and a peak
    of at most maximumRiseMb above the child's start. */
inline void expectShownOrRefused (const std::function<juce::Image()>& show, juce::Rectangle<int> expected, const juce::String& fileName, int maximumRiseMb)
{
    const auto result = runInBoundedChild ([&]
                                           {
                                               const auto before = warningsAbout (fileName);
                                               const auto image = show();
                                               const auto warnings = warningsAbout (fileName) - before;

                                               if (expected.isEmpty())
                                                   return image.isNull() ? (warnings == 1 ? 0 : 4) : 2;

                                               if (image.isNull())
                                                   return 1;

                                               const auto centre = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
                                               const auto grey = std::abs (centre.getRed() - 128) <= 3 && std::abs (centre.getGreen() - 128) <= 3 && std::abs (centre.getBlue() - 128) <= 3;
                                               return warnings != 0 ? 5 : (image.getBounds() == expected && grey ? 0 : 3); },
                                           60.0); // only ends a hang: the time is the benchmark's to measure

    EXPECT_TRUE (result.finishedInTime);
    EXPECT_EQ (result.exitCode, 0) << "1 no picture, 2 a picture where none was expected, 3 the wrong size or colour, 4 not one warning, 5 a warning for a picture shown; signal " << result.signal;
    EXPECT_LE (result.peakRiseKb(), maximumRiseMb * 1024) << "kB";
}
} // namespace halvane::test::LargeDeclaredPictures
