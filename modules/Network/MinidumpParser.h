#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/*  The one question the crash reporter asks of a minidump file: was it written by this version
    of the application? It depends on the C++ standard library alone, so that a fuzzer can be
    built from this source pair without anything else of the project.
*/
namespace Sorvan::Minidump
{
/** Sizes of the structures the reader walks, in bytes. */
inline constexpr std::size_t headerSize = 32;
inline constexpr std::size_t directoryEntrySize = 12;
inline constexpr std::size_t moduleSize = 108;
inline constexpr std::uint32_t moduleListStreamType = 4;

/** True when the bytes are a minidump ("MDMP", at least a whole header) whose module-list
    streams hold a module with the file version major.minor.build equal to version.

    The stream directory is walked in order and every module-list stream in order, module by
    module; the first module of that version accepts the file, so a damaged entry after it does
    not matter. Before that, a directory entry outside the data, a module list that does not fit
    or a module name record outside the data rejects the file. Every offset and size is checked
    in 64-bit arithmetic: no field value can wrap a bounds check.
*/
bool hasModuleOfVersion (const void* data, std::size_t size, std::string_view version);
} // namespace Sorvan::Minidump
