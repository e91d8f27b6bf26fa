#include "DesktopNotifications.h"

#include "WinToast.h"

#include <algorithm>
#include <memory>

namespace Sorvan
{
namespace
{
struct NotificationService
{
    ~NotificationService()
    {
        // Only when shutdownDesktopNotifications() was not called. The notifier's thread may be
        // in ToastHandler (which takes the lock) until it ends, so it is stopped before anything
        // else goes and without holding the lock.
        engine.reset();
    }

    // Guards the engine and shownToastIds: the message thread changes both, the notifier's
    // thread removes dismissed ids.
    juce::CriticalSection lock;
    std::vector<juce::int64> shownToastIds;
    std::unique_ptr<WinToastLib::WinToast> engine;
};

NotificationService& getService()
{
    static NotificationService service;
    return service;
}
} // namespace

/** Forgets its notification's id once the notification is closed. */
class ToastHandler final : public WinToastLib::IWinToastHandler
{
public:
    void onDismissed (WinToastDismissalReason) override
    {
        auto& service = getService();
        const juce::ScopedLock sl (service.lock);
        auto& ids = service.shownToastIds;
        ids.erase (std::remove (ids.begin(), ids.end(), toastId), ids.end());
    }

    void onFailed() override {}

    juce::int64 toastId = -1; // written under the service's lock, before any callback can read it
};

void showDesktopNotification (const juce::String& applicationName, const juce::String& title, const juce::String& text)
{
    auto& service = getService();
    const juce::ScopedLock sl (service.lock);

    if (service.engine == nullptr)
        service.engine = std::make_unique<WinToastLib::WinToast>();

    auto& engine = *service.engine;

    if (! engine.isAvailable())
        return;

    if (! engine.isInitialized())
    {
        engine.setAppName (applicationName);
        engine.setAppUserModelId (WinToastLib::WinToast::makeAppUserModelId ("Sorvan",
                                                                             applicationName,
                                                                             applicationName,
                                                                             juce::Time::getCompilationDate().formatted ("%Y%m%d")));
        engine.initialize();
    }

    if (! engine.isInitialized())
        return;

    auto handler = std::make_shared<ToastHandler>();
    WinToastLib::ToastContent content (WinToastLib::ToastContent::Text02);
    content.textFields[0] = title;
    content.textFields[1] = text;

    // The lock is held until the id is stored, so a closing reported at once still finds it.
    const auto id = engine.showToast (content, handler);
    handler->toastId = id;
    service.shownToastIds.push_back (id);
}

void clearDesktopNotifications()
{
    auto& service = getService();
    const juce::ScopedLock sl (service.lock);

    if (service.engine == nullptr)
        service.engine = std::make_unique<WinToastLib::WinToast>();

    auto& engine = *service.engine;

    if (! engine.isInitialized())
        return;

    for (auto id : service.shownToastIds)
        engine.hideToast (id);

    engine.clear();
    service.shownToastIds.clear();
}

void shutdownDesktopNotifications()
{
    auto& service = getService();
    std::unique_ptr<WinToastLib::WinToast> engine;

    {
        const juce::ScopedLock sl (service.lock);
        engine = std::move (service.engine);
        service.shownToastIds.clear();
    }

    // Not under the lock: the notifier's thread may need it to finish a callback. Gone before
    // static destruction, the engine is not taken for a leak at exit.
    engine.reset();
}

std::vector<juce::int64> getShownDesktopNotificationIds()
{
    auto& service = getService();
    const juce::ScopedLock sl (service.lock);
    return service.shownToastIds;
}
} // namespace Sorvan
