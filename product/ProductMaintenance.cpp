// Work that the catalogue asks for: server-listed downloads and deletions, and the flagship's
// legacy content passes.

#include "ProductManager.h"

#include "ElevatedFileOperations.h"
#include "LegacyContent.h"
#include "platform/Folders.h"

void ProductManager::addAutoDownload (juce::String target, juce::String url)
{
    autoDownloads.emplace_back (target, url);
    runAutoDownload (target, url);
}

// Stand-ins: become the server-listed download into its guarded target and the delete job of the
// catalogue's delete list.
void ProductManager::runAutoDownload (juce::String, juce::String)
{
}

void ProductManager::deleteFiles (juce::StringArray)
{
}

//==============================================================================
// The flagship's legacy passes. Called on the message thread after a catalogue and on the
// installer pool after an installer; the passes serialise themselves.
legacy::Folders ProductManager::getLegacyFolders (const product::Info& info) const
{
    const auto family = juce::String (info.FAMILY);
    return { readLibraryFolderSetting (family), readUserFolderSetting (family), Sorvan::platform::getPublicDocumentsFolder() };
}

void ProductManager::moveUserContent (int productId)
{
    if (hasProduct (productId))
        legacy::moveUserContentToNewFolder (getProduct (productId).info,
                                            userFolderBase == juce::File() ? juce::String() : userFolderBase.getFullPathName(),
                                            Sorvan::platform::getPublicDocumentsFolder());
}

void ProductManager::mergeContent (int productId)
{
    if (hasProduct (productId))
        legacy::mergeLegacyContent (getProduct (productId).info, settings, getLegacyFolders (getProduct (productId).info));
}

void ProductManager::convertEffectPresets (int productId)
{
    if (hasProduct (productId))
        legacy::convertLegacyEffectPresets (getProduct (productId).info, settings, getLegacyFolders (getProduct (productId).info));
}

void ProductManager::convertTranceGatePresets (int productId)
{
    if (hasProduct (productId))
        legacy::convertLegacyTranceGatePresets (getProduct (productId).info, settings, getLegacyFolders (getProduct (productId).info));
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

// Stand-in: becomes the installer job; until then the installer counts as ended at once.
void ProductManager::queueInstallerJob (const juce::String&, int productId)
{
    const juce::ScopedLock sl (queueLock);
    pendingInstallers.erase (productId);
}

// Stand-in: becomes the test for the verification job of a product.
bool ProductManager::isVerifyJobOf (juce::ThreadPoolJob*, int)
{
    return false;
}
