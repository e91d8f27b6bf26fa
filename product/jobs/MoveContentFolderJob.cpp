#include "MoveContentFolderJob.h"

#include "Logging.h"
#include "Utilities.h"
#include "platform/Folders.h"

namespace
{
/** Puts the file at the target, replacing a file already there. */
bool moveFileReplacing (const juce::File& source, const juce::File& target)
{
    if (target.isDirectory() || (target.existsAsFile() && ! target.deleteFile()))
        return false;

    return moveFileKeepingData (source, target);
}

/** Copies a folder's tree into the target (made when missing), replacing files already there.
    The sources stay: the old folder goes as a whole once every entry has arrived. */
bool copyTreeReplacing (const juce::File& folder, const juce::File& target)
{
    if (! target.createDirectory().wasOk())
        return false;

    bool complete = true;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        const auto& source = entry.getFile();
        const auto destination = target.getChildFile (source.getRelativePathFrom (folder));

        if (entry.isDirectory())
        {
            complete = destination.createDirectory().wasOk() && complete;
            continue;
        }

        if (destination.isDirectory() || (destination.existsAsFile() && ! destination.deleteFile()))
        {
            complete = false;
            continue;
        }

        complete = destination.getParentDirectory().createDirectory().wasOk() && copyFileKeepingData (source, destination) && complete;
    }

    return complete;
}
} // namespace

//==============================================================================
ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductManager& managerToUse, juce::String familyToMove, juce::String folder)
    : juce::ThreadPoolJob ("MoveContentFolderJob")
    , manager (managerToUse)
    , family (std::move (familyToMove))
    , newFolder (std::move (folder))
{
    manager.stopAll();
}

juce::String ProductManager::MoveContentFolderJob::checkFolders (const juce::File& oldFolder) const
{
    if (oldFolder == juce::File() || ! juce::File::isAbsolutePath (newFolder))
        return "Failed to move content folder";

    // Spelt differently or reached through links, one folder is still one folder.
    const auto from = Sorvan::platform::resolveLinks (oldFolder);
    const auto to = Sorvan::platform::resolveLinks (juce::File (newFolder));

    if (from == to)
        return "Failed to move content folder: the new folder is the current one";

    if (to.isAChildOf (from))
        return "Failed to move content folder: the new folder lies inside the current one";

    if (from.isAChildOf (to))
        return "Failed to move content folder: the current folder lies inside the new one";

    return {};
}

bool ProductManager::MoveContentFolderJob::moveEntry (const juce::File& entry, const juce::File& target) const
{
    // A rename first: within one file system a whole folder moves in one step.
    if (entry.isDirectory())
        return entry.moveFileTo (target) || copyTreeReplacing (entry, target);

    return moveFileReplacing (entry, target);
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    const auto oldFolder = manager.getLibraryFolder (family);
    const auto refusal = checkFolders (oldFolder);

    if (refusal.isNotEmpty())
    {
        Sorvan::Logging::logMessage ("Move of content folder refused: \"" + oldFolder.getFullPathName() + "\" to \"" + newFolder + "\"",
                                     Sorvan::LogLevel::error);
        manager.sendTaskState (Task::moveContentFolder, State::started, 0.0f);
        finish (true, refusal);
        return jobHasFinished;
    }

    totalFiles = countFilesInFolder (oldFolder);
    manager.sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    bool failed = false;

    {
        ProgressThread progressThread (*this);
        progressThread.startThread (juce::Thread::Priority::low);

        const juce::File target (newFolder);

        for (const auto& entry : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes))
        {
            const auto destination = target.getChildFile (entry.getFileName());

            if (! moveEntry (entry, destination))
            {
                Sorvan::Logging::logMessage ("Failed to copy " + entry.getFullPathName() + " to " + destination.getFullPathName(), Sorvan::LogLevel::error);
                failed = true;
            }

            if (shouldExit())
            {
                failed = true;
                break;
            }
        }
    }

    // What was copied rather than moved is still in the old folder and goes with it. A failed
    // deletion leaves stale files behind but loses nothing, so the switch still happens.
    if (! failed)
        oldFolder.deleteRecursively (false);

    finish (failed, "Failed to move content folder");
    return jobHasFinished;
}

void ProductManager::MoveContentFolderJob::finish (bool failed, const juce::String& error)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), failed, error, family = family, folder = newFolder]
                                     {
        auto* owner = weak.get();

        if (owner == nullptr)
            return;

        if (failed)
            owner->sendError (error);
        else
            owner->setLibraryFolder (family, folder, true);

        owner->sendTaskState (Task::moveContentFolder, State::finished, 0.0f); });
}

//==============================================================================
ProductManager::MoveContentFolderJob::ProgressThread::ProgressThread (MoveContentFolderJob& jobToWatch)
    : juce::Thread ("ProgressThread")
    , job (jobToWatch)
{
}

ProductManager::MoveContentFolderJob::ProgressThread::~ProgressThread()
{
    // Woken and waited for: a stop with a time-out would kill the thread mid-count.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void ProductManager::MoveContentFolderJob::ProgressThread::run()
{
    const juce::File folder (job.newFolder);
    const auto total = job.totalFiles.load();
    double last = 0.0;

    while (! threadShouldExit())
    {
        const auto count = countFilesInFolder (folder);
        const auto progress = count == total ? 1.0 : (total > 0 ? juce::jlimit (0.0, 0.99, (double) count / (double) total) : 0.99);

        if (progress > last + 0.005)
        {
            job.manager.sendTaskState (Task::moveContentFolder, State::running, (float) progress);
            last = progress;
        }

        wait (100);
    }
}
