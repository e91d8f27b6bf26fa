/*
 * Maps up to a fixed number of font files read-only and opens FreeType faces from those mappings.
 * Each distinct pair of file and face index counts its file's bytes against a budget. Paths that
 * were not mapped are opened by FreeType from their pathname. listMachineTypefaces gives the
 * fontconfig file list that can be passed to the constructor.
 */
#include "TypefaceFiles.h"

namespace Sorvan
{
TypefaceFiles::TypefaceFiles (const std::vector<std::string>& paths, std::uint64_t faceBytesToOpen)
    : faceBytes (faceBytesToOpen)
{
    for (const auto& path : paths)
    {
        // Paths past the cap are dropped and later opened by pathname.
        if (files.size() >= largestNumberOfFiles)
            break;

        // For a repeated path the first mapping is kept.
        if (files.count (path) != 0)
            continue;

        auto mapping = std::make_unique<platform::ReadOnlyMapping> (path, largestFileSize);

        // A file that does not map is left out and is opened by pathname in openFace.
        if (mapping->isMapped())
            files.emplace (path, std::move (mapping));
    }
}

std::vector<std::string> TypefaceFiles::listMachineTypefaces (FcConfig* setup)
{
    std::vector<std::string> paths;
    // A given config is referenced, so the FcConfigDestroy at the end releases only that
    // reference.
    auto* config = setup != nullptr ? FcConfigReference (setup) : FcInitLoadConfigAndFonts();

    if (config == nullptr)
        return paths;

    auto* pattern = FcPatternCreate();
    auto* objects = FcObjectSetBuild (FC_FILE, nullptr);

    // An empty pattern matches every font, and only the file name is requested.
    if (auto* fonts = pattern != nullptr && objects != nullptr ? FcFontList (config, pattern, objects) : nullptr)
    {
        for (int i = 0; i < fonts->nfont; ++i)
        {
            FcChar8* file = nullptr;

            if (FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                paths.emplace_back (reinterpret_cast<const char*> (file));
        }

        FcFontSetDestroy (fonts);
    }

    if (objects != nullptr)
        FcObjectSetDestroy (objects);

    if (pattern != nullptr)
        FcPatternDestroy (pattern);

    FcConfigDestroy (config);
    return paths;
}

FT_Error TypefaceFiles::openFace (FT_Library library, const char* path, FT_Long faceIndex, FT_Face* face)
{
    FT_Open_Args arguments {};

    if (path == nullptr)
        return FT_Err_Invalid_Argument;

    const auto file = files.find (path);

    if (file == files.end())
    {
        arguments.flags = FT_OPEN_PATHNAME;
        arguments.pathname = const_cast<char*> (path);
        return FT_Open_Face (library, &arguments, faceIndex, face);
    }

    const auto& mapping = *file->second;
    // Opening the same face of the same file again adds nothing to the count.
    const auto isNew = facesOpened.count ({ file->first, faceIndex }) == 0;

    // With a budget of 10 MB and 8 MB already counted, a new face from a 3 MB file is refused.
    if (isNew && bytesOpened + mapping.getSize() > faceBytes)
        return FT_Err_Out_Of_Memory;

    arguments.flags = FT_OPEN_MEMORY;
    // FreeType reads the face from this memory, so a face must be closed before this object and
    // its mappings go away.
    arguments.memory_base = reinterpret_cast<const FT_Byte*> (mapping.getData());
    arguments.memory_size = (FT_Long) mapping.getSize();
    const auto error = FT_Open_Face (library, &arguments, faceIndex, face);

    if (error == 0 && isNew)
    {
        bytesOpened += mapping.getSize();
        facesOpened.emplace (file->first, faceIndex);
    }

    return error;
}
} // namespace Sorvan
