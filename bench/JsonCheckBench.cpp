// What the JSON check of every document from outside costs next to the framework's reading it
// guards: a file list of 100,000 files (some 20 MB of text) checked alone, and checked then read.
// Build with CMAKE_BUILD_TYPE=Release for figures.
//   JsonCheckBench [--benchmark_filter=...]
#include <ReplyReader.h>

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
const juce::String& fileListText()
{
    static const juce::String text = []
    {
        std::string json = "{\"files\":[";

        for (int i = 0; i < 100000; ++i)
            json += (i > 0 ? ",{" : "{") + std::string ("\"NAME\":\"$mirava$/Samples/Folder ") + std::to_string (i % 97) + "/sample_" + std::to_string (i)
                    + ".wav\",\"SIZE\":" + std::to_string (1000 + i * 37) + ",\"CRC32C\":" + std::to_string (4000000000u - (unsigned) i)
                    + ",\"MTIME\":\"2026-01-01T00:00:00.000Z\"}";

        json += "],\"total_length\":123456789,\"urls\":{";

        for (int i = 0; i < 100000; ++i)
            json += (i > 0 ? ",\"" : "\"") + std::to_string (i - 50000) + "\":\"https://cdn.example.test/products/content/1002/" + std::to_string (i) + "?token=abcdef0123456789\"";

        json += "}}";
        return juce::String::fromUTF8 (json.data(), (int) json.size());
    }();

    return text;
}

void checkOnly (benchmark::State& state)
{
    const auto& text = fileListText();

    for (auto _ : state)
        benchmark::DoNotOptimize (Sorvan::checkJson (text).wasOk());

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void frameworkOnly (benchmark::State& state)
{
    const auto& text = fileListText();

    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void checkedThenRead (benchmark::State& state)
{
    const auto& text = fileListText();

    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize (Sorvan::parseJson (text, parsed).wasOk());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (checkOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (frameworkOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (checkedThenRead)->Unit (benchmark::kMillisecond);
