// Making strings of UTF-8 bytes and searching them, as every name, path and reply goes through
// the framework's strings: ASCII text (paths and JSON, what most of it is), mixed text (one
// character in eight of two to four bytes) and malformed text (mixed text with a broken piece in
// every 64 bytes: cut sequences, overlong forms, surrogates, bytes F5-FF, lone continuation
// bytes). Build with CMAKE_BUILD_TYPE=Release for figures; the argument is the kind of text
// (0 ASCII, 1 mixed, 2 malformed).
//   BM_FromUtf8        String::fromUTF8 of 4 kB with its size, as a reply or a file becomes text.
//   BM_FromTerminated  a String of the same 4 kB ending in a zero byte, as names and arguments.
//   BM_IndexOf         String::indexOf of a word that is not in the 4 kB string: a walk to its end.
//   BM_IndexOfChar     String::indexOfChar of a character that is not in it.
//   BM_LastIndexOf     String::lastIndexOf of a word that is not in it.
//   BM_Substring       every 64-character piece of the string, by String::substring.
//   BM_Build64MiB      a string of 64 MiB made with String::fromUTF8, as the largest catalogue is.
//   BM_Stream64MiB     the text of a stream of 64 MiB (MemoryOutputStream::toString), as a reply
//                      gathered in memory becomes text.
//   Utf8TextBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace
{
std::string textOf (int kind, size_t size)
{
    static const char* const ascii = "{\"NAME\":\"$mirava$/Samples/Folder 12/sample_4711.wav\",\"SIZE\":123456,\"MTIME\":\"2026-01-01T00:00:00.000Z\"},";
    static const char* const wide[] = { "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe6\x97\xa5", "\xd0\x96" };
    static const char* const broken[] = { "\xe0\xbf\x41", "\xc0\x80", "\xed\xa0\x80", "\xf5", "\x80", "\xf0\x9f\x98", "\xe0\x80\xaf", "\xff" };

    std::string text;
    text.reserve (size);

    // Whole pieces only, so that the text is what its kind says up to its size.
    const auto add = [&] (std::string_view piece)
    { return text.size() + piece.size() <= size && (text += piece, true); };

    for (size_t i = 0;; ++i)
    {
        const std::string_view piece = kind >= 1 && i % 8 == 7 ? std::string_view (wide[(i / 8) % std::size (wide)])
                                                               : std::string_view (ascii + i % std::char_traits<char>::length (ascii), 1);

        if (! add (piece) || (kind == 2 && i % 64 == 63 && ! add (broken[(i / 64) % std::size (broken)])))
            break;
    }

    return text;
}

const std::string& textOfKind (benchmark::State& state)
{
    static const std::string texts[] = { textOf (0, 4096), textOf (1, 4096), textOf (2, 4096) };
    return texts[state.range (0)];
}

void BM_FromUtf8 (benchmark::State& state)
{
    const auto& text = textOfKind (state);

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::String::fromUTF8 (text.data(), (int) text.size()));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}

void BM_FromTerminated (benchmark::State& state)
{
    const auto& text = textOfKind (state);

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::String (juce::CharPointer_UTF8 (text.c_str())));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}

void BM_IndexOf (benchmark::State& state)
{
    const auto text = juce::String::fromUTF8 (textOfKind (state).data(), (int) textOfKind (state).size());

    for (auto _ : state)
        benchmark::DoNotOptimize (text.indexOf ("sample_9999"));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void BM_IndexOfChar (benchmark::State& state)
{
    const auto text = juce::String::fromUTF8 (textOfKind (state).data(), (int) textOfKind (state).size());

    for (auto _ : state)
        benchmark::DoNotOptimize (text.indexOfChar ('|'));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void BM_LastIndexOf (benchmark::State& state)
{
    const auto text = juce::String::fromUTF8 (textOfKind (state).data(), (int) textOfKind (state).size());

    for (auto _ : state)
        benchmark::DoNotOptimize (text.lastIndexOf ("sample_9999"));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void BM_Substring (benchmark::State& state)
{
    const auto text = juce::String::fromUTF8 (textOfKind (state).data(), (int) textOfKind (state).size());
    const auto length = text.length();

    for (auto _ : state)
        for (int start = 0; start < length; start += 64)
            benchmark::DoNotOptimize (text.substring (start, start + 64));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void BM_Build64MiB (benchmark::State& state)
{
    const auto text = textOf ((int) state.range (0), (size_t) 64 << 20);

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::String::fromUTF8 (text.data(), (int) text.size()));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}

void BM_Stream64MiB (benchmark::State& state)
{
    const auto text = textOf ((int) state.range (0), (size_t) 64 << 20);
    juce::MemoryOutputStream stream;
    stream.write (text.data(), text.size());

    for (auto _ : state)
        benchmark::DoNotOptimize (stream.toString());

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
} // namespace

BENCHMARK (BM_FromUtf8)->DenseRange (0, 2);
BENCHMARK (BM_FromTerminated)->DenseRange (0, 2);
BENCHMARK (BM_IndexOf)->DenseRange (0, 2);
BENCHMARK (BM_IndexOfChar)->DenseRange (0, 2);
BENCHMARK (BM_LastIndexOf)->DenseRange (0, 2);
BENCHMARK (BM_Substring)->DenseRange (0, 2);
BENCHMARK (BM_Build64MiB)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Stream64MiB)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
