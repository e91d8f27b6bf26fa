#pragma once

#include <string>
#include <vector>

namespace halvane::test
{
/** The argument vector of a program to spawn: pointers into the texts, ended by a null pointer.
    The texts must outlive it. */
inline std::vector<char*> argumentVector (std::vector<std::string>& texts)
{
    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);
    return argv;
}
} // namespace halvane::test
