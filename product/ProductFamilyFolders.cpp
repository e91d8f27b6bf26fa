// Family folders and the per-family settings: library and user folders, the VST2 folder, the
// deep-verified flag and the folder checks of the start-up path.

#include "ProductManager.h"

#include "AtomicFile.h"
#include "ElevatedFileOperations.h"
#include "FolderMove.h"
#include "Logging.h"
#include "Plugin.h"
#include "ServerPaths.h"
#include "SettingsReaders.h"
#include "Utilities.h"
#include "jobs/MoveContentFolderJob.h"
#include "platform/Entries.h"
#include "platform/Folders.h"

#include <algorithm>
#include <optional>

namespace
{
const char* const writeTestSubFolders[] = { "NKS", "Presets", "Samples", "Skins" };

// The folders below which removable media and manual mounts appear; a path there is on an
// available drive only when a file system is mounted below the folder itself.
const char* const mountBases[] = { "/media", "/run/media", "/mnt" };

bool isFlagship (const juce::String& family)
{
    return family.equalsIgnoreCase ("Mirava");
}

// A stored folder; only a full path names one, so an empty setting never becomes "/<name>".
juce::File folderFromSetting (const juce::String& text)
{
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

/** The family's settings file, juce::File() for a name that cannot be a folder name. */
juce::File familySettingsFile (const juce::String& family)
{
    const auto documents = Sorvan::platform::getPublicDocumentsFolder();

    if (documents == juce::File() || ! Sorvan::isPlainName (family))
        return {};

    return documents.getChildFile ("Sorvan").getChildFile (family.toLowerCase()).getChildFile ("settings.json");
}

// The file system the library folder was set on, kept beside the folder it belongs to: a folder
// that an older version stored later has no record, rather than another folder's.
const char* const libraryFileSystemKey = "/library_file_system";

Sorvan::platform::FileSystemRecord readLibraryFileSystem (const Sorvan::JsonFile& settings, const juce::File& library)
{
    const auto record = getJsonPointer (settings.data, libraryFileSystemKey, {});

    if (library == juce::File() || folderFromSetting (record.getProperty ("folder", {}).toString()) != library)
        return {};

    return { folderFromSetting (record.getProperty ("mount_point", {}).toString()), record.getProperty ("uuid", {}).toString() };
}

void writeLibraryFileSystem (Sorvan::JsonFile& settings, const juce::File& library, const Sorvan::platform::FileSystemRecord& record)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("folder", library.getFullPathName());
    object->setProperty ("mount_point", record.isKnown() ? record.mountPoint.getFullPathName() : juce::String());
    object->setProperty ("uuid", record.volume);
    setJsonPointer (settings.data, libraryFileSystemKey, juce::var (object.get()));
}

juce::File readFolderSetting (const juce::String& family, const char* key)
{
    const auto file = familySettingsFile (family);

    if (file == juce::File())
        return {};

    const Sorvan::ScopedPathLock lock (file);
    const Sorvan::JsonFile settings (file);
    return folderFromSetting (getSettingAsString (settings, key, {}));
}

/** Every file below the folder, links to folders not followed. The framework's listing passes
    over folders named of dots only ("...."), whose files would stay behind. */
juce::Array<juce::File> listFilesBelow (const juce::File& folder)
{
    juce::Array<juce::File> files;

    for (const auto& entry : Sorvan::FolderMove::listEntries (folder))
    {
        if (! entry.isDirectory())
            files.add (entry);
        else if (! entry.isSymbolicLink())
            files.addArray (listFilesBelow (entry));
    }

    return files;
}

void moveUserFiles (const juce::File& from, const juce::File& to)
{
    for (const auto& source : listFilesBelow (from))
    {
        auto target = to.getChildFile (source.getRelativePathFrom (from));

        // The file itself, reached another way (a bind mount, a second spelling, a link): it is
        // where it belongs, and deleting it as its own copy would lose it.
        if (Sorvan::platform::leadToSameFile (source, target))
            continue;

        if (target.existsAsFile() && haveSameContent (source, target))
        {
            source.deleteFile();
            continue;
        }

        if (target.exists())
            target = target.getNonexistentSibling (true);

        target.getParentDirectory().createDirectory();
        moveFileKeepingData (source, target);
    }
}

// Removes the folder when nothing but the desktop's thumbnail files is left in it; a link the
// user made stays, and so does whatever lies behind it.
void removeIfEmpty (const juce::File& folder)
{
    if (folder.isSymbolicLink())
        return;

    const auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);

    for (const auto& child : children)
        if (! child.existsAsFile() || ! (child.getFileName() == ".DS_Store" || child.getFileName().equalsIgnoreCase ("thumbs.db")))
            return;

