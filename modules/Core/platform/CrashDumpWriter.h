#pragma once

#include <juce_core/juce_core.h>

/*  The Linux stand-in for the Windows crash dump: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE
    and SIGABRT that write a small minidump ("MDMP": header, stream directory, a module list
    whose one module, the executable, carries the application version, and an exception record
    with the signal) so that the crash reporter finds and uploads it like a Windows one.

    Everything the handler writes is prepared beforehand: the path and the bytes of the file lie
    in process-wide buffers, and the handler only fills in the signal, the addresses, the thread
    and the time, then uses open, write and close. It never allocates. Afterwards it restores the
    default action and raises the signal again, so the process still ends as it would have.
*/
namespace Sorvan::platform
{
/** The longest dump path, its terminating zero included. */
inline constexpr int maximumDumpPathBytes = 4096;

/** The file that a crash of this run writes: appName + " " + version + " " + the local date as
    YYYY-MM-DD + ".dmp" in folder; when that name is taken, the first free one with "(2)", "(3)"
    and so on before ".dmp". juce::File() for an empty folder. */
juce::File chooseCrashDumpFile (const juce::File& folder, const juce::String& appName, const juce::String& version, juce::Time date);

/** Prepares the dump for the file and the version (dotted numbers, read as major.minor.build)
    and installs the signal handlers with an alternate stack for the calling thread. A later call
    prepares a new file and keeps the handlers. False, with nothing installed or changed, when the
    path does not fit maximumDumpPathBytes or a handler cannot be installed. */
bool installCrashDumpWriter (const juce::File& dumpFile, const juce::String& version);

/** Gives the calling thread an alternate signal stack of its own, so the dump is written even
    when that thread dies of a stack overflow. Every thread that should survive one calls this
    once; the stack is released when the thread ends. A thread that has one already keeps it.
    False when none could be set. */
bool installAlternateSignalStackForThisThread();

/** The dump that the next crash would write (empty before installCrashDumpWriter). */
juce::File getPreparedCrashDumpFile();

/** When the file was created: its birth time where the file system records one, else its last
    modification. (The status-change time is no creation time: chmod and rename move it.)
    juce::Time() when the file cannot be examined. */
juce::Time getFileCreationTime (const juce::File& file);
} // namespace Sorvan::platform
