#pragma once

#include <cstdint>
#include <sys/types.h>

namespace Sorvan::platform
{
/** What a process shut in by enterSandbox may ever take. */
struct SandboxBounds
{
    /** What its data may grow by beyond what it holds when it shuts itself in; its whole address
        space may grow by this and a few megabytes (its stack) more, whatever the flags of a
        mapping. */
    std::uint64_t memoryBytes = 0;

    /** The CPU time it may spend from then on, in whole seconds: the kernel kills it there. */
    int cpuSeconds = 0;

    /** The process that started it: the kernel kills it when that process ends. */
    pid_t parent = 0;
};

/** Shuts the calling process in, for a helper that reads untrusted input from its standard input
    and writes results to its standard output: it is bounded as SandboxBounds says, it leaves no
    core file, every descriptor but 0, 1 and 2 is closed, it can never gain rights
    (no_new_privs), and a seccomp filter refuses, with EPERM, every system call but the few that
    reading, writing, memory, time and ending need: no file is opened, no socket made, no program
    run, no thread started, no other process signalled, no limit or process setting changed, no
    memory made executable, shared or growing downwards, nothing mapped made writable or
    replaced (in the sanitizer build, a mapping may replace another). Call it once, after
    everything the helper needs has been loaded, on its only thread. False when any step failed
    or the parent has already ended; the process must then end. */
bool enterSandbox (const SandboxBounds&);
} // namespace Sorvan::platform
