/*
 * Checks how CommandLine::parse turns an argument array and an environment password into a
 * username, a password, an install-all flag and a list of problems. A table of cases drives the
 * first test, with one parse per case and all four results compared. The second test pushes bytes
 * that are not UTF-8 through the framework's own argument array by swapping its argv and argc for
 * a moment, then parses what comes back. It also checks, in a child process, that
 * takePasswordFromEnvironment reads the password variable, turns bad bytes into U+FFFD and removes
 * the variable.
 */
#include "CommandLine.h"

#include "BrokenUtf8.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// One row of the table: the arguments and environment password fed in, and the username, password,
// flag and problems expected back.
struct CommandLineCase
{
    const char* name;
    juce::StringArray arguments;
    juce::String environmentPassword;
    juce::String username, password;
    bool installAll;
    // Defaults to empty, so rows that expect no problem can stop after the flag.
    juce::StringArray problems = {};
};
} // namespace

TEST (CommandLine, ReadsTheOptionsAndIgnoresTheRest)
{
    // The rows cover the rules the parser keeps. Option names match exactly and by case, so
    // "--username=a" and "--Install_All" are ignored. An option with no value after it, or
    // followed by another double-dash option, leaves its field unset and adds a "needs a value"
    // problem. One pair of matching quotes is stripped. A password given on the command line, even
    // an empty one, beats the environment password.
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
        // The environment password is passed in rather than read, so the rows do not depend on the
        // process environment.
        const auto result = CommandLine::parse (c.arguments, c.environmentPassword);
        EXPECT_EQ (result.username, c.username);
        EXPECT_EQ (result.password, c.password);
        EXPECT_EQ (result.installAll, c.installAll);
        // Problems are compared as whole arrays, so their order and count both matter.
        EXPECT_EQ (result.problems, c.problems);
    }
}

namespace juce
{
extern const char* const* juce_argv; // the framework's copy of main's arguments
extern int juce_argc;
} // namespace juce

// Arguments and the password variable come as bytes: those that are not UTF-8 read as U+FFFD,
// as the framework's argument array gives them, wherever the piece stands.
TEST (CommandLine, ArgumentsThatAreNotUtf8)
{
    for (const auto& piece : halvane::test::brokenUtf8Pieces())
    {
        SCOPED_TRACE (piece.what);
        // Seven arguments, the first standing as the program name. The piece sits at the end of
        // the username, at both ends of the password, and alone as a stray argument before the
        // flag.
        std::vector<std::string> texts { "halvane", "--username", "ada" + piece.bytes, "--password", piece.bytes + "pw" + piece.bytes, piece.bytes, "--install_all" };
        std::vector<const char*> argv;

        for (auto& text : texts)
            argv.push_back (text.c_str());

        // The framework's argv and argc are swapped only around the two reads and restored at
        // once, so later code sees the real ones.
        const auto* savedArgv = juce::juce_argv;
        const auto savedArgc = juce::juce_argc;
        juce::juce_argv = argv.data();
        juce::juce_argc = (int) argv.size();
        const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
        const auto joined = juce::JUCEApplicationBase::getCommandLineParameters();
        juce::juce_argv = savedArgv;
        juce::juce_argc = savedArgc;

        // Six, not seven: the parameter array leaves out the program name.
        ASSERT_EQ (arguments.size(), 6);
        EXPECT_TRUE (joined.endsWith ("--install_all")) << joined;

        // The stray piece is not an option, so parsing must still reach --install_all after it.
        const auto result = CommandLine::parse (arguments, {});
        EXPECT_TRUE (result.installAll);
        EXPECT_TRUE (result.username.startsWith ("ada"));
        EXPECT_TRUE (halvane::test::holdsReplacementCharacter (result.username.toStdString()));
        EXPECT_TRUE (halvane::test::holdsReplacementCharacter (result.password.toStdString()));
        // Passing the length plus one takes in the terminator, so the whole converted password is
        // checked as valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (result.password.toRawUTF8(), (int) result.password.getNumBytesAsUTF8() + 1));

        // The password variable, read once per process: read in a child of its own.
        EXPECT_EXIT (
            {
                ::setenv ("HALVANE_PASSWORD", ("pw" + piece.bytes).c_str(), 1);
                const auto& password = CommandLine::takePasswordFromEnvironment();
                const auto ok = password.startsWith ("pw") && halvane::test::holdsReplacementCharacter (password.toStdString())
                                && std::getenv ("HALVANE_PASSWORD") == nullptr;
                std::_Exit (ok ? 0 : 1);
            },
            testing::ExitedWithCode (0),
            "");
    }
}
