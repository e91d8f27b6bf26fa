#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace Sorvan::platform
{
/** The file version of a Windows program file's fixed version record (VS_FIXEDFILEINFO). */
struct ProgramFileVersion
{
    int major = 0, minor = 0, build = 0, revision = 0;
};

/** Reads bytes of a program file: fills size bytes at offset into destination and returns
    true, or returns false when they are not all there. */
using ProgramFileReader = std::function<bool (juce::uint64 offset, void* destination, size_t size)>;

/** Finds the version resource of a PE file (.exe, .dll, the binary inside a .vst3 bundle):
    DOS header, PE header, optional header (PE32 or PE32+), the resource directory, the
    resource tree (type RT_VERSION, the name VS_VERSION_INFO or else the first one, the first
    language), the data entry through the section table, the VS_VERSIONINFO block and its fixed
    record with the signature 0xFEEF04BD. Every offset and size read from the file is checked
    against fileSize before it is used; nothing when any step fails. */
std::optional<ProgramFileVersion> parseProgramFileVersion (const ProgramFileReader& read, juce::uint64 fileSize);

/** The same over bytes in memory. */
std::optional<ProgramFileVersion> parseProgramFileVersion (const void* data, size_t size);

/** The same for a file on disk, reading only the parts it needs; nothing for a folder, a
    missing or unreadable file, or a file without a version record. */
std::optional<ProgramFileVersion> readProgramFileVersion (const juce::File& file);
} // namespace Sorvan::platform
