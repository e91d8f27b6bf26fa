#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  Desktop notifications for the whole process. One engine shows them under the application's
    own identity; it is set up on the first call and lives until the process ends. Call these on
    the message thread: none of them waits for the notification service.
*/
namespace Sorvan
{
/** Shows one two-line notification: the title as its summary and the text as its body. The
    first call sets the engine up with the application name (its desktop entry and id); when
    that fails, or there is no notification service, nothing is shown and nothing is reported,
    and the next call tries again. */
void showDesktopNotification (const juce::String& applicationName, const juce::String& title, const juce::String& text);

/** Hides every notification that showDesktopNotification() showed and forgets them all. */
void clearDesktopNotifications();

/** Ends the engine: stops its notification thread and waits for it. Call it once before the
    process exits, after clearDesktopNotifications(); notifications still shown stay on screen.
    A later show sets a new engine up. */
void shutdownDesktopNotifications();

/** The ids of the notifications shown and neither dismissed nor cleared yet, in the order shown. */
std::vector<juce::int64> getShownDesktopNotificationIds();
} // namespace Sorvan
