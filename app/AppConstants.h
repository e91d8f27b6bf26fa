#pragma once

#include <AppInfo.h>
#include <ServerBaseUrl.h>

#include <juce_core/juce_core.h>

/*  What every page of the application shares: the settings folder, the servers' addresses, the
    servers' words and the maker's web domain. The addresses come from the network layer
    (Sorvan::serverBaseUrl, Sorvan::accountBaseUrl) and the words from Sorvan::AppInfo, each
    defined once there.
*/

/** The application's own folder: the roaming application-data folder + "Sorvan/halvane". It
    holds "settings.json", the "log" and "crashes" folders, the caches and the account files.
    Worked out on first use (the folder layer reads the environment) and kept for the run;
    juce::File() when the home folder is unknown. */
const juce::File& appDataFolder();

/** The maker's web domain, named in the connection error texts. */
inline constexpr const char* webDomain = "sorvan.example";

/** The title of the main window. */
juce::String getMainWindowTitle();
