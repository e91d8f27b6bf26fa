#pragma once

#include <cstdint>

namespace Sorvan::platform
{
/** Shuts the calling process in, for a helper that reads untrusted input from its standard input
    and writes results to its standard output: its data may grow by at most memoryBytes beyond
    what it holds now, it leaves no core file, every descriptor but 0, 1 and 2 is closed, it can
    never gain rights (no_new_privs), and a seccomp filter refuses, with EPERM, every system call
    but the few that reading, writing, memory, time and ending need: no file is opened, no socket
    made, no program run, no thread started, no other process signalled, no memory made
    executable or shared. Call it once, after everything the helper needs has
    been loaded, on its only thread. False when any step failed; the process must then end. */
bool enterSandbox (std::uint64_t memoryBytes);
} // namespace Sorvan::platform
