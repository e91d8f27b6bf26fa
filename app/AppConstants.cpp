/*
 * Works out the application's data folder once per run and builds the main window title from the
 * application's name and version.
 */
#include "AppConstants.h"

#include <platform/Folders.h>

const juce::File& appDataFolder()
{
    static const juce::File folder = []
    {
        const auto roaming = Sorvan::platform::getRoamingAppDataFolder();
        // An unknown roaming folder stays juce::File() instead of becoming a relative path, so
        // callers can test for it.
        return roaming == juce::File() ? juce::File() : roaming.getChildFile ("Sorvan").getChildFile (Sorvan::AppInfo::applicationWord);
    }();

    return folder;
}

juce::String getMainWindowTitle()
{
    return juce::String (Sorvan::AppInfo::applicationName) + " " + Sorvan::AppInfo::version;
}
