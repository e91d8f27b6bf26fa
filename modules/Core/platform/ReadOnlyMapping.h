#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sorvan::platform
{
/** A file's bytes mapped read-only: they stay readable, without a descriptor, in a process that
    can no longer open files (see enterSandbox). Shared from a descriptor opened for reading, so
    that the kernel never lets them be made writable; private only where the file system shares
    no mapping. Only a plain file of at most the given size is mapped; anything else (a missing
    file, a folder, a pipe, an empty or larger file) leaves the mapping empty. Pages are read
    from the file when first touched. */
class ReadOnlyMapping
{
public:
    ReadOnlyMapping (const std::string& path, std::uint64_t largestSize);
    ~ReadOnlyMapping();

    ReadOnlyMapping (const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator= (const ReadOnlyMapping&) = delete;

    const std::byte* getData() const noexcept { return data; }
    std::size_t getSize() const noexcept { return size; }
    bool isMapped() const noexcept { return data != nullptr; }

private:
    const std::byte* data = nullptr;
    std::size_t size = 0;
};
} // namespace Sorvan::platform
