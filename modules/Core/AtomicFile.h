#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <unordered_map>

/*  Settings, state, caches and credentials must never be lost half-written: a file is replaced by
    writing a temporary file beside it and renaming that over the old one once it is complete and on
    disk, so a crash or a full disk leaves either the old contents or the new ones, never a mix.

    Each of these takes the target's ScopedPathLock while it works. They return false when any step
    fails: the folder cannot be written, the target is a folder or a read-only file, a write, sync
    or the rename fails (the old file then stays as it was and no temporary file remains), or the
    folder cannot be synced after the rename. A symbolic link is written through, as an in-place
    write would. The new file keeps the old one's permission bits (and owner, where the rights
    allow); a file that did not exist gets the usual mode for a new file under the umask.
*/

/** Replaces the file's contents with the text, written with juce::OutputStream::writeText and
    these flags (lineEnding null: no conversion). */
bool overwriteFileWithText (const juce::File& file,
                            const juce::String& text,
                            bool asUTF16,
                            bool writeUTF16ByteOrderMark,
                            const char* lineEnding);

/** Replaces the file's contents with the bytes; zero bytes leave an empty file. */
bool overwriteFileWithData (const juce::File& file, const void* data, size_t numBytes);

/** Replaces the file's contents with the block's bytes. */
bool overwriteFileWithMemoryBlock (const juce::File& file, const juce::MemoryBlock& block);

/** Replaces a downloaded content file's contents as overwriteFileWithData does (whole or not at
    all, same checks, same mode), but leaves it to the system when the bytes reach the disk: a
    sync per file would cost more than the transfer of a small file. Content is checked against
    its list, so what a power cut loses is found and fetched again; never use it for state. */
bool overwriteContentFile (const juce::File& file, const void* data, size_t numBytes);

/** Puts a folder's names on the disk (a rename into it, a file made in it): false when the disk
    reports that it could not. A folder that cannot be opened for reading (write and search
    rights only) or a file system without folder sync leaves nothing more to do: true. */
bool syncFolder (const std::string& folder);

/** Writes content files as overwriteContentFile does, many into few folders: each folder's
    resolved spelling is worked out once and kept, where a single write works out every part of
    the path again (a dozen system calls for a file of a few kilobytes). A folder swapped for a
    link while the writer lives is still written through, only under its old spelling's lock.
    One thread at a time uses an instance. */
class ContentFileWriter
{
public:
    ContentFileWriter() = default;

    /** modificationTime (milliseconds since 1970, 0 for none) is given to the new file before it
        takes the target's name; when that fails, dateFailed (if given) is set and the bytes are
        still written. */
    bool write (const juce::File& file, const void* data, size_t numBytes, juce::int64 modificationTime = 0, bool* dateFailed = nullptr);

private:
    std::unordered_map<std::string, std::string> canonicalFolders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentFileWriter)
};

namespace Sorvan
{
/** Holds the process-wide lock of one path for its lifetime.

    Any thread that reads a file, changes what it read and writes it back holds one of these around
    the whole sequence, so that two such sequences on one file never interleave and lose an update.
    The lock is re-entrant (the overwrite functions and JsonFile take it again inside), and two
    spellings of one file (a symbolic link, "..", a linked parent folder) share one lock. It orders
    threads of this process only.
*/
class ScopedPathLock
{
public:
    explicit ScopedPathLock (const juce::File& file);

    /** A path already spelt the one way the locks spell it (the writers here resolve it first). */
    struct Resolved
    {
        std::string path;
    };

    explicit ScopedPathLock (Resolved resolved);
    ~ScopedPathLock();

    struct Entry; // the lock of one path, shared by its holders

private:
    std::string key;
    Entry* entry = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopedPathLock)
};
} // namespace Sorvan
