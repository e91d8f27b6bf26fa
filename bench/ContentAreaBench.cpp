// A family's product page with its real headers and cards over a catalogue of one main product
// and 500 expansions, each with a cached picture, in the page area of a window of the main
// window's first size (1113 x 1113, 4 cards a row) and of a full-HD screen (1920 x 1080, 9 cards
// a row); the arguments are the window's width and height. Targets: building a page under 100 ms, its first paint under 50 ms, a scroll frame under 16 ms
// (one frame at 60 Hz). Build with CMAKE_BUILD_TYPE=Release for figures.
//   BM_PageBuild       a page made from the product manager's registry and given its bounds, as
//                      the main component does for each family after a catalogue load.
//   BM_PageFirstPaint  the first paint of a newly built page into an image, with names that no
//                      page painted before.
//   BM_PageScrollFrame the view moved by one wheel step (60 pixels) and the page painted, with
//                      every card's images loaded; the steps go down the page and back up.
#include <ContentAreaTestAccess.h>
#include <MetadataTestAccess.h>
#include <ProductManagerTestAccess.h>

#include "Controller.h"
#include "pages/GUI_ContentArea.h"
#include "pieces/ProgressFormatter.h"

#include <JsonFile.h>
#include <Metadata.h>
#include <ProductManager.h>
#include <ServerLogin.h>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <optional>

namespace
{
constexpr int numberOfExpansions = 500;

/** The page area of a window: without the sidebar's 168 and a margin of 14 to the right, 28
    above and 14 below. */
juce::Rectangle<int> getPageArea (const benchmark::State& state)
{
    return { 0, 0, (int) state.range (0) - 168 - 14, (int) state.range (1) - 42 };
}
constexpr int wheelStep = 60;

const juce::File benchFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("content-area-bench", {});

// Components paint into images without a display: none is opened. The run keeps to a folder of
// its own, so nothing it writes reaches the user's settings.
[[maybe_unused]] const int isolated = ::unsetenv ("DISPLAY")
                                      + ::setenv ("HOME", benchFolder.getFullPathName().toRawUTF8(), 1)
                                      + ::setenv ("XDG_CONFIG_HOME", benchFolder.getChildFile ("config").getFullPathName().toRawUTF8(), 1)
                                      + ::setenv ("XDG_DATA_HOME", benchFolder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);

juce::MemoryBlock makePicture()
{
    juce::Image picture (juce::Image::ARGB, 216, 216, true);
    {
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff38bdf8), 0, 0, juce::Colour (0xfffaa020), 216, 216, false));
        g.fillEllipse (8.0f, 8.0f, 200.0f, 200.0f);
    }

    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    return png.getMemoryBlock();
}

/** The services a page needs, over a registry filled as a catalogue reply would fill it. */
struct Catalogue
{
    Catalogue()
    {
        const auto picture = makePicture();
        // Every expansion's address maps to the same cache file, so all of them find it cached.
        const auto cacheFile = metadata.getPictureCacheFile ("picture.png");
        cacheFile.getParentDirectory().createDirectory();
        cacheFile.replaceWithData (picture.getData(), picture.getSize());

        add (1, "main", "Mirava", {});

        for (int i = 0; i < numberOfExpansions; ++i)
        {
            const auto id = 1000 + i;
            add (id, "exp", {}, "https://127.0.0.1:9/images/" + std::to_string (id) + "_picture_1.png");
            manager.getProduct (id).state = i % 3 == 0 ? product::Instance::installed : product::Instance::notInstalled;
            manager.getProduct (id).completion = i % 3 == 0 ? 1.0 : 0.0;
        }

        rename (0);
    }

    /** Names of about the same length for every generation, so that a page of a new generation
        finds none of its names measured before. */
    void rename (int generation)
    {
        for (int i = 0; i < numberOfExpansions; ++i)
            ProductManagerTestAccess::products (manager).at (1000 + i).info.DISPLAY_NAME = "Expansion " + juce::String ((i + generation) % 97) + " Vol " + juce::String (i + numberOfExpansions * generation);
    }

    ~Catalogue()
    {
        manager.stopAll();
    }

