// The product picture loader: which cache file a picture address reads, one notice for a cached
// picture and a second after a download, the derived images, and loaders that die while their
// jobs decode or wait for the message thread.

#include "PageTestFixture.h"

#include "pages/GUI_ProductCard.h"

#include <BoundedChild.h>
#include <ImageTestHelpers.h>
#include <LargePictureChecks.h>
#include <MessagePump.h>
#include <PageOnScreen.h>
#include <PictureDecoders.h>
#include <ProcessFigures.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace halvane::test;

namespace
{
const juce::String svgDocument = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#ff0000"/></svg>)";

class IconLoader : public ::testing::Test
{
protected:
    IconLoader() { loader.listeners.add (&notices); }
    ~IconLoader() override { loader.listeners.remove (&notices); }

    bool writePng (const juce::String& name, juce::Colour colour)
    {
        juce::PNGImageFormat png;
        return PageTestFixture::writeImage (f.imageFile (name), PageTestFixture::makePicture (32, 32, colour), png);
    }

    PageTestFixture f;
    GUI_IconLoader loader { *f.manager, *f.metadata };
    IconNoticeCounter notices;
};

// Its cards are shown on the desktop.
class IconLoaderGui : public IconLoader
{
};

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}
} // namespace

//==============================================================================
TEST_F (IconLoader, PictureAddressesReadTheirCacheFile)
{
    const struct
    {
        const char* logo;
        const char* cacheName; // "" when the address is refused and the set stays empty
    } cases[] = {
        { "https://img.example/products/12_piano_1700000000.png", "piano.png" },
        { "/products/12_grand_piano_1700000000.png", "grand_piano.png" },
        { "/products/logo_1700000000.svg", "logo.svg" },
        { "/products/LOGO_1700000000.SVG", "LOGO.SVG" },
        { "/products/logo.svg", "logo.svg.svg" },
        { "/products/12_pad_1700000000.webp", "pad.webp" },
        { "/products/12_nostamp.jpg", "nostamp.jpg.jpg" },  // no stamp: the whole name is the base
        { "/products/piano.png", "" },                      // no "_": no name
        { "/products/12_..\\..\\evil_1700000000.png", "" }, // a separator inside the name
        { "/products/12_~evil_1700000000.png", "" },
        { "", "" },
    };

    juce::PNGImageFormat png;
    gin::WEBPImageFormat webp;

    int id = 100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logo);
        f.addProduct (++id, c.logo);
        const juce::String name (c.cacheName);

        if (name.isNotEmpty())
        {
            const auto file = f.imageFile (name);

            if (name.endsWithIgnoreCase (".svg"))
                ASSERT_TRUE (file.replaceWithText (svgDocument));
            else
                ASSERT_TRUE (PageTestFixture::writeImage (file, PageTestFixture::makePicture (24, 24, juce::Colours::red), name.endsWith (".webp") ? (juce::ImageFileFormat&) webp : (juce::ImageFileFormat&) png));
        }

        loader.loadIconAsync (id);
        f.takePendingPictures();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return notices.count (id) == 1; }));

        const auto& set = loader.getIcons (id);
        EXPECT_TRUE (set.loaded);
        EXPECT_EQ (set.plain.isValid(), name.isNotEmpty());

        if (set.plain.isValid())
        {
            EXPECT_TRUE (coloursNear (pixelAt (set.plain, set.plain.getWidth() / 2, set.plain.getHeight() / 2), juce::Colours::red, 3));
        }

        // The cache names the same file for its downloads.
        const auto cacheFile = f.metadata->getPictureCacheFile (Metadata::getPictureName (c.logo).cacheName);
        EXPECT_EQ (cacheFile, name.isEmpty() ? juce::File() : f.imageFile (name));
    }
}

