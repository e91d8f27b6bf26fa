#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Sorvan
{
/** Signals between the processes of this user, by name and without payload.

    A sender pulses the named event: it is set for 500 ms and then cleared. A listener gets one
    callback per pulse, always on the message thread, then holds off for 1100 ms, so two pulses
    that start less than 600 ms apart give one callback. The other ends are often plug-ins in
    host programs; docs/signals.md describes the convention for them.

    Any thread may call every member; one lock of the object's own serialises them, and no
    callback ever runs under it. Callbacks already posted still run after their listener or this
    object has gone, so a callback must not rely on either.
*/
class GlobalNotifications
{
public:
    GlobalNotifications();

    /** Waits for pulses still running (at most one pulse length) and stops every listener. */
    ~GlobalNotifications();

    /** Starts a pulse of the named event; false when the previous pulse of this name from this
        object is still running, and then nothing is sent. */
    bool sendNotification (const juce::String& name);

    /** Calls callback on the message thread whenever the named event is pulsed. Replaces an
        earlier listener of the same name. */
    void addListener (const juce::String& name, std::function<void()> callback);

    /** Stops and removes the listener of this name; a name without listener is ignored. */
    void removeListener (const juce::String& name);

    static constexpr int pulseMs = 500;
    static constexpr int holdOffMs = 1100;

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalNotifications)
};
} // namespace Sorvan
