#include "MoveContentFolderJob.h"

#include "FolderMove.h"
#include "Logging.h"
#include "platform/Folders.h"

//==============================================================================
ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductManager& managerToUse, juce::String familyToMove, juce::String folder)
    : GuardedJob ("MoveContentFolderJob")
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

    // An earlier move that a run left unfinished waits until a start finds its folders (a drive
    // plugged in again), or until the library is set without moving: until then its journal
    // keeps every later move from starting, and the user is told which folders it waits for.
    if (const auto earlier = Sorvan::FolderMove::readJournalFolders (getLibraryMoveJournal (family)))
    {
        if (earlier->first == juce::File() || earlier->second == juce::File())
            return "Failed to move content folder: an earlier move of this library did not finish, and its journal ("
                   + getLibraryMoveJournal (family).getFullPathName() + ") cannot be read; the next start sets it aside";

        juce::String waitsFor;

        {
            const juce::ScopedLock lock (manager.libraryMoveWaitLock);
            waitsFor = manager.libraryMoveWaits[family];
        }

        // The way out that needs no drive: a library folder that is neither of the two.
        return "Failed to move content folder: an earlier move of this library, from " + earlier->first.getFullPathName() + " to "
               + earlier->second.getFullPathName() + ", did not finish, and "
               + (waitsFor.isNotEmpty() ? waitsFor : juce::String ("it waits until both folders are there, on their own drives"))
               + ". Every start tries again to finish it. To go on without it, choose the library's folder with \"Set library folder\" on the "
               + "settings page (hold Shift and press Move): once that is neither of these two folders, the next start sets the earlier move aside";
    }

    // What stands at the empty mount point of a drive that is not there is not the library.
    if (! manager.isOnAvailableDrive (oldFolder))
        return "Failed to move content folder: the library's drive is not there (" + manager.describeLibraryDrive (family) + ")";

    // Spelt differently or reached through links, one folder is still one folder.
    switch (Sorvan::platform::relateFolders (juce::File (newFolder), oldFolder))
    {
        case Sorvan::platform::FolderRelation::same:
            return "Failed to move content folder: the new folder is the current one";
        case Sorvan::platform::FolderRelation::inside:
            return "Failed to move content folder: the new folder lies inside the current one";
        case Sorvan::platform::FolderRelation::holds:
            return "Failed to move content folder: the current folder lies inside the new one";
        case Sorvan::platform::FolderRelation::apart:
            break;
    }

    if (const auto refusal = manager.checkLibrarySource (family, oldFolder); refusal.isNotEmpty())
        return refusal;

    return manager.checkLibraryTarget (family, juce::File (newFolder));
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::run()
{
    const auto oldFolder = manager.getLibraryFolder (family);
    const auto refusal = checkFolders (oldFolder);

    if (refusal.isNotEmpty())
    {
        Sorvan::Logging::logMessage ("Move of content folder refused: \"" + oldFolder.getFullPathName() + "\" to \"" + newFolder + "\"",
                                     Sorvan::LogLevel::error);
        manager.sendTaskState (Task::moveContentFolder, State::started, 0.0f);
        finish (refusal, {});
        return jobHasFinished;
    }

    totalFiles = countFilesInFolder (oldFolder);
    manager.sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    Sorvan::FolderMove folderMove (oldFolder, juce::File (newFolder), getLibraryMoveJournal (family));
    folderMove.beforeChange = beforeChange;
    bool moved = false;

    {
        ProgressThread progressThread (*this);
        progressThread.startThread (juce::Thread::Priority::low);

        moved = folderMove.moveAll ([this] (juce::int64 filesArrived)
                                    {
            if (afterEntry != nullptr)
                afterEntry (filesArrived);

            return shouldExit(); });
    }

    if (moved)
    {
        // The setting follows the content before the old folder goes: however the run ends after
        // this, the family finds its library, and the journal stays until what the move left is
        // removed (a start that finds it finishes that). Where the setting cannot follow, the
        // content goes back to it.
        if (manager.storeLibraryFolder (family, juce::File (newFolder)))
        {
            // What stays of the old folder (a read-only drive, files added to it too late to move)
            // is the user's to know, not only the log's; so is a finishing that ended short.
            const bool completed = folderMove.complete();
            folderMove.removeJournal();

            if (folderMove.isUnaccounted())
                rememberWait (folderMove);
            auto told = folderMove.getKeptText();

            if (! completed && told.isEmpty())
            {
                told = "The library moved to " + newFolder + ", and not all of " + oldFolder.getFullPathName() + " could be removed: the log says why";
                Sorvan::Logging::logMessage (told, Sorvan::LogLevel::warning);
            }

            finish (told, newFolder);
            return jobHasFinished;
        }

        Sorvan::Logging::logMessage ("Could not store the new library folder of " + family + " (" + newFolder + "), putting back what moved to "
                                         + oldFolder.getFullPathName(),
                                     Sorvan::LogLevel::error);
    }
    else if (folderMove.getFailureText().isNotEmpty())
    {
        Sorvan::Logging::logMessage (folderMove.getFailureText(), Sorvan::LogLevel::error);
    }
    else
    {
        Sorvan::Logging::logMessage ("Move of content folder stopped, putting back what moved to " + oldFolder.getFullPathName(), Sorvan::LogLevel::warning);
    }

    const auto leftAtTarget = folderMove.putBack();

    // Not all of it is where it can be seen (a drive went away): the journal stays, and the next
    // start that finds the drive puts the move back. Nothing is stored meanwhile.
    // The new folder's own files that could not have their names back are beside them: told.
    if (folderMove.isUnaccounted())
    {
        rememberWait (folderMove);
        finish ("Failed to move content folder", {}, folderMove.getPutBackText());
        return jobHasFinished;
    }

    juce::String told;
    const auto kept = leftAtTarget.isEmpty() ? oldFolder : settleSplitLibrary (manager, family, oldFolder, juce::File (newFolder), leftAtTarget, told);
    folderMove.removeJournal();
    juce::StringArray lines (told, folderMove.getPutBackText());
    lines.removeEmptyStrings();
    told = lines.joinIntoString ("\n");
    finish ("Failed to move content folder", kept == oldFolder ? juce::String() : newFolder, told);
    return jobHasFinished;
}

