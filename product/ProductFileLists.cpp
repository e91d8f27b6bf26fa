// File lists, their cache, verification and the queries over lists and the download queue.

#include "Placeholders.h"
#include "ProductManager.h"

std::shared_ptr<const product::FileList> ProductManager::getFileList (const product::Instance& product)
{
    const juce::SpinLock::ScopedLockType sl (product.fileListLock);
    return product.fileList;
}

juce::String ProductManager::expandPath (const juce::String& path) const
{
    return expandPlaceholders (placeholders, path);
}

// Stand-ins: become the file-list parser and cache, the verification and the queue queries.
std::shared_ptr<const product::FileList> ProductManager::parseFileList (int, const juce::String&)
{
    return nullptr;
}

void ProductManager::loadCachedFileList (const product::Instance&)
{
}

product::VerifyResult ProductManager::verifyFiles (const product::Instance&, bool, bool, std::function<bool()>)
{
    return {};
}

juce::int64 ProductManager::getFamilyInstalledSize (juce::String)
{
    return 0;
}

bool ProductManager::isInstalledWithoutParent (int)
{
    return false;
}

int ProductManager::getQueueSize()
{
    const juce::ScopedLock sl (queueLock);
    return downloadQueue.size();
}

int ProductManager::getQueuePosition (int)
{
    return -1;
}

bool ProductManager::isDownloadStarted (int)
{
    return false;
}
