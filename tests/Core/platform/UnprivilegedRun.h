#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

/*  Permission checks prove nothing as root, and CI runs as root. So a test prepares its files as
    root in a folder that others may enter, then runs this same test binary as an unprivileged
    user with a filter that selects checks which exist only in that child run (registerChildTest),
    and passes when the child passes.
*/
namespace halvane::test
{
constexpr uid_t unprivilegedId = 65534;
constexpr const char* childFixtureVariable = "HALVANE_UNPRIVILEGED_FIXTURE";

/** A folder under /tmp (mode 0755) that the unprivileged user can reach; the test main's private
    home is closed to other users. Removed with its contents at the end. */
class SharedTestFolder
{
public:
    SharedTestFolder()
    {
        std::string pattern = "/tmp/halvane-shared-XXXXXX";

        if (::mkdtemp (pattern.data()) != nullptr)
        {
            ::chmod (pattern.c_str(), 0755);
            folder = juce::File (pattern);
        }
    }

    ~SharedTestFolder()
    {
        if (folder != juce::File())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
        }
    }

    juce::File getFolder() const { return folder; }

    /** Makes a folder (or a file with a little text) with the mode, owned by the unprivileged
        user or by root. */
    juce::File make (const juce::String& relativePath, bool isFolder, mode_t mode, bool ownedByUser) const
    {
        const auto item = folder.getChildFile (relativePath);

        if (isFolder)
            item.createDirectory();
        else
            item.replaceWithText ("content");

        if (ownedByUser)
            ::chown (item.getFullPathName().toRawUTF8(), unprivilegedId, unprivilegedId);

        ::chmod (item.getFullPathName().toRawUTF8(), mode);
        return item;
    }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (SharedTestFolder)
};

/** The fixture folder inside a child run; juce::File() in an ordinary run. */
inline juce::File getChildFixture()
{
    const char* path = std::getenv (childFixtureVariable);
    return path != nullptr && *path == '/' ? juce::File (path) : juce::File();
}

/** Registers a test only inside a child run, so that ordinary runs neither list nor skip it. */
template <typename Body>
bool registerChildTest (const char* suite, const char* name, Body body)
{
    if (getChildFixture() == juce::File())
        return false;

    struct ChildTest : public ::testing::Test
    {
        explicit ChildTest (Body b)
            : run (b)
        {
        }

        void TestBody() override { run(); }
        Body run;
    };

    ::testing::RegisterTest (suite, name, nullptr, nullptr, __FILE__, __LINE__, [body]() -> ::testing::Test*
                             { return std::make_unique<ChildTest> (body).release(); });
    return true;
}

/** Runs the tests of this binary that match the filter as the unprivileged user, with the
    fixture's path in the environment. Adds a failure (with the child's output) unless the child
    ran at least one test and all passed. */
inline void runChildTestsAsUnprivilegedUser (const SharedTestFolder& fixture, const juce::String& filter)
{
    ASSERT_NE (fixture.getFolder(), juce::File());

    // The child's test main makes its private home in TMPDIR, so it needs one of its own.
    const auto childTemporary = fixture.make ("child-tmp", true, 0700, true);
    auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    auto runAsUser = [&] (juce::StringArray command, juce::String& output)
    {
        juce::StringArray arguments { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
        arguments.addArray (command);
        juce::ChildProcess child;

        if (! child.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;

        output = child.readAllProcessOutput();
        child.waitForProcessToFinish (120000);
        return (int) child.getExitCode();
    };

    // A build folder closed to other users: run a copy from the shared folder.
    juce::String output;

    if (runAsUser ({ "test", "-x", binary.getFullPathName() }, output) != 0)
    {
        const auto copy = fixture.getFolder().getChildFile (binary.getFileName());
        ASSERT_TRUE (binary.copyFileTo (copy));
        ::chmod (copy.getFullPathName().toRawUTF8(), 0755);
        binary = copy;
    }

    const int exitCode = runAsUser ({ "env",
                                      "TMPDIR=" + childTemporary.getFullPathName(),
                                      juce::String (childFixtureVariable) + "=" + fixture.getFolder().getFullPathName(),
                                      binary.getFullPathName(),
                                      "--gtest_filter=" + filter },
                                    output);

    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ]") && ! output.contains ("[  PASSED  ] 0 tests")) << output;
}

/** Skips the calling test unless it runs as root, which switching users needs. */
#define HALVANE_REQUIRE_ROOT_FOR_USER_SWITCH() \
    if (::geteuid() != 0)                      \
        GTEST_SKIP() << "switching to an unprivileged user needs root (CI runs as root)";
} // namespace halvane::test