TEST_F (IconLoader, CachedPictureIsNoticedOnceDownloadedPictureTwice)
{
    const auto cached = f.addProduct (11, "/products/11_cached_1700000000.png");
    const auto fresh = f.addProduct (12, "/products/12_fresh_1700000000.png");
    ASSERT_TRUE (writePng ("cached.png", juce::Colours::blue));

    EXPECT_FALSE (loader.getIcons (cached).requested);
    loader.loadIconAsync (cached);
    loader.loadIconAsync (fresh);
    EXPECT_TRUE (loader.getIcons (cached).requested);

    // Only the missing picture is downloaded.
    const auto downloads = f.takePendingPictures();
    ASSERT_EQ (downloads.size(), 1);
    EXPECT_EQ (downloads[0].target, f.imageFile ("fresh.png"));

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return notices.count (cached) == 1 && notices.count (fresh) == 1; }));
    pumpMessagesFor (100);
    EXPECT_EQ (notices.count (cached), 1);
    EXPECT_EQ (notices.count (fresh), 1);
    EXPECT_TRUE (loader.getIcons (cached).plain.isValid());
    EXPECT_TRUE (loader.getIcons (fresh).loaded);
    EXPECT_TRUE (loader.getIcons (fresh).plain.isNull());

    // The download arrives: a second load, and the set may be requested again.
    ASSERT_TRUE (writePng ("fresh.png", juce::Colours::green));
    PageTestFixture::completeDownload (downloads[0]);
    EXPECT_FALSE (loader.getIcons (fresh).requested);

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return notices.count (fresh) == 2; }));
    EXPECT_TRUE (loader.getIcons (fresh).plain.isValid());
    EXPECT_EQ (notices.count (cached), 1);
}

TEST_F (IconLoader, ProductGoneBeforeItsSetArrivesIsNotStored)
{
    const auto id = f.addProduct (13, "/products/13_gone_1700000000.png");
    ASSERT_TRUE (writePng ("gone.png", juce::Colours::blue));

    loader.loadIconAsync (id);
    f.takePendingPictures();
    f.manager->clearProducts();

    pumpMessagesFor (300);
    EXPECT_EQ (notices.count (id), 0);
    EXPECT_FALSE (loader.getIcons (id).loaded);
}