    for (const auto& child : children)
        child.deleteFile();

    Sorvan::platform::removeEmptyFolder (folder);
}

/** Tidies what a move emptied: the old family folder's own sub-folders, deepest first, then the
    folder itself. Folders that still hold anything stay. */
void removeEmptiedFolders (const juce::File& oldFamilyFolder)
{
    auto folders = oldFamilyFolder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no);
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().length() > b.getFullPathName().length(); });

    for (const auto& folder : folders)
        removeIfEmpty (folder);

    removeIfEmpty (oldFamilyFolder);
}
} // namespace

// Under the path lock, so that the message thread and the pool threads never lose each other's
// keys.
bool ProductManager::changeFamilySettings (const juce::String& family, const std::function<void (Sorvan::JsonFile&)>& change)
{
    const auto file = familySettingsFile (family);

    if (file == juce::File())
        return false;

    const Sorvan::ScopedPathLock lock (file);
    Sorvan::JsonFile settings (file);
    change (settings);
    return settings.save();
}

//==============================================================================
juce::String ProductManager::getAccessText (int accessRights)
{
    static const char* const texts[] = { "no access at all",
                                         "list only (no read or write access)",
                                         "write only (no list or read)",
                                         "list / write (no read access)",
                                         "read only (no list or write)",
                                         "list / read (no write access)",
                                         "read / write (no list access)",
                                         "normal" };
    return texts[accessRights & 7];
}

juce::File ProductManager::readLibraryFolderSetting (const juce::String& family) const
{
    const auto file = familySettingsFile (family);

    if (file == juce::File())
        return {};

    // Taken in while the file is locked, so that a store meanwhile is never undone here.
    const Sorvan::ScopedPathLock lock (file);
    const Sorvan::JsonFile settings (file);
    const auto library = folderFromSetting (getSettingAsString (settings, "/library_folder", {}));

    const juce::ScopedLock sl (libraryFileSystemsLock);
    libraryFileSystems[family.toLowerCase()] = { library, readLibraryFileSystem (settings, library) };
    return library;
}

juce::String ProductManager::describeLibraryDrive (const juce::String& family) const
{
    const auto library = readLibraryFolderSetting (family);
    const juce::ScopedLock sl (libraryFileSystemsLock);
    const auto& record = libraryFileSystems[family.toLowerCase()].record;
    return record.isKnown() ? "the drive mounted at " + record.mountPoint.getFullPathName() : library.getFullPathName();
}

juce::File ProductManager::readUserFolderSetting (const juce::String& family) const
{
    return readFolderSetting (family, "/user_folder");
}

bool ProductManager::createFolderOnAvailableDrive (const juce::File& folder) const
{
    if (folder.isDirectory())
        return true;

    return isOnAvailableDrive (folder) && folder.createDirectory().wasOk();
}

//==============================================================================
void ProductManager::setUpFamilyFolders (juce::String family)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto prepared = prepareFamilyFolders ({ family }, families, userFolderBase, {});

    for (auto& entry : prepared)
        entry.driveMissing = ! entry.refused && ! isOnAvailableDrive (readLibraryFolderSetting (entry.family));

    applyFamilyFolders (prepared, userFolderBase);
}

void ProductManager::adoptUserFolder (const juce::String& family, const juce::File& userBase) const
{
    if (userBase == juce::File())
        return;

    const auto wanted = userBase.getChildFile (family.toLowerCase());

    if (readUserFolderSetting (family) != wanted)
    {
        createFolderOnAvailableDrive (wanted);
        changeFamilySettings (family, [&wanted] (Sorvan::JsonFile& s)
                              { setSettingString (s, "/user_folder", wanted.getFullPathName().toStdString()); });
    }
}

