#include "TestMain.h"

#include "PrivateHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace halvane::test
{
namespace
{
// Only its being set matters: JUCE then takes the process for an application and installs its
// X error handlers and thread support, without which Xlib errors end the process under Xvfb.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}
} // namespace

int runAllTests (int argc, char** argv, bool needsDisplay)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (needsDisplay)
        juce::JUCEApplicationBase::createInstance = &noApplication;
    else
        ::unsetenv ("DISPLAY");

    PrivateHome home;
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    return result;
}
} // namespace halvane::test
