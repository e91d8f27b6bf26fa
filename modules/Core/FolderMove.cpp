#include "FolderMove.h"

#include "Logging.h"
#include "Utilities.h"
#include "platform/Folders.h"

#include <cstdio>

namespace
{
bool isThere (const juce::File& path)
{
    return path.exists() || path.isSymbolicLink();
}

bool isRealFolder (const juce::File& path)
{
    return path.isDirectory() && ! path.isSymbolicLink();
}

// A plain rename: never a copy in disguise, so that every step is known to be one step.
bool renameEntry (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

/** Puts a link holding text in place of the link at path in one step, so that the path never
    stands empty. */
bool replaceLink (const juce::File& path, const juce::String& text)
{
    const auto fresh = path.getParentDirectory().getNonexistentChildFile ("." + path.getFileName() + ".link", {}, false);

    if (Sorvan::platform::createLink (fresh, text) && renameEntry (fresh, path))
        return true;

    fresh.deleteFile();
    return false;
}

/** Whether a relative link text, read from a folder depth levels below the moved folder,
    passes through a folder above it on its way. */
bool leavesMovedFolder (const juce::String& text, int depth)
{
    for (const auto& part : juce::StringArray::fromTokens (text, "/", {}))
    {
        if (part.isEmpty() || part == ".")
            continue;

        depth += part == ".." ? -1 : 1;

        if (depth < 0)
            return true;
    }

    return false;
}

void logNotPutBack (const juce::File& what, const juce::File& where)
{
    Sorvan::Logging::logMessage ("Could not put back " + what.getFullPathName() + " to " + where.getFullPathName(), Sorvan::LogLevel::error);
}
} // namespace

namespace Sorvan
{
FolderMove::FolderMove (const juce::File& sourceFolder, const juce::File& targetFolder)
    : source (sourceFolder)
    , target (targetFolder)
    , resolvedSource (platform::resolveLinks (sourceFolder))
{
}

juce::int64 FolderMove::countFiles (const juce::File& entry)
{
    if (! isRealFolder (entry))
        return 1;

    return entry.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size();
}

bool FolderMove::moveAll (const StopCheck& shouldStop)
{
    if (! target.isDirectory())
    {
        if (! target.createDirectory().wasOk())
            return fail (source, target) == Outcome::arrived;

        steps.push_back ({ Step::madeFolder, {}, target, {} });
    }

    return moveFolderContents (source, target, {}, shouldStop) == Outcome::arrived;
}

FolderMove::Outcome FolderMove::moveFolderContents (const juce::File& folder, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop)
{
    // A folder that cannot be read lists as empty: taken at its word, the move would end as
    // complete with the folder's content left behind in the source.
    if (folder.isDirectory() && ! platform::canListFolder (folder))
        return fail (folder, destination);

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto name = child.getFileName();
        const auto outcome = moveEntry (child, destination.getChildFile (name), relativePath.isEmpty() ? name : relativePath + "/" + name, shouldStop);

        if (outcome != Outcome::arrived)
            return outcome;
    }