//==============================================================================
TEST_F (IconLoader, DerivedImages)
{
    const struct
    {
        const char* name;
        juce::Image::PixelFormat format;
        int greyAlpha;
    } cases[] = {
        { "with alpha", juce::Image::ARGB, 168 }, // 255 x 0.66
        { "without alpha", juce::Image::RGB, 255 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto picture = PageTestFixture::makePicture (40, 30, juce::Colour (0xff3366cc), c.format);
        GUI_IconLoader::IconSet set;
        ASSERT_TRUE (GUI_IconLoader::makeIconSet (picture, set, nullptr));

        for (const auto* image : { &set.plain, &set.contrast, &set.grey, &set.greyBright })
        {
            EXPECT_EQ (image->getBounds(), picture.getBounds());
            EXPECT_EQ (image->getFormat(), c.format);
        }

        EXPECT_TRUE (coloursNear (pixelAt (set.plain, 5, 5), juce::Colour (0xff3366cc), 1));

        const auto grey = pixelAt (set.grey, 5, 5);
        EXPECT_NEAR (grey.getAlpha(), c.greyAlpha, 2);
        // Tinted towards the grey-blue of the tint: blue above red.
        EXPECT_GT (grey.getBlue(), grey.getRed());
        EXPECT_NE (pixelAt (set.greyBright, 5, 5), grey);

        // Every image is a copy of its own.
        EXPECT_FALSE (set.plain.getPixelData() == set.contrast.getPixelData());
        EXPECT_FALSE (set.grey.getPixelData() == set.greyBright.getPixelData());

        for (const auto* glow : { &set.glow, &set.greyGlow })
        {
            EXPECT_EQ (glow->getWidth(), 160);
            EXPECT_EQ (glow->getHeight(), 150);
            EXPECT_EQ (glow->getFormat(), juce::Image::ARGB);
            EXPECT_GT (pixelAt (*glow, 80, 75).getAlpha(), 0);
            EXPECT_EQ (pixelAt (*glow, 0, 0).getAlpha(), 0);
        }
    }
}

// A picture far larger than a card costs hundreds of megabytes in its six images, and its glow,
// blurred by a fixed radius, comes out hard-edged once drawn small: the set is made from the
// picture scaled down to the card's picture square on the sharpest display. One that declares an
// absurd size is not decoded at all.
TEST_F (IconLoader, PicturesAreScaledToTheCardAndAbsurdOnesAreRefused)
{
    const auto slot = juce::roundToInt (std::ceil (GUI_IconLoader::pictureSlot * GUI_IconLoader::getHighestDisplayScale()));
    juce::PNGImageFormat png;

    const struct
    {
        const char* name;
        int width, height;
        juce::Rectangle<int> plain; // empty: no picture
    } cases[] = {
        { "large and square, at the bound", GUI_IconLoader::largestPictureSide, GUI_IconLoader::largestPictureSide, { slot, slot } },
        { "large and wide", 2046, 682, { slot, juce::roundToInt (slot / 3.0) } },
        { "smaller than the card", 64, 48, { 64, 48 } },
        { "declares one pixel more than the bound", GUI_IconLoader::largestPictureSide + 1, 2, {} },
    };

    int id = 500;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (c.width) + "x" + juce::String (c.height);
        ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile (name + ".png"), PageTestFixture::makePicture (c.width, c.height, juce::Colours::orange), png));
        f.addProduct (++id, "/products/1_" + name.toStdString() + "_1700000000.png");

        loader.loadIconAsync (id);
        f.takePendingPictures();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return loader.getIcons (id).loaded; }));

        const auto& set = loader.getIcons (id);

        if (c.plain.isEmpty())
        {
            EXPECT_TRUE (set.plain.isNull());
            EXPECT_TRUE (set.glow.isNull());
            continue;
        }

        EXPECT_EQ (set.plain.getBounds(), c.plain);
        EXPECT_EQ (set.grey.getBounds(), c.plain);
        EXPECT_EQ (set.glow.getBounds(), c.plain.expanded (60).withZeroOrigin());
        EXPECT_TRUE (coloursNear (pixelAt (set.plain, c.plain.getWidth() / 2, c.plain.getHeight() / 2), juce::Colours::orange, 2));
    }
}

// What a picture costs follows from the pixels it declares, which a file of a few hundred bytes
// can make 8192 a side: the card refuses such a file unread, with one warning, and still shows a
// picture of each kind at its bound, decoded no larger than needed. Each in a process of its own,
// whose peak memory the kernel counts.
TEST_F (IconLoader, SmallFilesDeclaringLargePicturesAreRefusedAndOnesAtTheBoundShown)
{
    namespace Large = LargeDeclaredPictures;
    const auto slot = juce::roundToInt (std::ceil (GUI_IconLoader::pictureSlot * GUI_IconLoader::getHighestDisplayScale()));
    const auto file = f.imageFile ("large.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    for (const auto& kind : Large::kinds())
    {
        for (const auto side : { Large::largestJpegSide, GUI_IconLoader::largestPictureSide })
        {
            SCOPED_TRACE (juce::String (kind.name) + ", " + juce::String (side) + " a side");
            const auto data = kind.make (side);
            ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

            Large::expectShownOrRefused ([&]
                                         { return GUI_IconLoader::decodePicture (file, slot, nullptr); },
                                         side > GUI_IconLoader::largestPictureSide ? juce::Rectangle<int>() : juce::Rectangle<int> (slot, slot),
                                         file.getFileName(),
                                         32);
        }
    }
}

namespace
{
juce::String svgWith (const juce::String& rootAttributes, const juce::String& content)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48")" + rootAttributes + ">" + content + "</svg>";
}

juce::String repeated (int count, const juce::String& part)
{
    juce::StringArray parts;

    for (int i = 0; i < count; ++i)
        parts.add (part);

    return parts.joinIntoString ({});
}

/** An icon as desktop icon sets draw them: a gradient, a rounded body, a few details. */
const juce::String iconContent = R"svg(<defs><linearGradient id="body" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#62a0ea"/><stop offset="1" stop-color="#1a5fb4"/></linearGradient></defs>)svg"
                                 R"svg(<rect x="4" y="8" width="40" height="34" rx="4" fill="url(#body)"/><path d="M10 16h28v2H10zM10 22h20v2H10zM10 28h24v2H10z" fill="#fff" opacity="0.8"/>)svg"
                                 R"svg(<circle cx="36" cy="34" r="5" fill="#e01b24" stroke="#a51d2d" stroke-width="1.5"/>)svg";
} // namespace

