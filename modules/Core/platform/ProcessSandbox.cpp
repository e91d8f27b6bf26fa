#include "ProcessSandbox.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if ! defined(__x86_64__)
#error "The system-call filter is written for x86-64."
#endif

namespace Sorvan::platform
{
namespace
{
// How far the stack may grow: with the address space bounded, what it takes counts there too.
constexpr std::uint64_t stackBytes = 8ull * 1024 * 1024;

// What the address space may grow by besides the data and the stack (the C library's own small
// mappings), so that the bound on the data is what a large picture meets first.
constexpr std::uint64_t otherMappingBytes = 16ull * 1024 * 1024;

/** What the process has mapped now: its data (VmData) and its whole address space (VmSize), in
    bytes; zeros when they cannot be read. */
struct Mapped
{
    std::uint64_t dataBytes = 0, addressSpaceBytes = 0;
};

Mapped currentlyMapped()
{
    const auto fd = ::open ("/proc/self/status", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    char text[8192];
    const auto length = ::read (fd, text, sizeof (text) - 1);
    ::close (fd);

    if (length <= 0)
        return {};

    text[length] = 0;

    const auto bytesOf = [&text] (const char* field)
    {
        const auto* line = std::strstr (text, field);
        unsigned long long kilobytes = 0;

        if (line == nullptr || std::sscanf (line + std::strlen (field), "%llu", &kilobytes) != 1)
            return std::uint64_t { 0 };

        return (std::uint64_t) kilobytes * 1024;
    };

    return { bytesOf ("\nVmData:"), bytesOf ("\nVmSize:") };
}

/** The CPU time the process has spent so far, rounded up to whole seconds. */
std::uint64_t cpuSecondsSpent()
{
    timespec spent {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &spent);
    return (std::uint64_t) spent.tv_sec + (spent.tv_nsec > 0 ? 1 : 0);
}

/** Sets soft and hard limit to the value, or keeps a tighter hard limit set before. */
bool limit (int resource, std::uint64_t value)
{
    rlimit bound {};

    if (::getrlimit (resource, &bound) != 0)
        return false;

    if (bound.rlim_max != RLIM_INFINITY && bound.rlim_max < (rlim_t) value)
        value = (std::uint64_t) bound.rlim_max;

    bound = { (rlim_t) value, (rlim_t) value };
    return ::setrlimit (resource, &bound) == 0;
}

void closeDescriptorsFrom (unsigned int first)
{
    if (::syscall (SYS_close_range, first, ~0u, 0) == 0)
        return;

    for (auto fd = (int) first; fd < 65536; ++fd)
        ::close (fd);
}

// What reading, writing, memory, time, signals to itself and ending need; the C library, the
// framework's drawing and the sanitizers' run-time stay within it once everything is loaded.
// clang-format off
constexpr int allowedCalls[] = {
    SYS_read, SYS_write, SYS_readv, SYS_writev, SYS_close, SYS_fstat, SYS_newfstatat, SYS_lseek,
    SYS_munmap, SYS_mremap, SYS_brk, SYS_madvise,
    SYS_futex, SYS_sched_yield, SYS_nanosleep, SYS_clock_nanosleep, SYS_poll, SYS_ppoll,
    SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_getrandom, SYS_setitimer,
    SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_rt_sigaction, SYS_sigaltstack,
    SYS_getpid, SYS_gettid, SYS_restart_syscall,
    SYS_exit, SYS_exit_group
};
// clang-format on

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' allocator maps its blocks in place, into the room it reserved at start: in the
// sanitizer build alone, a build for tests, a mapping may take a place.
constexpr unsigned refusedMappingFlags = MAP_SHARED | MAP_GROWSDOWN;
#else
constexpr unsigned refusedMappingFlags = MAP_SHARED | MAP_GROWSDOWN | MAP_FIXED;
#endif

bool installFilter()
{
    constexpr auto refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    std::vector<sock_filter> program;

    // Another architecture's calls have other numbers: the process is killed.
    program.push_back (BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, arch)));
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));

    program.push_back (BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, nr)));

    // The x32 numbers reach the same calls with a flag set.
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, refuse));

    // The low word of an argument: the kernel reads a process id as an int, and PROT_EXEC and
    // MAP_SHARED lie in it.
    const auto loadArgument = [&] (int index)
    { program.push_back (BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) (offsetof (seccomp_data, args) + 8 * (size_t) index))); };

    // Each check ends in a return, so the number is loaded once for all. A signal goes to this
    // process only (abort and raise signal it), never to another of the user's.
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) SYS_tgkill, 0, 4));
    loadArgument (0);
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) ::getpid(), 0, 1));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, refuse));

    // Memory is never made executable (no code of a picture's own is run), nor writable: the
    // kernel weighs a change of protection against the bound on the data only while the address
    // space has room for it, and what was mapped before (the program, its libraries, the
    // typefaces) already lies in that space. Writable memory is had only from calls the bounds
    // count in full.
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) SYS_mprotect, 0, 4));
    loadArgument (2);
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, (unsigned) (PROT_EXEC | PROT_WRITE), 0, 1));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, refuse));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    // Nor shared, which the bound on the process's data would not count, nor made to grow
    // downwards: the kernel takes such a mapping for a stack and leaves it out of that bound.
    // Nor put in the place of a mapping (MAP_FIXED): the kernel counts only the pages it adds,
    // so writable memory put over what was mapped before would escape the bound.
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) SYS_mmap, 0, 7));
    loadArgument (2);
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, (unsigned) PROT_EXEC, 0, 1));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, refuse));
    loadArgument (3);
    program.push_back (BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, refusedMappingFlags, 0, 1));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, refuse));
    program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    std::vector<int> allowed (std::begin (allowedCalls), std::end (allowedCalls));

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run-time tests whether memory can be read by writing it into a pipe of its
    // own (the checks of dynamic types do): in the sanitizer build only.
    allowed.push_back (SYS_pipe2);
    allowed.push_back (SYS_pipe);
#endif

    for (const auto call : allowed)
    {
        program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) call, 0, 1));
        program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    program.push_back (BPF_STMT (BPF_RET | BPF_K, refuse));

    const sock_fprog filter { (unsigned short) program.size(), program.data() };
    return ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}
} // namespace

bool enterSandbox (const SandboxBounds& bounds)
{
    if (bounds.parent <= 0 || bounds.cpuSeconds <= 0)
        return false;

    // Asked before the parent is checked, so that a parent ending in between is seen by one or
    // the other. Only the kernel can end a process whose code is no longer its own.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != bounds.parent)
        return false;

    const auto mapped = currentlyMapped();

    if (mapped.dataBytes == 0 || mapped.addressSpaceBytes == 0)
        return false;

    // Data alone would leave out what the kernel counts as stack; the address space bounds
    // every mapping, whatever its flags, from what is mapped now (the typefaces among it).
    // Soft and hard limits alike: at the CPU bound the kernel sends SIGKILL, not a signal that
    // could be ignored.
    const auto limited = limit (RLIMIT_DATA, mapped.dataBytes + bounds.memoryBytes)
                         && limit (RLIMIT_AS, mapped.addressSpaceBytes + bounds.memoryBytes + stackBytes + otherMappingBytes)
                         && limit (RLIMIT_STACK, stackBytes)
                         && limit (RLIMIT_CPU, cpuSecondsSpent() + (std::uint64_t) bounds.cpuSeconds)
                         && limit (RLIMIT_CORE, 0);

    if (! limited)
        return false;

    closeDescriptorsFrom (3);

    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && installFilter();
}
} // namespace Sorvan::platform
