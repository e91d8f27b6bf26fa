// Work that the catalogue asks for: server-listed downloads and deletions, and the flagship's
// legacy content passes.

#include "ProductManager.h"

#include "AtomicFile.h"
#include "ElevatedFileOperations.h"
#include "LegacyContent.h"
#include "Logging.h"
#include "Placeholders.h"
#include "Utilities.h"
#include "jobs/CleanupMiravaContentJob.h"
#include "jobs/DeleteFilesJob.h"
#include "jobs/DeleteProductJob.h"
#include "jobs/MoveContentFolderJob.h"
#include "jobs/UpdateHalvaneJob.h"
#include "jobs/VerifyContentFolderJob.h"
#include "jobs/VerifyJob.h"
#include "platform/Folders.h"

void ProductManager::addAutoDownload (juce::String target, juce::String url)
{
    autoDownloads.emplace_back (target, url);
    runAutoDownload (target, url);
}

// Every catalogue load and every new library folder fetches the file again and replaces the
// copy on disk. A failed request leaves the old copy, and the new one replaces it only whole.
void ProductManager::runAutoDownload (juce::String target, juce::String url)
{
    // A target with nowhere to go is not fetched at all; a library folder set later runs the
    // list again. The guard has logged a name that expanded to a path of its own.
    if (resolveServerPath (target).isEmpty())
    {
        if (expandPath (target).isEmpty())
            logRefusedServerPath (target);

        return;
    }

    downloadManager.startAsyncDownload (
        url,
        {},
        [weak = juce::WeakReference<ProductManager> (this), target] (Sorvan::DownloadManager::DownloadResult result)
        {
        // The download manager has logged the failure.
        auto* manager = weak.get();

        if (manager == nullptr || ! result.succeeded)
            return;

        // The target is resolved now, not at the start: a library folder may have moved.
        const auto path = manager->resolveServerPath (target);

        if (path.isEmpty() || ! isFolderWritable (juce::File (path).getParentDirectory()) || ! manager->isOnAvailableDrive (juce::File (path)))
            Sorvan::Logging::logMessage ("Write failed: " + path + ". Folder does not exist or is not writeable.", Sorvan::LogLevel::error);
        else if (! overwriteFileWithMemoryBlock (juce::File (path), result.body))
            Sorvan::Logging::logMessage ("Write failed: " + path, Sorvan::LogLevel::error);
        },
        nullptr,
        {});
}

void ProductManager::deleteFiles (juce::StringArray paths)
{
    generalPool.addJob (std::make_unique<DeleteFilesJob> (*this, std::move (paths)).release(), true);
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

void ProductManager::queueMiravaCleanup (const juce::String& libraryFolder)
{
    // "/Presets/" alone would be a folder at the root.
    if (libraryFolder.isEmpty())
        return;

    generalPool.addJob (std::make_unique<CleanupMiravaContentJob> (libraryFolder + "/Presets/").release(), true);
}

void ProductManager::queueMoveContentFolder (const juce::String& family, const juce::File& newFolder)
{
    generalPool.addJob (std::make_unique<MoveContentFolderJob> (*this, family, newFolder.getFullPathName()).release(), true);
}

void ProductManager::queueContentFolderCheck (std::unique_ptr<ElevatedFileOperations> folderOps)
{
    generalPool.addJob (new VerifyContentFolderJob (*this, std::move (folderOps)), true);
}

void ProductManager::queueUpdateCheck()
{
    downloadPool.addJob (new UpdateHalvaneJob (*this), true);
}

void ProductManager::queueDeleteProduct (int productId)
{
    generalPool.addJob (std::make_unique<DeleteProductJob> (*this, productId).release(), true);
}

bool ProductManager::isVerifyJobOf (juce::ThreadPoolJob* job, int productId)
{
    auto* verifyJob = dynamic_cast<VerifyJob*> (job);
    return verifyJob != nullptr && verifyJob->getProductId() == productId;
}
