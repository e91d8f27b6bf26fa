// Reading the stamp of a cached details document, which the message thread does once per product
// at every start: the whole document is walked to make sure it is one whole JSON object, so the
// time grows with the list. Documents of 1,000 to 100,000 files, written as the download job
// writes them (multi-line, stamp first). Build with CMAKE_BUILD_TYPE=Release for figures.
//   MetadataBench [--benchmark_filter=...]
#include <Metadata.h>

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace
{
juce::File documentOf (int fileCount)
{
    // Deleted as the program ends; plain files, which the leak detector does not count.
    static struct Documents
    {
        ~Documents()
        {
            for (auto& [count, file] : files)
                file.deleteFile();
        }

        std::map<int, juce::File> files;
    } documents;

    auto& document = documents.files[fileCount];

    if (document == juce::File())
    {
        std::string text = "{\n  \"last_modification\": \"2026-11-02 10:00:00\",\n  \"files\": [\n";

        for (int i = 0; i < fileCount; ++i)
            text += std::string (i > 0 ? ",\n" : "") + "    {\n      \"NAME\": \"$mirava$/Samples/Library " + std::to_string (i % 97)
                    + "/Sample number " + std::to_string (i) + ".mvs\",\n      \"SIZE\": " + std::to_string (1000 + i * 37)
                    + ",\n      \"CRC32C\": " + std::to_string (i * 2654435761u) + ",\n      \"MTIME\": \"2026-10-01T09:30:00Z\"\n    }";

        text += "\n  ],\n  \"total_length\": 123456789\n}\n";

        document = juce::File::createTempFile (".json");
        document.replaceWithData (text.data(), text.size());
    }

    return document;
}

void readStamp (benchmark::State& state)
{
    const auto document = documentOf ((int) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (Metadata::readCachedModification (document));

    state.SetBytesProcessed (state.iterations() * document.getSize());
    state.counters["MB"] = (double) document.getSize() / 1.0e6;
}
} // namespace

BENCHMARK (readStamp)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
