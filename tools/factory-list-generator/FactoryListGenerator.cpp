// Turns the flagship's factory-content list (resources/mirava-factory-content.txt) into constant
// tables compiled into the product library:
//
//   factory-list-generator <list file> <output .cpp> [namespace]
//
// The tables are presetPaths and skinNames in the namespace (MiravaFactoryData unless given),
// each ending with nullptr.
// The list has two sections, "[presets]" and "[skins]", one entry a line; blank lines and lines
// beginning with "#" are skipped. A preset entry is "Category/XX Name", with "*" at the end for a
// preset's single-layer variant; a skin entry is "Name [real]". The entries become parts of paths
// in the user's library, so a malformed one stops the build instead of reaching the program.

#include "../common/WriteIfChanged.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool hasControlCharacter (const std::string& text)
{
    for (auto c : text)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            return true;

    return false;
}

// A single folder or file name that stays where it is put.
bool isPlainName (const std::string& name)
{
    return ! name.empty() && name != "." && name != ".." && name.front() != '~' && name.front() != ' '
           && name.back() != ' ' && name.find_first_of ("/\\") == std::string::npos && ! hasControlCharacter (name);
}

// "Category/XX Name" or "Category/XX Name*".
std::string checkPreset (const std::string& entry)
{
    const auto slash = entry.find ('/');

    if (slash == std::string::npos || entry.find ('/', slash + 1) != std::string::npos)
        return "needs exactly one \"/\"";

    auto file = entry.substr (slash + 1);

    if (! file.empty() && file.back() == '*')
        file.pop_back();

    if (! isPlainName (entry.substr (0, slash)) || ! isPlainName (file) || file.find ('*') != std::string::npos)
        return "category and preset must be plain names (\"*\" only at the end)";

    if (file.size() < 4 || ! std::isupper ((unsigned char) file[0]) || ! std::isupper ((unsigned char) file[1]) || file[2] != ' ')
        return "the preset must begin with a two-letter upper-case code and a blank";

    return {};
}

std::string checkSkin (const std::string& entry)
{
    const std::string suffix = " [real]";

    if (! isPlainName (entry) || entry.size() <= suffix.size() || entry.compare (entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "a skin must be a plain name ending with \" [real]\"";

    return {};
}

// A C++ string literal of the UTF-8 bytes; octal escapes never run into the next character.
std::string literal (const std::string& text)
{
    std::ostringstream out;
    out << '"';

    for (auto c : text)
    {
        const auto byte = (unsigned char) c;

        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?')
            out << c;
        else
            out << '\\' << (char) ('0' + (byte >> 6)) << (char) ('0' + ((byte >> 3) & 7)) << (char) ('0' + (byte & 7));
    }

    out << '"';
    return out.str();
}

std::string table (const char* name, const std::vector<std::string>& entries)
{
    std::ostringstream out;
    out << "extern const char* const " << name << "[] = {\n";

    for (auto& entry : entries)
        out << "    " << literal (entry) << ",\n";

    out << "    nullptr\n};\n\n";
    return out.str();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::cerr << "usage: factory-list-generator <list file> <output .cpp> [namespace]\n";
        return 2;
    }

    const std::string listPath = argv[1];
    std::ifstream in (listPath, std::ios::binary);

    if (! in)
    {
        std::cerr << "factory-list-generator: cannot read " << listPath << "\n";
        return 1;
    }

    std::vector<std::string> presets, skins, *section = nullptr;
    std::string line;
    int lineNumber = 0;

    while (std::getline (in, line))
    {
        ++lineNumber;

        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        if (line.empty() || line.front() == '#')
            continue;

        std::string problem;

        if (line == "[presets]")
            section = &presets;
        else if (line == "[skins]")
            section = &skins;
        else if (section == nullptr)
            problem = "entry before \"[presets]\" or \"[skins]\"";
        else if (section == &presets)
            problem = checkPreset (line);
        else
            problem = checkSkin (line);

        if (! problem.empty())
        {
            std::cerr << listPath << ":" << lineNumber << ": " << problem << ": " << line << "\n";
            return 1;
        }

        if (section != nullptr && line.front() != '[')
            section->push_back (line);
    }

    const std::string nameSpace = argc == 4 ? argv[3] : "MiravaFactoryData";
    const auto text = "// Generated from " + listPath + ": do not edit.\n\n"
                      + "namespace " + nameSpace + "\n{\n"
                      + table ("presetPaths", presets) + table ("skinNames", skins) + "}\n";

    if (! writeIfChanged (argv[2], text))
    {
        std::cerr << "factory-list-generator: cannot write " << argv[2] << "\n";
        return 1;
    }

    return 0;
}
