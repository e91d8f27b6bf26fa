// Installing a product from nginx over HTTP/2 on loopback through the product manager's own
// download (queueDownload, the download job, its checks and its writing), against the curl
// command line fetching the same files from the same server into a folder of its own, in one
// run: both throughputs, their ratio and the peak memory of each. Neither side syncs each file
// to disk. Build with CMAKE_BUILD_TYPE=Release for figures.
//
//   DownloadBench [--benchmark_filter=...]
//
// The product is generated: HALVANE_BENCH_SMALL_FILES files of HALVANE_BENCH_SMALL_FILE_KB kB
// (default 400 of 64 kB) and HALVANE_BENCH_LARGE_FILES files of HALVANE_BENCH_LARGE_FILE_MB MB
// (default 3 of 256 MB); set them small for a quick run. HALVANE_BENCH_ITERATIONS runs each side
// that many times (default 3). Everything is written to a temporary folder and removed at the
// end; without room for the server's copy and both downloads the run is skipped with a message.
// Aim: at least curl's throughput (ratio 1.0) with a peak under 200 MB.
//
// Besides wall time each side reports its CPU time (user and system) per file: for the manager
// the whole process's, libcurl and TLS included, for curl the child's.
//
// The manager does more than curl does: before its transfers it asks for a self-update (answered
// "no update" here, as the real server does), fetches and reads the file list, writes its cache
// and checks the disk; after them it checks the disk twice more (after the attempt and the
// verification of a finished download). So besides the whole install (ratio) the transfer phase
// alone is timed (transferRatio): the span of the attempt's writer thread, from the first transfer
// to the last file written. The parts before and after are printed as well (beforeMs, afterMs).
//
// CPU is split by thread: the download pool's thread (netCpuPerFileUs: libcurl, TLS and the
// job's own work on that thread, the list and checks included), the writer (writerCpuPerFileUs:
// checks and writes) and the rest (restCpuPerFileUs: mostly the message thread), each user and
// system. The bareTransfers run fetches the same files through the same transfer engine with a
// callback that drops each body, on one thread: what libcurl and TLS cost per file
// (cpuPerFileUs there). jobCpuPerFileUs is the install's process CPU minus that, per file: the
// job's own share, its disk work included, from the least user and the least system time each
// side took in any of its runs (noise on a busy machine only adds; every install is a first one,
// with no list known or cached); jobUserPerFileUs and jobSysPerFileUs split it into
// user space (the job's own code) and the kernel (mostly making, writing and renaming files and
// looking at them). Every side prints its userPerFileUs and sysPerFileUs besides. The writeFloor
// run writes files of the same number and sizes the plainest whole-or-nothing way (temporary
// file, bytes, date, rename) on one thread: what the file system itself costs per file here.
// jobBeyondWritesPerFileUs is the job's share less that. The list gives every file a date, as
// the server's lists do.
//
// Memory: peakMB is the process's peak during the run (the bench's own share included, startMB
// at the start, after what earlier work freed went back to the system); beforeTransfersMB and
// transfersMB the most in use seen (every 2 ms) before the first transfer and while they ran.
#include <ProductManagerTestAccess.h>

#include <AppInfo.h>
#include "GeneratedFiles.h"
#include "PeakMemory.h"

#include <ArgumentVector.h>
#include <Crc32c.h>
#include <DesktopNotifications.h>
#include <FakeServer.h>
#include <JsonFile.h>
#include <MessagePump.h>
#include <MultiplexedCurl.h>
#include <NginxServer.h>
#include <PrivateHome.h>
#include <ServerLogin.h>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

