#include <platform/TerminationSignals.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr unsigned long long brokenPipeBit = 1ull << (SIGPIPE - 1);

/** Puts the process's SIGPIPE action back as it was. */
struct SavedBrokenPipeAction
{
    SavedBrokenPipeAction() { ::sigaction (SIGPIPE, nullptr, &saved); }
    ~SavedBrokenPipeAction() { ::sigaction (SIGPIPE, &saved, nullptr); }

    struct sigaction saved
    {
    };
};
} // namespace

TEST (BrokenPipes, AWriteWithoutReaderFailsInsteadOfEndingTheProcess)
{
    // In a child: should the signal still end a process, only the child goes.
    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        ::signal (SIGPIPE, SIG_DFL);
        Sorvan::platform::ignoreBrokenPipes();

        int ends[2];

        if (::pipe (ends) != 0)
            ::_exit (3);

        ::close (ends[0]);
        const auto written = ::write (ends[1], "line\n", 5);
        ::_exit (written < 0 && errno == EPIPE ? 0 : 1);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_FALSE (WIFSIGNALED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

TEST (BrokenPipes, ProgramsStartedAfterwardsHaveTheDefaultWhateverStartsThem)
{
    const SavedBrokenPipeAction restore;
    Sorvan::platform::ignoreBrokenPipes();

    // The framework's launcher (its file chooser starts zenity or kdialog with it) forks and
    // execs without touching the child's signals.
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/grep", "^SigIgn:", "/proc/self/status" }, juce::ChildProcess::wantStdOut));

    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (output.startsWith ("SigIgn:")) << output;

    const auto ignored = std::stoull (output.fromFirstOccurrenceOf (":", false, false).trim().toStdString(), nullptr, 16);
    EXPECT_EQ (ignored & brokenPipeBit, 0u) << output;
}
