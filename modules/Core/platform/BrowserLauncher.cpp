/*
 * Opens http and https addresses by starting xdg-open directly with the address as its argument,
 * without waiting for it. xdg-open is found by searching the absolute PATH folders in order.
 */
#include "BrowserLauncher.h"

#include "ChildProcesses.h"

#include <unistd.h>

namespace Sorvan::platform
{
juce::File findProgramOnPath (const juce::String& name)
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});

    for (const auto& folder : folders)
    {
        // A relative entry would depend on the working folder.
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (name);

        // The first existing file in PATH order that the real user may execute wins; later folders
        // are not looked at.
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool isWebAddress (const juce::String& url)
{
    return url.startsWithIgnoreCase ("http://") || url.startsWithIgnoreCase ("https://");
}

bool openInBrowser (const juce::String& url)
{
    if (! isWebAddress (url))
        return false;

    const auto opener = findProgramOnPath ("xdg-open");

    if (opener == juce::File())
        return false;

    const auto pid = spawnProcess ({ opener.getFullPathName().toStdString(), url.toStdString() }, -1, true);

    if (pid < 0)
        return false;

    // The child is left running and reaped in the background, so openInBrowser returns at once.
    reapChildLater (pid);
    return true;
}
} // namespace Sorvan::platform
