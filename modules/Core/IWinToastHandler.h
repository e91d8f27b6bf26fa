#pragma once

namespace WinToastLib
{
/** Hears what becomes of one shown notification. Called on the notification service's own
    thread, never on the message thread.
*/
class IWinToastHandler
{
public:
    enum WinToastDismissalReason
    {
        UserCanceled = 0,
        ApplicationHidden = 1,
        TimedOut = 2
    };

    virtual ~IWinToastHandler() = default;

    /** The notification was closed: by the user, by the application or because it expired. */
    virtual void onDismissed (WinToastDismissalReason reason) = 0;

    /** The notification could not be shown. */
    virtual void onFailed() = 0;
};
} // namespace WinToastLib
