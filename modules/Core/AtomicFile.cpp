#include "AtomicFile.h"

#include "platform/FileDates.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace
{
// The path a write lands on, spelt one way: symbolic links followed as an in-place write would
// follow them (a dangling link names the file it would create), folders made canonical.
std::string resolvePath (const std::string& path, int linksLeft)
{
    if (path.empty() || path == "/")
        return path;

    char resolved[PATH_MAX];

    if (::realpath (path.c_str(), resolved) != nullptr)
        return resolved;

    const auto slash = path.find_last_of ('/');
    const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);

    struct stat info;

    if (linksLeft > 0 && ::lstat (path.c_str(), &info) == 0 && S_ISLNK (info.st_mode))
    {
        char target[PATH_MAX];
        const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);

        if (length > 0)
        {
            const std::string link (target, (size_t) length);
            return resolvePath (link[0] == '/' ? link : folder + "/" + link, linksLeft - 1);
        }
    }

    if (slash == std::string::npos)
        return path;

    const auto parent = resolvePath (folder, linksLeft);
    return (parent == "/" ? parent : parent + "/") + path.substr (slash + 1);
}

std::string resolvePath (const juce::File& file)
{
    return resolvePath (file.getFullPathName().toStdString(), 40);
}

std::string randomSuffix()
{
    static constexpr char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator { std::random_device {}() };
    std::uniform_int_distribution<size_t> pick (0, sizeof (characters) - 2);

    std::string suffix;

    for (int i = 0; i < 6; ++i)
        suffix += characters[pick (generator)];

    return suffix;
}

bool writeAll (int fd, const char* bytes, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}

struct ReplaceOptions
{
    bool durable = false;           // the new bytes and the rename are on disk before it returns
    bool targetMayBeLink = false;   // a target that is a link ends it with targetIsLink instead
    juce::int64 modificationTime = 0; // given to the new file before it takes the name; 0: none
    bool* dateFailed = nullptr;     // set when that date could not be given (the bytes still count)
};

enum class Replaced
{
    yes,
    no,
    targetIsLink, // only with targetMayBeLink: nothing was done, the link is the caller's to follow
};

// target: the path as resolvePath spells it, or with targetMayBeLink a path whose folder is.
Replaced replaceResolvedFile (const std::string& target, const void* data, size_t numBytes, const ReplaceOptions& options)
{
    const Sorvan::ScopedPathLock pathLock (Sorvan::ScopedPathLock::Resolved { target });

    const auto slash = target.find_last_of ('/');

    if (slash == std::string::npos || slash + 1 == target.size())
        return Replaced::no;

    const auto folder = slash == 0 ? std::string ("/") : target.substr (0, slash);
    const auto name = target.substr (slash + 1);

    // One look at the target, under its lock.
    struct stat old;
    const auto exists = (options.targetMayBeLink ? ::lstat (target.c_str(), &old) : ::stat (target.c_str(), &old)) == 0;

    if (! exists && errno != ENOENT)
        return Replaced::no;

    if (exists && S_ISLNK (old.st_mode))
        return Replaced::targetIsLink;

    // Only a regular file is replaced; a read-only one stays refused, as an in-place write would be.
    if (exists && (! S_ISREG (old.st_mode) || ::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return Replaced::no;

    // Room for the prefix and suffix within the file system's 255-byte name limit.
    const auto tempStem = folder + (folder == "/" ? "." : "/.") + name.substr (0, 240) + ".tmp-";
    std::string tempPath;
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        tempPath = tempStem + randomSuffix();

        // A new file gets the mode a plain create gives under the umask; a replacement starts
        // private and takes the old file's mode below, before any byte of it is written.
        fd = ::open (tempPath.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     exists ? S_IRUSR | S_IWUSR : 0666);

        if (fd < 0 && errno != EEXIST)
            return Replaced::no;
    }

    if (fd < 0)
        return Replaced::no;

    auto fail = [&]
    {
        if (fd >= 0)
            ::close (fd);

        ::unlink (tempPath.c_str());
        return Replaced::no;
    };

    if (exists)
    {
        // Keeping the owner only works with the rights to do so (root); otherwise the writer owns it.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        {
            [[maybe_unused]] const auto ignored = ::fchown (fd, old.st_uid, old.st_gid);
        }

        if (::fchmod (fd, old.st_mode & 07777) != 0)
            return fail();
    }

    if (! writeAll (fd, static_cast<const char*> (data), numBytes) || (options.durable && ::fsync (fd) != 0))
        return fail();

    // Dated through the open file, after its last write: the name never shows the new bytes
    // with another date. Only a file that took the name can have failed to take its date.
    const auto dated = options.modificationTime == 0 || Sorvan::platform::setModificationTime (fd, options.modificationTime);

    const auto closed = ::close (fd) == 0;
    fd = -1;

    if (! closed || ::rename (tempPath.c_str(), target.c_str()) != 0)
        return fail();

    if (! dated && options.dateFailed != nullptr)
        *options.dateFailed = true;

    return ! options.durable || syncFolder (folder) ? Replaced::yes : Replaced::no;
}