// Pictures shaped against what the framework's SVG reader does inside, past what any check in
// front of it foresees: inheritance asked of every ancestor again, a reference that names nothing
// looked up by walking the whole document, megabytes of arcs, and a rotation that the reader
// computes in float and moves out of the int range. The card's picture is drawn or refused by
// the decoder's process within its bound; the card's own process neither waits past it nor grows
// (nor, in the sanitizer build, meets anything undefined).
TEST_F (IconLoader, PicturesShapedAgainstTheSvgReaderAreDrawnOrRefusedWithinTheBound)
{
    const auto path = juce::String (R"svg(<path d="M1 1h8v8h-8zM2 2h6v6h-6zM3 3h4v4h-4zM1 12h8v8h-8zM2 13h6v6h-6zM3 14h4v4h-4zM12 1h8v8h-8zM13 2h6v6h-6zM14 3h4v4h-4zM12 12h8v8h-8z"/>)svg");

    const struct
    {
        const char* name;
        juce::String svg;
    } cases[] = {
        { "fill and stroke inherited by 3800 paths under 255 groups",
          svgWith ("", repeated (255, "<g>") + repeated (3800, R"svg(<path d="M0 0h1v1z" fill="inherit" stroke="inherit"/>)svg") + repeated (255, "</g>")) },
        { "fill, stroke and clip path naming nothing, on the root over 4000 paths",
          svgWith (R"svg( fill="url(#none)" stroke="url(#none)" clip-path="url(#none)")svg", repeated (4000, path)) },
        { "megabytes of arcs",
          svgWith ("", "<path d=\"M0 0" + repeated (150000, " a1 1 0 0 1 1 1") + "\"/>") },
        { "an icon turned by 360 degrees about a point 1e20 away",
          svgWith ("", R"svg(<g transform="rotate(360 1e20 1e20)">)svg" + iconContent + "</g>") },
        { "the same icon, as it is", svgWith ("", iconContent) },
    };

    const auto slot = juce::roundToInt (std::ceil (GUI_IconLoader::pictureSlot * GUI_IconLoader::getHighestDisplayScale()));
    const auto file = f.imageFile ("shaped.svg");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithText (c.svg));

        // The limit only ends a hang: the decoder bounds the picture by its CPU time, which a
        // busy machine gives out slowly; what the card's process does itself is its own CPU time.
        const auto result = runInBoundedChild ([&]
                                               { return GUI_IconLoader::decodePicture (file, slot, nullptr).getWidth() == 216 ? 0 : 1; },
                                               60.0);
        EXPECT_TRUE (result.finishedInTime) << result.seconds << " s";
        EXPECT_EQ (result.exitCode, 0) << "signal " << result.signal;
        EXPECT_LT (result.cpuSeconds, 0.25 * sanitizerTimeFactor) << "the card's process read the picture itself";
        EXPECT_LT (result.peakRiseKb(), 64 * 1024 + sanitizerSlackKb);
    }

    // The plain icon is drawn.
    EXPECT_FALSE (isBlank (GUI_IconLoader::decodePicture (file, slot, nullptr)));
}

// A page is rebuilt while its loader waits for a picture that takes the decoder its whole bound:
// the message thread, destroying the loader, does not wait for it. The picture is abandoned
// then, without a warning; one waited for would be refused at its bound, with one.
TEST_F (IconLoader, DestroyedWhileAPictureIsReadItDoesNotWaitForIt)
{
    ASSERT_TRUE (f.imageFile ({}).createDirectory());
    ASSERT_TRUE (f.imageFile ("slow.svg").replaceWithText (svgWith ("", repeated (255, "<g>") + repeated (3800, R"svg(<path d="M0 0h1v1z" fill="inherit" stroke="inherit"/>)svg") + repeated (255, "</g>"))));
    const auto id = f.addProduct (300, "/products/slow_1700000000.svg");
    const auto refusals = []
    { return LargeDeclaredPictures::warningsAbout ("slow.svg"); };

    // A machine too busy to give the decoder any work before the clock ends the picture leaves
    // nothing to abandon: the page is made again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const auto refusedBefore = refusals();
        const auto spentBefore = processorSecondsOfChildren();
        auto pageLoader = std::make_unique<GUI_IconLoader> (*f.manager, *f.metadata);
        pageLoader->loadIconAsync (id);
        f.takePendingPictures();

        // Until a decoder has been at work on it for a while, however slowly the machine runs.
        const auto atWork = [&]
        { return processorSecondsOfChildren() - spentBefore >= 0.1; };

        for (const auto end = juce::Time::getMillisecondCounter() + 60000u; ! atWork() && refusals() == refusedBefore && juce::Time::getMillisecondCounter() < end;)
            juce::Thread::sleep (1);

        if (refusals() != refusedBefore)
            continue;

        ASSERT_TRUE (atWork()) << "no decoder took the picture";
        pageLoader.reset();
        EXPECT_EQ (refusals(), refusedBefore) << "waited for until its bound";
        return;
    }

    FAIL() << "the picture was refused every time before it could be abandoned";
}

