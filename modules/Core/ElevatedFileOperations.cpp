#include "ElevatedFileOperations.h"

#include "platform/AccessRights.h"
#include "platform/ElevationLauncher.h"
#include "platform/Folders.h"
#include "platform/ShellQuote.h"

#include <unistd.h>

namespace
{
std::optional<std::string> quote (const juce::File& path)
{
    return Sorvan::platform::quoteForShell (path.getFullPathName().toStdString());
}

// The folder and those of its parents that do not exist yet, outermost first.
juce::Array<juce::File> missingFolders (const juce::File& folder)
{
    juce::Array<juce::File> missing;

    for (auto f = folder; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.insert (0, f);

    return missing;
}

/*  The commands that make a folder as root and give our user exactly what they made, never
    anything a link leads to. They walk through the folders themselves rather than their paths:
    from the deepest folder that existed when the script was written (its links resolved then),
    each missing folder is made with a plain mkdir (which fails on anything already there, a
    link included), entered, and checked to be where it was meant to be, so a user-writable
    folder swapped for a link meanwhile stops the walk. Ownership is then handed over on the way
    back up, innermost first, to the folder the shell stands in, which no link can redirect.
    Empty when a path cannot be quoted. */
std::optional<std::string> makeFolderCommands (const juce::File& folder, const std::string& owner)
{
    auto missing = missingFolders (folder);

    // Nothing is missing, yet it is no folder: the mkdir below fails, as it should.
    if (missing.isEmpty())
        missing.add (folder);

    // Joined by hand: juce::File would take a name beginning with "~" for the home folder.
    auto expected = Sorvan::platform::resolveLinks (missing.getFirst().getParentDirectory()).getFullPathName().toStdString();
    const auto quotedStart = Sorvan::platform::quoteForShell (expected);

    if (! quotedStart)
        return std::nullopt;

    std::string commands = "cd -P -- " + *quotedStart + " && [ \"$(pwd -P)\" = " + *quotedStart + " ]";

    for (auto& created : missing)
    {
        const auto name = created.getFileName().toStdString();
        expected += (expected == "/" ? "" : "/") + name;

        const auto quotedName = Sorvan::platform::quoteForShell (name);
        const auto quotedPath = Sorvan::platform::quoteForShell (expected);

        if (! quotedName || ! quotedPath)
            return std::nullopt;

        commands += " && mkdir -- " + *quotedName + " && cd -P -- " + *quotedName + " && [ \"$(pwd -P)\" = " + *quotedPath + " ]";
    }

    for (int i = 0; i < missing.size(); ++i)
        commands += std::string (i == 0 ? "" : " && cd -P ..") + " && chown -h -- " + owner + " .";

    return commands;
}

bool isWritable (const juce::File& path)
{
    return (Sorvan::platform::getAccessRights (path.getFullPathName()) & 2) != 0;
}

// Whether we may create something at path: its nearest existing ancestor must be writable.
bool canCreate (const juce::File& path)
{
    auto f = path.getParentDirectory();

    while (! f.exists() && f.getParentDirectory() != f)
        f = f.getParentDirectory();

    return isWritable (f);
}

bool createParentOf (const juce::File& destination)
{
    const auto parent = destination.getParentDirectory();

    if (! parent.isDirectory())
        parent.createDirectory();

    return parent.isDirectory();
}
} // namespace

void ElevatedFileOperations::addFolder (const juce::File& folder)
{
    foldersToCreate.add (folder);
}

void ElevatedFileOperations::addMove (const juce::File& source, const juce::File& destination)
{
    movePairs.add ({ source, destination });
}

void ElevatedFileOperations::addDelete (const juce::File& path)
{
    pathsToDelete.add (path);
}

int ElevatedFileOperations::execute (ElevatedSession& session)
{
    juce::Array<juce::File> deletes, folders;
    juce::Array<FilePair> copies, moves;

    if (! splitNeedsElevation (deletes, folders, copies, moves))
        return 0;

    const auto script = buildScript (deletes, folders, copies, moves);
    const auto elevate = needsElevation (deletes, folders, copies, moves);

    const juce::ScopedLock scopedLock (session.lock);
    return session.runScript (script, elevate);
}

bool ElevatedFileOperations::splitNeedsElevation (juce::Array<juce::File>& deletes,
                                                  juce::Array<juce::File>& folders,
                                                  juce::Array<FilePair>& copies,
                                                  juce::Array<FilePair>& moves)
{
    for (auto& path : pathsToDelete)
    {
        if (path.existsAsFile())
        {
            if (! path.deleteFile())
                deletes.add (path);
        }
        else if (path.isDirectory())
        {
            if (! path.deleteRecursively (false))
                deletes.add (path);
        }
    }

    for (auto& folder : foldersToCreate)
    {
        if (! folder.isDirectory())
            folder.createDirectory();

        if (! folder.isDirectory())
            folders.add (folder);
    }

    for (auto& [source, destination] : copyPairs)
        if (! createParentOf (destination) || ! source.copyFileTo (destination))
            copies.add ({ source, destination });

    for (auto& [source, destination] : movePairs)
        if (! createParentOf (destination) || ! source.moveFileTo (destination))
            moves.add ({ source, destination });

    return ! (deletes.isEmpty() && folders.isEmpty() && copies.isEmpty() && moves.isEmpty());
}

juce::String ElevatedFileOperations::buildScript (const juce::Array<juce::File>& deletes,
                                                  const juce::Array<juce::File>& folders,
                                                  const juce::Array<FilePair>& copies,
                                                  const juce::Array<FilePair>& moves)
{
    std::string script;

    // A path that cannot be quoted gets no line: the delete or folder simply does not happen.
    for (auto& path : deletes)
    {
        const auto quoted = quote (path);

        if (! quoted)
            continue;

        if (path.isDirectory())
            script += "rm -rf -- " + *quoted + "\n";
        else if (path.existsAsFile())
            script += "rm -f -- " + *quoted + "\n";
    }

    auto toCreate = folders;

    for (auto* pairs : { &copies, &moves })
    {
        for (auto& pair : *pairs)
        {
            const auto parent = pair.second.getParentDirectory();

            if (! parent.isDirectory() && ! toCreate.contains (parent))
                toCreate.add (parent);
        }
    }

    // Folders made as root are handed to our user: callers test them for the user's access.
    const auto owner = std::to_string (::getuid()) + ":" + std::to_string (::getgid());

    for (auto& folder : toCreate)
    {
        const auto quoted = quote (folder);
        const auto commands = makeFolderCommands (folder, owner);

        // In a subshell: its change of folder stays there, and a failure ends only this line.
        if (quoted && commands)
            script += "if [ ! -d " + *quoted + " ]; then (" + *commands + "); fi\n";
    }

    script += "\n";

    // -T: an existing folder at the destination is replaced when empty and an error otherwise,
    // never a place to put the source into.
    const auto addTransfers = [&script] (const juce::Array<FilePair>& pairs, const char* command)
    {
        for (auto& [source, destination] : pairs)
        {
            const auto quotedSource = quote (source);
            const auto quotedDestination = quote (destination);

            if (quotedSource && quotedDestination)
                script += std::string (command) + " -f -T -- " + *quotedSource + " " + *quotedDestination + " || exit 1\n";
            else
                script += "exit 1\n";
        }
    };

    addTransfers (copies, "cp");
    addTransfers (moves, "mv");

    script += "exit 0\n";
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}

bool ElevatedFileOperations::needsElevation (const juce::Array<juce::File>& deletes,
                                             const juce::Array<juce::File>& folders,
                                             const juce::Array<FilePair>& copies,
                                             const juce::Array<FilePair>& moves)
{
    if (Sorvan::platform::isRunningAsRoot())
        return false;

    // A folder whose delete failed holds something we could not remove; what that is would take
    // a walk through all of it to find, so it is left to the elevated helper.
    for (auto& path : deletes)
        if (path.isDirectory() || ! isWritable (path.getParentDirectory()))
            return true;

    for (auto& folder : folders)
        if (! canCreate (folder))
            return true;

    for (auto& [source, destination] : copies)
        if (! canCreate (destination) || (Sorvan::platform::getAccessRights (source.getFullPathName()) & 4) == 0)
            return true;

    // Moving a folder to another parent rewrites its "..", which needs write access to it too.
    for (auto& [source, destination] : moves)
        if (! canCreate (destination) || ! isWritable (source.getParentDirectory())
            || (source.isDirectory() && ! isWritable (source)))
            return true;

    return false;
}

int runScriptElevated (ElevatedSession& session, const juce::String& script, bool needsElevation)
{
    const juce::ScopedLock scopedLock (session.lock);
    return session.runScript (script, needsElevation);
}
