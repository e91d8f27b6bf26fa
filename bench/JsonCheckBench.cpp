// What the JSON check of every document from outside costs next to the framework's reading it
// guards: a file list of 100,000 files (some 20 MB of text) checked alone, its files checked then
// read, by the framework's reader and by the one that stops when asked (the catalogue's); and
// the dearest reading the bounds allow, objects of the most members, each named like the others.
// Build with CMAKE_BUILD_TYPE=Release for figures.
//   JsonCheckBench [--benchmark_filter=...]
#include <ReplyReader.h>

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
juce::String filesOnly; // the list without its "urls", set with fileListText

const juce::String& fileListText()
{
    static const juce::String text = []
    {
        std::string json = "{\"files\":[";

        for (int i = 0; i < 100000; ++i)
            json += (i > 0 ? ",{" : "{") + std::string ("\"NAME\":\"$mirava$/Samples/Folder ") + std::to_string (i % 97) + "/sample_" + std::to_string (i)
                    + ".wav\",\"SIZE\":" + std::to_string (1000 + i * 37) + ",\"CRC32C\":" + std::to_string (4000000000u - (unsigned) i)
                    + ",\"MTIME\":\"2026-01-01T00:00:00.000Z\"}";

        json += "],\"total_length\":123456789";
        filesOnly = juce::String::fromUTF8 ((json + "}").data(), (int) json.size() + 1);
        json += ",\"urls\":{";

        for (int i = 0; i < 100000; ++i)
            json += (i > 0 ? ",\"" : "\"") + std::to_string (i - 50000) + "\":\"https://cdn.example.test/products/content/1002/" + std::to_string (i) + "?token=abcdef0123456789\"";

        json += "}}";
        return juce::String::fromUTF8 (json.data(), (int) json.size());
    }();

    return text;
}

/** Some 20 MB of objects of maxJsonMembers members, the same names in each. */
const juce::String& widestObjectsText()
{
    static const juce::String text = []
    {
        std::string object = "{";

        for (int i = 0; i < Sorvan::maxJsonMembers; ++i)
            object += (i > 0 ? ",\"member" : "\"member") + std::to_string (i) + "\":" + std::to_string (i);

        object += "}";
        std::string json = "[";

        for (int i = 0; json.size() < 20'000'000; ++i)
            json += (i > 0 ? "," : "") + object;

        json += "]";
        return juce::String::fromUTF8 (json.data(), (int) json.size());
    }();

    return text;
}

void checkOnly (benchmark::State& state)
{
    const auto& text = fileListText();

    for (auto _ : state)
        benchmark::DoNotOptimize (Sorvan::checkJson (text, "urls").wasOk());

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

void checkedThenRead (benchmark::State& state, const juce::String& (*text)(), bool stoppable)
{
    const auto& json = text();
    const auto never = []
    { return false; };

    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize ((stoppable ? Sorvan::parseJson (json, parsed, never) : Sorvan::parseJson (json, parsed)).wasOk());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) json.getNumBytesAsUTF8());
}

const juce::String& filesOnlyText()
{
    fileListText();
    return filesOnly;
}
} // namespace

BENCHMARK (checkOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (frameworkOnly)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedThenRead, files, filesOnlyText, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedThenRead, filesStoppable, filesOnlyText, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedThenRead, widestObjects, widestObjectsText, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (checkedThenRead, widestObjectsStoppable, widestObjectsText, true)->Unit (benchmark::kMillisecond);