std::vector<ProductManager::PreparedFamily> ProductManager::prepareFamilyFolders (const std::vector<juce::String>& newFamilies,
                                                                                  const std::vector<juce::String>& knownFamilies,
                                                                                  const juce::File& userBase,
                                                                                  const std::function<bool()>& shouldStop)
{
    // The families set up before each one, kept sorted as `families` will be, and whether each
    // one's library folder is there: a default beside another family's folder is then found
    // without reading every other family's settings again (that cost the square of the count).
    struct SetUp
    {
        juce::String family;
        std::optional<bool> libraryIsFolder; // read when first asked
    };

    std::vector<SetUp> setUp;
    const auto caseBlind = [] (const SetUp& a, const SetUp& b)
    { return a.family.compareIgnoreCase (b.family) < 0; };

    for (const auto& family : knownFamilies)
        setUp.push_back ({ family, {} });

    std::sort (setUp.begin(), setUp.end(), caseBlind);

    const auto defaultLibrary = [this, &setUp] (const juce::String& family)
    {
        for (auto& other : setUp)
        {
            if (other.family == family)
                continue;

            if (! other.libraryIsFolder.has_value())
                other.libraryIsFolder = readLibraryFolderSetting (other.family).isDirectory();

            if (*other.libraryIsFolder)
                return readLibraryFolderSetting (other.family).getParentDirectory().getChildFile (family + " library");
        }

        return getDefaultLibraryFolder (family, false);
    };

    std::vector<PreparedFamily> prepared;

    for (const auto& family : newFamilies)
    {
        if (shouldStop && shouldStop())
            return prepared;

        auto& entry = prepared.emplace_back();
        entry.family = family;

        if (! Sorvan::isPlainName (family))
        {
            Sorvan::Logging::logMessage ("Family name refused, not usable as a folder name: \"" + family + "\"", Sorvan::LogLevel::error);
            entry.refused = true;
            continue;
        }

        adoptUserFolder (family, userBase);

        // Before the folder is read: a move that a run left unfinished decides which folder it is.
        putBackInterruptedLibraryMove (family);

        auto library = readLibraryFolderSetting (family);

        if (library == juce::File() && isFlagship (family))
        {
            library = folderFromSetting (juce::String::fromUTF8 (readRegistryString ("Sorvan", "Mirava", "ContentPath", "").c_str()));

            if (library != juce::File())
                changeFamilySettings (family, [&library] (Sorvan::JsonFile& s)
                                      { setSettingString (s, "/library_folder", library.getFullPathName().toStdString()); });
        }

        if (library == juce::File())
        {
            const auto assigned = defaultLibrary (family);

            if (assigned == juce::File())
                Sorvan::Logging::logMessage ("No library folder for " + family, Sorvan::LogLevel::warning);
            else
            {
                storeLibraryFolder (family, assigned);
                entry.assignedLibrary = assigned;
            }
        }

        entry.library = library;

        // A setting of an older version names no file system, and a folder carried onto another
        // mount (a separate /home made since) has left its own: the one it stands on now is its
        // own, where the folder is there as before.
        recordLibraryFileSystem (family, library);

        // A folder assigned by default just now shows as none, as it was read.
        const auto shown = library == juce::File() ? juce::String() : library.getFullPathName();
        Sorvan::Logging::logMessage ("Family: " + family + " @ \"" + shown + "\" : " + getAccessText (shown.isEmpty() ? 0 : getAccessRights (shown)),
                                     Sorvan::LogLevel::info);

        SetUp done { family, {} };
        setUp.insert (std::upper_bound (setUp.begin(), setUp.end(), done, caseBlind), done);
    }

    return prepared;
}

void ProductManager::checkPreparedFamilies (std::vector<PreparedFamily>& prepared, const std::function<bool()>& shouldStop)
{
    // What a catalogue's creation of the library folders, its first runs and the window's folder
    // checks would read, each family's folder made once every family has its own.
    for (auto& entry : prepared)
    {
        if (shouldStop && shouldStop())
            return;

        if (entry.refused)
            continue;

        const auto folder = entry.library != juce::File() ? entry.library : entry.assignedLibrary;
        entry.needsElevation = ! makeLibraryFolder (folder);
        entry.deepVerified = readDeepVerifiedSetting (entry.family);
        entry.driveMissing = ! isOnAvailableDrive (readLibraryFolderSetting (entry.family));
        entry.folderMissing = folder != juce::File() && isContentFolderMissing (folder);
    }
}

void ProductManager::applyFamilyFolders (const std::vector<PreparedFamily>& prepared, const juce::File& userBaseUsed)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (const auto& entry : prepared)
    {
        if (entry.refused)
            continue;

        const auto& family = entry.family;
        families.insert (std::upper_bound (families.begin(), families.end(), family, [] (const juce::String& a, const juce::String& b)
                                           { return a.compareIgnoreCase (b) < 0; }),
                         family);

        // The user folder base was changed while the catalogue was read: the families follow it.
        if (userFolderBase != userBaseUsed)
            adoptUserFolder (family, userFolderBase);

        if (entry.assignedLibrary != juce::File())
            useLibraryFolder (family, entry.assignedLibrary, false);

        if (entry.library != juce::File())
        {
            placeholders["$" + family.toLowerCase() + "$"] = entry.library.getFullPathName();

            // It would make its presets folder at the empty mount point of a drive not there.
            if (isFlagship (family) && ! entry.driveMissing)
                queueMiravaCleanup (expandPath ("$mirava$"));
        }

        const auto placeholder = "$" + family.toLowerCase() + "$";

        if (const auto found = placeholders.find (placeholder); found != placeholders.end())
            setUpFolderChecks[placeholder] = { juce::File (found->second), entry };

        if (entry.deepVerified)
        {
            const juce::ScopedLock sl (deepVerifiedLock);
            deepVerified[family] = true;
        }

        listeners.call ([&family] (Listener& l)
                        { l.familyLoaded (family); });
    }
}

