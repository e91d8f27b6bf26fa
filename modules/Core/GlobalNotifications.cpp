#include "GlobalNotifications.h"

#include "platform/NamedEvent.h"
#include "platform/StopEvent.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>

namespace Sorvan
{
class GlobalNotifications::Impl
{
public:
    Impl() = default;

    // Sets the event, keeps it set for one pulse length and clears it; the thread then ends and
    // is started again by the next pulse of the name.
    class Sender : public juce::Thread
    {
    public:
        explicit Sender (const juce::String& name)
            : juce::Thread ("GlobalNotifications::Impl::Sender")
            , event (name)
        {
        }

        // The pulse ends by itself within its length; it is let run whole rather than cut, so
        // listeners get a signal that was promised.
        ~Sender() override { waitForThreadToExit (-1); }

        void run() override
        {
            if (! event.isValid())
                return;

            const bool wasSet = event.set();
            sleep (pulseMs);

            if (wasSet)
                event.reset();
        }

    private:
        platform::NamedEvent event;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sender)
    };

    class Recver : public juce::Thread
    {
    public:
        Recver (const juce::String& name, std::function<void()> callbackToUse)
            : juce::Thread ("GlobalNotifications::Impl::Recver")
            , event (name)
            , callback (std::move (callbackToUse))
        {
            if (event.isValid() && stop.isValid())
                startThread (juce::Thread::Priority::low);
        }

        // Both waits of the thread include the stop event, so it ends at once when woken.
        ~Recver() override
        {
            signalThreadShouldExit();
            stop.signal();
            waitForThreadToExit (-1);
        }

        void run() override
        {
            while (! threadShouldExit())
            {
                if (event.wait (stop) != platform::NamedEvent::WaitResult::signalled)
                    break;

                if (callback)
                    juce::MessageManager::callAsync (callback);

                // Longer than a pulse, so the pulse that woke us cannot wake us again.
                if (stop.wait (holdOffMs))
                    break;
            }
        }

    private:
        platform::NamedEvent event;
        platform::StopEvent stop;
        const std::function<void()> callback;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Recver)
    };

    // Taken by every public operation; the threads never take it.
    std::mutex lock;

    // Destroyed in reverse order: senders first, then receivers.
    std::map<juce::String, std::unique_ptr<Recver>> receivers;
    std::map<juce::String, std::unique_ptr<Sender>> senders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Impl)
};

GlobalNotifications::GlobalNotifications()
    : impl (std::make_unique<Impl>())
{
}

GlobalNotifications::~GlobalNotifications() = default;

bool GlobalNotifications::sendNotification (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    auto& sender = impl->senders[name];

    if (sender == nullptr)
        sender = std::make_unique<Impl::Sender> (name);

    return sender->startThread (juce::Thread::Priority::low);
}

void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    auto receiver = std::make_unique<Impl::Recver> (name, std::move (callback));

    // The earlier receiver is destroyed only after the new one exists.
    std::swap (impl->receivers[name], receiver);
}

void GlobalNotifications::removeListener (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->receivers.erase (name);
}
} // namespace Sorvan