TEST_F (IconLoader, SvgRendersFittedAndCentred)
{
    const auto image = svgToImage (svgDocument, 216, 216, nullptr);
    EXPECT_EQ (image.getWidth(), 216);
    EXPECT_TRUE (coloursNear (pixelAt (image, 108, 108), juce::Colours::red, 2));

    const auto wide = svgToImage (svgDocument, 200, 100, nullptr);
    EXPECT_EQ (pixelAt (wide, 20, 50).getAlpha(), 0);
    EXPECT_TRUE (coloursNear (pixelAt (wide, 100, 50), juce::Colours::red, 2));

    EXPECT_TRUE (isBlank (svgToImage ("not a document", 20, 20, nullptr)));
}

//==============================================================================
// The message thread destroys the loader without running the loop, while its jobs read their
// pictures: they give up, and nothing reaches the page.
TEST_F (IconLoader, DestroyedWhileJobsWaitForTheMessageThread)
{
    IconNoticeCounter pageNotices;
    auto pageLoader = std::make_unique<GUI_IconLoader> (*f.manager, *f.metadata);
    pageLoader->listeners.add (&pageNotices);
    ASSERT_TRUE (f.imageFile ({}).createDirectory());

    for (int id = 200; id < 206; ++id)
    {
        ASSERT_TRUE (f.imageFile ("logo" + juce::String (id) + ".svg").replaceWithText (svgDocument));
        f.addProduct (id, "/products/logo" + std::to_string (id) + "_1700000000.svg");
        pageLoader->loadIconAsync (id);
    }

    const auto downloads = f.takePendingPictures();
    juce::Thread::sleep (100);
    pageLoader.reset();

    // Late downloads and results find the loader gone.
    for (const auto& request : downloads)
        PageTestFixture::completeDownload (request);

    pumpMessagesFor (200);
    EXPECT_TRUE (pageNotices.notices.empty());
}

