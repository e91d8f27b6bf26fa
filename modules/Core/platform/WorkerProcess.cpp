#include "WorkerProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
// How often a wait looks at the helper's CPU time: a picture overruns its bound by at most this.
constexpr int cpuCheckIntervalMs = 20;

// How long a receive looks for an answer before it sleeps.
constexpr int spinMicroseconds = 1000;

// How long the destructor gives a helper to end by itself once its input is closed.
constexpr int endGraceMs = 250;

pid_t reapWithin (pid_t pid, int milliseconds, int& status)
{
    for (int waited = 0;; waited += 5)
    {
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result != 0 || waited >= milliseconds)
            return result;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

int exitCodeOf (int status)
{
    if (WIFEXITED (status))
        return WEXITSTATUS (status);

    return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : 1;
}

/** A thread that runs calls for others and lasts as long as its process. A helper that asks the
    kernel to end it with its parent (PR_SET_PDEATHSIG) takes the thread that started it for its
    parent: started from a pool's thread, it would be killed when that thread ends, in the middle
    of another thread's exchange. */
class LastingThread
{
public:
    /** Runs the call on the lasting thread of this process, and returns once it has run; on the
        calling thread when no thread could be started. */
    static void run (const std::function<void()>& call)
    {
        auto& thread = ofThisProcess();
        std::unique_lock<std::mutex> guard (thread.lock);
        thread.changed.wait (guard, [&]
                             { return thread.pending == nullptr || thread.failed; });

        if (! thread.failed)
        {
            thread.pending = &call;
            const auto ticket = thread.served + 1;
            thread.changed.notify_all();
            thread.changed.wait (guard, [&]
                                 { return thread.served >= ticket || thread.failed; });

            if (thread.served >= ticket)
                return;

            thread.pending = nullptr;
        }

        guard.unlock();
        call();
    }

private:
    LastingThread (pid_t ownerToUse, LastingThread* previousToUse)
        : owner (ownerToUse)
        , previous (previousToUse)
    {
    }

    /** A process forked from another has none of its threads: it makes a lasting thread of its
        own. Never freed: the thread runs until the process ends; the one of the process forked
        from stays reachable through previous. */
    static LastingThread& ofThisProcess()
    {
        static std::atomic<LastingThread*> current { nullptr };
        const auto self = ::getpid();
        auto* known = current.load();

        while (known == nullptr || known->owner != self)
        {
            std::unique_ptr<LastingThread> made (new LastingThread (self, known));

            if (current.compare_exchange_strong (known, made.get()))
            {
                auto& thread = *made.release();

                try
                {
                    std::thread ([&thread]
                                 { thread.serve(); })
                        .detach();
                }
                catch (const std::system_error&)
                {
                    const std::lock_guard<std::mutex> guard (thread.lock);
                    thread.failed = true;
                    thread.changed.notify_all();
                }

                return thread;
            }
        }

        return *known;
    }

    [[noreturn]] void serve()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (;;)
        {
            changed.wait (guard, [this]
                          { return pending != nullptr; });
            (*pending)();
            pending = nullptr;
            ++served;
            changed.notify_all();
        }
    }

    const pid_t owner;
    LastingThread* const previous;
    std::mutex lock;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr; // guarded by lock
    std::uint64_t served = 0;                       // guarded by lock
    bool failed = false;                            // guarded by lock: the thread could not be started
};
} // namespace

std::unique_ptr<WorkerProcess> WorkerProcess::start (const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& keptVariables)
{
    if (program.empty() || program.front() != '/')
        return nullptr;

    int ends[2];

    // Close-on-exec, so that no other child this process starts meanwhile holds the helper's end.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);

    ::posix_spawn_file_actions_adddup2 (&actions, ends[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Nothing blocked or ignored is inherited: a helper whose reader is gone dies of SIGPIPE.
    sigset_t noSignals, defaults;
    sigemptyset (&noSignals);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask (&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str()));

    for (auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    // The helper reads what outside bytes make it read: it is given none of this process's
    // secrets (tokens, proxy passwords) to pass on.
    std::vector<std::string> variables;

    for (const auto& name : keptVariables)
        if (const auto* value = std::getenv (name.c_str()))
            variables.push_back (name + "=" + value);

    std::vector<char*> environment;

    for (auto& variable : variables)
        environment.push_back (variable.data());

    environment.push_back (nullptr);

    pid_t pid = -1;
    auto spawned = false;
    LastingThread::run ([&]
                        { spawned = ::posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data()) == 0; });

    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (ends[1]);

    if (! spawned)
    {
        ::close (ends[0]);
        return nullptr;
    }

    ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<WorkerProcess> (new WorkerProcess (pid, ends[0]));
}

WorkerProcess::WorkerProcess (pid_t childId, int childSocket)
    : pid (childId)
    , starter (::getpid())
    , socket (childSocket)
{
    // The helper's own CPU clock: one call reads it to the nanosecond, where /proc/<pid>/stat
    // costs an open, a read and a close and counts whole ticks.
    if (::clock_getcpuclockid (pid, &cpuClock) != 0)
        cpuClock = -1;
}

bool WorkerProcess::isOwnedByThisProcess() const noexcept
{
    return starter == ::getpid();
}

void WorkerProcess::forgetInForkedProcess()
{
    if (socket >= 0)
        ::close (socket);

    socket = -1;
    pid = -1;
}

WorkerProcess::~WorkerProcess()
{
    if (! isOwnedByThisProcess())
        forgetInForkedProcess();

    if (socket >= 0)
        ::close (socket);

    socket = -1;

    // The helper ends when its input ends; one that does not is killed.
    endAfterClose (endGraceMs);
}

double WorkerProcess::getCpuSeconds() const
{
    timespec spent {};

    if (pid <= 0 || ::clock_gettime (cpuClock, &spent) != 0)
        return -1.0;

    return (double) spent.tv_sec + (double) spent.tv_nsec / 1.0e9;
}

bool WorkerProcess::spinUntilReadable() const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds (spinMicroseconds);

    do
    {
        pollfd entry { socket, POLLIN, 0 };

        if (::poll (&entry, 1, 0) > 0)
            return true;

        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < end);

    return false;
}

