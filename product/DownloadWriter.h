#pragma once

#include "AtomicFile.h"
#include "Product.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

/** Checks and writes the bodies of finished transfers on a thread of its own, so that the
    download thread keeps its streams busy meanwhile. One per attempt of a download job.

    For each body, in the order handed over: the path from the file's name (through the server
    path guard the owner gives), its folder (made once per folder), the size, the CRC-32C, then
    the atomic replacement of the target and its date. Results come back in the same order; the
    owner acts on them (log lines, failing the download). Installers are only checked here: the
    owner decides whether to write and run them.

    The bodies waiting here are counted: above the limit hasRoom() says no, and onRoom is
    called (on the writer's thread) once it falls back below it.
*/
class DownloadWriter : private juce::Thread
{
public:
    enum class Outcome
    {
        written,
        wrongSize,
        wrongCrc,
        refusedPath, // the path guard turned the name down; it has logged why
        writeFailed,
        checkedInstaller, // right size and checksum; the body comes back with the result
    };

    /** One finished body: whole in memory, or already in a temporary file beside its target. */
    struct Work
    {
        const product::File* file = nullptr;
        juce::String url;
        bool installer = false;
        std::vector<char> body;

        bool streamed = false;
        juce::File temporary;
        juce::int64 streamedLength = 0;
        juce::uint32 streamedCrc = 0;
        bool streamFailed = false; // the temporary file could not be written

        juce::int64 memory = 0; // what it counts against the limit; add() works it out
    };

    struct Result
    {
        const product::File* file = nullptr;
        Outcome outcome = Outcome::written;
        juce::String url;
        juce::File path;
        juce::int64 length = 0;
        juce::uint32 expectedCrc = 0, actualCrc = 0;
        bool dateFailed = false;
        std::vector<char> body; // an installer's, for its owner to write
    };

    /** resolvePath: a server name to a path inside its placeholder's folder, or "" when refused;
        called on the writer's thread. onRoom: see the class comment; may be empty. */
    DownloadWriter (std::function<juce::String (const juce::String& name)> resolvePath, std::function<void()> onRoom, juce::int64 memoryLimit);

    /** Drops what is still waiting and stops the thread. */
    ~DownloadWriter() override;

    /** Hands a body over. Owner's thread. */
    void add (Work work);

    /** True while the bodies waiting (in bytes of memory) are below the limit. Any thread. */
    bool hasRoom() const noexcept { return waitingBytes.load() < memoryLimit; }

    /** True when results are there to take; cheap enough for every transfer event. */
    bool hasResults() const noexcept { return resultCount.load() > 0; }

    /** The results so far, in the order of adding. Owner's thread. */
    std::vector<Result> takeResults();

    /** Waits until every body handed over has been dealt with, or with discardWaiting drops
        those not yet begun (their temporary files go too, their targets stay untouched); then
        stops the thread. The results stay to be taken. Owner's thread. */
    void finish (bool discardWaiting);

    juce::int64 getWaitingBytes() const noexcept { return waitingBytes.load(); }

    /** An empty buffer of at least this capacity from the bodies already written, or an empty
        vector when none is kept. Filling a used buffer spares the allocator a fresh block (and
        its page faults) per file. Any thread. */
    std::vector<char> takeSpareBody (size_t capacity);

private:
    void run() override;
    Result process (Work& work);
    /** A body's memory and what each waiting body costs besides: with a hundred thousand small
        files the records weigh as much as the bytes. */
    static juce::int64 memoryOf (const Work& work) noexcept
    {
        return (juce::int64) (work.body.capacity() + sizeof (Work) + work.url.getNumBytesAsUTF8() + workOverheadBytes);
    }

    static constexpr size_t workOverheadBytes = 64; // the allocator's share of the body and the address

    const std::function<juce::String (const juce::String&)> resolvePath;
    const std::function<void()> onRoom;
    const juce::int64 memoryLimit;

    // Guards the queue, the results and stopping; the thread waits on wake.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Work> queue;
    std::vector<Result> results;
    bool stopping = false;

    std::atomic<juce::int64> waitingBytes { 0 };
    std::atomic<int> resultCount { 0 };

    // Writer's thread only. Files mostly come folder by folder: the last one spares a lookup.
    std::unordered_set<std::string> foldersMade;
    std::string lastFolderMade;
    ContentFileWriter contentWriter;

    // Written bodies kept for reuse, under lock, up to a small total.
    std::vector<std::vector<char>> spareBodies;
    size_t spareBytes = 0;
    static constexpr size_t spareBytesLimit = 8 * 1024 * 1024;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadWriter)
};
