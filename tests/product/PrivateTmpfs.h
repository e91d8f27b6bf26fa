#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace halvane::test
{
/** Runs this test binary again for the tests that the filter names, in a private mount
    namespace ("unshare -m", root only) in which a fresh tmpfs of the given size ("16m") is
    mounted; the inner run finds its mount point in the environment variable. Expects the inner
    run to pass its one test. */
inline void runAgainWithTmpfs (const char* variable, const juce::String& filter, const juce::String& size)
{
    const auto mountPoint = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tmpfs", {});
    ASSERT_TRUE (mountPoint.createDirectory());

    juce::StringArray command { "unshare", "-m", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" && exec env " + juce::String (variable) + "=\"$1\" \"$2\" --gtest_filter=" + filter,
                                "sh", mountPoint.getFullPathName(), juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName() };

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command));
    const auto output = child.readAllProcessOutput();
    mountPoint.deleteRecursively();

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}
} // namespace halvane::test
