#include "InstanceLock.h"

#include "Folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
int openLockFile (const juce::File& file, int flags)
{
    return ::open (file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}
} // namespace

InstanceLock::InstanceLock (juce::File lockFolder)
    : folder (std::move (lockFolder))
{
}

InstanceLock::~InstanceLock()
{
    exit();
}

InstanceLock::Result InstanceLock::tryEnter()
{
    if (fd >= 0)
        return Result::acquired;

    if (folder == juce::File() || ! isPrivateFolder (folder))
        return Result::failed;

    const auto file = openLockFile (getFile(), O_RDWR | O_CREAT);

    if (file < 0)
        return Result::failed;

    if (::flock (file, LOCK_EX | LOCK_NB) != 0)
    {
        const auto error = errno;
        ::close (file);
        return error == EWOULDBLOCK ? Result::heldElsewhere : Result::failed;
    }

    fd = file;
    return Result::acquired;
}

void InstanceLock::exit()
{
    if (fd < 0)
        return;

    ::flock (fd, LOCK_UN);
    ::close (fd);
    fd = -1;
}

bool InstanceLock::isHeldByAnyProcess (const juce::File& lockFolder)
{
    const auto file = openLockFile (lockFolder.getChildFile (fileName), O_RDONLY);

    if (file < 0)
        return false;

    const auto held = ::flock (file, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (file);
    return held;
}

juce::File InstanceLock::getDefaultFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        const juce::File runtimeFolder (juce::String::fromUTF8 (runtime));

        if (isPrivateFolder (runtimeFolder))
            return runtimeFolder;
    }

    const juce::File fallback ("/tmp/sorvan-" + juce::String ((int) ::geteuid()));

    // mkdir does not follow a link someone else put there; isPrivateFolder then refuses it.
    ::mkdir (fallback.getFullPathName().toRawUTF8(), 0700);

    return isPrivateFolder (fallback) ? fallback : juce::File();
}
} // namespace Sorvan::platform
