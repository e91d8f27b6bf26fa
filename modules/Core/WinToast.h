#pragma once

#include "IWinToastHandler.h"
#include "ToastContent.h"
#include "platform/DesktopNotifier.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <set>

namespace WinToastLib
{
/** The notification engine: the application's identity (its name, its application id and the
    desktop entry that carries the id), and the notifications it showed, by id.

    Showing, hiding and clearing hand the work to the desktop notifier's own thread and return at
    once; whether the service then shows or hides anything is not waited for. Use one engine from
    one thread at a time (the process-wide one is guarded by its owner).
*/
class WinToast
{
public:
    /** Codes written through the optional error pointers of initialize() and showToast(). */
    enum WinToastError
    {
        NoError = 0,
        NotInitialized = 1,
        SystemNotSupported = 2,
        ShellLinkNotCreated = 3,
        InvalidAppUserModelID = 4,
        InvalidParameters = 5,
        InvalidHandler = 6,
        NotDisplayed = 7
    };

    /** Results of createShortcut(). */
    enum ShortcutResult
    {
        ShortcutWasCreated = 2,
        ShortcutWasUpdated = 1,
        ShortcutUnchanged = 0,
        ShortcutMissingParameters = -1,
        ShortcutIncompatibleOS = -2,
        ShortcutComInitFailure = -3,
        ShortcutCreateFailed = -4
    };

    WinToast();

    /** Stops the notifier's thread and waits for it to end. */
    ~WinToast();

    /** Whether notifications can be shown at all: the notifier's thread runs (it is started
        here when it does not). */
    bool isAvailable();

    /** Makes sure of the desktop entry and takes on the identity; false (with the code) when the
        notifier cannot run, the name or id is empty, or the entry cannot be written. */
    bool initialize (int* error = nullptr);

    bool isInitialized() const { return initialized; }

    /** Hands one notification to the notifier and returns its id (0 to 4294967295), or -1 when
        the engine is not initialised, the handler is null, the notifier does not run or the
        template is unknown. The handler hears of its closing or failure on the notifier's
        thread. */
    juce::int64 showToast (const ToastContent& toast,
                           std::shared_ptr<IWinToastHandler> handler,
                           int* error = nullptr);

    /** Hides one notification that showToast() gave and forgets it; false when it is not known
        or the notifier does not run. True means the hide was handed over. */
    bool hideToast (juce::int64 id);

    /** Hides every notification still known and forgets them all. */
    void clear();

    /** Makes sure the desktop entry exists and carries the application id (ShortcutResult). */
    int createShortcut();

    void setAppName (const juce::String& name) { appName = name; }
    void setAppUserModelId (const juce::String& id) { appUserModelId = id; }
    const juce::String& getAppName() const { return appName; }
    const juce::String& getAppUserModelId() const { return appUserModelId; }

    /** company.product[.subProduct[.version]] */
    static juce::String makeAppUserModelId (const juce::String& company,
                                            const juce::String& product,
                                            const juce::String& subProduct,
                                            const juce::String& version);

private:
    bool initialized = false;
    juce::String appName;
    juce::String appUserModelId;
    juce::String desktopEntryName;
    std::set<juce::int64> shownToasts;
    Sorvan::platform::DesktopNotifier notifier;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WinToast)
};
} // namespace WinToastLib
