#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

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

/** The current test's own file system: in the inner run the mount point that the variable
    names. In the outer run juce::File(): the current test runs again in a private mount
    namespace with a fresh tmpfs of the given size and passes when it passed there, or is
    skipped without the root rights that mounting needs. */
inline juce::File tmpfsForCurrentTest (const char* variable, const juce::String& size)
{
    if (const char* mounted = std::getenv (variable))
        return juce::File (mounted);

    if (::geteuid() != 0)
    {
        []
        { GTEST_SKIP() << "needs root to mount a file system in a private namespace"; }();
        return {};
    }

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    runAgainWithTmpfs (variable, juce::String (test->test_suite_name()) + "." + test->name(), size);
    return {};
}

/** As tmpfsForCurrentTest, with an exFAT file system of the given size instead: the kind of
    external drive that cannot tell case apart. It is made on a loop device and mounted through
    FUSE (this kernel has no exFAT driver of its own); the test is skipped, saying why, only where
    root rights, loop devices, FUSE or the exFAT tools are missing. */
inline juce::File exfatForCurrentTest (const char* variable, int megabytes)
{
    if (const char* mounted = std::getenv (variable))
        return juce::File (mounted);

    const auto tool = [] (const char* name)
    { return juce::File ("/usr/sbin").getChildFile (name).existsAsFile() || juce::File ("/sbin").getChildFile (name).existsAsFile(); };

    juce::String missing;

    if (::geteuid() != 0)
        missing = "root rights to mount a file system in a private namespace";
    else if (! juce::File ("/dev/loop-control").exists() || ! juce::File ("/dev/fuse").exists())
        missing = "loop devices and FUSE (/dev/loop-control, /dev/fuse)";
    else if (! tool ("mkfs.exfat") || ! tool ("mount.exfat-fuse") || ! tool ("losetup"))
        missing = "the exFAT tools (the packages exfatprogs and exfat-fuse)";

    if (missing.isNotEmpty())
    {
        [&missing]
        { GTEST_SKIP() << "needs " << missing; }();
        return {};
    }

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("exfat", {});
    const auto mountPoint = work.getChildFile ("mount");
    EXPECT_TRUE (mountPoint.createDirectory().wasOk());

    // $1 the work folder, $2 this binary, $3 the filter, $4 the variable, $5 the size.
    const char* const script = R"(truncate -s "$5" "$1/image" && mkfs.exfat "$1/image" > /dev/null && device=$(losetup -f --show "$1/image") || exit 90
mount.exfat-fuse "$device" "$1/mount" || { losetup -d "$device"; exit 91; }
env "$4=$1/mount" "$2" --gtest_filter="$3"
result=$?
umount "$1/mount"; losetup -d "$device"; exit $result)";

    juce::ChildProcess child;
    EXPECT_TRUE (child.start (juce::StringArray { "unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", work.getFullPathName(),
                                                  juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(),
                                                  juce::String (test->test_suite_name()) + "." + test->name(), variable,
                                                  juce::String (megabytes) + "M" }));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);
    const auto exitCode = child.getExitCode();
    work.deleteRecursively();

    EXPECT_EQ (exitCode, 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    return {};
}
} // namespace halvane::test