juce::File ProductManager::MoveContentFolderJob::settleSplitLibrary (ProductManager& manager,
                                                                     const juce::String& family,
                                                                     const juce::File& oldFolder,
                                                                     const juce::File& target,
                                                                     const juce::Array<juce::File>& leftAtTarget,
                                                                     juce::String& told)
{
    juce::int64 filesAtTarget = 0;

    for (const auto& entry : leftAtTarget)
        filesAtTarget += Sorvan::FolderMove::countFiles (entry);

    const bool switchToTarget = filesAtTarget > countFilesInFolder (oldFolder) && manager.storeLibraryFolder (family, target);
    const auto kept = switchToTarget ? target : oldFolder;
    const auto left = switchToTarget ? Sorvan::FolderMove::listEntries (oldFolder) : leftAtTarget;

    for (const auto& entry : left)
        Sorvan::Logging::logMessage ("Library entry of " + family + " left outside " + kept.getFullPathName() + ": " + entry.getFullPathName(),
                                     Sorvan::LogLevel::error);

    // The log is not where the user looks for files of the library: the first few are named.
    const auto other = switchToTarget ? oldFolder : target;
    juce::StringArray names;

    for (int i = 0; i < juce::jmin (left.size(), 5); ++i)
        names.add (left[i].getRelativePathFrom (other));

    if (left.size() > names.size())
        names.add ("and " + juce::String (left.size() - names.size()) + " more");

    told = left.isEmpty() ? juce::String()
                          : "The library of " + family + " is in " + kept.getFullPathName() + ", and " + juce::String (left.size())
                                + (left.size() == 1 ? " entry of it stays in " : " entries of it stay in ") + other.getFullPathName() + " ("
                                + names.joinIntoString (", ") + (left.size() == 1 ? "): it could not be put back" : "): they could not be put back");
    return kept;
}

void ProductManager::MoveContentFolderJob::rememberWait (const Sorvan::FolderMove& folderMove)
{
    const juce::ScopedLock lock (manager.libraryMoveWaitLock);
    manager.libraryMoveWaits[family] = folderMove.getWaitingReason();
}

void ProductManager::MoveContentFolderJob::finish (const juce::String& error, const juce::String& switchTo, const juce::String& told)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), error, switchTo, told, family = family]
                                     {
        auto* owner = weak.get();

        if (owner == nullptr)
            return;

        for (const auto& message : { error, told })
            if (message.isNotEmpty())
                owner->sendError (message);

        if (switchTo.isNotEmpty())
            owner->setLibraryFolder (family, switchTo, true);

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
