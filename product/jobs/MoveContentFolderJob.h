#pragma once

#include "FolderMove.h"
#include "GuardedJob.h"
#include "ProductManager.h"

/** Moves everything in a family's library folder into a new folder, with the user's own rights,
    shows its progress through the task-state notification, deletes the old folder once every
    entry arrived and then makes the new folder the family's library. General pool.

    Folders that are one folder, or of which one lies inside the other, are refused before
    anything moves: moving a folder into itself cannot work, and deleting the old folder would
    take the new one with it. So are folders that would mix two families' libraries.

    A move that fails or is stopped, or whose new folder cannot be stored, is put back whole
    before it is reported, so the family's setting always names the one folder that holds its
    content. Each step is written to a journal beside the family's settings before it is
    taken, so that a move whose run ends part-way is put back at the next start, or finished
    there once its new folder was stored. A move whose drive goes away stops, stores nothing and
    keeps its journal for the first start that finds the drive again. */
class ProductManager::MoveContentFolderJob : public GuardedJob
{
public:
    /** Stops all other work of the manager first, so nothing touches the library while it
        moves. Message thread. */
    MoveContentFolderJob (ProductManager& manager, juce::String family, juce::String newFolder);

    JobStatus run() override;

    /** Called on the pool's thread after each entry that arrived, with the number of files
        arrived so far; tests stop the move at a chosen point through it. */
    std::function<void (juce::int64 filesArrived)> afterEntry;

    /** Handed to the move as its Sorvan::FolderMove::beforeChange; tests end the run at a chosen
        change through it. */
    Sorvan::FolderMove::ChangeCheck beforeChange;

    class ProgressThread;

    /** After a move that could not be put back whole: the folder that holds more of the
        library stays (or becomes) the family's, and every entry left in the other is logged.
        Returns the folder the family keeps: the one its setting names; told is set to a line
        for the user that says which entries stay in the other folder. */
    static juce::File settleSplitLibrary (ProductManager& manager,
                                          const juce::String& family,
                                          const juce::File& oldFolder,
                                          const juce::File& newFolder,
                                          const juce::Array<juce::File>& leftAtTarget,
                                          juce::String& told);

private:
    /** Why the move may not start, or "" when it may. */
    juce::String checkFolders (const juce::File& oldFolder) const;

    /** Keeps what a move that left its journal waits for, for the refusal of a later move. */
    void rememberWait (const Sorvan::FolderMove& folderMove);

    /** Posts the end of the move to the message thread: the error, when there is one, what the
        user is told besides (where part of the library stays), and the folder the family
        switches to, when it switches. */
    void finish (const juce::String& error, const juce::String& switchTo, const juce::String& told = {});

    ProductManager& manager;
    const juce::String family;
    const juce::String newFolder;
    std::atomic<juce::int64> totalFiles { 0 }; // set before the progress thread starts

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoveContentFolderJob)
};

/** Counts the files in the new folder every 100 ms and announces the rising share of the old
    folder's count, at most 0.99 until the counts match. */
class ProductManager::MoveContentFolderJob::ProgressThread : public juce::Thread
{
public:
    explicit ProgressThread (MoveContentFolderJob& job);
    ~ProgressThread() override;

    void run() override;

private:
    MoveContentFolderJob& job;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressThread)
};
