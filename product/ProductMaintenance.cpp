// Work that the catalogue asks for: server-listed downloads and deletions, and the flagship's
// legacy content passes.

#include "ProductManager.h"

void ProductManager::addAutoDownload (juce::String target, juce::String url)
{
    autoDownloads.emplace_back (target, url);
    runAutoDownload (target, url);
}

// Stand-ins: become the server-listed download into its guarded target, the delete job of the
// catalogue's delete list, and the flagship's legacy passes (user content move, content merge,
// effect and trance-gate preset conversion).
void ProductManager::runAutoDownload (juce::String, juce::String)
{
}

void ProductManager::deleteFiles (juce::StringArray)
{
}

void ProductManager::moveUserContent (int)
{
}

void ProductManager::mergeContent (int)
{
}

void ProductManager::convertEffectPresets (int)
{
}

void ProductManager::convertTranceGatePresets (int)
{
}
