#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** The single-instance lock, which is also the marker by which other processes see that the
    application runs: an exclusive flock on "halvane.lock" in the user's runtime folder
    ($XDG_RUNTIME_DIR), else in /tmp/sorvan-<uid>, a folder of the user's own with mode 0700.

    The lock belongs to the open file, so it ends with the process however the process ends.
    Message thread (or any one thread).
*/
class InstanceLock
{
public:
    enum class Result
    {
        acquired,
        heldElsewhere,
        /** The folder is not a private one of this user, or the file cannot be opened. */
        failed
    };

    /** folder: where the lock file lives; getDefaultFolder() for the application. */
    explicit InstanceLock (juce::File folder);
    ~InstanceLock();

    /** Tries to take the lock without waiting. */
    Result tryEnter();

    /** Lets the lock go (the file stays). */
    void exit();

    bool isHeld() const noexcept { return fd >= 0; }

    juce::File getFile() const { return folder.getChildFile (fileName); }

    /** Whether some process holds the lock of the folder: the marker other processes ask. */
    static bool isHeldByAnyProcess (const juce::File& folder);

    /** $XDG_RUNTIME_DIR when it is an absolute path to a private folder of this user; otherwise
        /tmp/sorvan-<uid>, made with mode 0700 when missing; juce::File() when neither is usable
        (the /tmp folder exists but is not a private folder of this user). */
    static juce::File getDefaultFolder();

    static constexpr const char* fileName = "halvane.lock";

private:
    juce::File folder;
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceLock)
};
} // namespace Sorvan::platform
