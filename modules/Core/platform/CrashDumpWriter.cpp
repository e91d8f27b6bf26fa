#include "CrashDumpWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
// Layout of the prepared file. Offsets are from the start of the file; the structures are those
// of a Windows minidump, little-endian.
constexpr std::size_t headerOffset = 0;
constexpr std::size_t directoryOffset = 32;
constexpr std::size_t moduleListOffset = directoryOffset + 2 * 12;
constexpr std::size_t moduleListSize = 4 + 108;
constexpr std::size_t exceptionOffset = moduleListOffset + moduleListSize;
constexpr std::size_t exceptionSize = 168;
constexpr std::size_t moduleNameOffset = exceptionOffset + exceptionSize;
constexpr std::size_t maximumNameUnits = 4096;
constexpr std::size_t imageCapacity = moduleNameOffset + 4 + 2 * (maximumNameUnits + 1);

constexpr std::uint32_t moduleListStream = 4;
constexpr std::uint32_t exceptionStream = 6;

constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// The process-wide state the handler reads. It is written only while `ready` is false.
unsigned char image[imageCapacity];
std::size_t imageSize = 0;
char dumpPath[maximumDumpPathBytes];
std::atomic<bool> ready { false };
std::atomic<bool> handlersInstalled { false };
std::atomic<bool> dumpInProgress { false };

static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void put32 (std::size_t offset, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        image[offset + (std::size_t) i] = (unsigned char) (value >> (8 * i));
}

void put64 (std::size_t offset, std::uint64_t value) noexcept
{
    put32 (offset, (std::uint32_t) value);
    put32 (offset + 4, (std::uint32_t) (value >> 32));
}

/** major.minor.build of a dotted version as the two file-version dwords. */
void versionDwords (const juce::String& version, std::uint32_t& mostSignificant, std::uint32_t& leastSignificant)
{
    const auto parts = juce::StringArray::fromTokens (version, ".", {});
    const auto part = [&parts] (int index) -> std::uint32_t
    { return index < parts.size() ? (std::uint32_t) juce::jlimit (0, 0xffff, parts[index].getIntValue()) : 0u; };

    mostSignificant = (part (0) << 16) | part (1);
    leastSignificant = (part (2) << 16) | part (3);
}

juce::String getExecutablePath()
{
    char buffer[maximumDumpPathBytes] {};
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    return length > 0 ? juce::String::fromUTF8 (buffer, (int) length) : juce::String();
}

void prepareImage (const juce::String& version)
{
    std::memset (image, 0, sizeof (image));

    // Header: signature, format version, two streams, the directory right after the header.
    std::memcpy (image + headerOffset, "MDMP", 4);
    put32 (headerOffset + 4, 0xa793);
    put32 (headerOffset + 8, 2);
    put32 (headerOffset + 12, (std::uint32_t) directoryOffset);

    put32 (directoryOffset, moduleListStream);
    put32 (directoryOffset + 4, (std::uint32_t) moduleListSize);
    put32 (directoryOffset + 8, (std::uint32_t) moduleListOffset);
    put32 (directoryOffset + 12, exceptionStream);
    put32 (directoryOffset + 16, (std::uint32_t) exceptionSize);
    put32 (directoryOffset + 20, (std::uint32_t) exceptionOffset);

    // One module: the executable, with the application's version in its fixed file info.
    const auto module = moduleListOffset + 4;
    put32 (moduleListOffset, 1);

    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (&prepareImage), &info) != 0)
        put64 (module, (std::uint64_t) reinterpret_cast<std::uintptr_t> (info.dli_fbase));

    put32 (module + 20, (std::uint32_t) moduleNameOffset);

    std::uint32_t versionMs = 0, versionLs = 0;
    versionDwords (version, versionMs, versionLs);
    const auto fixedInfo = module + 24;
    put32 (fixedInfo, 0xfeef04bd);     // signature
    put32 (fixedInfo + 4, 0x00010000); // structure version
    put32 (fixedInfo + 8, versionMs);  // file version
    put32 (fixedInfo + 12, versionLs);
    put32 (fixedInfo + 16, versionMs); // product version
    put32 (fixedInfo + 20, versionLs);
    put32 (fixedInfo + 24, 0x3f); // flags mask
    put32 (fixedInfo + 36, 1);    // file type: application

    // The module name as a length-prefixed UTF-16 string with a terminating zero.
    const auto name = getExecutablePath();
    const auto* utf16 = name.toUTF16().getAddress();
    std::size_t units = 0;

    for (; utf16[units] != 0 && units < maximumNameUnits; ++units)
    {
        const auto unit = (std::uint16_t) utf16[units];
        image[moduleNameOffset + 4 + 2 * units] = (unsigned char) unit;
        image[moduleNameOffset + 5 + 2 * units] = (unsigned char) (unit >> 8);
    }

    put32 (moduleNameOffset, (std::uint32_t) (2 * units));
    imageSize = moduleNameOffset + 4 + 2 * (units + 1);
}

std::uint64_t instructionPointer (void* context) noexcept
{
    if (context == nullptr)
        return 0;

    const auto& machine = static_cast<const ucontext_t*> (context)->uc_mcontext;
#if defined(__x86_64__)
    return (std::uint64_t) machine.gregs[REG_RIP];
#elif defined(__aarch64__)
    return (std::uint64_t) machine.pc;
#else
    juce::ignoreUnused (machine);
    return 0;
#endif
}

