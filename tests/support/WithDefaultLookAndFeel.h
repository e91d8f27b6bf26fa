#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace halvane::test
{
/** Tests that draw as a look-and-feel of the project does: it is the default one meanwhile, and
    the framework's typeface cache, which remembers the previous default's faces, is cleared. */
template <typename LookAndFeelType>
class WithDefaultLookAndFeel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    LookAndFeelType lookAndFeel;
};
} // namespace halvane::test
