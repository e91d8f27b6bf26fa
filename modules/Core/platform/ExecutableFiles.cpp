/*
 * Writes a program's bytes into a freshly made, owner-only executable file. Whatever stood at the
 * path is unlinked, a new file is created exclusively, its mode is set again, the bytes are
 * written and the file is closed; on any failure the file is unlinked and errorText names the
 * reason.
 */
#include "ExecutableFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
bool writeNewExecutable (const juce::File& file, const juce::MemoryBlock& bytes, juce::String& errorText)
{
    if (file == juce::File())
    {
        errorText = "no path";
        return false;
    }

    const auto pathText = file.getFullPathName();
    const auto* path = pathText.toRawUTF8();

    // A missing entry is no error; any other failure to unlink stops before anything is created.
    if (::unlink (path) != 0 && errno != ENOENT)
    {
        errorText = std::strerror (errno);
        return false;
    }

    // O_EXCL with O_NOFOLLOW fails on any entry that appeared at the path since the unlink, a link
    // included.
    const auto fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);

    if (fd < 0)
    {
        errorText = std::strerror (errno);
        return false;
    }

    auto written = ::fchmod (fd, S_IRWXU) == 0; // the umask may have taken bits away
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t done = 0;

    while (written && done < bytes.getSize())
    {
        const auto count = ::write (fd, data + done, bytes.getSize() - done);

        // An interrupted write is retried; a zero count counts as failure, so the loop cannot
        // spin.
        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            written = false;
        else
            done += (size_t) count;
    }

    if (! written)
        errorText = std::strerror (errno);

    // A failed close can mean the data never reached the disk; its error replaces the text only
    // when no earlier step failed.
    if (::close (fd) != 0 && written)
    {
        errorText = std::strerror (errno);
        written = false;
    }

    if (! written)
        ::unlink (path);

    return written;
}
} // namespace Sorvan::platform