    return Outcome::arrived;
}

FolderMove::Outcome FolderMove::moveEntry (const juce::File& entry, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop)
{
    const bool taken = isThere (destination);
    const bool folderInTheWay = isRealFolder (destination);

    // Checked first: a link to a folder answers as a folder, a dead one as nothing at all.
    if (entry.isSymbolicLink())
    {
        if (folderInTheWay || (taken && ! setAside (destination)))
            return fail (entry, destination);

        if (! platform::createLink (destination, linkTextAfterMove (relativePath, entry.getNativeLinkedTarget())))
            return fail (entry, destination);

        steps.push_back ({ Step::copied, {}, destination, {} });
        return arrived (1, shouldStop);
    }

    if (entry.isDirectory())
    {
        if (! taken)
        {
            if (renameEntry (entry, destination))
            {
                steps.push_back ({ Step::renamed, entry, destination, {} });

                if (! relinkRenamedFolder (destination, relativePath))
                    return fail (entry, destination);

                return arrived (countFiles (destination), shouldStop);
            }

            // Another file system: the folder is made and filled entry by entry.
            if (! destination.createDirectory().wasOk())
                return fail (entry, destination);

            steps.push_back ({ Step::madeFolder, {}, destination, {} });
        }
        else if (! folderInTheWay)
        {
            return fail (entry, destination);
        }

        return moveFolderContents (entry, destination, relativePath, shouldStop);
    }

    if (! entry.existsAsFile() || folderInTheWay || (taken && ! setAside (destination)))
        return fail (entry, destination);

    if (renameEntry (entry, destination))
        steps.push_back ({ Step::renamed, entry, destination, {} });
    else if (copyFileKeepingData (entry, destination))
        steps.push_back ({ Step::copied, {}, destination, {} });
    else
        return fail (entry, destination);

    return arrived (1, shouldStop);
}

FolderMove::Outcome FolderMove::arrived (juce::int64 files, const StopCheck& shouldStop)
{
    filesArrived += files;
    return shouldStop != nullptr && shouldStop (filesArrived) ? Outcome::stopped : Outcome::arrived;
}

FolderMove::Outcome FolderMove::fail (const juce::File& entry, const juce::File& destination)
{
    failedEntry = entry;
    failedTarget = destination;
    return Outcome::failed;
}

bool FolderMove::setAside (const juce::File& destination)
{
    const auto aside = destination.getParentDirectory().getNonexistentChildFile ("." + destination.getFileName() + ".replaced", {}, false);

    if (! renameEntry (destination, aside))
        return false;

    steps.push_back ({ Step::setAside, aside, destination, {} });
    return true;
}

juce::String FolderMove::linkTextAfterMove (const juce::String& relativePath, const juce::String& text) const
{
    const auto parentPath = relativePath.containsChar ('/') ? relativePath.upToLastOccurrenceOf ("/", false, false) : juce::String();
    const auto linkFolder = parentPath.isEmpty() ? resolvedSource : resolvedSource.getChildFile (parentPath);

    // A relative link that stays inside the moved folder moves with it and still works.
    if (! juce::File::isAbsolutePath (text) && ! leavesMovedFolder (text, juce::StringArray::fromTokens (parentPath, "/", {}).size()))
        return text;

    const auto leadsTo = juce::File::isAbsolutePath (text) ? juce::File (text) : linkFolder.getChildFile (text);

    for (const auto& base : { source, resolvedSource })
        if (leadsTo == base || leadsTo.isAChildOf (base))
            return target.getChildFile (leadsTo.getRelativePathFrom (base)).getFullPathName();

    return juce::File::isAbsolutePath (text) ? text : leadsTo.getFullPathName();
}

bool FolderMove::relinkRenamedFolder (const juce::File& movedFolder, const juce::String& relativePath)
{
    for (const auto& link : movedFolder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        if (! link.isSymbolicLink())
            continue;

        const auto text = link.getNativeLinkedTarget();
        const auto wanted = linkTextAfterMove (relativePath + "/" + link.getRelativePathFrom (movedFolder), text);

        if (wanted == text)
            continue;

        if (! replaceLink (link, wanted))
            return false;

        steps.push_back ({ Step::relinked, {}, link, text });
    }

    return true;
}

juce::Array<juce::File> FolderMove::putBack()
{
    juce::Array<juce::File> stuck;

    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    {
        switch (step->kind)
        {
            case Step::renamed:
                // Never over something that appeared in the old place meanwhile.
                if (isThere (step->from) || ! renameEntry (step->to, step->from))
                {
                    logNotPutBack (step->to, step->from);
                    stuck.add (step->to);
                }
                break;

            case Step::copied:
                if (! step->to.deleteFile())
                    Logging::logMessage ("Could not remove the copy " + step->to.getFullPathName(), LogLevel::warning);
                break;

            case Step::madeFolder:
                step->to.deleteFile(); // only when empty: what could not go back stays in it
                break;

            case Step::setAside:
                if (isThere (step->to) || ! renameEntry (step->from, step->to))
                    logNotPutBack (step->from, step->to);
                break;

            case Step::relinked:
                if (! replaceLink (step->to, step->oldText))
                    Logging::logMessage ("Could not restore the link " + step->to.getFullPathName() + " to " + step->oldText, LogLevel::error);
                break;
        }
    }

    steps.clear();
    return stuck;
}

bool FolderMove::complete()
{
    for (const auto& step : steps)
        if (step.kind == Step::setAside)
            step.from.deleteRecursively (false);

    steps.clear();
    source.deleteRecursively (false);
    return ! isThere (source);
}
} // namespace Sorvan
