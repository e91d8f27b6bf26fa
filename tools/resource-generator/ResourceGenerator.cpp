// Turns the files of resources/ into the embedded resource table: one source file of bytes per
// resource, and ResourceTable.h / ResourceTable.cpp with the names, the sizes and find().
//
//   resource-generator <output folder> <resource folder> <file name>...
//
// The files are embedded in the order given. Outputs are rewritten only when their text changes,
// so an unchanged resource folder rebuilds nothing.

#include "../common/WriteIfChanged.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Resource
{
    std::string fileName, identifier;
    std::vector<unsigned char> bytes;
    std::uint32_t hash = 0;
};

// The file name with what may not stand in an identifier removed and the dot before the
// extension turned into "_": "caret-down-solid.svg" becomes "caretdownsolid_svg".
std::string identifierFor (const std::string& fileName)
{
    const auto lastDot = fileName.rfind ('.');
    std::string result;

    for (size_t i = 0; i < fileName.size(); ++i)
    {
        const auto c = (unsigned char) fileName[i];

        if (i == lastDot)
            result += '_';
        else if (std::isalnum (c) || c == '_')
            result += (char) c;
    }

    if (result.empty() || std::isdigit ((unsigned char) result.front()))
        result.insert (0, "_");

    return result;
}

// Must match the lookup: 32-bit wrap-around, bytes taken as signed.
std::uint32_t hashOf (const std::string& name)
{
    std::uint32_t hash = 0;

    for (auto c : name)
        hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) c;

    return hash;
}

bool readFile (const std::string& path, std::vector<unsigned char>& bytes)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
        return false;

    bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return ! in.bad();
}

std::string bytesSource (const Resource& r, size_t index)
{
    std::ostringstream out;
    out << "// Generated from resources/" << r.fileName << ": do not edit.\n\n"
        << "#include \"ResourceTable.h\"\n\n"
        << "namespace ResourceTable\n{\n"
        << "static const unsigned char resource" << index << "[] = {";

    for (size_t i = 0; i < r.bytes.size(); ++i)
        out << ((i % 40) == 0 ? "\n" : "") << (unsigned) r.bytes[i] << ',';

    // A terminating zero that the size does not count, so text resources can be read as C strings.
    out << "0 };\n\n"
        << "const char* " << r.identifier << " = (const char*) resource" << index << ";\n"
        << "}\n";
    return out.str();
}

std::string header (const std::vector<Resource>& resources)
{
    std::ostringstream out;
    out << "// Generated from the files of resources/: do not edit.\n\n"
        << "#pragma once\n\n"
        << "namespace ResourceTable\n{\n";

    for (auto& r : resources)
        out << "    extern const char* " << r.identifier << ";\n"
            << "    const int " << r.identifier << "Size = " << r.bytes.size() << ";\n\n";

    out << "    const int namedResourceListSize = " << resources.size() << ";\n\n"
        << "    // The resource names and, in the same order, the files they were made from.\n"
        << "    extern const char* namedResourceList[];\n"
        << "    extern const char* originalFilenames[];\n\n"
        << "    // The bytes of the named resource (valid for the life of the process) and their\n"
        << "    // count, or nullptr and 0 when there is no such resource.\n"
        << "    const char* find (const char* resourceNameUTF8, int& dataSizeInBytes);\n"
        << "}\n";
    return out.str();
}

std::string tableSource (const std::vector<Resource>& resources)
{
    std::ostringstream out;
    out << "// Generated from the files of resources/: do not edit.\n\n"
        << "#include \"ResourceTable.h\"\n\n"
        << "#include <cstdint>\n#include <cstring>\n\n"
        << "namespace ResourceTable\n{\n"
        << "const char* namedResourceList[] = {\n";

    for (auto& r : resources)
        out << "    \"" << r.identifier << "\",\n";

    out << "};\n\nconst char* originalFilenames[] = {\n";

    for (auto& r : resources)
        out << "    \"" << r.fileName << "\",\n";

    out << "};\n\n"
        << "const char* find (const char* resourceNameUTF8, int& dataSizeInBytes)\n{\n"
        << "    dataSizeInBytes = 0;\n\n"
        << "    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)\n"
        << "        return nullptr;\n\n"
        << "    std::uint32_t hash = 0;\n\n"
        << "    for (auto* c = resourceNameUTF8; *c != 0; ++c)\n"
        << "        hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) *c;\n\n"
        << "    // The hash only picks the candidate: a different name with the same hash is no match.\n"
        << "    switch (hash)\n    {\n";

    for (auto& r : resources)
        out << "        case 0x" << std::hex << r.hash << std::dec << "u:\n"
            << "            if (std::strcmp (resourceNameUTF8, \"" << r.identifier << "\") != 0)\n"
            << "                return nullptr;\n\n"
            << "            dataSizeInBytes = " << r.identifier << "Size;\n"
            << "            return " << r.identifier << ";\n\n";

    out << "        default:\n            break;\n    }\n\n"
        << "    return nullptr;\n}\n}\n";
    return out.str();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: resource-generator <output folder> <resource folder> <file name>...\n";
        return 2;
    }

    const std::string outputFolder = argv[1], resourceFolder = argv[2];
    std::vector<Resource> resources;
    std::set<std::string> identifiers;
    std::set<std::uint32_t> hashes;

    for (int i = 3; i < argc; ++i)
    {
        Resource r;
        r.fileName = argv[i];
        r.identifier = identifierFor (r.fileName);
        r.hash = hashOf (r.identifier);

        if (! readFile (resourceFolder + "/" + r.fileName, r.bytes))
        {
            std::cerr << "resource-generator: cannot read " << resourceFolder << "/" << r.fileName << "\n";
            return 1;
        }

        if (! identifiers.insert (r.identifier).second || ! hashes.insert (r.hash).second)
        {
            std::cerr << "resource-generator: " << r.fileName << " clashes with another resource's name\n";
            return 1;
        }

        resources.push_back (std::move (r));
    }

    bool ok = writeIfChanged (outputFolder + "/ResourceTable.h", header (resources))
           && writeIfChanged (outputFolder + "/ResourceTable.cpp", tableSource (resources));

    for (size_t i = 0; i < resources.size(); ++i)
        ok = ok && writeIfChanged (outputFolder + "/ResourceTable_" + std::to_string (i + 1) + ".cpp",
                                   bytesSource (resources[i], i + 1));

    if (! ok)
    {
        std::cerr << "resource-generator: cannot write into " << outputFolder << "\n";
        return 1;
    }

    return 0;
}
