#include "CommandLine.h"

#include <gtest/gtest.h>

namespace
{
struct CommandLineCase
{
    const char* name;
    juce::StringArray arguments;
    juce::String environmentPassword;
    juce::String username, password;
    bool installAll;
    juce::StringArray problems = {};
};
} // namespace

TEST (CommandLine, ReadsTheOptionsAndIgnoresTheRest)
{
    const CommandLineCase cases[] = {
        { "nothing", {}, {}, {}, {}, false },
        { "all three", { "--username", "ada@example.com", "--password", "secret", "--install_all" }, {}, "ada@example.com", "secret", true },
        { "other arguments ignored", { "-x", "--username", "a", "extra", "--Install_All" }, {}, "a", {}, false },
        { "username last sets nothing", { "--install_all", "--username" }, {}, {}, {}, true, { "--username needs a value" } },
        { "one pair of quotes goes", { "--username", "\"ada\"", "--password", "'p w'" }, {}, "ada", "p w", false },
        { "only one pair goes", { "--username", "\"\"ada\"\"" }, {}, "\"ada\"", {}, false },
        { "a lone quote stays", { "--username", "\"ada", "--password", "pass'" }, {}, "\"ada", "pass'", false },
        { "quotes must match", { "--username", "\"ada'" }, {}, "\"ada'", {}, false },
        { "the environment stands in for the password", { "--username", "a" }, "from env", "a", "from env", false },
        { "the command line wins", { "--password", "given" }, "from env", {}, "given", false },
        { "an empty password given wins too", { "--password", "" }, "from env", {}, {}, false },
        { "option names are exact", { "--username=a", "--password" }, "env", {}, "env", false, { "--password needs a value" } },
        { "an option is no value", { "--username", "--install_all" }, {}, {}, {}, true, { "--username needs a value" } },
        { "a password lost to the next option is not taken from it",
          { "--password", "--username", "ada", "--install_all" },
          "from env",
          "ada",
          "from env",
          true,
          { "--password needs a value" } },
        { "a single dash begins a value", { "--password", "-secret-" }, {}, {}, "-secret-", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = CommandLine::parse (c.arguments, c.environmentPassword);
        EXPECT_EQ (result.username, c.username);
        EXPECT_EQ (result.password, c.password);
        EXPECT_EQ (result.installAll, c.installAll);
        EXPECT_EQ (result.problems, c.problems);
    }
}