// Decodes and effects of large pictures are under way when the page that owns the loader and its
// cards goes; nothing that comes back afterwards may reach them.
TEST_F (IconLoader, PageDestroyedWhileItsPicturesLoad)
{
    struct Page : public juce::Component
    {
        Page (PageTestFixture& fixture)
            : loader (*fixture.manager, *fixture.metadata)
        {
        }

        GUI_IconLoader loader;
        juce::OwnedArray<GUI_ProductCard> cards;
    };

    juce::PNGImageFormat png;
    ASSERT_TRUE (f.imageFile ({}).createDirectory());
    ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("large.png"), PageTestFixture::makePicture (1200, 1200, juce::Colours::orange), png));
    ASSERT_TRUE (f.imageFile ("vector.svg").replaceWithText (svgDocument));

    auto page = std::make_unique<Page> (f);

    for (int id = 300; id < 308; ++id)
    {
        const auto logo = id % 4 == 3   ? "/products/vector_1700000000.svg"
                          : id % 4 == 2 ? "/products/" + std::to_string (id) + "_missing_1700000000.png"
                                        : "/products/" + std::to_string (id) + "_large_1700000000.png";
        f.addProduct (id, logo);
        auto* card = page->cards.add (std::make_unique<GUI_ProductCard> (*f.manager, *f.controller, page->loader));
        page->addAndMakeVisible (card);
        card->setProduct (id);
    }

    const auto downloads = f.takePendingPictures();
    ASSERT_FALSE (downloads.isEmpty());

    // Let the first decode start, and some results be posted.
    juce::Thread::sleep (50);
    pumpMessagesFor (20);
    juce::Thread::sleep (50);
    page.reset();

    for (const auto& request : downloads)
        PageTestFixture::completeDownload (request);

    pumpMessagesFor (300);
}

// A picture refused for the clock alone (its decoder stopped, as on a machine too busy to run
// it) is not remembered as refused: a card asks for it again the next time it shows it (given
// the product again, its page shown again, or scrolled back into view), and not while it stays
// in view, however often it is drawn.
TEST_F (IconLoaderGui, APictureRefusedForTheClockIsReadAgainWhenNextShown)
{
    ASSERT_TRUE (writePng ("late.png", juce::Colours::blue));
    const auto other = f.addProduct (329, "/products/329_other_1700000000.png");

    const struct
    {
        const char* name;
        int productId;
        std::function<void (GUI_ProductCard&, PageOnScreen&)> show;
    } cases[] = {
        { "given another product and this one again", 330, [other] (GUI_ProductCard& card, PageOnScreen&)
          {
        const auto late = card.getProductId();
        card.setProduct (other);
        card.setProduct (late);
         } },
        { "its page shown again", 331, [] (GUI_ProductCard&, PageOnScreen& screen)
          { screen.showPageAgain(); } },
        { "scrolled out of view and back", 332, [] (GUI_ProductCard&, PageOnScreen& screen)
          {
        screen.scrollAway (true);
        screen.scrollAway (false);
         } },
      };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto late = f.addProduct (c.productId, "/products/" + std::to_string (c.productId) + "_late_1700000000.png");
        GUI_ProductCard card (*f.manager, *f.controller, loader);
        card.setSize (GUI_ProductCard::cardWidth, GUI_ProductCard::cardHeight);
        PageOnScreen screen (card);

        // A decoder process runs, and is stopped while the card's picture is read.
        ASSERT_TRUE (Sorvan::getPictureDecoder().decode (f.imageFile ("late.png"), {}).isValid());

        {
            const StoppedPictureDecoders stopped;
            ASSERT_GE (stopped.count(), 1u);
            card.setProduct (late);
            f.takePendingPictures();
            ASSERT_TRUE (pumpMessagesUntil ([&]
                                            { return ! loader.getIcons (late).requested; },
                                            60000));
            EXPECT_FALSE (loader.getIcons (late).loaded);
        }

        // In view all along, and given the same product: drawn again, it asks nothing.
        for (int i = 0; i < 3; ++i)
        {
            card.repaint();
            card.setProduct (late);
            deliverPostedMessages();
        }

        EXPECT_FALSE (loader.getIcons (late).requested);
        EXPECT_EQ (notices.count (late), 0);

        c.show (card, screen);
        f.takePendingPictures();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return notices.count (late) == 1; }));
        EXPECT_TRUE (loader.getIcons (late).plain.isValid());
    }
}
