#include "FolderMove.h"
#include "FolderMoveShared.h"

#include "Logging.h"
#include "Utilities.h"
#include "platform/Folders.h"

namespace
{
// Enough for a preset saved and renamed while the library moved; a file written on at every look
// is not waited for beyond it, and stays.
constexpr int lookAgainRounds = 5;
} // namespace

namespace Sorvan
{
using namespace folder_move;

FolderMove::Outcome FolderMove::moveWhatChanged (const StopCheck& shouldStop)
{
    for (int round = 0; round < lookAgainRounds; ++round)
    {
        // A line that every rename journalled so far returned: a start that finds a renamed
        // folder's old name taken again knows the folder at its new name for the library's, where
        // the driver renumbers and only the journal can tell. (A line lost only proves less.)
        if (journalHandle >= 0)
        {
            juce::DynamicObject::Ptr line (new juce::DynamicObject());
            line->setProperty ("step", "look");
            writeJournalLine (juce::var (line.get()), false);
        }

        changing ("look again");
        bool found = false;
        Copies copies;

        // First what went: a name freed in the target may be the one the source's entry now has
        // (renamed to another case).
        for (size_t i = 0; i < steps.size(); ++i)
        {
            if (steps[i].kind != Step::copied || steps[i].withdrawn || ! isGone (steps[i].from))
                continue;

            if (! withdraw (steps[i]))
            {
                fail (steps[i].from, steps[i].to);
                failureText = "Could not write the journal of the move: " + journal.getFullPathName();
                return Outcome::failed;
            }

            found = true;
        }

        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].kind == Step::copied && ! steps[i].withdrawn)
                copies[steps[i].from.getFullPathName()] = i;

        const auto outcome = lookAgain (source, target, {}, copies, shouldStop, found);

        if (outcome != Outcome::arrived || ! found)
            return outcome;
    }

    return Outcome::arrived;
}

FolderMove::Outcome FolderMove::lookAgain (const juce::File& folder,
                                           const juce::File& destination,
                                           const juce::String& relativePath,
                                           const Copies& copies,
                                           const StopCheck& shouldStop,
                                           bool& found)
{
    if (! platform::canListFolder (folder))
        Logging::logMessage ("Could not look again at " + folder.getFullPathName() + " before the library move ended", LogLevel::warning);

    for (const auto& child : listEntries (folder))
    {
        if (relativePath.isEmpty() && child == sourcePlace.mark)
            continue;

        const auto name = child.getFileName();
        const auto there = destination.getChildFile (name);
        const auto path = relativePath.isEmpty() ? name : relativePath + "/" + name;
        auto outcome = Outcome::arrived;

        // An entry added under the name of the move's own folder stays: nothing of the library goes
        // into that folder.
        if (relativePath.isEmpty() && platform::caseBlindPath (name) == platform::caseBlindPath (ownFolder.getFileName()))
        {
            Logging::logMessage ("Could not move " + child.getFullPathName() + ", added while the library moved: its name is the library move's own",
                                 LogLevel::warning);
        }
        else if (isRealFolder (child) && isRealFolder (there))
        {
            outcome = lookAgain (child, there, path, copies, shouldStop, found);
        }
        else if (const auto copy = copies.find (child.getFullPathName()); copy != copies.end())
        {
            auto& step = steps[copy->second];

            // Saved again since its copy was made (another size or date): copied again over the
            // move's own copy. Its bytes are not read here: the finishing checks them before the
            // source goes. A link, or a copy that is not the move's own any more, is left to the
            // finishing too, which keeps the source and says so.
            if (! isRecordedButInode (child, step.original, sourcePlace) && ! child.isSymbolicLink() && platform::isRegularFile (child)
                && isOwnCopy (step.to, step))
            {
                changing ("copy again");

                if (copyAgain (step))
                    found = true;
                else
                    Logging::logMessage ("Could not copy " + child.getFullPathName() + " again to " + step.to.getFullPathName(), LogLevel::warning);
            }
        }
        else if (isThere (there))
        {
            // Only to a free name: what stands there is the target's own, or came from the library.
            Logging::logMessage ("Could not move " + child.getFullPathName() + ", added while the library moved: " + there.getFullPathName() + " stands there",
                                 LogLevel::warning);
        }
        else
        {
            outcome = moveAdded (child, there, path, shouldStop, found);
        }

        if (outcome != Outcome::arrived)
            return outcome;
    }

    return Outcome::arrived;
}

FolderMove::Outcome FolderMove::moveAdded (const juce::File& entry, const juce::File& destination, const juce::String& relativePath, const StopCheck& shouldStop, bool& found)
{
    const auto before = steps.size();
    const auto outcome = moveEntry (entry, destination, relativePath, shouldStop);

    if (outcome != Outcome::failed)
    {
        found = true;
        return outcome;
    }

    // The rest of the move stands: only this entry's own steps are taken back, last first.
    Logging::logMessage ("Could not move " + entry.getFullPathName() + ", added while the library moved: " + failureText, LogLevel::warning);
    juce::Array<juce::File> stuck;

    for (auto i = steps.size(); i-- > before;)
        undo (steps[i], stuck);

    steps.resize (before);
    failedEntry = failedTarget = juce::File();
    failureText = {};

    // What could not go back holds the entry's content in the target: the move fails as a whole,
    // and its put-back takes it all back.
    if (unaccounted || ! stuck.isEmpty())
        return fail (entry, destination);

    return Outcome::arrived;
}

bool FolderMove::withdraw (Step& step)
{
    if (! recordWithdrawal (step))
        return false;

    step.withdrawn = true;

    if (! isThere (step.to))
        return true;

    if (! isCopyAsWritten (step.to, step))
    {
        Logging::logMessage ("Left " + step.to.getFullPathName() + " in place: " + step.from.getFullPathName()
                                 + " went while the library moved, and this is not known as its copy",
                             LogLevel::warning);
        return true;
    }

    changing ("remove");

    if (removeOwn (step.to, false))
        Logging::logMessage ("Removed " + step.to.getFullPathName() + ": " + step.from.getFullPathName() + " went while the library moved", LogLevel::info);

    return true;
}
} // namespace Sorvan
