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
// Large pictures from the server (the largest a card takes, 2048 x 2048 pixels each, as a PNG of
// a few dozen kB). Targets: a page of 50 such expansions below 300 MB for the whole process, each
// image set under 100 ms.
//   BM_LargePicturePage every card's images made, from the page's build until the last arrives;
//                      peakMB is the process's peak, peakAddedMB what the page added to it.
//   BM_LargePictureDecode one picture decoded from the cache and scaled to the card, as the
//                      page's loader does for each card before it makes the images.
//   BM_LargePictureSet the six images of a decoded picture: scaled to the card, then made.
// Small files declaring large pictures (a few hundred bytes to a few hundred kB: baseline and
// progressive JPEG, lossless WebP, PNG), as the card, the header and the avatar read them. Target:
// each shown or refused within a fraction of a second, taking at most tens of MB.
//   BM_DeclaredPicture/<path>/<kind>/<side> one file of that kind declaring side x side read on
//                      that path (0 card, 1 header, 2 avatar; kinds in the order of the tests'
//                      list); shown is 1 when it was shown, peakAddedMB the most one read took.
// Small SVG files shaped against the framework's reader or drawing (a style list of near misses,
// a transform of many parts, a style rule of many properties, a class of many dots, a million
// elements, a path across the card many times, many round joins, a picture far wider than high).
// Target: each shown or refused well under a second, taking at most tens of MB.
//   BM_SvgPictureCost/<case>/<path> the case read and drawn on that path (0 card, 1 header,
//                      read and painted five times); shown and peakAddedMB as above (the
//                      decoder's process, which reads the picture, is not counted).
// Pictures of an ordinary catalogue, read by the decoder's process. Target: all 500 cards'
// pictures no more than 20 % slower than read in the program itself.
//   BM_CardPictures/<through the process>/<with images> every card's cached picture (its own,
//                      216 x 216) read and, with images 1, made into the card's six images, one
//                      after another, as the page's loader does: 1 through the decoder's process,
//                      0 read in this process (what the process does for each, for comparison).
//   BM_PictureRoundTrip one picture of a pixel through the process: what each picture costs more.
//   BM_PagePictures    a page built and every card's images arrived, through the process.
#include <ContentAreaTestAccess.h>
#include <MetadataTestAccess.h>
#include <ProductManagerTestAccess.h>

#include <LargeDeclaredPictures.h>
#include <RegisterWebP.h>

#include "AppConstants.h"
#include "Controller.h"
#include "pages/GUI_ContentArea.h"
#include "pages/GUI_PluginHeader.h"
#include "pieces/GUI_Avatar.h"
#include "pieces/ProgressFormatter.h"

#include <ImageFormatList.h>
#include <ImageLimits.h>
#include <JsonFile.h>
#include <Metadata.h>
#include <PictureDecoder.h>
#include <PictureRendering.h>
#include <ProductManager.h>
#include <ServerLogin.h>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ManagerPieces.h"
#include "PeakMemory.h"

#include <cstdlib>
#include <optional>
#include <vector>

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

// Pictures are read by the decoder built beside the program.
[[maybe_unused]] const bool decoderNamed = (Sorvan::setPictureDecoderProgram (juce::File (HALVANE_PICTURE_DECODER)), true);

constexpr int largePictureSize = GUI_IconLoader::largestPictureSide;
constexpr int largePictureExpansions = 50;

juce::MemoryBlock makePicture (int size = 216)
{
    juce::Image picture (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (picture);
        const auto side = (float) size;
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff38bdf8), 0, 0, juce::Colour (0xfffaa020), side, side, false));
        g.fillEllipse (side / 27.0f, side / 27.0f, side * 25.0f / 27.0f, side * 25.0f / 27.0f);
    }

    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    return png.getMemoryBlock();
}

/** The services a page needs, over a registry filled as a catalogue reply would fill it. */
struct Catalogue : public ManagerPieces
{
    /** With picturesOfTheirOwn each expansion has a cache file of its own, so that every card
        decodes its picture; else all of them share one. */
    explicit Catalogue (int expansions = numberOfExpansions, int pictureSize = 216, bool picturesOfTheirOwn = false)
        : ManagerPieces (benchFolder)
    {
        const auto picture = makePicture (pictureSize);
        metadata.getPictureCacheFile ("picture.png").getParentDirectory().createDirectory();

        add (1, "main", "Mirava", {});

        for (int i = 0; i < expansions; ++i)
        {
            const auto id = 1000 + i;
            const auto name = picturesOfTheirOwn ? "picture" + std::to_string (id) : std::string ("picture");
            // Every card finds its picture cached.
            if (picturesOfTheirOwn || i == 0)
                metadata.getPictureCacheFile (name + ".png").replaceWithData (picture.getData(), picture.getSize());

            add (id, "exp", {}, "https://127.0.0.1:9/images/" + std::to_string (id) + "_" + name + "_1.png");
            manager.getProduct (id).state = i % 3 == 0 ? product::Instance::installed : product::Instance::notInstalled;
            manager.getProduct (id).completion = i % 3 == 0 ? 1.0 : 0.0;
        }

        rename (0, expansions);
    }

