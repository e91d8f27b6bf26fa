#pragma once

#include <juce_core/juce_core.h>

#include "SourceTree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

    juce::StringArray command { "unshare", "-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" && exec env " + juce::String (variable) + "=\"$1\" \"$2\" --gtest_filter=" + filter, "sh", mountPoint.getFullPathName(), juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName() };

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

/** A file system on a loop device, of the kind a drive carries. */
/** Runs the current test again in a child with a private mount namespace, through the shell
    script ($1 the work folder, $2 this binary, $3 the test's filter, then the arguments), and
    expects it to pass there; the work folder goes afterwards. */
inline void runCurrentTestInPrivateMounts (const char* script, const juce::File& work, const juce::StringArray& arguments)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    juce::StringArray command { "unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", work.getFullPathName(), juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(), juce::String (test->test_suite_name()) + "." + test->name() };
    command.addArray (arguments);

    juce::ChildProcess child;
    EXPECT_TRUE (child.start (command));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);
    const auto exitCode = child.getExitCode();
    work.deleteRecursively();

    EXPECT_EQ (exitCode, 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

/** Skips the current test, saying what it needs, when missing names anything; true then. */
inline bool skippedWithout (const juce::String& missing)
{
    if (missing.isEmpty())
        return false;

    [&missing]
    { GTEST_SKIP() << "needs " << missing; }();
    return true;
}

enum class DriveKind
{
    exfat, // the kind of external drive that cannot tell case apart, mounted through FUSE (this kernel has no exFAT driver of its own)
    ext4,  // the kernel's own: a drive that can be unmounted lazily and mounted again whole
    btrfs  // as ext4, with a device number of its own for each subvolume that no mount lists (at least 128 MB)
};

/** As tmpfsForCurrentTest, with a file system of the given kind and size on a loop device
    instead; the inner run also finds the loop device in the variable's name + "_DEVICE", so it
    can mount the drive again (mountDrive) after taking it away. The test is skipped, saying why,
    only where root rights, loop devices, FUSE or the file system's tools are missing. */
inline juce::File driveForCurrentTest (const char* variable, int megabytes, DriveKind kind)
{
    if (const char* mounted = std::getenv (variable))
        return juce::File (mounted);

    const auto tool = [] (const char* name)
    { return juce::File ("/usr/sbin").getChildFile (name).existsAsFile() || juce::File ("/sbin").getChildFile (name).existsAsFile(); };

    const bool exfat = kind == DriveKind::exfat;
    const auto type = exfat ? "exfat" : (kind == DriveKind::btrfs ? "btrfs" : "ext4");
    juce::String missing;

    if (::geteuid() != 0)
        missing = "root rights to mount a file system in a private namespace";
    else if (! juce::File ("/dev/loop-control").exists() || (exfat && ! juce::File ("/dev/fuse").exists()))
        missing = "loop devices and FUSE (/dev/loop-control, /dev/fuse)";
    else if (exfat && (! tool ("mkfs.exfat") || ! tool ("mount.exfat-fuse") || ! tool ("losetup")))
        missing = "the exFAT tools (the packages exfatprogs and exfat-fuse)";
    else if (kind == DriveKind::ext4 && (! tool ("mkfs.ext4") || ! tool ("losetup")))
        missing = "the ext4 tools (the packages e2fsprogs and mount)";
    else if (kind == DriveKind::btrfs && (! tool ("mkfs.btrfs") || ! tool ("losetup")))
        missing = "the btrfs tools (the packages btrfs-progs and mount)";

    if (skippedWithout (missing))
        return {};

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drive", {});
    const auto mountPoint = work.getChildFile ("mount");
    EXPECT_TRUE (mountPoint.createDirectory().wasOk());

    // $1 the work folder, $2 this binary, $3 the filter, $4 the variable, $5 the size, $6 the
    // file system. A drive the test took away may be mounted no more: its unmount may fail.
    const char* const script = R"(truncate -s "$5" "$1/image" || exit 90
case "$6" in exfat) mkfs.exfat "$1/image" > /dev/null;; btrfs) mkfs.btrfs -q "$1/image" > /dev/null 2>&1;; *) mkfs.ext4 -q "$1/image";; esac || exit 90
device=$(losetup -f --show "$1/image") || exit 90
if [ "$6" = exfat ]; then mount.exfat-fuse "$device" "$1/mount"; else mount "$device" "$1/mount"; fi || { losetup -d "$device"; exit 91; }
env "$4=$1/mount" "$4_DEVICE=$device" "$2" --gtest_filter="$3"
result=$?
umount "$1/mount" 2> /dev/null; losetup -d "$device"; exit $result)";

    runCurrentTestInPrivateMounts (script, work, { variable, juce::String (megabytes) + "M", type });
    return {};
}

/** As driveForCurrentTest with an exFAT file system. */
inline juce::File exfatForCurrentTest (const char* variable, int megabytes)
{
    return driveForCurrentTest (variable, megabytes, DriveKind::exfat);
}

/** Runs a command of the mount tools in the inner run; true when it succeeded. */
inline bool runMountCommand (const juce::StringArray& command)
{
    juce::ChildProcess child;

    if (! child.start (command))
        return false;

    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);
    EXPECT_EQ (child.getExitCode(), 0u) << command.joinIntoString (" ") << ": " << output;
    return child.getExitCode() == 0;
}

/** Takes the drive away as pulling it out does to the paths below its mount point: the mount
    is detached at once, whatever is still open on it. */
inline bool unmountLazily (const juce::File& mountPoint)
{
    return runMountCommand ({ "umount", "-l", mountPoint.getFullPathName() });
}