    void add (int id, const char* category, const juce::String& name, const std::string& logo)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "MIRAVA";
        info.CATEGORY = category;
        info.DISPLAY_NAME = name;
        info.LOGO = logo;
        info.PAYMENT_DATE = "2020-01-01";
        ProductManagerTestAccess::addProduct (manager, std::move (info));
    }

    std::unique_ptr<GUI_ContentArea> makePage (juce::Rectangle<int> area)
    {
        auto page = std::make_unique<GUI_ContentArea> (manager, formatter, controller, metadata, "Mirava");
        page->setBounds (area);
        return page;
    }

    /** Takes the details requests that the cards queued out of the cache's queue: there is no
        server, and failing requests would only compete for the processor. */
    void dropRequests()
    {
        MetadataTestAccess::pendingIcons (metadata).clear();
        MetadataTestAccess::pendingJson (metadata).clear();
    }

    struct Folder
    {
        Folder() { benchFolder.createDirectory(); }
        ~Folder() { benchFolder.deleteRecursively(); }
    } folder; // first made, last gone
    juce::ScopedJuceInitialiser_GUI framework;
    Sorvan::ServerLogin login { benchFolder, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { benchFolder.getChildFile ("settings.json") };
    ProductManager manager { login, settings };
    ProgressFormatter formatter { manager };
    juce::Component window;
    Controller controller { window, manager, "https://127.0.0.1:9", [] (Controller::Question) {} };
    Metadata metadata { manager, login };
};

bool hasEveryCard (benchmark::State& state, GUI_ContentArea& page)
{
    if (page.getNumItems() == numberOfExpansions + 2)
        return true;

    state.SkipWithError ("the page does not list every expansion");
    return false;
}

void BM_PageBuild (benchmark::State& state)
{
    Catalogue catalogue;
    std::unique_ptr<GUI_ContentArea> page;

    for (auto _ : state)
    {
        page = catalogue.makePage (getPageArea (state));

        state.PauseTiming();
        const bool complete = hasEveryCard (state, *page);
        catalogue.dropRequests();
        page.reset();
        state.ResumeTiming();

        if (! complete)
            break;
    }
}

void BM_PageFirstPaint (benchmark::State& state)
{
    Catalogue catalogue;
    juce::Image screen (juce::Image::ARGB, getPageArea (state).getWidth(), getPageArea (state).getHeight(), true);

    // Across repetitions too: the names a page of an earlier run measured are remembered.
    static int generation = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        catalogue.rename (++generation);
        auto page = catalogue.makePage (getPageArea (state));
        catalogue.dropRequests();
        screen.clear (screen.getBounds());
        state.ResumeTiming();

        {
            juce::Graphics g (screen);
            page->paintEntireComponent (g, false);
        }

        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}

void BM_PageScrollFrame (benchmark::State& state)
{
    Catalogue catalogue;
    auto page = catalogue.makePage (getPageArea (state));
    catalogue.dropRequests();

    if (! hasEveryCard (state, *page))
        return;

    // Let every card's images arrive before measuring.
    auto& loader = GUI_ContentAreaTestAccess::iconLoader (*page);
    const auto allLoaded = [&]
    {
        for (int i = 0; i < numberOfExpansions; ++i)
            if (! loader.getIcons (1000 + i).loaded)
                return false;

        return true;
    };

    for (int turn = 0; turn < 600 && ! allLoaded(); ++turn)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    if (! allLoaded())
    {
        state.SkipWithError ("the cards' images did not arrive within a minute");
        return;
    }

    auto& view = GUI_ContentAreaTestAccess::viewport (*page);
    const auto lastPosition = view.getViewedComponent()->getHeight() - view.getViewHeight();
    juce::Image screen (juce::Image::ARGB, getPageArea (state).getWidth(), getPageArea (state).getHeight(), true);
    int position = 0, direction = 1;

    for (auto _ : state)
    {
        if (position + direction * wheelStep < 0 || position + direction * wheelStep > lastPosition)
            direction = -direction;

        position += direction * wheelStep;
        view.setViewPosition (0, position);

        juce::Graphics g (screen);
        page->paintEntireComponent (g, false);
    }
}
} // namespace

BENCHMARK (BM_PageBuild)->Args ({ 1113, 1113 })->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageFirstPaint)->Args ({ 1113, 1113 })->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageScrollFrame)->Args ({ 1113, 1113 })->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
