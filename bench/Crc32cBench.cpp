// Single-thread CRC-32C throughput of both paths on a buffer in memory, and of rhash --crc32c on a
// cached file with the same bytes, in one run. Build with CMAKE_BUILD_TYPE=Release for figures.
//   Crc32cBench [--benchmark_filter=...]
#include <Crc32c.h>
#include <Crc32cPaths.h>

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace
{
namespace paths = Sorvan::crc32cPaths;

constexpr juce::int64 largeBuffer = juce::int64 { 64 } << 20; // far beyond the caches
constexpr juce::int64 cachedBuffer = juce::int64 { 1 } << 20; // stays in the second-level cache

const std::vector<juce::uint8>& contentOfSize (juce::int64 size)
{
    static std::map<juce::int64, std::vector<juce::uint8>> contents;
    auto& content = contents[size];

    if (content.empty())
    {
        juce::Random random (42);
        content.resize ((size_t) size);

        for (auto& b : content)
            b = (juce::uint8) random.nextInt (256);
    }

    return content;
}

template <juce::uint32 (*update) (juce::uint32, const void*, juce::uint64) noexcept>
void checksumInMemory (benchmark::State& state)
{
    const auto& content = contentOfSize (state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (update (0, content.data(), content.size()));

    state.SetBytesProcessed (state.iterations() * state.range (0));
}

void tables (benchmark::State& state)
{
    checksumInMemory<paths::updateWithTables> (state);
}

void instruction (benchmark::State& state)
{
    if (! paths::hasInstruction())
    {
        state.SkipWithError ("this processor has no CRC32 instruction");
        return;
    }

    checksumInMemory<paths::updateWithInstruction> (state);
}

juce::File findRhash()
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto program = juce::File (folder).getChildFile ("rhash");

        if (program.existsAsFile() && access (program.getFullPathName().toRawUTF8(), X_OK) == 0)
            return program;
    }

    return {};
}

// Runs rhash on a file; returns its checksum text and the wall time the run took.
std::pair<juce::String, double> runRhash (const juce::File& rhash, const juce::File& file)
{
    const auto started = std::chrono::steady_clock::now();
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { rhash.getFullPathName(), "--printf=%{crc32c}", file.getFullPathName() },
                         juce::ChildProcess::wantStdOut))
        return {};

    const auto output = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (-1);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    return { process.getExitCode() == 0 ? output : juce::String(), seconds };
}

// The whole run of the program, start-up included; the counter startupMs is a run on an empty
// file, for reading how much of the time is start-up.
void rhashOnCachedFile (benchmark::State& state)
{
    const auto rhash = findRhash();

    if (rhash == juce::File())
    {
        state.SkipWithError ("rhash is not installed");
        return;
    }

    const auto& content = contentOfSize (state.range (0));
    juce::TemporaryFile file;
    juce::TemporaryFile emptyFile;

    if (! file.getFile().replaceWithData (content.data(), content.size()) || ! emptyFile.getFile().create().wasOk())
    {
        state.SkipWithError ("cannot write the file for rhash");
        return;
    }

    // The first run brings the file into the page cache and checks that both sides agree.
    const auto expected = juce::String::toHexString ((int) crc32c (content.data(), content.size())).paddedLeft ('0', 8);

    if (runRhash (rhash, file.getFile()).first != expected)
    {
        state.SkipWithError ("rhash disagrees with our checksum");
        return;
    }

    auto startup = runRhash (rhash, emptyFile.getFile()).second;

    for (int i = 0; i < 4; ++i)
        startup = std::min (startup, runRhash (rhash, emptyFile.getFile()).second);

    for (auto _ : state)
        state.SetIterationTime (runRhash (rhash, file.getFile()).second);

    state.SetBytesProcessed (state.iterations() * state.range (0));
    state.counters["startupMs"] = startup * 1000.0;
}
} // namespace

BENCHMARK (tables)->Arg (largeBuffer)->Arg (cachedBuffer)->Unit (benchmark::kMillisecond);
BENCHMARK (instruction)->Arg (largeBuffer)->Arg (cachedBuffer)->Unit (benchmark::kMillisecond);
BENCHMARK (rhashOnCachedFile)->Arg (largeBuffer)->UseManualTime()->Unit (benchmark::kMillisecond);
