#include "ContentFolderRules.h"

#include "Folders.h"
#include "PluginFolders.h"

namespace Sorvan::platform
{
namespace
{
const char* const systemFolders[] = { "/var/tmp", "/usr", "/opt", "/etc", "/bin", "/sbin", "/boot", "/dev", "/proc", "/sys", "/run", "/var" };

const PluginFolder pluginFolders[] = { PluginFolder::vst2, PluginFolder::vst3, PluginFolder::clap, PluginFolder::avid, PluginFolder::avid32, PluginFolder::digidesign32 };

bool isSameOrInside (const juce::File& path, const juce::File& folder)
{
    return path == folder || path.isAChildOf (folder);
}

/** The folders that no library may be in, each as written and with its links resolved. */
juce::Array<juce::File> getClosedFolders()
{
    juce::Array<juce::File> folders { getDesktopFolder(), getTemporaryBase() };

    for (auto* path : systemFolders)
        folders.add (juce::File (path));

    for (auto folder : pluginFolders)
        folders.add (getPluginFolder (folder));

    return folders;
}

juce::Array<juce::File> getExactFolders()
{
    const auto home = getHomeFolder();
    return { home,
             getUserDirsFolder ("XDG_MUSIC_DIR", "Music"),
             getPublicDocumentsFolder(),
             getUserDirsFolder ("XDG_VIDEOS_DIR", "Videos"),
             getDesktopFolder(),
             getUserDirsFolder ("XDG_PICTURES_DIR", "Pictures"),
             home == juce::File() ? juce::File() : home.getChildFile (".local/share"),
             getCommonAppDataFolder() };
}

/** The folder and its resolved form, without empty paths and without repeats. */
void addWithResolved (juce::Array<juce::File>& list, const juce::File& folder)
{
    if (folder == juce::File())
        return;

    list.addIfNotAlreadyThere (folder);
    list.addIfNotAlreadyThere (resolveLinks (folder));
}

/** /lib, /lib32, /lib64, /libx32 and whatever else a system keeps its libraries in: the top
    folder of the path when its name begins with "lib", else juce::File(). */
juce::File getLibraryTop (const juce::File& path)
{
    const auto top = path.getFullPathName().fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("/", false, false);
    return top.startsWith ("lib") ? juce::File ("/" + top) : juce::File();
}

bool isClosed (const juce::File& path, const juce::File& folder, const std::vector<Drive>& drives)
{
    if (folder == juce::File() || ! isSameOrInside (path, folder))
        return false;

    if (folder == juce::File ("/run") && isSameOrInside (path, juce::File ("/run/media")))
        return false;

    // A drive of its own mounted below the folder is the user's, whatever the folder above holds.
    const auto* drive = findDriveOf (drives, path);
    return drive == nullptr || ! drive->mountPoint.isAChildOf (folder);
}
} // namespace

bool isUnsuitableContentFolder (const juce::File& folder, const std::vector<Drive>& drives, const std::vector<MountEntry>& mounts)
{
    if (folder == juce::File())
        return true;

    juce::Array<juce::File> candidates, closed, exact;
    addWithResolved (candidates, folder);

    for (const auto& f : getClosedFolders())
        addWithResolved (closed, f);

    for (const auto& f : getExactFolders())
        addWithResolved (exact, f);

    for (const auto& mount : mounts)
        exact.addIfNotAlreadyThere (juce::File (mount.mountPoint));

    for (const auto& drive : drives)
        exact.addIfNotAlreadyThere (drive.mountPoint);

    for (const auto& path : candidates)
    {
        if (exact.contains (path))
            return true;

        if (isClosed (path, getLibraryTop (path), drives))
            return true;

        for (const auto& f : closed)
            if (isClosed (path, f, drives))
                return true;
    }

    return false;
}
} // namespace Sorvan::platform