// Everything below runs inside the signal handler: only async-signal-safe calls, no allocation,
// no framework code.
bool writeAll (int fd, const unsigned char* data, std::size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        size -= (std::size_t) written;
    }

    return true;
}

void writeDump (int signalNumber, const siginfo_t* info, void* context) noexcept
{
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    put32 (headerOffset + 20, (std::uint32_t) now.tv_sec);

    // Exception stream: thread, then the record. As on Linux minidumps elsewhere, the code is
    // the signal number and the flags are the signal's si_code; the address is the faulting
    // address and the one parameter the instruction pointer.
    put32 (exceptionOffset, (std::uint32_t)::syscall (SYS_gettid));
    put32 (exceptionOffset + 8, (std::uint32_t) signalNumber);
    put32 (exceptionOffset + 12, info != nullptr ? (std::uint32_t) info->si_code : 0u);
    put64 (exceptionOffset + 24, info != nullptr ? (std::uint64_t) reinterpret_cast<std::uintptr_t> (info->si_addr) : 0u);
    put32 (exceptionOffset + 32, 1);
    put64 (exceptionOffset + 40, instructionPointer (context));

    const auto fd = ::open (dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    writeAll (fd, image, imageSize);
    ::close (fd);
}

void restoreDefaultAction (int signalNumber) noexcept
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    ::sigaction (signalNumber, &action, nullptr);
}

extern "C" void crashSignalHandler (int signalNumber, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;

    if (dumpInProgress.exchange (true))
    {
        // Another thread is writing the dump and ends the process when it is done.
        for (;;)
            ::pause();
    }

    if (ready.load())
        writeDump (signalNumber, info, context);

    // The signal stays blocked until this handler returns; then the default action ends the
    // process (a fault that came from the hardware would also recur and end it).
    restoreDefaultAction (signalNumber);
    ::raise (signalNumber);
    errno = savedErrno;
}

/** The calling thread's alternate stack, released when the thread ends. */
struct AlternateStack
{
    ~AlternateStack()
    {
        if (memory == nullptr)
            return;

        stack_t current {};

        if (::sigaltstack (nullptr, &current) == 0 && current.ss_sp == memory)
        {
            stack_t disable {};
            disable.ss_flags = SS_DISABLE;
            ::sigaltstack (&disable, nullptr);
        }

        ::munmap (memory, size);
    }

    void* memory = nullptr;
    std::size_t size = 0;
};

thread_local AlternateStack alternateStack;
} // namespace

juce::File chooseCrashDumpFile (const juce::File& folder, const juce::String& appName, const juce::String& version, juce::Time date)
{
    if (folder.getFullPathName().isEmpty())
        return {};

    return folder.getNonexistentChildFile (appName + " " + version + " " + date.formatted ("%Y-%m-%d"), ".dmp", true);
}

bool installAlternateSignalStackForThisThread()
{
    stack_t current {};

    if (::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return true;

    const auto size = std::max<std::size_t> ((std::size_t) SIGSTKSZ, 64 * 1024);
    auto* memory = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (memory == MAP_FAILED)
        return false;

    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = size;

    if (::sigaltstack (&stack, nullptr) != 0)
    {
        ::munmap (memory, size);
        return false;
    }

    alternateStack.memory = memory;
    alternateStack.size = size;
    return true;
}

bool installCrashDumpWriter (const juce::File& dumpFile, const juce::String& version)
{
    static std::mutex installLock;
    const std::lock_guard<std::mutex> lock (installLock);

    const auto path = dumpFile.getFullPathName();
    const auto pathBytes = path.getNumBytesAsUTF8();

    if (path.isEmpty() || pathBytes + 1 > (size_t) maximumDumpPathBytes)
        return false;

    const auto wasReady = ready.exchange (false);

    if (! handlersInstalled.load())
    {
        struct sigaction action
        {
        };
        action.sa_sigaction = crashSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&action.sa_mask);

        // With every handled signal blocked inside the handler, a fault while writing the dump
        // ends the process instead of entering the handler again.
        for (auto signalNumber : handledSignals)
            sigaddset (&action.sa_mask, signalNumber);

        for (auto signalNumber : handledSignals)
        {
            if (::sigaction (signalNumber, &action, nullptr) != 0)
            {
                for (auto installed : handledSignals)
                {
                    if (installed == signalNumber)
                        break;

                    restoreDefaultAction (installed);
                }

                ready = wasReady;
                return false;
            }
        }

        handlersInstalled = true;
    }

    installAlternateSignalStackForThisThread();

    std::memcpy (dumpPath, path.toRawUTF8(), pathBytes);
    dumpPath[pathBytes] = '\0';
    prepareImage (version);
    ready = true;
    return true;
}

juce::File getPreparedCrashDumpFile()
{
    return ready.load() ? juce::File (juce::String::fromUTF8 (dumpPath)) : juce::File();
}

juce::Time getFileCreationTime (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return {};

    struct statx details
    {
    };

    if (::statx (AT_FDCWD, path.toRawUTF8(), 0, STATX_BTIME | STATX_MTIME, &details) == 0)
    {
        const auto& stamp = (details.stx_mask & STATX_BTIME) != 0 ? details.stx_btime : details.stx_mtime;
        return juce::Time ((juce::int64) stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000);
    }

    struct stat info
    {
    };

    if (::stat (path.toRawUTF8(), &info) == 0)
        return juce::Time ((juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000);

    return {};
}
} // namespace Sorvan::platform
