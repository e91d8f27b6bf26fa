// Grid view with 1000 items of a product card's size (137 x 197, gaps of 35 as on the product
// page), each a plain painted component. Targets: a layout pass under 5 ms, one painted screen
// under 16 ms (one frame at 60 Hz).
//   BM_GridLayoutPass      updateContent as an owner calls it: every holder refreshed and placed.
//   BM_GridResizeLayout    the window's width changes every pass, so every item moves.
//   BM_GridPaintScreen     one screen of the grid painted into an image, scrolled to the middle.
#include <GridView.h>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
constexpr int numberOfCards = 1000;
constexpr int screenWidth = 1440;
constexpr int screenHeight = 900;

// Components paint into images without a display: none is opened.
[[maybe_unused]] const int noDisplay = ::unsetenv ("DISPLAY");

class Card final : public juce::Component
{
public:
    Card()
    {
        setSize (137, 197);
    }

    void paint (juce::Graphics& g) override
    {
        const auto area = getLocalBounds().toFloat();
        g.setColour (juce::Colour (0xff222a33));
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (juce::Colour (0xff3b4654));
        g.fillRoundedRectangle (area.withHeight (137.0f).reduced (6.0f), 4.0f);
        g.setColour (juce::Colour (0xff94aac2));
        g.fillRect (area.withTrimmedTop (150.0f).withHeight (8.0f).reduced (10.0f, 0.0f));
        g.fillRect (area.withTrimmedTop (166.0f).withHeight (6.0f).withWidth (80.0f).translated (10.0f, 0.0f));
        g.drawRoundedRectangle (area.reduced (0.5f), 6.0f, 1.0f);
    }
};

class CardModel final : public Sorvan::GridViewModel
{
public:
    int getNumItems() override { return numberOfCards; }

    juce::Component* refreshComponentForItem (int, bool, juce::Component* existing) override
    {
        return existing != nullptr ? existing : new Card();
    }
};

struct CardGrid
{
    CardGrid()
    {
        grid.columnGap = 35;
        grid.rowGap = 35;
        grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff191f26));
        grid.setSize (screenWidth, screenHeight);
        grid.setModel (&model);
    }

    juce::ScopedJuceInitialiser_GUI framework; // first made, last gone
    CardModel model;
    Sorvan::GridView grid;
};

bool hasEveryCard (benchmark::State& state, const CardGrid& cards)
{
    if (cards.grid.getItemComponent (numberOfCards - 1) != nullptr)
        return true;

    state.SkipWithError ("the grid did not make every card");
    return false;
}

void BM_GridLayoutPass (benchmark::State& state)
{
    CardGrid cards;

    if (! hasEveryCard (state, cards))
        return;

    for (auto _ : state)
        cards.grid.updateContent();
}

void BM_GridResizeLayout (benchmark::State& state)
{
    CardGrid cards;
    bool narrow = false;

    if (! hasEveryCard (state, cards))
        return;

    for (auto _ : state)
    {
        narrow = ! narrow;
        cards.grid.setSize (narrow ? screenWidth - 300 : screenWidth, screenHeight);
    }
}

void BM_GridPaintScreen (benchmark::State& state)
{
    CardGrid cards;

    if (! hasEveryCard (state, cards))
        return;

    auto* viewport = cards.grid.getViewport();
    viewport->setViewPosition (0, viewport->getViewedComponent()->getHeight() / 2);
    juce::Image screen (juce::Image::ARGB, screenWidth, screenHeight, true);

    for (auto _ : state)
    {
        juce::Graphics g (screen);
        cards.grid.paintEntireComponent (g, false);
    }
}
} // namespace

BENCHMARK (BM_GridLayoutPass)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GridResizeLayout)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GridPaintScreen)->Unit (benchmark::kMillisecond);
