#pragma once

#include "StopEvent.h"

#include <juce_core/juce_core.h>

/*  Named events shared by the processes of one user: a manual-reset event is one file in the
    signal folder. The event is set while its file exists and holds a live pulse: the text
    "<pid> <milliseconds since the Unix epoch>\n" of the process that set it, written when it
    was set. A pulse whose process is gone, or older than pulseLifetimeMs, counts as not set,
    so a sender killed in mid-pulse cannot leave the event set for good. Waiting watches the
    folder with inotify. Plug-ins in other programs speak the same convention (docs/signals.md).
*/
namespace Sorvan::platform
{
/** Where both ends look for the folder: $XDG_RUNTIME_DIR/sorvan-signals when XDG_RUNTIME_DIR
    is an absolute path, else /tmp/sorvan-signals-<effective uid>. Nothing is created. */
juce::File locateSignalFolder();

/** Makes the folder with mode 0700 when it is missing; returns it when it is a real folder
    (not a link) owned by the effective user and closed to group and others, else juce::File().
    A folder that fails the check is refused, never repaired: someone else may own it. */
juce::File prepareSignalFolder (const juce::File& folder);

/** prepareSignalFolder (locateSignalFolder()). */
juce::File getSignalFolder();

/** The file name of a signal name: its UTF-8 bytes, each byte outside [A-Za-z0-9._-] written as
    "%" and two upper-case hex digits, and the names "." and ".." written as "%2E" and "%2E%2E".
    So no name can reach outside the folder. "" when the name is empty or the result would be
    longer than maxEncodedNameLength. */
juce::String encodeSignalName (const juce::String& name);

class NamedEvent
{
public:
    /** A pulse is stale this long after it was set (and this long before, against a clock
        that went back). */
    static constexpr int pulseLifetimeMs = 2000;

    /** Leaves room in NAME_MAX for the temporary name that set() renames from. */
    static constexpr int maxEncodedNameLength = 240;

    /** Finds (and makes when missing) the signal folder; the event is invalid when the folder
        is refused or the name cannot be encoded. */
    explicit NamedEvent (const juce::String& signalName);
    ~NamedEvent();

    bool isValid() const { return file != juce::File(); }

    /** The event's file: always a direct child of the signal folder. */
    juce::File getFile() const { return file; }

    /** Writes a fresh pulse of this process (atomically, by rename). */
    bool set();

    /** Removes the file, whoever set it; true when it is gone. */
    bool reset();

    /** True when the file holds a live pulse. */
    bool isSet() const;

    enum class WaitResult
    {
        signalled,
        stopped,
        failed
    };

    /** Waits without time-out until the event is set (at once if it already is) or the stop
        event is signalled (consuming the signal). Called from one thread at a time. */
    WaitResult wait (StopEvent& stop);

    /** Whether a pulse file's text is a live pulse at the given time (ms since the epoch). */
    static bool isLivePulse (const juce::String& content, juce::int64 nowMs);

private:
    bool watchFolder();

    juce::String encodedName;
    juce::File file;
    int inotifyDescriptor = -1;
    int watchDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NamedEvent)
};
} // namespace Sorvan::platform
