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
#include <ProductManagerTestAccess.h>

#include <AppInfo.h>
#include "GeneratedFiles.h"
#include "PeakMemory.h"

#include <Crc32c.h>
#include <DesktopNotifications.h>
#include <FakeServer.h>
#include <JsonFile.h>
#include <MessagePump.h>
#include <NginxServer.h>
#include <PrivateHome.h>
#include <ServerLogin.h>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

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

double cpuSecondsOf (const struct rusage& usage)
{
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double processCpuSeconds()
{
    rusage usage = {};
    ::getrusage (RUSAGE_SELF, &usage);
    return cpuSecondsOf (usage);
}

/** Runs a program with its output in a file and waits for it; its exit status and, through
    wait4, its peak resident size. */
struct ChildRun
{
    bool started = false;
    int exitCode = -1;
    juce::int64 peakKb = 0;
    double cpuSeconds = 0.0;
};

ChildRun runChild (const juce::StringArray& command, const juce::File& output)
{
    std::vector<std::string> arguments;
    for (auto& argument : command)
        arguments.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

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

            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("NAME", "$bench$/" + name);
            entry->setProperty ("SIZE", size);
            entry->setProperty ("CRC32C", (juce::int64) crc);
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
    double install (juce::int64& peakKb, double& cpuSeconds)
    {
        library.deleteRecursively();
        syncDisk();
        manager->getProduct (productId).state = product::Instance::notInstalled;

        EndWords words;
        manager->addActionListener (&words);
        resetPeakMemory();

        const auto cpuBefore = processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        manager->queueDownload (productId, false);
        halvane::test::pumpMessagesUntil ([&] { return (words.finished || words.failed) && manager->getQueueSize() == 0; }, 3600 * 1000);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        cpuSeconds = processCpuSeconds() - cpuBefore;

        peakKb = statusKb ("VmHWM");
        manager->removeActionListener (&words);
        return words.finished && ! words.failed ? seconds : -1.0;
    }

    /** The same files with the curl command line; its wall time, or -1. */
    double fetchWithCurl (juce::int64& peakKb, double& cpuSeconds)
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

double curlSeconds = 0.0; // the curl runs' mean wall time, for the ratio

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
double measure (benchmark::State& state, const std::function<double (juce::int64& peakKb, double& cpuSeconds)>& runOnce, const char* failure)
{
    auto& bench = getBench();

    if (skipped (state, bench))
        return -1.0;

    double total = 0.0, cpuTotal = 0.0;
    juce::int64 peakKb = 0;

    for (auto _ : state)
    {
        juce::int64 runPeakKb = 0;
        double cpuSeconds = 0.0;
        const auto seconds = runOnce (runPeakKb, cpuSeconds);

        if (seconds < 0)
        {
            state.SkipWithError (failure);
            return -1.0;
        }

        state.SetIterationTime (seconds);
        total += seconds;
        cpuTotal += cpuSeconds;
        peakKb = juce::jmax (peakKb, runPeakKb);
    }

    const auto runs = (double) state.iterations();

    state.SetBytesProcessed (state.iterations() * bench.totalBytes);
    state.counters["contentMB"] = (double) (bench.totalBytes >> 20);
    state.counters["files"] = (double) bench.names.size();
    state.counters["peakMB"] = (double) peakKb / 1024.0;
    state.counters["cpuSeconds"] = cpuTotal / runs;
    state.counters["cpuPerFileUs"] = cpuTotal / runs / juce::jmax (1, bench.names.size()) * 1e6;
    return total / runs;
}

void curlCommandLine (benchmark::State& state)
{
    curlSeconds = measure (
        state,
        [] (juce::int64& peakKb, double& cpu)
        { return getBench().fetchWithCurl (peakKb, cpu); },
        "curl is missing or failed");
}

void productManager (benchmark::State& state)
{
    const auto seconds = measure (
        state,
        [] (juce::int64& peakKb, double& cpu)
        { return getBench().install (peakKb, cpu); },
        "the download did not finish");

    // Throughput over curl's: above 1.0 is faster.
    if (curlSeconds > 0 && seconds > 0)
        state.counters["ratio"] = curlSeconds / seconds;
}

} // namespace

// Read at static initialisation, before the framework's statics exist: the C library only.
int iterationsOf (const char* text)
{
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 3;
}

const auto iterations = iterationsOf (std::getenv ("HALVANE_BENCH_ITERATIONS"));

BENCHMARK (curlCommandLine)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (iterations);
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
