// Markdown viewer with a long version history: 1.2 MB of headings, list items, wrapped paragraphs,
// rules and empty lines, shown in a viewer of 1000 x 700 as the version-history dialog shows it.
// Targets: the text shown (set, its first part laid out, the first screen painted) well under a
// second whatever its length, and laying out the whole text in time proportional to its length.
//   BM_MarkdownShow          setMarkdown and the first screen painted into an image.
//   BM_MarkdownShowLongLines the same for 1 MiB of release notes in one line (0) and in lines
//                            ended by a lone carriage return (1): target below 100 ms in a
//                            Release build, as for any other text.
//   BM_MarkdownWholeLayout   every line laid out (parseMarkdown): 600 kB takes about four times
//                            150 kB. Its pace is that of the framework's text shaping; the viewer
//                            spends it in slices after the first screen.
//   BM_MarkdownPaintScreen   one screen painted, scrolled to the middle, the whole text laid out.
#include <LookAndFeel.h>
#include <MarkdownViewerComponent.h>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
constexpr int viewerWidth = 1000;
constexpr int viewerHeight = 700;

// Components paint into images without a display: none is opened.
[[maybe_unused]] const int noDisplay = ::unsetenv ("DISPLAY");

/** About the given number of bytes of release notes, one release after another. */
juce::String versionHistory (int bytes)
{
    juce::String text;
    juce::MemoryOutputStream out;

    for (int release = 0; (int) out.getDataSize() < bytes; ++release)
    {
        out << "# Version 3." << (release / 10) << "." << (release % 10) << "\n\n";
        out << "## What is new\n\n";

        for (int item = 0; item < 6; ++item)
            out << "- Item " << item << " of release " << release << ": the download queue, the library folders and the sign-in behave better now.\n";

        out << "\n  1. Indented step of the release, with a number and a few words.\n";
        out << "\n### Fixed\n\n";
        out << "A paragraph long enough to wrap over several lines in the dialog: products whose files were moved "
               "by hand are found again, a verification that ended early reports what it checked, and the "
               "window keeps its place on a second display after the computer wakes from sleep.\n";
        out << "\n---\n\n";
    }

    return out.toString();
}

/** About the given number of bytes of release notes, the sentences joined by the separator. */
juce::String releaseNotes (int bytes, const char* separator)
{
    juce::MemoryOutputStream out;

    for (int note = 0; (int) out.getDataSize() < bytes; ++note)
        out << "Version 3." << note << ": the download queue, the library folders and the sign-in behave better now." << separator;

    return out.toString();
}

/** The version-history dialog's style, in the maker's font. */
Sorvan::MarkdownViewerComponent::Style dialogStyle (const juce::Component& component)
{
    Sorvan::MarkdownViewerComponent::Style style;
    style.font = Sorvan::getFontWithHeight (component, 16.0f);
    style.bodyHeight = 18.0f;
    style.heading2Height = 16.0f;
    style.heading1Before = style.heading2Before = style.heading1After = 0;
    style.cornerRadius = 8.0f;
    return style;
}

struct Viewer
{
    Viewer()
    {
        viewer.setLookAndFeel (&lookAndFeel);
        viewer.setSize (viewerWidth, viewerHeight);
        viewer.setStyle (dialogStyle (viewer));
    }

    ~Viewer() { viewer.setLookAndFeel (nullptr); }

    juce::ScopedJuceInitialiser_GUI framework; // first made, last gone
    Sorvan::LookAndFeel lookAndFeel;
    Sorvan::MarkdownViewerComponent viewer;
    juce::Image screen { juce::Image::ARGB, viewerWidth, viewerHeight, true };

    void paint()
    {
        juce::Graphics g (screen);
        viewer.paintEntireComponent (g, false);
    }
};

/** Times showing the text up to its first paint. */
void timeShowing (benchmark::State& state, const juce::String& text)
{
    Viewer shown;

    for (auto _ : state)
    {
        shown.viewer.setMarkdown (text);
        shown.paint();
        state.PauseTiming();
        shown.viewer.setMarkdown ({});
        state.ResumeTiming();
    }
}

void BM_MarkdownShow (benchmark::State& state)
{
    timeShowing (state, versionHistory ((int) state.range (0)));
}

void BM_MarkdownShowLongLines (benchmark::State& state)
{
    timeShowing (state, releaseNotes (1024 * 1024, state.range (0) == 0 ? " " : "\r"));
}

void BM_MarkdownWholeLayout (benchmark::State& state)
{
    Viewer shown;
    const auto text = versionHistory ((int) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (Sorvan::MarkdownViewerComponent::parseMarkdown (shown.viewer.getStyle(), text, viewerWidth - 52));

    state.SetBytesProcessed (state.iterations() * text.getNumBytesAsUTF8());
}

void BM_MarkdownPaintScreen (benchmark::State& state)
{
    Viewer shown;
    shown.viewer.setMarkdown (versionHistory ((int) state.range (0)));

    while (! shown.viewer.isLaidOut())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    shown.viewer.setViewPosition (0, shown.viewer.content.getHeight() / 2);

    for (auto _ : state)
        shown.paint();
}
} // namespace

BENCHMARK (BM_MarkdownShow)->Unit (benchmark::kMillisecond)->Arg (1200 * 1000)->Arg (4800 * 1000)->Iterations (5);
BENCHMARK (BM_MarkdownShowLongLines)->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1)->Iterations (5);
BENCHMARK (BM_MarkdownWholeLayout)->Unit (benchmark::kMillisecond)->Arg (150 * 1000)->Arg (600 * 1000)->Iterations (2);
BENCHMARK (BM_MarkdownPaintScreen)->Unit (benchmark::kMillisecond)->Arg (1200 * 1000);