void ProductManager::setLibraryFolder (juce::String family, juce::String folder, bool createFolders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Without a folder the family has no placeholder at all: an empty one would turn every path
    // of its file lists into a path at the root.
    const auto library = folderFromSetting (folder);

    if (library == juce::File() || ! Sorvan::isPlainName (family))
    {
        Sorvan::Logging::logMessage ("No library folder for " + family, Sorvan::LogLevel::warning);
        return;
    }

    storeLibraryFolder (family, library);
    useLibraryFolder (family, library, createFolders);
}

void ProductManager::useLibraryFolder (const juce::String& family, const juce::File& library, bool createFolders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    placeholders["$" + family.toLowerCase() + "$"] = library.getFullPathName();

    if (createFolders)
        createLibraryFolders (false);

    // A product names its family by key, the settings by display name: they match in lower case.
    for (auto id : std::vector<int> (getFamilyProductIds (family)))
        verifyProduct (id, true, true);

    queueFirstRunJob (family);

    for (auto [target, url] : std::vector<std::pair<juce::String, juce::String>> (autoDownloads))
        runAutoDownload (target, url);

    listeners.call ([] (Listener& l)
                    { l.foldersChanged(); });
}

bool ProductManager::storeLibraryFolder (const juce::String& family, const juce::File& library)
{
    // The settings file is what the family's folder is read from; the registry value is read
    // only where the file names none. The file system the folder is set on goes with it.
    const auto fileSystem = Sorvan::platform::recordFileSystemOf (library);
    const auto stored = changeFamilySettings (family, [&library, &fileSystem] (Sorvan::JsonFile& s)
                                              {
        setSettingString (s, "/library_folder", library.getFullPathName().toStdString());
        writeLibraryFileSystem (s, library, fileSystem); });

    // What isOnAvailableDrive goes by follows the file.
    readLibraryFolderSetting (family);

    if (! stored)
    {
        // A save can fail after its new file took the old one's place (the folder's sync is the
        // last step): what the file names now is what every later start reads.
        if (readLibraryFolderSetting (family) != library)
        {
            Sorvan::Logging::logMessage ("Failed to save: " + familySettingsFile (family).getFullPathName(), Sorvan::LogLevel::error);
            return false;
        }

        Sorvan::Logging::logMessage ("Saving " + familySettingsFile (family).getFullPathName() + " reported a failure, but it names the library folder "
                                         + library.getFullPathName() + " now",
                                     Sorvan::LogLevel::warning);
    }

    if (isFlagship (family))
        writeRegistryString ("Sorvan", "Mirava", "ContentPath", library.getFullPathName().toStdString());

    return true;
}

void ProductManager::recordLibraryFileSystem (const juce::String& family, const juce::File& library)
{
    if (library == juce::File() || ! library.isDirectory() || ! isOnAvailableDrive (library))
        return;

    Sorvan::platform::FileSystemRecord recorded;

    {
        const juce::ScopedLock sl (libraryFileSystemsLock);
        recorded = libraryFileSystems[family.toLowerCase()].record;
    }

    // Recorded already, and the folder still on that mount: the common case, nothing to write.
    const auto fileSystem = Sorvan::platform::recordFileSystemOf (library);

    if (! fileSystem.isKnown() || (recorded.isKnown() && recorded.mountPoint == fileSystem.mountPoint))
        return;

    changeFamilySettings (family, [&library, &fileSystem] (Sorvan::JsonFile& s)
                          {
        // Only for the folder it was made for: the setting may have changed meanwhile.
        if (folderFromSetting (getSettingAsString (s, "/library_folder", {})) == library)
            writeLibraryFileSystem (s, library, fileSystem); });
    readLibraryFolderSetting (family);
}

juce::File ProductManager::getLibraryMoveJournal (const juce::String& family)
{
    const auto settings = familySettingsFile (family);
    return settings == juce::File() ? juce::File() : settings.getSiblingFile ("library-move.journal");
}

