#pragma once

#include "ElevationLauncher.h"

#include <juce_core/juce_core.h>

namespace Sorvan::platform
{
/** Starts the program with this process's own rights, whatever is asked: used when no
    elevation is needed, and by tests, which have no one to answer a prompt. */
class PlainLauncher : public ElevationLauncher
{
public:
    PlainLauncher() = default;

    pid_t launch (const std::vector<std::string>& command, bool elevate, int stdinFd, bool discardOutput) override;
    bool prompts (bool) const override { return false; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlainLauncher)
};
} // namespace Sorvan::platform