bool replaceFile (const juce::File& file, const void* data, size_t numBytes, const ReplaceOptions& options)
{
    if (file.getFullPathName().isEmpty() || (data == nullptr && numBytes > 0))
        return false;

    return replaceResolvedFile (resolvePath (file), data, numBytes, options) == Replaced::yes;
}

bool replaceDurably (const juce::File& file, const void* data, size_t numBytes)
{
    ReplaceOptions options;
    options.durable = true;
    return replaceFile (file, data, numBytes, options);
}
} // namespace

// The rename is already done when this runs: a folder that cannot be opened for reading (write and
// search rights only) or a file system without folder sync leaves nothing more to do.
bool syncFolder (const std::string& folder)
{
    const auto fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return errno == EACCES;

    const auto synced = ::fsync (fd) == 0 || errno == EINVAL;
    ::close (fd);
    return synced;
}

namespace Sorvan
{
struct ScopedPathLock::Entry
{
    std::recursive_mutex mutex;
    int users = 0;
};

namespace
{
struct LockTable
{
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<ScopedPathLock::Entry>> entries;
};

// Never destroyed, so that a file written while static objects are torn down still finds it.
LockTable& getLockTable()
{
    alignas (LockTable) static unsigned char storage[sizeof (LockTable)];
    static LockTable* table = ::new (storage) LockTable();
    return *table;
}
} // namespace

ScopedPathLock::ScopedPathLock (const juce::File& file)
    : ScopedPathLock (Resolved { resolvePath (file) })
{
}

ScopedPathLock::ScopedPathLock (Resolved resolved)
    : key (std::move (resolved.path))
{
    auto& table = getLockTable();

    {
        const std::scoped_lock tableLock (table.mutex);
        auto& slot = table.entries[key];

        if (slot == nullptr)
            slot = std::make_unique<Entry>();

        entry = slot.get();
        ++entry->users;
    }

    entry->mutex.lock();
}

ScopedPathLock::~ScopedPathLock()
{
    entry->mutex.unlock();

    auto& table = getLockTable();
    const std::scoped_lock tableLock (table.mutex);

    if (--entry->users == 0)
        table.entries.erase (key);
}
} // namespace Sorvan

bool overwriteFileWithText (const juce::File& file,
                            const juce::String& text,
                            bool asUTF16,
                            bool writeUTF16ByteOrderMark,
                            const char* lineEnding)
{
    juce::MemoryOutputStream bytes;

    if (! bytes.writeText (text, asUTF16, writeUTF16ByteOrderMark, lineEnding))
        return false;

    return replaceDurably (file, bytes.getData(), bytes.getDataSize());
}

bool overwriteFileWithData (const juce::File& file, const void* data, size_t numBytes)
{
    return replaceDurably (file, data, numBytes);
}

bool overwriteContentFile (const juce::File& file, const void* data, size_t numBytes)
{
    return ContentFileWriter().write (file, data, numBytes);
}

bool ContentFileWriter::write (const juce::File& file, const void* data, size_t numBytes, juce::int64 modificationTime, bool* dateFailed)
{
    if (data == nullptr && numBytes > 0)
        return false;

    ReplaceOptions options;
    options.modificationTime = modificationTime;
    options.dateFailed = dateFailed;

    const auto path = file.getFullPathName().toStdString();
    const auto slash = path.find_last_of ('/');

    // Names the short way cannot spell take the long one, which also refuses what must be refused.
    const auto name = slash == std::string::npos ? std::string() : path.substr (slash + 1);

    if (slash == std::string::npos || slash == 0 || name.empty() || name == "." || name == "..")
        return replaceFile (file, data, numBytes, options);

    auto folder = canonicalFolders.find (path.substr (0, slash));

    if (folder == canonicalFolders.end())
    {
        char resolved[PATH_MAX];

        // A folder that is not there yet is not remembered: its spelling may change once made.
        if (::realpath (path.substr (0, slash).c_str(), resolved) == nullptr)
            return replaceFile (file, data, numBytes, options);

        folder = canonicalFolders.emplace (path.substr (0, slash), resolved).first;
    }

    const auto target = (folder->second == "/" ? folder->second : folder->second + "/") + name;

    // Only the file itself can still be a link: it is written through, as everywhere.
    options.targetMayBeLink = true;
    const auto replaced = replaceResolvedFile (target, data, numBytes, options);

    if (replaced != Replaced::targetIsLink)
        return replaced == Replaced::yes;

    options.targetMayBeLink = false;
    return replaceResolvedFile (resolvePath (target, 40), data, numBytes, options) == Replaced::yes;
}

bool overwriteFileWithMemoryBlock (const juce::File& file, const juce::MemoryBlock& block)
{
    return overwriteFileWithData (file, block.getData(), block.getSize());
}
