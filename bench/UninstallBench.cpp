// Uninstalling many products at once beside a large state file. Each uninstall saves its product
// as not installed, durably, before its first file goes, and that rewrites the whole state file:
// markOne times that step alone for a state file of 0, 200 and 2,000 products; uninstallMany
// queues HALVANE_BENCH_UNINSTALLS uninstalls at once (default 200, each of ten small files) with
// a state file of 2,000 products and times them to the last, with the share the saving takes
// (marksShare) and the longest the message thread waited for a posted call to start
// (longestWaitMs). saveStates times the state file written at the end of a run for 2,000
// products of 100 files each. Build with CMAKE_BUILD_TYPE=Release for figures.
//
//   UninstallBench [--benchmark_filter=...]
//
// Everything is written to a temporary folder and removed at the end. Aim: the saving a small
// part of the uninstall's own time (each shows 333 ms of progress before it deletes anything).
#include <ProductManagerTestAccess.h>

#include <DesktopNotifications.h>
#include <JsonFile.h>
#include <MessagePump.h>
#include <PrivateHome.h>
#include <ServerLogin.h>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>

namespace
{
constexpr int firstId = 5000;
constexpr int filesPerProduct = 10;

int uninstalls()
{
    const auto count = juce::SystemStats::getEnvironmentVariable ("HALVANE_BENCH_UNINSTALLS", "200").getIntValue();
    return juce::jlimit (1, 2000, count);
}

/** A state file of the given number of installed products, with folders as a real one has. */
void writeStateFile (const juce::File& file, int products)
{
    juce::Array<juce::var> entries;

    for (int i = 0; i < products; ++i)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("id", firstId + i);
        entry->setProperty ("status", 3);
        entry->setProperty ("completion", 1.0);
        entry->setProperty ("verifiedAgainst", "2026-10-01 09:30:00");
        entry->setProperty ("presetFolder", "/home/user/Sorvan/Library/Product " + juce::String (i) + "/Presets/Factory");
        entry->setProperty ("sampleFolder", "/home/user/Sorvan/Library/Product " + juce::String (i) + "/Samples/Factory");
        entries.add (juce::var (entry.release()));
    }

    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::JSON::toString (juce::var (entries), false, 15));
}

/** A product manager on a settings folder of its own, with products of small files. */
struct Bench
{
    explicit Bench (int savedProducts)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("halvane-uninstall-bench", {});
        library = folder.getChildFile ("library");
        stateFile = folder.getChildFile ("settings/lastKnownState.json");
        writeStateFile (stateFile, savedProducts);

        login.emplace (folder.getChildFile ("settings"), "halvane", "https://127.0.0.1:9");
        settings.emplace (folder.getChildFile ("settings/settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
        ProductManagerTestAccess::placeholders (*manager)["$bench$"] = library.getFullPathName();
    }

    ~Bench()
    {
        manager.reset();
        login.reset();
        folder.deleteRecursively();
    }

    /** Adds the product, installed, with its files on disk. */
    void addInstalled (int id)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "BENCH";
        info.CATEGORY = "exp";
        info.DISPLAY_NAME = "Product " + juce::String (id);
        ProductManagerTestAccess::addProduct (*manager, std::move (info));

        auto list = std::make_shared<product::FileList>();

        for (int i = 0; i < filesPerProduct; ++i)
        {
            const auto name = "Product " + juce::String (id) + "/Samples/s" + juce::String (i) + ".mvs";
            library.getChildFile (name).create();
            library.getChildFile (name).replaceWithText ("bytes");
            list->files.emplace_back (("$bench$/" + name).toStdString(), 5, 0, 0);
            list->totalLength += 5;
        }

        ProductManagerTestAccess::setFileList (*manager, id, std::move (list));

        auto& product = manager->getProduct (id);
        product.state = product::Instance::installed;
        product.completion = 1.0;
        product.action = product::Instance::idle;
    }

    juce::File folder, library, stateFile;
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
};

