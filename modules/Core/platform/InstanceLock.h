#pragma once

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** The single-instance lock, which is also the marker by which other processes see that the
    application runs: an exclusive flock on "halvane.lock" in the application's data folder,
    beside the settings, state and account files it guards. Every run of the same user finds
    it there, whatever its environment (a desktop session, cron, a service).

    The folder must be a folder of this user that only this user may write; the file is opened
    without following a link in its place, must be a plain file of this user and is not passed
    on to child processes. The lock belongs to the open file, so it ends with the process
    however the process ends. Message thread (or any one thread).
*/
class InstanceLock
{
public:
    enum class Result
    {
        acquired,
        heldElsewhere,
        /** The folder or the file is not this user's own, or cannot be made or opened. */
        failed
    };

    /** folder: where the lock file lives, the application's data folder; made with mode 0700
        when it is missing. */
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

    static constexpr const char* fileName = "halvane.lock";

private:
    juce::File folder;
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceLock)
};
} // namespace Sorvan::platform