/** Mounts the ext4 or btrfs drive of the inner run again where it was, with the mount options
    given ("ro": read-only). */
inline bool mountDrive (const char* variable, const juce::File& mountPoint, const juce::String& options = "rw")
{
    const char* device = std::getenv ((juce::String (variable) + "_DEVICE").toRawUTF8());
    return device != nullptr && runMountCommand ({ "mount", "-o", options, device, mountPoint.getFullPathName() });
}

/** Mounts the exFAT drive of the inner run at mountPoint again, as unplugging it and plugging it
    in does: its driver numbers every entry anew. */
inline bool mountExfatAgain (const char* variable, const juce::File& mountPoint)
{
    const char* device = std::getenv ((juce::String (variable) + "_DEVICE").toRawUTF8());
    return device != nullptr && runMountCommand ({ "umount", mountPoint.getFullPathName() }) && runMountCommand ({ "mount.exfat-fuse", device, mountPoint.getFullPathName() });
}

/** The image file that holds the ext4 drive of the inner run mounted at mountPoint. */
inline juce::File driveImage (const juce::File& mountPoint)
{
    return mountPoint.getSiblingFile ("image");
}

/** A copy of the ext4 drive of the inner run as it stands, as a backup of the drive is made:
    the drive is unmounted, its image copied to copy, and the drive mounted again. The copy has
    the drive's UUID, names, sizes, dates and inode numbers. */
inline bool copyDrive (const char* variable, const juce::File& mountPoint, const juce::File& copy)
{
    return runMountCommand ({ "umount", mountPoint.getFullPathName() }) && driveImage (mountPoint).copyFileTo (copy) && mountDrive (variable, mountPoint);
}

/** Mounts the file system in an image file at mountPoint, through a loop device of its own that
    goes with the mount. */
inline bool mountImage (const juce::File& image, const juce::File& mountPoint)
{
    return runMountCommand ({ "mount", "-o", "loop", image.getFullPathName(), mountPoint.getFullPathName() });
}
/** Mounts the exFAT drive of the inner run, not mounted now, at mountPoint again through a driver
    that runs in the foreground as a child of this process: its process id, so that a test can
    kill it as a driver that crashes ends (every call on the mount then fails with ENOTCONN, until
    it is unmounted); 0 where it could not be mounted. The caller reaps it (::waitpid). */
inline pid_t mountExfatWithItsDriver (const char* variable, const juce::File& mountPoint)
{
    const char* device = std::getenv ((juce::String (variable) + "_DEVICE").toRawUTF8());

    if (device == nullptr)
        return 0;

    // "-d" keeps the driver in the foreground, as the child spawned here; what it prints goes.
    const std::string path = mountPoint.getFullPathName().toStdString();
    const char* arguments[] = { "mount.exfat-fuse", "-d", device, path.c_str(), nullptr };
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t driver = 0;
    const bool started = ::posix_spawnp (&driver, arguments[0], &actions, nullptr, const_cast<char* const*> (arguments), environ) == 0;
    ::posix_spawn_file_actions_destroy (&actions);

    if (! started)
        return 0;

    // Mounted once the mount point lies on a file system other than its folder's.
    const auto deviceOf = [] (const juce::File& folder)
    {
        struct stat info
        {
        };
        return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_dev : (dev_t) 0;
    };

    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (deviceOf (mountPoint) != deviceOf (mountPoint.getParentDirectory()))
            return driver;

        int status = 0;

        if (::waitpid (driver, &status, WNOHANG) == driver)
            return 0;

        juce::Thread::sleep (10);
    }

    ::kill (driver, SIGKILL);
    ::waitpid (driver, nullptr, 0);
    return 0;
}

/** As tmpfsForCurrentTest, with a file system that passes everything through to a folder but
    fails a folder's sync with EIO while the file named by the variable's name + "_TRIGGER"
    exists (tests/support/failing-sync-fs.py, on FUSE): a disk that reports a write error for
    a rename it has made. A trigger that holds "unlink EIO" (or another error's name) fails the
    removal of a file with that error as well, and one that holds "fsync EIO" a file's sync. Skipped only where root rights, FUSE or
    python3-fusepy are missing. */
inline juce::File failingSyncFileSystemForCurrentTest (const char* variable)
{
    if (const char* mounted = std::getenv (variable))
        return juce::File (mounted);

    juce::String missing;

    if (::geteuid() != 0)
        missing = "root rights to mount a file system in a private namespace";
    else if (! juce::File ("/dev/fuse").exists())
        missing = "FUSE (/dev/fuse)";
    else if (! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile())
        missing = "the package python3-fusepy";

    if (skippedWithout (missing))
        return {};

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("failing-sync", {});
    EXPECT_TRUE (work.getChildFile ("backing").createDirectory().wasOk() && work.getChildFile ("mount").createDirectory().wasOk());

    // $1 the work folder, $2 this binary, $3 the filter, $4 the variable, $5 the file system's
    // script. The file system runs until it is unmounted.
    const char* const script = R"(/usr/bin/python3 "$5" "$1/backing" "$1/mount" "$1/trigger" & fs=$!
tries=0
until mountpoint -q "$1/mount"; do tries=$((tries + 1)); [ $tries -gt 200 ] && { kill $fs; exit 92; }; sleep 0.05; done
env "$4=$1/mount" "$4_TRIGGER=$1/trigger" "$2" --gtest_filter="$3"
result=$?
umount "$1/mount"; wait $fs; exit $result)";

    runCurrentTestInPrivateMounts (script, work, { variable, getSourceTree().getChildFile ("tests/support/failing-sync-fs.py").getFullPathName() });
    return {};
}
} // namespace halvane::test