namespace
{
constexpr int productId = 1001;
constexpr int maxParallel = 8;

juce::int64 option (const char* name, juce::int64 fallback)
{
    return juce::jmax (juce::int64 { 0 }, juce::SystemStats::getEnvironmentVariable (name, juce::String (fallback)).getLargeIntValue());
}

juce::int64 freeBytes (const juce::File& folder)
{
    struct statvfs info {};
    return ::statvfs (folder.getFullPathName().toRawUTF8(), &info) == 0 ? (juce::int64) info.f_bavail * (juce::int64) info.f_frsize : 0;
}

/** Writes back what earlier runs left dirty, so that no run pays for another's pages. */
void syncDisk()
{
    juce::ChildProcess sync;
    sync.start ("sync", 0);
    sync.waitForProcessToFinish (-1);
}

/** CPU time in user space and in the kernel on the program's behalf. */
struct CpuSeconds
{
    double user = 0.0, system = 0.0;

    double total() const { return user + system; }
    CpuSeconds operator- (const CpuSeconds& other) const { return { user - other.user, system - other.system }; }
    CpuSeconds& operator+= (const CpuSeconds& other)
    {
        user += other.user;
        system += other.system;
        return *this;
    }
};

CpuSeconds cpuSecondsOf (const struct rusage& usage)
{
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return { seconds (usage.ru_utime), seconds (usage.ru_stime) };
}

/** who: RUSAGE_SELF (the process) or RUSAGE_THREAD (the calling thread). */
CpuSeconds cpuSecondsSoFar (int who)
{
    rusage usage = {};
    ::getrusage (who, &usage);
    return cpuSecondsOf (usage);
}

/** One thread's CPU so far, from /proc: on-CPU time in nanoseconds (schedstat) and the user and
    system split in clock ticks (stat). */
struct ThreadCpu
{
    juce::String name;
    double seconds = 0.0, userSeconds = 0.0, systemSeconds = 0.0;
};

std::map<int, ThreadCpu> readThreadCpu()
{
    std::map<int, ThreadCpu> threads;
    static const auto tick = (double) ::sysconf (_SC_CLK_TCK);

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const auto stat = folder.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() < 13)
            continue;

        auto& thread = threads[folder.getFileName().getIntValue()];
        thread.name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        thread.userSeconds = fields[11].getLargeIntValue() / tick;
        thread.systemSeconds = fields[12].getLargeIntValue() / tick;
        thread.seconds = folder.getChildFile ("schedstat").loadFileAsString().getLargeIntValue() / 1e9;
    }

    return threads;
}

double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

/** Watches the process's threads while an install runs: the CPU of each (the last reading of a
    thread that ends, such as the writer, is at most one period old) and the span during which
    the attempt's writer thread lives, from its first to its last sighting. */
class ThreadWatch
{
public:
    ThreadWatch()
        : before (readThreadCpu())
        , watcher ([this]
                   { watch(); })
    {
    }

    ~ThreadWatch() { stop(); }

    void stop()
    {
        if (! watcher.joinable())
            return;

        stopping = true;
        watcher.join();
        last = readThreadCpu();

        for (auto& [id, thread] : last)
            seen[id] = thread;
    }

    /** The CPU of the threads whose name starts so, since the watch began. */
    ThreadCpu cpuOf (const juce::String& prefix) const
    {
        ThreadCpu sum;

        for (auto& [id, thread] : seen)
        {
            if (! thread.name.startsWith (prefix) || id == watcherId)
                continue;

            const auto found = before.find (id);
            const auto start = found != before.end() ? found->second : ThreadCpu {};
            sum.seconds += thread.seconds - start.seconds;
            sum.userSeconds += thread.userSeconds - start.userSeconds;
            sum.systemSeconds += thread.systemSeconds - start.systemSeconds;
        }

        return sum;
    }

    CpuSeconds watcherCpuSeconds() const
    {
        const std::scoped_lock sl (watcherCpuLock);
        return watcherCpu;
    }

    std::chrono::steady_clock::time_point writerFirstSeen, writerLastSeen;
    bool writerSeen = false;