void ProductManager::putBackInterruptedLibraryMove (const juce::String& family)
{
    const auto journal = getLibraryMoveJournal (family);
    const auto found = Sorvan::FolderMove::putBackInterrupted (journal, readLibraryFolderSetting (family));

    {
        const juce::ScopedLock lock (libraryMoveWaitLock);
        libraryMoveWaits[family] = found.waitsFor;
    }

    if (found.notice.isNotEmpty())
        sendError (found.notice);
    else if (found.waitsFor.isNotEmpty())
        sendError (Sorvan::FolderMove::describeWait (found.source, found.target, found.waitsFor, readLibraryFolderSetting (family)));

    switch (found.outcome)
    {
        case Sorvan::FolderMove::Interrupted::none:
            break;

        case Sorvan::FolderMove::Interrupted::putBack:
            Sorvan::Logging::logMessage ("Unfinished move of the library of " + family + " put back into " + found.source.getFullPathName(),
                                         Sorvan::LogLevel::warning);

            if (! found.stuck.isEmpty())
            {
                juce::String told;
                MoveContentFolderJob::settleSplitLibrary (*this, family, found.source, found.target, found.stuck, told);

                if (told.isNotEmpty())
                    sendError (told);
            }
            break;

        case Sorvan::FolderMove::Interrupted::wasStored:
            Sorvan::Logging::logMessage ("Unfinished move of the library of " + family + " had been stored; finished it, removing what is left of "
                                             + found.source.getFullPathName(),
                                         Sorvan::LogLevel::warning);
            break;

        case Sorvan::FolderMove::Interrupted::notThisLibrary:
            Sorvan::Logging::logMessage ("Journal of a library move set aside unused, it does not fit the library of " + family + ": "
                                             + journal.getFullPathName(),
                                         Sorvan::LogLevel::error);
            break;
    }
}

std::vector<ProductManager::NamedFolder> ProductManager::getNamedFolders() const
{
    std::vector<NamedFolder> named;

    for (const auto& family : families)
    {
        named.push_back ({ readLibraryFolderSetting (family), family, "the library folder of " + family });
        named.push_back ({ readUserFolderSetting (family), {}, "the user folder of " + family });

        // Not named by a setting but holding them: a library moved out of it would take the
        // settings along and delete the one that names the new folder.
        if (const auto settings = familySettingsFile (family); settings != juce::File())
            named.push_back ({ settings.getParentDirectory(), {}, "the settings folder of " + family });
    }

    named.push_back ({ folderFromSetting (getVst2Folder()), {}, "the VST2 folder" });
    named.erase (std::remove_if (named.begin(), named.end(), [] (const NamedFolder& n)
                                 { return n.folder == juce::File(); }),
                 named.end());
    return named;
}

juce::String ProductManager::checkLibraryTarget (const juce::String& family, const juce::File& folder) const
{
    const auto start = "Unable to set library to: '" + folder.getFullPathName() + "'. ";

    for (const auto& named : getNamedFolders())
    {
        // How the family's own library stands to its new place is the move's own question.
        if (named.libraryOf == family)
            continue;

        switch (Sorvan::platform::relateFolders (folder, named.folder))
        {
            case Sorvan::platform::FolderRelation::same:
                return start + "It is " + named.description + ".";
            case Sorvan::platform::FolderRelation::inside:
                return start + "It lies inside " + named.description + ".";
            case Sorvan::platform::FolderRelation::holds:
                return start + "It holds " + named.description + ".";
            case Sorvan::platform::FolderRelation::apart:
                break;
        }
    }

    return {};
}

juce::String ProductManager::checkLibrarySource (const juce::String& family, const juce::File& folder) const
{
    for (const auto& named : getNamedFolders())
    {
        if (named.libraryOf == family)
            continue;

        const auto relation = Sorvan::platform::relateFolders (folder, named.folder);
        const auto start = "The library folder of " + family;

        if (relation == Sorvan::platform::FolderRelation::same)
            return start + " is also " + named.description + ". Give it a folder of its own first.";

        if (relation == Sorvan::platform::FolderRelation::holds)
            return start + " holds " + named.description + ". Move that folder out of it first.";
    }

    return {};
}

juce::File ProductManager::getDefaultLibraryFolder (juce::String family, bool useOtherFamilies)
{
    const auto name = family + " library";

    if (useOtherFamilies)
    {
        for (auto& other : families)
        {
            if (other == family)
                continue;

            const auto otherLibrary = readLibraryFolderSetting (other);

            if (otherLibrary != juce::File() && otherLibrary.isDirectory())
                return otherLibrary.getParentDirectory().getChildFile (name);
        }
    }

    const auto drives = listContentDrives();
    return drives.empty() ? juce::File() : juce::File (drives.front().first).getChildFile (name);
}

std::vector<std::pair<juce::String, juce::int64>> ProductManager::listContentDrives()
{
    std::vector<std::pair<juce::String, juce::int64>> result;

    for (auto& drive : system.drives())
        if (! drive.removable && drive.root != juce::File())
            result.emplace_back (drive.root.getChildFile ("Sorvan").getFullPathName(), system.freeSpace (drive.root));

    std::stable_sort (result.begin(), result.end(), [] (const auto& a, const auto& b)
                      { return a.second > b.second; });
    return result;
}

