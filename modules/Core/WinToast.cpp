/*
 * Drives a desktop notifier through the WinToastLib engine interface: initialize() checks that the
 * notifier can start, that the name and application id are set and that the desktop entry carries
 * the id, and only then lets showToast() hand notifications over. Each notification shown gets an
 * id kept in shownToasts, so that hideToast() and clear() can hide it later. Its handler hears of
 * closing or failure through callbacks whose close reasons are mapped onto the engine's dismissal
 * reasons.
 */
#include "WinToast.h"

namespace WinToastLib
{
namespace
{
void setError (int* error, int code)
{
    if (error != nullptr)
        *error = code;
}

// Expired maps to TimedOut and closing by call maps to ApplicationHidden; dismissed, undefined or
// any other reason maps to UserCanceled.
IWinToastHandler::WinToastDismissalReason toDismissalReason (Sorvan::platform::DesktopNotifier::CloseReason reason)
{
    using CloseReason = Sorvan::platform::DesktopNotifier::CloseReason;

    switch (reason)
    {
        case CloseReason::expired:
            return IWinToastHandler::TimedOut;
        case CloseReason::closedByCall:
            return IWinToastHandler::ApplicationHidden;
        case CloseReason::dismissed:
        case CloseReason::undefined:
        default:
            return IWinToastHandler::UserCanceled;
    }
}

// The first four bytes of a fresh random Uuid are read big-endian as an unsigned 32-bit value, so
// the id is never negative and cannot be mistaken for the -1 failure result.
juce::int64 makeToastId()
{
    const juce::Uuid uuid;
    const auto* bytes = uuid.getRawData();
    return (juce::int64) juce::ByteOrder::bigEndianInt (bytes);
}
} // namespace

WinToast::WinToast() = default;

WinToast::~WinToast()
{
    notifier.stop();
}

bool WinToast::isAvailable()
{
    return notifier.start();
}

bool WinToast::initialize (int* error)
{
    // Cleared first, so a repeat call that fails leaves the engine uninitialised.
    initialized = false;
    setError (error, NoError);

    if (! isAvailable())
    {
        setError (error, SystemNotSupported);
        return false;
    }

    if (appName.isEmpty() || appUserModelId.isEmpty())
    {
        setError (error, InvalidParameters);
        return false;
    }

    if (createShortcut() < 0)
    {
        setError (error, ShellLinkNotCreated);
        return false;
    }

    // There is no process-wide application id here: every notification names the desktop
    // entry instead, which is the entry file's name without its extension.
    desktopEntryName = appName;
    initialized = true;
    return true;
}

juce::int64 WinToast::showToast (const ToastContent& toast, std::shared_ptr<IWinToastHandler> handler, int* error)
{
    setError (error, NoError);

    if (! initialized)
    {
        setError (error, NotInitialized);
        return -1;
    }

    if (handler == nullptr)
    {
        setError (error, InvalidHandler);
        return -1;
    }

    // A template holds as many lines as it has text elements, no more.
    if (! notifier.isRunning() || toast.textFields.empty()
        || (int) toast.textFields.size() > ToastContent::getNumTextLines (toast.type))
        return -1;

    // The first text field becomes the summary and each later one a body line: two fields give a
    // one-line body, and one field gives an empty body.
    const auto summary = toast.textFields.front();
    juce::StringArray bodyLines;

    for (size_t i = 1; i < toast.textFields.size(); ++i)
        bodyLines.add (toast.textFields[i]);

    const auto id = makeToastId();
    shownToasts.insert (id);

    Sorvan::platform::DesktopNotifier::Callbacks callbacks;
    callbacks.onClosed = [handler] (auto reason)
    { handler->onDismissed (toDismissalReason (reason)); };
    callbacks.onFailed = [handler]
    { handler->onFailed(); };

    notifier.show (id, appName, desktopEntryName, summary, bodyLines.joinIntoString ("\n"), std::move (callbacks));
    return id;
}

bool WinToast::hideToast (juce::int64 id)
{
    if (! initialized || shownToasts.count (id) == 0 || ! notifier.isRunning())
        return false;

    notifier.hide (id);
    shownToasts.erase (id);
    return true;
}

void WinToast::clear()
{
    // While the notifier is stopped nothing is hidden and the known ids are kept.
    if (! notifier.isRunning())
        return;

    for (auto id : shownToasts)
        notifier.hide (id);

    shownToasts.clear();
}

int WinToast::createShortcut()
{
    using namespace Sorvan::platform;

    if (appName.isEmpty() || appUserModelId.isEmpty())
        return ShortcutMissingParameters;

    if (! isAvailable())
        return ShortcutIncompatibleOS;

    const auto entry = getDesktopEntryFile (appName);

    if (entry.existsAsFile())
    {
        // An existing entry whose id matches is left alone, and one with a different id is
        // rewritten. An unreadable id, a failed rewrite or a missing entry all fall through to a
        // plain write, reported as created.
        if (const auto existingId = readDesktopEntryAppId (entry))
        {
            if (*existingId == appUserModelId)
                return ShortcutUnchanged;

            if (writeDesktopEntry (entry, appName, appUserModelId))
                return ShortcutWasUpdated;
        }
    }

    return writeDesktopEntry (entry, appName, appUserModelId) ? ShortcutWasCreated : ShortcutCreateFailed;
}

juce::String WinToast::makeAppUserModelId (const juce::String& company,
                                           const juce::String& product,
                                           const juce::String& subProduct,
                                           const juce::String& version)
{
    auto id = company + "." + product;

    // The version is only appended after a subProduct: ("A", "B", "", "1") gives "A.B".
    if (subProduct.isNotEmpty())
    {
        id << "." << subProduct;

        if (version.isNotEmpty())
            id << "." << version;
    }

    return id;
}
} // namespace WinToastLib