    /** Names of about the same length for every generation, so that a page of a new generation
        finds none of its names measured before. */
    void rename (int generation, int expansions = numberOfExpansions)
    {
        for (int i = 0; i < expansions; ++i)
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

};

bool hasEveryCard (benchmark::State& state, GUI_ContentArea& page)
{
    if (page.getNumItems() == numberOfExpansions + 2)
        return true;

    state.SkipWithError ("the page does not list every expansion");
    return false;
}

/** Runs the message loop until every listed expansion's images have arrived; false after a
    minute. */
bool waitForEveryPicture (GUI_ContentArea& page, int expansions)
{
    auto& loader = GUI_ContentAreaTestAccess::iconLoader (page);
    const auto allLoaded = [&]
    {
        for (int i = 0; i < expansions; ++i)
            if (! loader.getIcons (1000 + i).loaded)
                return false;

        return true;
    };

    for (int turn = 0; turn < 6000 && ! allLoaded(); ++turn)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return allLoaded();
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
    if (! waitForEveryPicture (*page, numberOfExpansions))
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

void BM_LargePicturePage (benchmark::State& state)
{
    Catalogue catalogue (largePictureExpansions, largePictureSize, true);

    if (! resetPeakMemory())
    {
        state.SkipWithError ("the peak memory mark cannot be reset here");
        return;
    }

    const auto rssBefore = statusKb ("VmRSS");

    for (auto _ : state)
    {
        auto page = catalogue.makePage (getPageArea (state));
        catalogue.dropRequests();

        if (! waitForEveryPicture (*page, largePictureExpansions))
        {
            state.SkipWithError ("the cards' images did not arrive within a minute");
            return;
        }
    }

    state.counters["peakMB"] = (double) statusKb ("VmHWM") / 1024.0;
    state.counters["peakAddedMB"] = (double) (statusKb ("VmHWM") - rssBefore) / 1024.0;
}

void BM_CardPictures (benchmark::State& state)
{
    const auto throughProcess = state.range (0) == 1;
    Catalogue catalogue (numberOfExpansions, 216, true);
    Sorvan::PictureRequest request;
    request.boxWidth = request.boxHeight = GUI_IconLoader::pictureSlot;
    request.maxSide = GUI_IconLoader::largestPictureSide;

    for (auto _ : state)
    {
        for (int i = 0; i < numberOfExpansions; ++i)
        {
            const auto file = catalogue.metadata.getPictureCacheFile ("picture" + std::to_string (1000 + i) + ".png");
            juce::Image picture;

            if (throughProcess)
            {
                picture = GUI_IconLoader::decodePicture (file, GUI_IconLoader::pictureSlot, nullptr);
            }
            else
            {
                juce::MemoryBlock bytes;
                file.loadFileAsData (bytes);
                picture = Sorvan::renderPicture (bytes.getData(), bytes.getSize(), request, file.getFullPathName()).image;
            }

            GUI_IconLoader::IconSet set;

            if (! picture.isValid() || (state.range (1) == 1 && ! GUI_IconLoader::makeIconSet (picture, set, nullptr)))
            {
                state.SkipWithError ("a card's picture was not read");
                return;
            }

            benchmark::DoNotOptimize (set.greyGlow);
        }
    }

    state.counters["perPictureMs"] = benchmark::Counter ((double) numberOfExpansions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PictureRoundTrip (benchmark::State& state)
{
    const auto bytes = makePicture (1);
    Sorvan::PictureRequest request;

    for (auto _ : state)
        benchmark::DoNotOptimize (Sorvan::getPictureDecoder().decode (bytes.getData(), bytes.getSize(), request, "round trip"));
}

void BM_PagePictures (benchmark::State& state)
{
    Catalogue catalogue (numberOfExpansions, 216, true);

    for (auto _ : state)
    {
        auto page = catalogue.makePage (getPageArea (state));
        catalogue.dropRequests();

        if (! waitForEveryPicture (*page, numberOfExpansions))
        {
            state.SkipWithError ("the cards' images did not arrive within a minute");
            return;
        }
    }
}

void BM_LargePictureDecode (benchmark::State& state)
{
    Catalogue catalogue (1, largePictureSize, true);
    const auto cacheFile = catalogue.metadata.getPictureCacheFile ("picture1000.png");

    for (auto _ : state)
        benchmark::DoNotOptimize (GUI_IconLoader::decodePicture (cacheFile, GUI_IconLoader::pictureSlot, nullptr));
}

void BM_LargePictureSet (benchmark::State& state)
{
    Catalogue catalogue (1, largePictureSize, true);
    const auto decoded = Sorvan::loadImageFrom (catalogue.metadata.getPictureCacheFile ("picture1000.png"));

    for (auto _ : state)
    {
        GUI_IconLoader::IconSet set;

        if (! GUI_IconLoader::makeIconSet (Sorvan::scaledDownToFit (decoded, GUI_IconLoader::pictureSlot, GUI_IconLoader::pictureSlot), set, nullptr))
        {
            state.SkipWithError ("the picture was not made into its images");
            return;
        }

        benchmark::DoNotOptimize (set.greyGlow);
    }
}

void BM_DeclaredPicture (benchmark::State& state)
{
    const auto path = (int) state.range (0);
    const auto kind = halvane::test::LargeDeclaredPictures::kinds().at ((size_t) state.range (1));
    const auto side = (int) state.range (2);

    halvane::test::registerWebPOnce(); // as the application does at its start
    Catalogue catalogue (0);
    ProductManagerTestAccess::products (catalogue.manager).at (1).info.HALVANE_SCREENSHOT = "https://127.0.0.1:9/images/1_declared_1.png";
    GUI_PluginHeader header (catalogue.controller, catalogue.manager, catalogue.metadata);
    header.update ({ 1 });
    catalogue.dropRequests();

    const auto file = path == 2 ? appDataFolder().getChildFile ("avatar.png") : catalogue.metadata.getPictureCacheFile ("declared.png");
    const auto data = kind.make (side);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data.getData(), data.getSize());

    // Each path as the application reads its pictures.
    const auto shownBy = [&]() -> juce::Image
    {
        if (path == 0)
            return GUI_IconLoader::decodePicture (file, GUI_IconLoader::pictureSlot, nullptr);

        if (path == 1)
        {
            const auto drawable = header.loadHeaderImage (GUI_PluginHeader::screenshotImage);
            const auto* image = dynamic_cast<const juce::DrawableImage*> (drawable.get());
            return image != nullptr ? image->getImage() : juce::Image();
        }

        return GUI_Avatar::readPicture (file, GUI_Avatar::pictureSide);
    };

    juce::int64 mostAdded = 0;
    bool shown = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        resetPeakMemory();
        const auto before = statusKb ("VmRSS");
        state.ResumeTiming();

        const auto image = shownBy();

        state.PauseTiming();
        mostAdded = juce::jmax (mostAdded, statusKb ("VmHWM") - before);
        shown = image.isValid();
        state.ResumeTiming();
    }

    state.counters["shown"] = shown ? 1.0 : 0.0;
    state.counters["peakAddedMB"] = (double) mostAdded / 1024.0;
}

/** The SVG texts of BM_SvgPictureCost, and whether the header shows each as its screenshot. */
struct SvgCase
{
    juce::String text;
    bool screenshot;
};

std::vector<SvgCase> svgCases()
{
    const auto svg = [] (const juce::String& attributes, const juce::String& content)
    { return "<svg xmlns=\"http://www.w3.org/2000/svg\"" + attributes + ">" + content + "</svg>"; };
    const auto rect = juce::String ("<rect width=\"9\" height=\"9\"");

    return {
        { svg ("", rect + " style=\"" + juce::String::repeatedString ("xfill ", 10000) + "fill:red\"/>"), false },
        { svg ("", rect + " transform=\"" + juce::String::repeatedString ("scale(1) ", 5700) + "\"/>"), false },
        { svg ("", rect + " transform=\"" + juce::String::repeatedString ("scale(1) ", 22000) + "\"/>"), false },
        { svg ("", "<style>.c{" + juce::String::repeatedString ("font-size:1;", 8500) + "}</style>" + rect + " class=\"c\"/>"), false },
        { svg ("", "<style>" + juce::String::repeatedString (".", 60000) + "{fill:red}</style>" + rect + " class=\"" + juce::String::repeatedString (".", 60000) + "\"/>"), false },
        { svg ("", juce::String::repeatedString ("<g/>", 1000000)), false },
        { svg (" viewBox=\"0 0 216 216\"", "<path d=\"M0 0" + juce::String::repeatedString (" L1 216 L2 0", 100000) + "z\"/>"), false },
        { svg ("", "<path d=\"M0 0" + juce::String::repeatedString (" L4 4 L0 0", 150000) + "\" stroke=\"black\" stroke-linejoin=\"round\" fill=\"none\"/>"), false },
        { svg (" width=\"900000\" height=\"0.01\"", "<rect width=\"900000\" height=\"0.01\" fill=\"red\"/>"), true },
        { svg (" width=\"900000\" height=\"1\"", juce::String::repeatedString ("<ellipse cx=\"450000\" cy=\"0.5\" rx=\"225000\" ry=\"0.5\" fill=\"red\"/>", 100)), true },
    };
}

void BM_SvgPictureCost (benchmark::State& state)
{
    const auto svgCase = svgCases().at ((size_t) state.range (0));
    const auto path = (int) state.range (1);

    Catalogue catalogue (0);
    auto& info = ProductManagerTestAccess::products (catalogue.manager).at (1).info;
    (svgCase.screenshot ? info.HALVANE_SCREENSHOT : info.HALVANE_LOGO) = "https://127.0.0.1:9/images/cost_1.svg";
    const auto file = catalogue.metadata.getPictureCacheFile ("cost.svg");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (svgCase.text);

    juce::int64 mostAdded = 0;
    bool shown = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        std::optional<GUI_PluginHeader> header;

        if (path == 1)
        {
            header.emplace (catalogue.controller, catalogue.manager, catalogue.metadata);
            header->setSize (1000, header->getHeight());
            header->update ({ 1 });
            catalogue.dropRequests();
        }

        resetPeakMemory();
        const auto before = statusKb ("VmRSS");
        state.ResumeTiming();

        if (path == 0)
        {
            const auto image = GUI_IconLoader::decodePicture (file, GUI_IconLoader::pictureSlot, nullptr);
            shown = image.isValid() && ! image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).isTransparent();
        }
        else
        {
            // The header reads its pictures on its worker; they are painted once they arrive.
            while (header->isLoadingPictures())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            for (int paint = 0; paint < 5; ++paint)
                header->createComponentSnapshot (header->getLocalBounds());

            shown = (svgCase.screenshot ? header->screenshotDrawable : header->logoDrawable) != nullptr;
        }

        state.PauseTiming();
        mostAdded = juce::jmax (mostAdded, statusKb ("VmHWM") - before);
        header.reset();
        state.ResumeTiming();
    }

