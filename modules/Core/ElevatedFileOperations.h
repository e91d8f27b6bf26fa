#pragma once

#include "ElevatedSession.h"

#include <juce_core/juce_core.h>

#include <utility>

/*  A batch of file work that may need administrator rights. execute() first does everything
    with the rights we have; only what failed goes into one sh script for the elevated helper,
    so when nothing fails no prompt appears and no helper starts.

    Callers usually ignore the result and look at the file system afterwards.
*/
class ElevatedFileOperations
{
public:
    using FilePair = std::pair<juce::File, juce::File>;

    ElevatedFileOperations() = default;

    void addFolder (const juce::File& folder);
    void addMove (const juce::File& source, const juce::File& destination);
    void addDelete (const juce::File& path);

    /** Does the batch. 0 when nothing needed more rights or the elevated script succeeded, 1 when
        the elevated run failed, 2 when the user declined the prompt, 3 when the helper could not
        be started. Blocks while the prompt shows and the script runs. */
    int execute (ElevatedSession& session);

    /** Does every operation with plain rights and collects the ones that failed; true when any
        did. */
    bool splitNeedsElevation (juce::Array<juce::File>& deletes,
                              juce::Array<juce::File>& folders,
                              juce::Array<FilePair>& copies,
                              juce::Array<FilePair>& moves);

    /** The sh script that retries the failed operations: deletes, then folder creation with
        missing parents (the folders it made, and only those, are handed to our user afterwards;
        a folder on the way that has become a symbolic link stops that folder's line), then
        copies and moves, the first of which to fail ends the script with exit code 1; exit code
        0 otherwise. Every path is a single-quoted word; a path that cannot be one makes its
        operation fail. */
    static juce::String buildScript (const juce::Array<juce::File>& deletes,
                                     const juce::Array<juce::File>& folders,
                                     const juce::Array<FilePair>& copies,
                                     const juce::Array<FilePair>& moves);

    /** False when every place the operations change is writable by our user already: the
        helper then needs no elevation (and shows no prompt). */
    static bool needsElevation (const juce::Array<juce::File>& deletes,
                                const juce::Array<juce::File>& folders,
                                const juce::Array<FilePair>& copies,
                                const juce::Array<FilePair>& moves);

private:
    juce::Array<FilePair> copyPairs;
    juce::Array<FilePair> movePairs;
    juce::Array<juce::File> foldersToCreate;
    juce::Array<juce::File> pathsToDelete;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ElevatedFileOperations)
};

/** Runs a ready-made sh script through the helper, with administrator rights, under the
    session's lock; the result codes of ElevatedSession::runScript. needsElevation false lets a
    helper start without a prompt when everything the script changes is the user's own. */
int runScriptElevated (ElevatedSession& session, const juce::String& script, bool needsElevation = true);