bool ProductManager::hasWriteAccess (const juce::File& folder)
{
    if (! isFolderWritable (folder))
        return false;

    for (auto* name : writeTestSubFolders)
    {
        const auto subFolder = folder.getChildFile (name);

        // A dangling link in the sub-folder's place is taken as there: it fails as a non-folder.
        if (subFolder.exists() || subFolder.isSymbolicLink())
        {
            if (! isFolderWritable (subFolder))
                return false;

            continue;
        }

        // A missing one is stood in for by a folder of a name of its own: a download may make the
        // real one at any moment and write into it, and the test must never delete that.
        const auto standIn = folder.getChildFile ("." + juce::String (name) + "-" + juce::Uuid().toString());
        const auto writable = standIn.createDirectory().wasOk() && isFolderWritable (standIn);
        standIn.deleteFile();

        if (! writable)
            return false;
    }

    return true;
}

void ProductManager::moveLibraryFolder (juce::String family, juce::File newFolder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (hasWriteAccess (newFolder))
    {
        queueMoveContentFolder (family, newFolder);
        return;
    }

    Sorvan::Logging::logMessage ("Requesting admin access to move content", Sorvan::LogLevel::warning);

    // Nothing is made under the mount point of a drive that is not there.
    if (isOnAvailableDrive (newFolder))
    {
        ElevatedFileOperations folderOps;
        folderOps.addFolder (newFolder);
        folderOps.execute (system.elevatedSession());
    }

    listeners.call ([] (Listener& l)
                    { l.foldersChanged(); });

    if (newFolder.isDirectory() && hasWriteAccess (newFolder))
    {
        queueMoveContentFolder (family, newFolder);
        return;
    }

    sendError ((newFolder.isDirectory() ? "No write access to library folder: \n" : "Library folder not found: \n") + newFolder.getFullPathName());
}

juce::String ProductManager::getVst2Folder() const
{
    const juce::ScopedLock sl (vst2FolderLock);
    return vst2Folder;
}

bool ProductManager::makeLibraryFolder (const juce::File& folder) const
{
    if (folder == juce::File() || ! isOnAvailableDrive (folder))
        return true;

    folder.createDirectory();
    return folder.isDirectory() && hasWriteAccess (folder);
}

bool ProductManager::createLibraryFolders (bool noElevation)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::Array<juce::File> unmade;

    for (const auto& [family, folder] : getLibraryFolders())
        if (! makeLibraryFolder (folder))
            unmade.add (folder);

    return createLibraryFoldersElevated (unmade, noElevation);
}

std::vector<std::pair<juce::String, juce::File>> ProductManager::getLibraryFolders() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::pair<juce::String, juce::File>> folders;

    for (const auto& family : families)
        folders.emplace_back (family, folderFromSetting (getPlaceholderPath (family)));

    return folders;
}

ProductManager::LibraryFolderCheck ProductManager::checkLibraryFolders (const std::vector<std::pair<juce::String, juce::File>>& folders,
                                                                        const std::function<bool()>& shouldStop) const
{
    LibraryFolderCheck check;
    check.looked = folders;

    for (const auto& [family, folder] : folders)
    {
        if ((shouldStop && shouldStop()) || ! isOnAvailableDrive (readLibraryFolderSetting (family)))
        {
            check.drivesPresent = false;
            return check;
        }
    }

    for (const auto& [family, folder] : folders)
    {
        if (shouldStop && shouldStop())
        {
            check.drivesPresent = false;
            return check;
        }

        if (folder != juce::File() && ! (folder.isDirectory() && hasWriteAccess (folder)))
            check.unusable.add (folder);
    }

    return check;
}

bool ProductManager::createLibraryFoldersElevated (const juce::Array<juce::File>& unmade, bool noElevation)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ElevatedFileOperations folderOps;

    for (const auto& folder : unmade)
    {
        Sorvan::Logging::logMessage ("Requesting admin access to create " + folder.getFullPathName(), Sorvan::LogLevel::warning);
        folderOps.addFolder (folder);
    }

    if (unmade.isEmpty() || noElevation)
        return true;

    folderOps.execute (system.elevatedSession());
    listeners.call ([] (Listener& l)
                    { l.foldersChanged(); });

    for (auto& [placeholder, path] : placeholders)
    {
        const juce::File folder = folderFromSetting (path);

        if (! folder.isDirectory())
        {
            sendError ("Library folder not found: \n" + path);
            return false;
        }

        if (! hasWriteAccess (folder))
        {
            sendError ("No write access to library folder: \n" + path);
            return false;
        }
    }

    return true;
}

