#include "DownloadWriter.h"

#include "AtomicFile.h"
#include "Crc32c.h"
#include "platform/FileDates.h"

DownloadWriter::DownloadWriter (std::function<juce::String (const juce::String&)> resolvePathToUse, std::function<void()> onRoomToUse, juce::int64 limit)
    : juce::Thread ("DownloadWriter")
    , resolvePath (std::move (resolvePathToUse))
    , onRoom (std::move (onRoomToUse))
    , memoryLimit (limit)
{
    startThread();
}

DownloadWriter::~DownloadWriter()
{
    finish (true);
}

void DownloadWriter::add (Work work)
{
    work.memory = memoryOf (work);
    waitingBytes += work.memory;

    {
        const std::scoped_lock sl (lock);
        queue.push_back (std::move (work));
    }

    wake.notify_one();
}

std::vector<DownloadWriter::Result> DownloadWriter::takeResults()
{
    std::vector<Result> taken;

    {
        const std::scoped_lock sl (lock);
        taken.swap (results);
        resultCount = 0;
    }

    return taken;
}

void DownloadWriter::finish (bool discardWaiting)
{
    std::deque<Work> dropped;

    {
        const std::scoped_lock sl (lock);

        if (discardWaiting)
        {
            dropped.swap (queue);

            for (auto& work : dropped)
                waitingBytes -= work.memory;
        }

        stopping = true;
    }

    wake.notify_one();
    signalThreadShouldExit();
    waitForThreadToExit (-1);

    for (auto& work : dropped)
        if (work.streamed)
            work.temporary.deleteFile();
}

std::vector<char> DownloadWriter::takeSpareBody (size_t capacity)
{
    const std::scoped_lock sl (lock);

    for (auto it = spareBodies.rbegin(); it != spareBodies.rend(); ++it)
    {
        if (it->capacity() >= capacity)
        {
            auto spare = std::move (*it);
            spareBodies.erase (std::next (it).base());
            spareBytes -= spare.capacity();
            return spare;
        }
    }

    return {};
}

//==============================================================================
void DownloadWriter::run()
{
    for (;;)
    {
        Work work;

        {
            std::unique_lock sl (lock);
            wake.wait (sl, [this]
                       { return stopping || ! queue.empty(); });

            // Stopping, the thread still works off what is left, unless finish() took it.
            if (queue.empty())
                return;

            work = std::move (queue.front());
            queue.pop_front();
        }

        // Kept aside: an installer's body moves on into its result.
        const auto memory = work.memory;
        auto result = process (work);

        {
            const std::scoped_lock sl (lock);
            results.push_back (std::move (result));
            resultCount = (int) results.size();

            if (const auto capacity = work.body.capacity(); capacity > 0 && spareBytes + capacity <= spareBytesLimit)
            {
                work.body.clear();
                spareBytes += capacity;
                spareBodies.push_back (std::move (work.body));
            }
        }

        const auto before = waitingBytes.fetch_sub (memory);

        if (before >= memoryLimit && before - memory < memoryLimit && onRoom != nullptr)
            onRoom();
    }
}

DownloadWriter::Result DownloadWriter::process (Work& work)
{
    const auto& file = *work.file;

    Result result;
    result.file = work.file;
    result.url = work.url;
    result.length = work.streamed ? work.streamedLength : (juce::int64) work.body.size();
    result.expectedCrc = (juce::uint32) (file.crc32c & 0xffffffff);

    // Whatever goes wrong, a temporary file of a streamed body never stays behind.
    const auto fail = [&] (Outcome outcome)
    {
        if (work.streamed)
            work.temporary.deleteFile();

        result.outcome = outcome;
        return std::move (result);
    };

    if (result.length != file.size)
        return fail (Outcome::wrongSize);

    // Every file-system effect of a server name stays inside its placeholder's folder.
    const auto pathText = resolvePath (juce::String::fromUTF8 (file.name.c_str()));

    if (pathText.isEmpty())
        return fail (Outcome::refusedPath);

    // The guard's paths are spelt as the framework spells them already.
    result.path = juce::File::createFileWithoutCheckingPath (pathText);

    // A failure shows up at the write.
    const std::string_view pathBytes (pathText.toRawUTF8());

    if (const auto folder = pathBytes.substr (0, pathBytes.rfind ('/')); folder != lastFolderMade)
    {
        if (foldersMade.emplace (folder).second)
            result.path.getParentDirectory().createDirectory();

        lastFolderMade = folder;
    }

    if (work.streamed)
        result.actualCrc = work.streamFailed ? ~result.expectedCrc : work.streamedCrc;
    else
        result.actualCrc = crc32c (work.body.data(), work.body.size());

    if (result.actualCrc != result.expectedCrc)
        return fail (Outcome::wrongCrc);

    if (work.installer)
    {
        result.outcome = Outcome::checkedInstaller;
        result.body = std::move (work.body);
        return result;
    }

    if (! work.streamed)
    {
        // The date goes with the bytes, before the file takes its name.
        const auto written = contentWriter.write (result.path, work.body.data(), work.body.size(), file.mtime, &result.dateFailed);
        result.outcome = written ? Outcome::written : Outcome::writeFailed;
        return result;
    }

    const auto written = work.temporary.moveFileTo (result.path);

    if (! written)
        work.temporary.deleteFile();

    result.outcome = written ? Outcome::written : Outcome::writeFailed;

    // Only the new bytes take the list's date: an old file left in place keeps its own, or a
    // check by size and date could take it for the new one.
    if (written && file.mtime != 0 && ! Sorvan::platform::setModificationTime (result.path, file.mtime))
        result.dateFailed = true;

    return result;
}