    state.counters["shown"] = shown ? 1.0 : 0.0;
    state.counters["peakAddedMB"] = (double) mostAdded / 1024.0;
}

void svgPictureCostArguments (benchmark::internal::Benchmark* benchmark)
{
    for (int c = 0; c < (int) svgCases().size(); ++c)
        for (int path = 0; path < 2; ++path)
            benchmark->Args ({ c, path });
}

/** Every path with every kind, at 8192 a side and at the path's own bound. */
void declaredPictureArguments (benchmark::internal::Benchmark* benchmark)
{
    const int bounds[] = { GUI_IconLoader::largestPictureSide, GUI_PluginHeader::largestPictureSide, GUI_Avatar::largestPictureSide };

    for (int path = 0; path < 3; ++path)
        for (int kind = 0; kind < (int) halvane::test::LargeDeclaredPictures::kinds().size(); ++kind)
            for (const auto side : { halvane::test::LargeDeclaredPictures::largestJpegSide, bounds[path] })
                benchmark->Args ({ path, kind, side });
}
} // namespace

BENCHMARK (BM_PageBuild)->Args ({ 1113, 1113 })->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageFirstPaint)->Args ({ 1113, 1113 })->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageScrollFrame)->Args ({ 1113, 1113 })->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
// One window size: the cards are the same at any width.
BENCHMARK (BM_LargePicturePage)->Args ({ 1920, 1080 })->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CardPictures)->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 0, 0 })->Args ({ 1, 0 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PictureRoundTrip)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PagePictures)->Args ({ 1920, 1080 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LargePictureDecode)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LargePictureSet)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeclaredPicture)->Apply (declaredPictureArguments)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SvgPictureCost)->Apply (svgPictureCostArguments)->Iterations (1)->Unit (benchmark::kMillisecond);
