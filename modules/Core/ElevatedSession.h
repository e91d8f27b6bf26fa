#pragma once

#include "platform/ElevationLauncher.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace Sorvan::platform
{
class LineSocket;
}

/*  The parent's side of the elevated helper: one helper process, started on demand through the
    launcher with the helper command line "--elevatedsession" <socket path> <token> <uid>, runs
    sh scripts on our behalf and stays for the next script. Lines over the socket:
    "HELLO " + token (helper, once), "RUN " + Base64 of the script (parent), "DONE " + exit code
    (helper), "EXIT" (parent).

    Each end checks the other with the kernel's socket credentials: the parent takes only the
    process it started (with our user or root as its owner), the helper only its own parent
    (with the invoking user or root as its owner); the greeting must carry the token.
*/
class ElevatedSession
{
public:
    /** helperExecutable is started with the helper command line (the application itself, or a
        test binary that acts as the helper). */
    ElevatedSession (std::unique_ptr<Sorvan::platform::ElevationLauncher> launcher, juce::File helperExecutable);

    /** Ends the session: the helper receives "EXIT" and is given 2 seconds to go. */
    ~ElevatedSession();

    /** Runs a POSIX sh script through the helper; the caller holds lock. needsElevation false
        lets a new helper start without a prompt (every target is the user's own); a running
        helper is reused only when it has the rights asked for, else it is replaced.
        Returns 0 when the script's exit code was 0, 1 on failure or a non-zero exit code, 2 when
        the user declined the elevation prompt, 3 when the helper could not be started. */
    int runScript (const juce::String& script, bool needsElevation = true);

    /** Ends the helper, if one runs (waiting for it like the destructor); a later script starts
        a new one. */
    void closeHelper();

    /** Serialises scripts; callers hold it around runScript. */
    juce::CriticalSection lock;

    /** How long a started helper may take to greet; a helper behind an elevation prompt may
        take up to the longer time, for as long as its launcher still runs. */
    static constexpr int greetingTimeoutMs = 30000;
    static constexpr int elevatedGreetingTimeoutMs = 120000;

private:
    int start (bool elevate);
    void close();
    juce::String readLine (int timeoutMs);
    bool writeLine (const juce::String& line);

    std::unique_ptr<Sorvan::platform::ElevationLauncher> launcher;
    juce::File executable;
    std::unique_ptr<Sorvan::platform::LineSocket> pipe;
    pid_t process = -1;
    bool processElevated = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ElevatedSession)
};

/** The process-wide session: it elevates through pkexec and starts this executable. */
ElevatedSession& getElevatedSession();

/** Ends the process-wide session's helper at shutdown, if one runs. */
void closeElevatedSession();

/** The exit code of a "DONE " line: "DONE " followed by a decimal integer and nothing else.
    Empty for any other text, "DONE" with no number, "DONEX" or "DONE 5x" included. */
std::optional<int> parseDoneLine (const juce::String& line);

/** The helper's side of "--elevatedsession": connects, checks its parent, greets, then runs
    each script it receives until a line other than "RUN ..." arrives. Empty when the command
    line does not ask for it; otherwise the process's exit code (0, as a helper that cannot
    connect or finds the wrong peer simply ends). Runs before the framework starts. */
std::optional<int> runElevatedSessionChild (int argc, const char* const* argv);

/** "--elevatedfilecopy -": reads one sh script from standard input and runs it with
    administrator rights through the launcher; the process's exit code is the script's, or 1
    when it could not run (the user's refusal included: a script run behind a prompt that ends
    with 126 or 127 cannot be told from a refusal, so it also gives 1). With anything but "-" after the
    option nothing runs and the exit code is 0. Empty when the option is absent. */
std::optional<int> runElevatedFileCopy (int argc, const char* const* argv, Sorvan::platform::ElevationLauncher& launcher);

/** Offers the command line to both helper modes, the file-copy mode first; empty when it asks
    for neither, else the exit code the process should end with. Call it first in main(). */
std::optional<int> runElevatedHelper (int argc, const char* const* argv, Sorvan::platform::ElevationLauncher& launcher);
std::optional<int> runElevatedHelper (int argc, const char* const* argv);
