#include "ElevatedSession.h"

#include "platform/ChildProcesses.h"
#include "platform/Folders.h"
#include "platform/LineSocket.h"
#include "platform/LineSocketListener.h"
#include "platform/PkexecLauncher.h"
#include "platform/PlainLauncher.h"
#include "platform/ShellScriptRunner.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr int writeTimeoutMs = 10000;
constexpr int closeWaitMs = 2000;
constexpr int parentReadChunk = 512;
constexpr int helperReadChunk = 4096;

// pkexec's own exit codes: the user dismissed the prompt, or the process could not be elevated.
constexpr int launcherDeclined = 126;
constexpr int launcherFailed = 127;

const char* const sessionOption = "--elevatedsession";
const char* const fileCopyOption = "--elevatedfilecopy";

int findOption (int argc, const char* const* argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp (argv[i], option) == 0)
            return i;

    return -1;
}

std::optional<uid_t> parseUid (const char* text)
{
    if (text == nullptr || *text == 0)
        return std::nullopt;

    uid_t value = 0;

    for (auto c = text; *c != 0; ++c)
    {
        if (*c < '0' || *c > '9' || value > 100000000u)
            return std::nullopt;

        value = value * 10 + (uid_t) (*c - '0');
    }

    return value;
}

long long millisecondsUntil (std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
}
} // namespace

//==============================================================================
ElevatedSession::ElevatedSession (std::unique_ptr<Sorvan::platform::ElevationLauncher> launcherToUse, juce::File helperExecutable)
    : launcher (std::move (launcherToUse))
    , executable (std::move (helperExecutable))
{
    // The leak detector's count of sockets is a static made on first use; making it now, before
    // a process-wide session is complete, lets it outlive that session at exit.
    const Sorvan::platform::LineSocket noSocket (-1);
}

ElevatedSession::~ElevatedSession()
{
    const juce::ScopedLock scopedLock (lock);
    close();
}

void ElevatedSession::closeHelper()
{
    const juce::ScopedLock scopedLock (lock);
    close();
}

int ElevatedSession::runScript (const juce::String& script, bool needsElevation)
{
    if (const auto code = start (needsElevation); code != 0)
        return code;

    const auto utf8 = script.toStdString();

    if (! writeLine ("RUN " + juce::Base64::toBase64 (utf8.data(), utf8.size())))
    {
        close();
        return 1;
    }

    for (;;)
    {
        const auto line = readLine (-1);

        if (line.isEmpty())
        {
            close();
            return 1;
        }

        if (! line.startsWith ("DONE"))
            continue;

        const auto exitCode = parseDoneLine (line);

        // A reply we cannot read leaves us out of step with the helper: start afresh next time.
        if (! exitCode)
        {
            close();
            return 1;
        }

        return *exitCode == 0 ? 0 : 1;
    }
}

int ElevatedSession::start (bool elevate)
{
    namespace platform = Sorvan::platform;

    if (pipe != nullptr)
    {
        const auto exited = platform::pollChildExit (process);

        if (exited)
            process = -1;

        // Only a helper with the rights asked for is reused: an elevated one would otherwise run
        // a script meant for the user's rights as root, without a prompt.
        if (! exited && pipe->isIdle() && processElevated == elevate)
            return 0;

        close();
    }

    // The socket lives in a folder of its own that only we can enter, and goes as soon as the
    // helper has connected.
    const auto folder = platform::makePrivateFolder (platform::getTemporaryFolder(), "elevated-");

    if (folder == juce::File())
        return 1;

    const auto socketPath = folder.getChildFile ("session").getFullPathName().toStdString();
    auto listener = platform::LineSocketListener::create (socketPath);

    if (listener == nullptr)
    {
        folder.deleteRecursively (false);
        return 1;
    }

    const auto token = juce::Uuid().toString();
    const std::vector<std::string> command { executable.getFullPathName().toStdString(), sessionOption, socketPath, token.toStdString(), std::to_string (::getuid()) };

    const auto pid = launcher->launch (command, elevate, -1, false);

    if (pid < 0)
    {
        listener.reset();
        folder.deleteRecursively (false);
        return 3;
    }

    process = pid;
    processElevated = elevate;

    const auto prompts = launcher->prompts (elevate);
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds (prompts ? elevatedGreetingTimeoutMs : greetingTimeoutMs);
    const auto ourUid = ::getuid();
    const auto isOurHelper = [pid, ourUid] (const platform::PeerCredentials& peer)
    {
        return peer.pid == pid && (peer.uid == ourUid || peer.uid == 0);
    };

    // While the launcher asks the user, its process lives; its ending first is the answer.
    while (pipe == nullptr)
    {
        if (const auto exitCode = platform::pollChildExit (pid))
        {
            process = -1;
            listener.reset();
            folder.deleteRecursively (false);
            close();
            return *exitCode == launcherDeclined ? 2 : (*exitCode == launcherFailed ? 3 : 1);
        }

        const auto remaining = millisecondsUntil (deadline);

        if (remaining <= 0)
            break;

        pipe = listener->accept ((int) std::min<long long> (remaining, 200), isOurHelper);
    }

    listener.reset();
    folder.deleteRecursively (false);

    if (pipe != nullptr)
    {
        const auto remaining = millisecondsUntil (deadline);

        if (remaining > 0 && readLine ((int) remaining) == "HELLO " + token)
            return 0;

        close();
        return 1;
    }

    // No greeting in time: the helper (or the prompt in front of it) is ended.
    platform::endChild (pid);
    process = -1;
    return 1;
}

