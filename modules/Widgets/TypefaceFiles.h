#pragma once

#include <platform/ReadOnlyMapping.h>

#include <juce_core/juce_core.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Sorvan
{
/** The machine's typeface files, mapped read-only, from which the framework's typeface fallback
    reads inside a process that can open no file: the picture decoder, once shut in, draws letters
    Inter lacks in the typeface fontconfig picks for them, as the program does.

    Faces are opened as FT_New_Face opens them, but from the mapping when the file has one. The
    faces opened from mappings take at most faceBytes of files in all (each file and face index
    counted once), so text in every script the machine has costs the process no more than that:
    past it a face is refused and its letters are drawn as the typeface's empty boxes.

    Built before the process shuts itself in; used on its only thread. */
class TypefaceFiles
{
public:
    /** Maps each plain file of the paths once, the first largestNumberOfFiles of them. */
    TypefaceFiles (const std::vector<std::string>& paths, std::uint64_t faceBytes);

    /** Every typeface file of the fontconfig setup (a file of several faces once a face); with
        none given, of the setup fontconfig loads for this process. */
    static std::vector<std::string> listMachineTypefaces (FcConfig* setup);

    /** FT_New_Face, reading a mapped file from its mapping. */
    FT_Error openFace (FT_Library library, const char* path, FT_Long faceIndex, FT_Face* face);

    size_t getNumMapped() const noexcept { return files.size(); }

    // More is not mapped: start-up stays short, and a file of this size is no typeface.
    static constexpr size_t largestNumberOfFiles = 4096;
    static constexpr std::uint64_t largestFileSize = 256ull * 1024 * 1024;

private:
    std::map<std::string, std::unique_ptr<platform::ReadOnlyMapping>> files;
    std::set<std::pair<std::string, FT_Long>> facesOpened;
    const std::uint64_t faceBytes;
    std::uint64_t bytesOpened = 0;

    JUCE_DECLARE_NON_COPYABLE (TypefaceFiles)
};
} // namespace Sorvan
