#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace halvane::test
{
/** This process's own command line, read from /proc, for a test binary that is started again as
    a helper process and must see its arguments before main() runs. */
struct OwnCommandLine
{
    OwnCommandLine()
    {
        std::ifstream commandLine ("/proc/self/cmdline", std::ios::binary);

        for (std::string argument; std::getline (commandLine, argument, '\0');)
            arguments.push_back (argument);

        for (auto& argument : arguments)
            argv.push_back (argument.c_str());
    }

    int argc() const { return (int) argv.size(); }

    std::vector<std::string> arguments;
    std::vector<const char*> argv;
};
} // namespace halvane::test
