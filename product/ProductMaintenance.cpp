// Work that the catalogue asks for: server-listed downloads and deletions, and the flagship's
// legacy content passes.

#include "ProductManager.h"

#include "ElevatedFileOperations.h"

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

// Stand-in: becomes the first-run job of the family, which holds the pending check until it ends.
void ProductManager::queueFirstRun (const juce::String&)
{
    addPendingCheck();
    releasePendingCheck();
}

// Stand-in: becomes the clean-up of the flagship's factory presets.
void ProductManager::queueMiravaCleanup (const juce::File&)
{
}

// Stand-in: becomes the job that moves a family's library to its new folder.
void ProductManager::queueMoveContentFolder (const juce::String&, const juce::File&)
{
}

// Stand-in: becomes the job that makes the missing content folders with administrator rights.
void ProductManager::queueContentFolderCheck (std::unique_ptr<ElevatedFileOperations>)
{
}

// Stand-in: becomes the self-update check that runs before the first download of a batch.
void ProductManager::queueUpdateCheck()
{
}

// Stand-in: becomes the uninstall job of a product.
void ProductManager::queueDeleteProduct (int)
{
}

// Stand-in: becomes the test for the verification job of a product.
bool ProductManager::isVerifyJobOf (juce::ThreadPoolJob*, int)
{
    return false;
}
