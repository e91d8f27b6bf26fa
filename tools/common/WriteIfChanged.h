// Shared by the build-time generators: outputs are rewritten only when their text changes, so an
// unchanged input rebuilds nothing.

#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

inline bool writeIfChanged (const std::string& path, const std::string& text)
{
    {
        std::ifstream existing (path, std::ios::binary);

        if (existing)
        {
            std::stringstream current;
            current << existing.rdbuf();

            if (current.str() == text)
                return true;
        }
    }

    const auto temporary = path + ".tmp";

    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();

        if (! out)
            return false;
    }

    return std::rename (temporary.c_str(), path.c_str()) == 0;
}