void ElevatedSession::close()
{
    if (pipe != nullptr)
    {
        writeLine ("EXIT");
        pipe.reset();
    }

    if (process > 0)
    {
        // A helper still busy is not killed (it may be half-way through an installer); it ends
        // by itself when its script does, as its socket is gone.
        if (! Sorvan::platform::waitForChildExit (process, closeWaitMs))
            Sorvan::platform::reapChildLater (process);

        process = -1;
    }

    processElevated = false;
}

juce::String ElevatedSession::readLine (int timeoutMs)
{
    if (pipe == nullptr)
        return {};

    const auto line = pipe->readLine (timeoutMs, parentReadChunk);
    return line ? juce::String::fromUTF8 (line->data(), (int) line->size()).trim() : juce::String();
}

bool ElevatedSession::writeLine (const juce::String& line)
{
    return pipe != nullptr && pipe->writeLine (line.toStdString(), writeTimeoutMs);
}

ElevatedSession& getElevatedSession()
{
    static ElevatedSession session (std::make_unique<Sorvan::platform::PkexecLauncher>(),
                                    juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    return session;
}

void closeElevatedSession()
{
    getElevatedSession().closeHelper();
}

std::optional<int> parseDoneLine (const juce::String& line)
{
    if (! line.startsWith ("DONE "))
        return std::nullopt;

    const auto number = line.substring (5);
    const auto digits = number.startsWithChar ('-') ? number.substring (1) : number;

    // At most nine digits, so the value always fits an int.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    return number.getIntValue();
}

//==============================================================================
std::optional<int> runElevatedSessionChild (int argc, const char* const* argv)
{
    namespace platform = Sorvan::platform;

    const auto option = findOption (argc, argv, sessionOption);

    if (option < 0)
        return std::nullopt;

    if (argc - option - 1 < 2)
        return 0;

    const std::string socketPath = argv[option + 1];
    const std::string token = argv[option + 2];

    // Running as root, the user we serve is the one the parent names; otherwise it is us.
    auto invokingUid = ::getuid();

    if (platform::isRunningAsRoot() && argc - option - 1 >= 3)
        if (const auto named = parseUid (argv[option + 3]))
            invokingUid = *named;

    auto socket = platform::LineSocket::connectTo (socketPath);

    if (socket == nullptr)
        return 0;

    const auto peer = socket->getPeer();

    if (! peer || peer->pid != ::getppid() || (peer->uid != invokingUid && peer->uid != 0))
        return 0;

    socket->writeLine ("HELLO " + token, writeTimeoutMs);

    platform::PlainLauncher shellLauncher;

    for (;;)
    {
        const auto line = socket->readLine (-1, helperReadChunk);

        if (! line || line->rfind ("RUN ", 0) != 0)
            break;

        juce::MemoryOutputStream script (256);
        auto exitCode = 1;

        if (juce::Base64::convertFromBase64 (script, juce::String::fromUTF8 (line->data() + 4, (int) line->size() - 4).trim()))
        {
            const std::string text (static_cast<const char*> (script.getData()), script.getDataSize());
            const auto code = platform::runShellScript (text, shellLauncher, false);
            exitCode = code < 0 ? 1 : code;
        }

        socket->writeLine ("DONE " + std::to_string (exitCode), writeTimeoutMs);
    }

    return 0;
}

std::optional<int> runElevatedFileCopy (int argc, const char* const* argv, Sorvan::platform::ElevationLauncher& launcher)
{
    const auto option = findOption (argc, argv, fileCopyOption);

    if (option < 0)
        return std::nullopt;

    // The script comes on standard input, never from a file that someone else could have
    // written or could change before it runs.
    if (option + 1 >= argc || std::strcmp (argv[option + 1], "-") != 0)
        return 0;

    std::string script;
    char buffer[4096];

    for (;;)
    {
        const auto received = ::read (STDIN_FILENO, buffer, sizeof (buffer));

        if (received < 0 && errno == EINTR)
            continue;

        if (received < 0)
            return 1;

        if (received == 0)
            break;

        script.append (buffer, (size_t) received);
    }

    const auto code = Sorvan::platform::runShellScript (script, launcher, true);

    // Behind a prompt, 126 and 127 are the launcher's refusal, not the script's exit code.
    if (code < 0 || (launcher.prompts (true) && (code == launcherDeclined || code == launcherFailed)))
        return 1;

    return code;
}

std::optional<int> runElevatedHelper (int argc, const char* const* argv, Sorvan::platform::ElevationLauncher& launcher)
{
    if (auto code = runElevatedFileCopy (argc, argv, launcher))
        return code;

    return runElevatedSessionChild (argc, argv);
}

std::optional<int> runElevatedHelper (int argc, const char* const* argv)
{
    Sorvan::platform::PkexecLauncher launcher;
    return runElevatedHelper (argc, argv, launcher);
}
