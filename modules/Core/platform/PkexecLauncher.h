#pragma once

#include "ElevationLauncher.h"

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** Elevates through polkit's pkexec, which shows the desktop's authentication prompt, exits
    with 126 when the user dismisses it and 127 when authorisation fails, and otherwise runs the
    program in its own process (so the id returned stays the program's). A process that
    already runs as root, or a start that needs no elevation, starts the program directly. */
class PkexecLauncher : public ElevationLauncher
{
public:
    PkexecLauncher() = default;

    pid_t launch (const std::vector<std::string>& command, bool elevate, int stdinFd, bool discardOutput) override;
    bool prompts (bool elevate) const override { return elevate && ! isRunningAsRoot(); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PkexecLauncher)
};
} // namespace Sorvan::platform