    // The most memory in use seen before the first transfer (the list read, the first check)
    // and while transfers ran, in kB.
    juce::int64 mostKbBefore = 0, mostKbTransferring = 0;

private:
    void watch()
    {
        watcherId = (int) ::gettid();
        const auto started = cpuSecondsSoFar (RUSAGE_THREAD);

        while (! stopping)
        {
            const auto now = std::chrono::steady_clock::now();
            auto threads = readThreadCpu();

            bool writing = false;

            for (auto& [id, thread] : threads)
            {
                if (thread.name == "DownloadWriter")
                {
                    if (! writerSeen)
                        writerFirstSeen = now;

                    writerSeen = writing = true;
                    writerLastSeen = now;
                }

                seen[id] = thread;
            }

            const auto inUseKb = statusKb ("VmRSS");

            if (writing)
                mostKbTransferring = juce::jmax (mostKbTransferring, inUseKb);
            else if (! writerSeen)
                mostKbBefore = juce::jmax (mostKbBefore, inUseKb);

            {
                const std::scoped_lock sl (watcherCpuLock);
                watcherCpu = cpuSecondsSoFar (RUSAGE_THREAD) - started;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    std::map<int, ThreadCpu> before, last, seen;
    std::atomic<bool> stopping { false };
    mutable std::mutex watcherCpuLock;
    CpuSeconds watcherCpu;
    int watcherId = 0;
    std::thread watcher;
};

/** What one install measured besides its wall time. */
struct InstallFigures
{
    double beforeSeconds = 0.0, transferSeconds = 0.0, afterSeconds = 0.0;
    ThreadCpu network, writerAndRest, message;
    juce::int64 startKb = 0; // the process's memory in use when the install began
    juce::int64 mostKbBefore = 0, mostKbTransferring = 0;
};

/** Runs a program with its output in a file and waits for it; its exit status and, through
    wait4, its peak resident size. */
struct ChildRun
{
    bool started = false;
    int exitCode = -1;
    juce::int64 peakKb = 0;
    CpuSeconds cpuSeconds;
};

ChildRun runChild (const juce::StringArray& command, const juce::File& output)
{
    std::vector<std::string> arguments;
    for (auto& argument : command)
        arguments.push_back (argument.toStdString());

    auto argv = halvane::test::argumentVector (arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    ChildRun run;
    pid_t pid = -1;
    run.started = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (! run.started)
        return run;

    int status = 0;
    struct rusage usage {};

    while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
    {
    }

    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.peakKb = usage.ru_maxrss;
    run.cpuSeconds = cpuSecondsOf (usage);
    return run;
}

struct EndWords : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override
    {
        if (message == "flash:finished:" + juce::String (productId))
            finished = true;
        else if (message.startsWith ("flash:failed:") || message.startsWith ("flash:cancel:"))
            failed = true;
    }

    bool finished = false, failed = false;
};

/** The content on nginx, its file list where the manager asks for it, and a product manager
    that knows the product; or, when that cannot be, why not. */
struct Bench
{
    Bench()
    {
        const auto smallCount = (int) option ("HALVANE_BENCH_SMALL_FILES", 400);
        const auto smallBytes = option ("HALVANE_BENCH_SMALL_FILE_KB", 64) << 10;
        const auto largeCount = (int) option ("HALVANE_BENCH_LARGE_FILES", 3);
        const auto largeBytes = option ("HALVANE_BENCH_LARGE_FILE_MB", 256) << 20;
        totalBytes = smallCount * smallBytes + largeCount * largeBytes;

        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto free = freeBytes (temp);

        // The server's copy, then one download each.
        if (free < 3 * totalBytes)
        {
            skipReason = "skipped: " + juce::String (free >> 20) + " MB free in " + temp.getFullPathName() + ", "
                         + juce::String ((3 * totalBytes) >> 20) + " MB needed (the content twice and the server's copy)";
            return;
        }

        folder = temp.getNonexistentChildFile ("halvane-download-bench", {});
        library = folder.getChildFile ("library");
        curlFolder = folder.getChildFile ("curl");

        certificates.emplace(); // its test CA signs the certificate nginx presents

        if (! certificates->isRunning())
        {
            skipReason = "skipped: " + certificates->getError();
            return;
        }

        ::setenv ("HALVANE_CA_FILE", certificates->caFile().getFullPathName().toRawUTF8(), 1);
        nginx = std::make_unique<halvane::test::NginxServer> (folder.getChildFile ("nginx"), certificates->certFile(), certificates->keyFile(), true);

        if (! nginx->isRunning())
        {
            skipReason = "skipped: " + nginx->error;
            return;
        }

        juce::Array<juce::var> entries;
        std::set<juce::uint32> checksums;

        // The addresses as text, built as a std::string: an object of this many members built
        // through the framework costs the square of their number, and so does appending to a
        // framework string, which measures itself each time.
        std::string urls;

        const auto add = [&] (const juce::String& name, juce::int64 size, int seed)
        {
            auto crc = writeGeneratedFile (nginx->file ("content/" + name), size, seed);

            // A file's address is found by its checksum: among a hundred thousand files two can
            // meet, and one of them is made again from another seed.
            for (int retry = 1; ! checksums.insert (crc).second; ++retry)
                crc = writeGeneratedFile (nginx->file ("content/" + name), size, seed + retry * 1000003);

            names.add (name);
            sizes.push_back (size);

            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("NAME", "$bench$/" + name);
            entry->setProperty ("SIZE", size);
            entry->setProperty ("CRC32C", (juce::int64) crc);
            entry->setProperty ("MTIME", "2024-05-01T12:00:00.125Z");
            entries.add (juce::var (entry.release()));
            urls += (urls.empty() ? "\"" : ",\"") + std::to_string ((int) crc) + "\":"
                    + juce::JSON::toString (nginx->url ("/content/" + name)).toStdString();
        };

        for (int i = 0; i < smallCount; ++i)
            add ("Samples/s" + juce::String (i) + ".bin", smallBytes, i);

        for (int i = 0; i < largeCount; ++i)
            add ("Samples/large" + juce::String (i) + ".bin", largeBytes, -1 - i);

        auto list = std::make_unique<juce::DynamicObject>();
        list->setProperty ("files", entries);
        list->setProperty ("total_length", totalBytes);
        auto listText = juce::JSON::toString (juce::var (list.release()), true);
        listText = listText.dropLastCharacters (1) + ",\"urls\":{" + juce::String (urls) + "}}";

        // The self-update check before the first download of a batch, answered "no update".
        const auto updateReply = nginx->file ("update/" + juce::String (Sorvan::AppInfo::version) + "/index.html");
        updateReply.getParentDirectory().createDirectory();
        updateReply.replaceWithText ("{}");

        const auto listFile = nginx->file ("products/urls/" + juce::String (Sorvan::AppInfo::version) + "/windows/"
                                           + juce::String (productId) + "/index.html");
        listFile.getParentDirectory().createDirectory();
        listFile.replaceWithText (listText);

        login.emplace (folder.getChildFile ("settings"), "halvane", nginx->url (""));
        settings.emplace (folder.getChildFile ("settings/settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
        manager->setAutoUpdate (false);
        ProductManagerTestAccess::placeholders (*manager)["$bench$"] = library.getFullPathName();

        product::Info info;
        info.PRODUCT_ID = productId;
        info.FAMILY = "BENCH";
        info.DISPLAY_NAME = "Bench";
        ProductManagerTestAccess::addProduct (*manager, std::move (info));

        // Written pages go to disk before anything is timed, and the content is in the page cache.
        syncDisk();

        for (auto& name : names)
            nginx->file ("content/" + name).loadFileAsData (warmUp);

        warmUp.reset();
    }

    ~Bench()
    {
        manager.reset();
        login.reset();
        nginx.reset();
        certificates.reset();

        if (folder != juce::File())
            folder.deleteRecursively();
    }

    /** One install through the manager's queue; its wall time, or -1 when it did not finish. */
    double install (juce::int64& peakKb, CpuSeconds& cpuSeconds, InstallFigures& figures)
    {
        // Every run a first install: no files, no list known, none cached.
        library.deleteRecursively();
        manager->getFileListCacheFile (productId).deleteFile();
        ProductManagerTestAccess::setFileList (*manager, productId, std::make_shared<product::FileList>());
        syncDisk();
        manager->getProduct (productId).state = product::Instance::notInstalled;

        EndWords words;
        manager->addActionListener (&words);
        resetPeakMemory();
        figures.startKb = statusKb ("VmRSS");

        const auto cpuBefore = cpuSecondsSoFar (RUSAGE_SELF);
        const auto messageCpuBefore = threadCpuSeconds();
        ThreadWatch watch;
        const auto started = std::chrono::steady_clock::now();
        manager->queueDownload (productId, false);
        halvane::test::pumpMessagesUntil ([&] { return (words.finished || words.failed) && manager->getQueueSize() == 0; }, 3600 * 1000);
        const auto ended = std::chrono::steady_clock::now();
        watch.stop();
        cpuSeconds = cpuSecondsSoFar (RUSAGE_SELF) - cpuBefore - watch.watcherCpuSeconds();

        const auto span = [] (auto from, auto to)
        { return std::chrono::duration<double> (to - from).count(); };

        if (watch.writerSeen)
        {
            figures.beforeSeconds = span (started, watch.writerFirstSeen);
            figures.transferSeconds = span (watch.writerFirstSeen, watch.writerLastSeen);
            figures.afterSeconds = span (watch.writerLastSeen, ended);
        }

        // The pools' threads: the download pool's does the work, the others stay idle. The
        // writer has ended by now: its share is what the process spent besides the others.
        figures.network = watch.cpuOf ("Pool");

        figures.mostKbBefore = watch.mostKbBefore;
        figures.mostKbTransferring = watch.mostKbTransferring;
        figures.message.seconds = threadCpuSeconds() - messageCpuBefore;
        figures.writerAndRest.seconds = cpuSeconds.total() - figures.network.seconds - figures.message.seconds;
        const auto writer = watch.cpuOf ("DownloadWriter");
        figures.writerAndRest.userSeconds = writer.userSeconds;
        figures.writerAndRest.systemSeconds = writer.systemSeconds;

        peakKb = statusKb ("VmHWM");
        manager->removeActionListener (&words);
        return words.finished && ! words.failed ? span (started, ended) : -1.0;
    }

    /** The same files through the transfer engine alone, on one thread, each body dropped as it
        arrives: the CPU of libcurl and TLS. Its wall time, or -1. */
    double fetchBare (juce::int64& peakKb, CpuSeconds& cpuSeconds)
    {
        resetPeakMemory();
        int failures = 0;
        double seconds = -1.0;

        std::thread fetcher ([&]
                             {
            const auto cpuBefore = cpuSecondsSoFar (RUSAGE_THREAD);
            const auto started = std::chrono::steady_clock::now();
            Sorvan::MultiplexedCurl client (maxParallel);
            client.maxAttempts = 5;

            for (auto& name : names)
                client.addRequest (nginx->url ("/content/" + name), [&failures] (Sorvan::MultiplexedCurl::Transfer& transfer)
                                   {
                                       transfer.body.clear();

                                       if (transfer.finished && ! transfer.succeeded)
                                           ++failures;
                                   },
                                   {});

            client.run();
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            cpuSeconds = cpuSecondsSoFar (RUSAGE_THREAD) - cpuBefore; });

        fetcher.join();
        peakKb = statusKb ("VmHWM");
        return failures == 0 ? seconds : -1.0;
    }

    /** Files of the same number and sizes written the plainest whole-or-nothing way, on one
        thread: a temporary file beside the target, its bytes, its date, the rename. What replacing files
        whole costs the file system by itself, for the install's own share to be read against.
        Its wall time, or -1. */
    double writeFloor (juce::int64& peakKb, CpuSeconds& cpuSeconds)
    {
        const auto target = folder.getChildFile ("floor");
        target.deleteRecursively();
        syncDisk();
        resetPeakMemory();

        if (sizes.empty())
            return -1.0;

        std::vector<char> bytes ((size_t) std::min<juce::int64> (1 << 20, *std::max_element (sizes.begin(), sizes.end())));
        const struct timespec dates[2] = { { 0, UTIME_OMIT }, { 1714564800, 125000000 } };
        std::set<juce::String> folders;
        bool failed = false;

        const auto cpuBefore = cpuSecondsSoFar (RUSAGE_THREAD);
        const auto started = std::chrono::steady_clock::now();

        for (int i = 0; i < names.size() && ! failed; ++i)
        {
            const auto file = target.getChildFile (names[i]);

            if (folders.insert (file.getParentDirectory().getFullPathName()).second)
                file.getParentDirectory().createDirectory();

            const auto path = file.getFullPathName().toStdString();
            const auto temporary = path + ".tmp";
            const auto fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            failed = fd < 0;

            for (auto left = sizes[(size_t) i]; ! failed && left > 0;)
            {
                const auto written = ::write (fd, bytes.data(), (size_t) std::min<juce::int64> (left, (juce::int64) bytes.size()));
                failed = written <= 0;
                left -= written;
            }

            // Dated like the list's files before they take their names.
            failed = failed || ::futimens (fd, dates) != 0;
            failed = (fd >= 0 && ::close (fd) != 0) || failed || ::rename (temporary.c_str(), path.c_str()) != 0;
        }

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        cpuSeconds = cpuSecondsSoFar (RUSAGE_THREAD) - cpuBefore;
        peakKb = statusKb ("VmHWM");
        target.deleteRecursively();
        return failed ? -1.0 : seconds;
    }

    /** The same files with the curl command line; its wall time, or -1. */
    double fetchWithCurl (juce::int64& peakKb, CpuSeconds& cpuSeconds)
    {
        curlFolder.deleteRecursively();
        curlFolder.createDirectory();

        // A config file, not arguments: a hundred thousand files do not fit a command line.
        const auto config = folder.getChildFile ("curl.config");
        std::string lines;

        for (auto& name : names)
            lines += "url = \"" + nginx->url ("/content/" + name).toStdString() + "\"\noutput = \"" + name.toStdString() + "\"\n";

        config.replaceWithData (lines.data(), lines.size());
        syncDisk();

        const juce::StringArray command { "curl", "--http2", "--parallel", "--parallel-max", juce::String (maxParallel), "--cacert", certificates->caFile().getFullPathName(), "--output-dir", curlFolder.getFullPathName(), "--create-dirs", "--fail", "--silent", "--show-error", "--config", config.getFullPathName() };

        // The child starts on this process's memory (posix_spawn shares it until the exec), and
        // the exec hands that memory's peak on to the child's figure: start it from the present use,
        // not from the content read in while setting up.
        resetPeakMemory();

        const auto started = std::chrono::steady_clock::now();
        const auto run = runChild (command, folder.getChildFile ("curl.log"));
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        peakKb = run.peakKb;
        cpuSeconds = run.cpuSeconds;

        if (! run.started || run.exitCode != 0)
        {
            std::fprintf (stderr, "curl failed (%d): %s\n", run.exitCode, folder.getChildFile ("curl.log").loadFileAsString().toRawUTF8());
            return -1.0;
        }

        return seconds;
    }

    juce::String skipReason;
    juce::File folder, library, curlFolder;
    std::optional<halvane::test::FakeServer> certificates;
    std::unique_ptr<halvane::test::NginxServer> nginx;
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    juce::StringArray names;
    std::vector<juce::int64> sizes; // of each name
    juce::int64 totalBytes = 0;
    juce::MemoryBlock warmUp;
};

std::optional<Bench> sharedBench; // made by the first benchmark, ended by main

Bench& getBench()
{
    if (! sharedBench.has_value())
        sharedBench.emplace();

    return *sharedBench;
}

double curlSeconds = 0.0;       // the curl runs' mean wall time, for the ratio
std::optional<CpuSeconds> bareCpuPerFile; // the bare engine's CPU per file, for the job's own share
std::optional<CpuSeconds> floorCpuPerFile; // the plain whole-file writes' CPU per file
CpuSeconds leastCpuPerFile;                // the last measured side's least CPU per file

bool skipped (benchmark::State& state, const Bench& bench)
{
    if (bench.skipReason.isEmpty())
        return false;

    std::fprintf (stderr, "%s\n", bench.skipReason.toRawUTF8());
    state.SkipWithError (bench.skipReason.toRawUTF8());
    return true;
}

/** Runs one side of the comparison per iteration and reports its figures; the mean seconds of
    an iteration, or -1 when a run failed. */
double measure (benchmark::State& state, const std::function<double (juce::int64& peakKb, CpuSeconds& cpuSeconds, InstallFigures& figures)>& runOnce, const char* failure)
{
    auto& bench = getBench();

    if (skipped (state, bench))
        return -1.0;

    double total = 0.0;
    CpuSeconds cpuTotal;
    std::optional<CpuSeconds> cpuLeast; // the least user and system time of any run: on a busy machine noise only adds
    juce::int64 peakKb = 0;
    InstallFigures sums;

    for (auto _ : state)
    {
        juce::int64 runPeakKb = 0;
        CpuSeconds cpuSeconds;
        InstallFigures figures;
        const auto seconds = runOnce (runPeakKb, cpuSeconds, figures);

        if (seconds < 0)
        {
            state.SkipWithError (failure);
            return -1.0;
        }

        state.SetIterationTime (seconds);
        total += seconds;
        cpuTotal += cpuSeconds;

        cpuLeast = cpuLeast.has_value() ? CpuSeconds { std::min (cpuLeast->user, cpuSeconds.user), std::min (cpuLeast->system, cpuSeconds.system) }
                                        : cpuSeconds;
        peakKb = juce::jmax (peakKb, runPeakKb);

        sums.startKb = juce::jmax (sums.startKb, figures.startKb);
        sums.mostKbBefore = juce::jmax (sums.mostKbBefore, figures.mostKbBefore);
        sums.mostKbTransferring = juce::jmax (sums.mostKbTransferring, figures.mostKbTransferring);
        sums.beforeSeconds += figures.beforeSeconds;
        sums.transferSeconds += figures.transferSeconds;
        sums.afterSeconds += figures.afterSeconds;

        for (auto [sum, part] : { std::pair (&sums.network, &figures.network), std::pair (&sums.writerAndRest, &figures.writerAndRest), std::pair (&sums.message, &figures.message) })
        {
            sum->seconds += part->seconds;
            sum->userSeconds += part->userSeconds;
            sum->systemSeconds += part->systemSeconds;
        }
    }

    const auto runs = (double) state.iterations();
    const auto files = (double) juce::jmax (1, bench.names.size());

    state.SetBytesProcessed (state.iterations() * bench.totalBytes);
    state.counters["contentMB"] = (double) (bench.totalBytes >> 20);
    state.counters["files"] = (double) bench.names.size();
    state.counters["peakMB"] = (double) peakKb / 1024.0;
    state.counters["cpuSeconds"] = cpuTotal.total() / runs;
    state.counters["cpuPerFileUs"] = cpuTotal.total() / runs / files * 1e6;
    state.counters["userPerFileUs"] = cpuTotal.user / runs / files * 1e6;
    state.counters["sysPerFileUs"] = cpuTotal.system / runs / files * 1e6;
    const auto leastPerFile = CpuSeconds { cpuLeast->user / files, cpuLeast->system / files };
    leastCpuPerFile = leastPerFile;

    if (sums.transferSeconds > 0)
    {
        const auto perFileUs = [&] (double seconds)
        { return seconds / runs / files * 1e6; };
        state.counters["startMB"] = (double) sums.startKb / 1024.0;
        state.counters["beforeTransfersMB"] = (double) sums.mostKbBefore / 1024.0;
        state.counters["transfersMB"] = (double) sums.mostKbTransferring / 1024.0;
        state.counters["beforeMs"] = sums.beforeSeconds / runs * 1e3;
        state.counters["transferMs"] = sums.transferSeconds / runs * 1e3;
        state.counters["afterMs"] = sums.afterSeconds / runs * 1e3;
        state.counters["netCpuPerFileUs"] = perFileUs (sums.network.seconds);
        state.counters["netUserPerFileUs"] = perFileUs (sums.network.userSeconds);
        state.counters["netSysPerFileUs"] = perFileUs (sums.network.systemSeconds);
        state.counters["writerCpuPerFileUs"] = perFileUs (sums.writerAndRest.userSeconds + sums.writerAndRest.systemSeconds);
        state.counters["writerUserPerFileUs"] = perFileUs (sums.writerAndRest.userSeconds);
        state.counters["writerSysPerFileUs"] = perFileUs (sums.writerAndRest.systemSeconds);
        state.counters["restCpuPerFileUs"] = perFileUs (sums.writerAndRest.seconds - sums.writerAndRest.userSeconds - sums.writerAndRest.systemSeconds + sums.message.seconds);

        if (bareCpuPerFile.has_value())
        {
            const auto job = leastPerFile - *bareCpuPerFile;
            state.counters["jobCpuPerFileUs"] = job.total() * 1e6;
            state.counters["jobUserPerFileUs"] = job.user * 1e6;
            state.counters["jobSysPerFileUs"] = job.system * 1e6;

            // What is left once the file system's own cost of replacing files whole is set aside.
            if (floorCpuPerFile.has_value())
                state.counters["jobBeyondWritesPerFileUs"] = (job - *floorCpuPerFile).total() * 1e6;
        }
    }

    return total / runs;
}

void curlCommandLine (benchmark::State& state)
{
    curlSeconds = measure (
        state,
        [] (juce::int64& peakKb, CpuSeconds& cpu, InstallFigures&)
        { return getBench().fetchWithCurl (peakKb, cpu); },
        "curl is missing or failed");
}

void writeFloor (benchmark::State& state)
{
    const auto seconds = measure (
        state,
        [] (juce::int64& peakKb, CpuSeconds& cpu, InstallFigures&)
        { return getBench().writeFloor (peakKb, cpu); },
        "a write failed");

    if (seconds > 0)
        floorCpuPerFile = leastCpuPerFile;
}

void bareTransfers (benchmark::State& state)
{
    const auto seconds = measure (
        state,
        [] (juce::int64& peakKb, CpuSeconds& cpu, InstallFigures&)
        { return getBench().fetchBare (peakKb, cpu); },
        "a transfer failed");

    if (seconds > 0)
        bareCpuPerFile = leastCpuPerFile;
}

void productManager (benchmark::State& state)
{
    const auto seconds = measure (
        state,
        [] (juce::int64& peakKb, CpuSeconds& cpu, InstallFigures& figures)
        { return getBench().install (peakKb, cpu, figures); },
        "the download did not finish");

    // Throughput over curl's: above 1.0 is faster. The transfer phase alone against curl's whole
    // run, which is nothing but transfers.
    if (curlSeconds > 0 && seconds > 0)
    {
        state.counters["ratio"] = curlSeconds / seconds;

        if (const auto transferMs = state.counters["transferMs"].value; transferMs > 0)
            state.counters["transferRatio"] = curlSeconds * 1e3 / transferMs;
    }
}

} // namespace

// Read at static initialisation, before the framework's statics exist: the C library only.
int iterationsOf (const char* text)
{
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 3;
}

const auto iterations = iterationsOf (std::getenv ("HALVANE_BENCH_ITERATIONS"));

BENCHMARK (curlCommandLine)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (iterations);
BENCHMARK (bareTransfers)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (iterations);
BENCHMARK (writeFloor)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (iterations);
BENCHMARK (productManager)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (iterations);

// The framework's message thread outlives every benchmark and the product manager goes before
// it, all inside main: during static initialisation the framework's own statics (its run loop
// among them) are not there yet. Like the tests, the run has a home, runtime and temporary
// folder of its own.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    halvane::test::PrivateHome home;

    {
        juce::ScopedJuceInitialiser_GUI framework;
        benchmark::RunSpecifiedBenchmarks();
        sharedBench.reset();
        Sorvan::shutdownDesktopNotifications();
    }

    benchmark::Shutdown();
    return 0;
}
