#include "ReadOnlyMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
ReadOnlyMapping::ReadOnlyMapping (const std::string& path, std::uint64_t largestSize)
{
    // Not blocking: a pipe put where a file was expected must not hold the process at its open.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);

    if (fd < 0)
        return;

    struct stat info
    {
    };

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0 && (std::uint64_t) info.st_size <= largestSize)
    {
        // Shared, from a descriptor opened for reading: the kernel then never lets the pages be
        // made writable, so they cannot turn into memory of the process's own (a private mapping
        // made writable would take its whole size past a bound on the process's data). A file
        // system that shares no mapping of the file (FUSE without caching) still has it read.
        auto* mapped = ::mmap (nullptr, (size_t) info.st_size, PROT_READ, MAP_SHARED, fd, 0);

        if (mapped == MAP_FAILED)
            mapped = ::mmap (nullptr, (size_t) info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);

        if (mapped != MAP_FAILED)
        {
            data = static_cast<const std::byte*> (mapped);
            size = (size_t) info.st_size;
        }
    }

    // The mapping holds the file; the descriptor is not needed past here.
    ::close (fd);
}

ReadOnlyMapping::~ReadOnlyMapping()
{
    if (data != nullptr)
        ::munmap (const_cast<std::byte*> (data), size);
}
} // namespace Sorvan::platform
