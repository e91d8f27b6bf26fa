// Family folders and the per-family settings.

#include "ProductManager.h"
#include "Utilities.h"

// Stand-in: becomes the family's folder set-up (user and library folders, the settings file and
// the family's placeholder). For now it only registers the family.
void ProductManager::setUpFamilyFolders (juce::String family)
{
    families.push_back (family);
    std::sort (families.begin(), families.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });

    listeners.call ([&family] (Listener& l) { l.familyLoaded (family); });
}

// Stand-in: becomes the creation of missing library folders, through the elevated helper where
// the user's rights do not reach.
bool ProductManager::createLibraryFolders (bool)
{
    return true;
}

// Stand-in: becomes the check that the drive holding the path is mounted.
bool ProductManager::isOnAvailableDrive (const juce::File& path) const
{
    return path != juce::File();
}

// Stand-ins: become the folder setters that move content and write the family settings.
void ProductManager::setVst2Folder (juce::String folder, bool)
{
    vst2Folder = folder;
}

void ProductManager::setUserFolder (juce::String newBase, bool)
{
    userFolderBase = juce::File::isAbsolutePath (newBase) ? juce::File (newBase) : juce::File();
}

// Stand-ins: become the deep-verified flags kept in the family settings.
bool ProductManager::isDeepVerified (const juce::String& family)
{
    const juce::ScopedLock sl (deepVerifiedLock);
    const auto found = deepVerified.find (family);
    return found != deepVerified.end() && found->second;
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    const juce::ScopedLock sl (deepVerifiedLock);
    deepVerified[family] = true;
}

// Stand-in: becomes the check that every family's library folder lies on a mounted drive.
ProductManager::FolderCheckResult ProductManager::checkContentDrives()
{
    return {};
}

// Stand-in: becomes the write test of a library folder and its content sub-folders.
bool ProductManager::hasWriteAccess (const juce::File& folder) const
{
    return isFolderWritable (folder);
}