void markOne (benchmark::State& state)
{
    Bench bench ((int) state.range (0));
    int id = firstId;

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        ProductManagerTestAccess::markRemovalBegun (*bench.manager, id++);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }

    state.counters["stateFileKB"] = (double) bench.stateFile.getSize() / 1024.0;
}

void uninstallMany (benchmark::State& state)
{
    const auto count = uninstalls();

    for (auto _ : state)
    {
        Bench bench (2000);

        for (int i = 0; i < count; ++i)
            bench.addInstalled (firstId + i);

        // The saving alone, as many times, on a copy of the same file: what the marks cost.
        Bench alone (2000);
        const auto marksStarted = std::chrono::steady_clock::now();

        for (int i = 0; i < count; ++i)
            ProductManagerTestAccess::markRemovalBegun (*alone.manager, firstId + i);

        const auto marks = std::chrono::duration<double> (std::chrono::steady_clock::now() - marksStarted).count();

        // How long a call posted now waits before the message thread starts it, sampled all along.
        std::atomic<double> longestWait { 0.0 };
        std::atomic<bool> sampling { true };
        std::function<void()> sample = [&]
        {
            const auto posted = std::chrono::steady_clock::now();
            juce::MessageManager::callAsync ([&, posted]
                                             {
                                                 const auto waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - posted).count();
                                                 longestWait = std::max (longestWait.load(), waited);

                                                 if (sampling)
                                                     juce::Timer::callAfterDelay (10, sample); });
        };
        sample();

        const auto started = std::chrono::steady_clock::now();

        for (int i = 0; i < count; ++i)
            if (! bench.manager->queueDelete (firstId + i))
                state.SkipWithError ("an uninstall was refused");

        const auto done = halvane::test::pumpMessagesUntil ([&]
                                                            { return bench.manager->arePoolsIdle()
                                                                     && bench.manager->getProduct (firstId + count - 1).state.load() == product::Instance::notInstalled; },
                                                            count * 2000);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        sampling = false;
        halvane::test::pumpMessagesFor (50);

        if (! done)
        {
            state.SkipWithError ("the uninstalls did not end");
            return;
        }

        state.SetIterationTime (seconds);
        state.counters["uninstalls"] = count;
        state.counters["perUninstallMs"] = seconds * 1000.0 / count;
        state.counters["markMs"] = marks * 1000.0 / count;
        state.counters["marksShare"] = marks / seconds;
        state.counters["longestWaitMs"] = longestWait.load() * 1000.0;
    }
}

// The state file written at the end of a run: 2,000 products of 100 files each, whose first
// sample file is the last listed, and none with presets.
void saveStates (benchmark::State& state)
{
    Bench bench (0);

    for (int i = 0; i < 2000; ++i)
    {
        product::Info info;
        info.PRODUCT_ID = firstId + i;
        info.FAMILY = "BENCH";
        info.CATEGORY = "exp";
        ProductManagerTestAccess::addProduct (*bench.manager, std::move (info));

        auto list = std::make_shared<product::FileList>();

        for (int f = 0; f < 100; ++f)
            list->files.emplace_back ("$bench$/Product " + std::to_string (i) + "/Data/d" + std::to_string (f) + (f == 99 ? ".mvs" : ".bin"), 5, 0, 0);

        ProductManagerTestAccess::setFileList (*bench.manager, firstId + i, std::move (list));
    }

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        ProductManagerTestAccess::writeStateFile (*bench.manager);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }
}

std::optional<halvane::test::PrivateHome> home;
} // namespace

BENCHMARK (markOne)->Arg (0)->Arg (200)->Arg (2000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (saveStates)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (uninstallMany)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The framework's message thread outlives every benchmark, all inside main: during static
// initialisation the framework's own statics are not there yet.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    home.emplace();

    {
        juce::ScopedJuceInitialiser_GUI framework;
        benchmark::RunSpecifiedBenchmarks();
        Sorvan::shutdownDesktopNotifications();
    }

    home.reset();
    benchmark::Shutdown();
    return 0;
}