void ProductManager::setVst2Folder (juce::String folder, bool moveExisting)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (moveExisting)
    {
        ElevatedFileOperations moves;
        const auto oldFolder = folderFromSetting (getVst2Folder());
        const auto newFolder = folderFromSetting (folder);

        if (oldFolder != juce::File() && newFolder != juce::File())
        {
            for (auto& family : families)
            {
                const auto name = product::capitaliseName (family) + ".dll";

                if (! Sorvan::isPlainName (name))
                    continue;

                if (oldFolder.getChildFile (name).existsAsFile() && ! newFolder.getChildFile (name).exists())
                    moves.addMove (oldFolder.getChildFile (name), newFolder.getChildFile (name));
            }
        }

        Sorvan::Logging::logMessage ("Requesting admin access to move vst2 plugin", Sorvan::LogLevel::warning);
        moves.execute (system.elevatedSession());
        listeners.call ([] (Listener& l)
                        { l.foldersChanged(); });
    }

    {
        const juce::ScopedLock sl (vst2FolderLock);
        vst2Folder = folder;
    }

    Sorvan::Logging::logMessage ("VST2 path: " + folder, Sorvan::LogLevel::info);
    listeners.call ([] (Listener& l)
                    { l.foldersChanged(); });
}

bool ProductManager::setUserFolder (juce::String newBase, bool moveFiles)
{
    JUCE_ASSERT_MESSAGE_THREAD

    Sorvan::Logging::logMessage ("User folder: " + newBase, Sorvan::LogLevel::info);

    const auto base = folderFromSetting (newBase);

    if (base == juce::File())
        return false;

    // A base inside a family's current user folder (or the other way round) would move the
    // folder into itself.
    for (auto& family : families)
    {
        const auto oldFolder = readUserFolderSetting (family);
        const auto newFolder = base.getChildFile (family.toLowerCase());

        const auto relation = oldFolder == juce::File() ? Sorvan::platform::FolderRelation::apart : Sorvan::platform::relateFolders (newFolder, oldFolder);

        if (relation == Sorvan::platform::FolderRelation::inside || relation == Sorvan::platform::FolderRelation::holds)
        {
            Sorvan::Logging::logMessage ("User folder refused, it would lie inside " + oldFolder.getFullPathName(), Sorvan::LogLevel::error);
            sendError ("The user folder cannot lie inside another user folder: \n" + base.getFullPathName());
            return false;
        }
    }

    userFolderBase = base;

    for (auto& family : families)
    {
        const auto oldFolder = readUserFolderSetting (family);
        const auto newFolder = base.getChildFile (family.toLowerCase());

        if (oldFolder == newFolder)
            continue;

        // One folder as the file system says (a second spelling on a case-blind drive, a bind
        // mount, a link on the way): each file would be taken for its own copy and deleted.
        const bool oneFolder = oldFolder != juce::File() && Sorvan::platform::relateFolders (newFolder, oldFolder) == Sorvan::platform::FolderRelation::same;

        if (moveFiles && ! oneFolder && oldFolder.isDirectory())
        {
            moveUserFiles (oldFolder, newFolder);
            removeEmptiedFolders (oldFolder);

            // The old base goes too, but only when the move left it empty.
            const auto oldBase = oldFolder.getParentDirectory();

            if (oldBase.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
                Sorvan::platform::removeEmptyFolder (oldBase);
        }

        createFolderOnAvailableDrive (newFolder);
        changeFamilySettings (family, [&newFolder] (Sorvan::JsonFile& s)
                              { setSettingString (s, "/user_folder", newFolder.getFullPathName().toStdString()); });
    }

    return true;
}

//==============================================================================
bool ProductManager::readDeepVerifiedSetting (const juce::String& family)
{
    const auto file = familySettingsFile (family);

    if (file == juce::File())
        return false;

    const Sorvan::ScopedPathLock lock (file);
    const Sorvan::JsonFile settings (file);
    return getSettingBool (settings, "/deep_verified", false);
}

bool ProductManager::isDeepVerified (const juce::String& family)
{
    // The flag only ever becomes true: one known in memory spares reading the file.
    {
        const juce::ScopedLock sl (deepVerifiedLock);

        if (deepVerified[family])
            return true;
    }

    return readDeepVerifiedSetting (family);
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    const auto file = familySettingsFile (family);

    if (file != juce::File() && ! changeFamilySettings (family, [] (Sorvan::JsonFile& s)
                                                        { setJsonPointer (s.data, "/deep_verified", true); }))
        Sorvan::Logging::logMessage ("Failed to save: " + file.getFullPathName(), Sorvan::LogLevel::error);

    const juce::ScopedLock sl (deepVerifiedLock);
    deepVerified[family] = true;
}

//==============================================================================
bool ProductManager::isFamilyFolderWritable (const juce::String& family)
{
    const auto folder = folderFromSetting (getPlaceholderPath (family));
    return folder.isDirectory() && hasWriteAccess (folder);
}

bool ProductManager::isOnAvailableDrive (const juce::File& path) const
{
    if (path == juce::File())
        return false;

    // The file system that holds the path: the deepest mount point above it.
    juce::File mountPoint;

    for (auto& mount : system.mounts())
    {
        const juce::File point (mount.mountPoint);

        if ((path == point || path.isAChildOf (point)) && point.getFullPathName().length() >= mountPoint.getFullPathName().length())
            mountPoint = point;
    }

    if (mountPoint == juce::File())
        return false;

    // A file system the machine's table mounts above the path, deeper than the one that holds it
    // now, is not mounted: what stands at its mount point is on the disk below. This holds for a
    // library folder no record speaks for yet, one an older version stored.
    if (system.fstabMountPoints)
        for (const auto& listed : system.fstabMountPoints())
        {
            const juce::File point (listed);

            // The framework counts the root a child of itself.
            if ((path == point || path.isAChildOf (point)) && point != mountPoint && point.isAChildOf (mountPoint))
                return false;
        }

    for (auto* base : mountBases)
        if (path.isAChildOf (juce::File (base)))
            return mountPoint.isAChildOf (juce::File (base));

    // Elsewhere an empty mount point looks like any folder: a library's own record tells.
    std::vector<LibraryFileSystem> holding;

    {
        const juce::ScopedLock sl (libraryFileSystemsLock);

        for (const auto& [family, library] : libraryFileSystems)
            if (library.record.isKnown() && (path == library.folder || path.isAChildOf (library.folder)))
                holding.push_back (library);
    }

    return std::all_of (holding.begin(), holding.end(), [] (const LibraryFileSystem& library)
                        { return Sorvan::platform::isOnRecordedFileSystem (library.folder, library.record); });
}

ProductManager::FolderCheckResult ProductManager::checkRelocatedFolders()
{
    return {};
}

ProductManager::FolderCheckResult ProductManager::checkContentDrives()
{
    FolderCheckResult result;

    for (auto& family : families)
        if (! isOnAvailableDrive (readLibraryFolderSetting (family)))
            result.families.add (family);

    result.ok = result.families.isEmpty();
    return result;
}

ProductManager::FolderCheckResult ProductManager::checkContentDrivesAsSetUp()
{
    FolderCheckResult result;

    for (auto& family : families)
    {
        const auto found = setUpFolderChecks.find ("$" + family.toLowerCase() + "$");
        const auto missing = found != setUpFolderChecks.end() ? found->second.second.driveMissing
                                                              : ! isOnAvailableDrive (readLibraryFolderSetting (family));

        if (missing)
            result.families.add (family);
    }

    result.ok = result.families.isEmpty();
    return result;
}

bool ProductManager::isContentFolderMissing (const juce::File& folder) const
{
    // What stands at the empty mount point of a drive that is not there is on the disk below.
    if (! isOnAvailableDrive (folder))
        return true;

    folder.createDirectory();
    return ! (folder.isDirectory() && isFolderWritable (folder));
}

bool ProductManager::checkContentFolders()
{
    return checkContentFolders ([this] (const juce::String&, const juce::File& folder)
                                { return isContentFolderMissing (folder); });
}

bool ProductManager::checkContentFoldersAsSetUp()
{
    return checkContentFolders ([this] (const juce::String& placeholder, const juce::File& folder)
                                {
        const auto found = setUpFolderChecks.find (placeholder);
        return found != setUpFolderChecks.end() && found->second.first == folder ? found->second.second.folderMissing
                                                                                  : isContentFolderMissing (folder); });
}

bool ProductManager::checkContentFolders (const std::function<bool (const juce::String& placeholder, const juce::File& folder)>& isMissing)
{
    auto folderOps = std::make_unique<ElevatedFileOperations>();
    bool allThere = true;

    for (auto& [placeholder, path] : placeholders)
    {
        const auto folder = folderFromSetting (path);

        if (folder == juce::File() || ! isMissing (placeholder, folder))
            continue;

        Sorvan::Logging::logMessage ("Content folder " + path + " missing", Sorvan::LogLevel::error);
        allThere = false;

        // The elevated helper would make it as root under an empty mount point.
        if (isOnAvailableDrive (folder))
            folderOps->addFolder (folder);
    }

    if (! allThere)
        queueContentFolderCheck (std::move (folderOps));

    return allThere;
}