WorkerProcess::Outcome WorkerProcess::waitFor (short events, const Bounds& bounds)
{
    using Clock = std::chrono::steady_clock;

    // A byte moved just before this wait, or the exchange just began: the helper progresses as
    // long as its CPU time rises. One that spends none is stopped or asleep, not slow.
    auto lastProgress = Clock::now();
    auto lastCpuSeconds = getCpuSeconds();

    for (;;)
    {
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (bounds.deadline - now).count();

        if (left <= 0)
            return Outcome::overTime;

        if (bounds.stallLimit.count() > 0 && now - lastProgress >= bounds.stallLimit)
            return Outcome::stalled;

        pollfd entry { socket, events, 0 };
        const auto ready = ::poll (&entry, 1, (int) std::min<long long> (left, cpuCheckIntervalMs));

        if (ready > 0)
            return Outcome::done;

        if (ready < 0 && errno != EINTR)
            return Outcome::failed;

        const auto cpuSeconds = getCpuSeconds();

        if (cpuSeconds >= bounds.cpuSecondsLimit)
            return Outcome::overCpu;

        if (cpuSeconds > lastCpuSeconds)
        {
            lastCpuSeconds = cpuSeconds;
            lastProgress = Clock::now();
        }

        if (bounds.shouldStop != nullptr && bounds.shouldStop())
            return Outcome::stopped;
    }
}

WorkerProcess::Outcome WorkerProcess::send (const void* data, size_t size, const Bounds& bounds)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        if (socket < 0)
            return Outcome::ended;

        const auto sent = ::send (socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            bytes += sent;
            size -= (size_t) sent;
            continue;
        }

        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
            return Outcome::ended;

        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Outcome::failed;

        if (const auto outcome = waitFor (POLLOUT, bounds); outcome != Outcome::done)
            return outcome;
    }

    return Outcome::done;
}

WorkerProcess::Outcome WorkerProcess::receive (void* data, size_t size, const Bounds& bounds)
{
    auto* bytes = static_cast<char*> (data);

    while (size > 0)
    {
        if (socket < 0)
            return Outcome::ended;

        const auto got = ::recv (socket, bytes, size, MSG_DONTWAIT);

        if (got > 0)
        {
            bytes += got;
            size -= (size_t) got;
            continue;
        }

        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return Outcome::ended;

        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Outcome::failed;

        // An answer usually follows within a millisecond: looking again for that long spares
        // the sleep and the wake-up, which would cost as much as the answer itself.
        if (spinUntilReadable())
            continue;

        if (const auto outcome = waitFor (POLLIN, bounds); outcome != Outcome::done)
            return outcome;
    }

    return Outcome::done;
}

bool WorkerProcess::isQuiet() const
{
    if (socket < 0)
        return false;

    // An ended helper's socket reads its end: readable, or hung up.
    pollfd entry { socket, POLLIN, 0 };
    return ::poll (&entry, 1, 0) == 0;
}

void WorkerProcess::endAfterClose (int milliseconds)
{
    int status = 0;

    if (pid > 0 && reapWithin (pid, milliseconds, status) == pid)
    {
        exitCode = exitCodeOf (status);
        pid = -1;
    }

    kill();
}

void WorkerProcess::kill()
{
    if (socket >= 0)
        ::close (socket);

    socket = -1;

    if (pid <= 0)
        return;

    int status = 0;

    // Reaped here, so the id cannot have gone to another process when it is signalled.
    if (::waitpid (pid, &status, WNOHANG) == pid)
    {
        exitCode = exitCodeOf (status);
        pid = -1;
        return;
    }

    ::kill (pid, SIGKILL);

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    pid = -1;
}
} // namespace Sorvan::platform
