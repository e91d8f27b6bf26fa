#include "PageHeadersFixture.h"

#include "look/AppIcons.h"
#include "look/Palette.h"
#include "pages/GUI_IconLoader.h"
#include "pages/GUI_PluginHeader.h"
#include "pieces/GUI_Avatar.h"

#include <AppConstants.h>
#include <BoundedChild.h>

#include <ImageTestHelpers.h>
#include <LargePictureChecks.h>
#include <Logging.h>
#include <MessagePump.h>
#include <PageOnScreen.h>
#include <PictureDecoders.h>
#include <VersionedBinaries.h>

#include <gtest/gtest.h>

#include <PeakMemory.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace halvane::test;

namespace
{
constexpr int mainId = 1001;

const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));

/** A header over the fixture, 1000 pixels wide, showing the main product. */
struct HeaderOnFixture : PageHeadersFixture
{
    /** A main product at version 1.3.0 (plug-in format VST2). */
    product::Info& addMain (int state, int action = product::Instance::idle, int id = mainId)
    {
        add (id, "main", false, state, action);
        auto& record = info (id);
        record.VERSION = "1.3.0";
        record.HAS_VST2 = true;
        return record;
    }

    ~HeaderOnFixture() { header.reset(); }

    GUI_PluginHeader& makeHeader (juce::Array<int> ids = { mainId })
    {
        header = std::make_unique<GUI_PluginHeader> (*controller, *manager, *metadata);
        header->setSize (1000, header->getHeight());
        header->update (ids);
        return *header;
    }

    /** A header that shows the ids but has not begun reading its pictures (update() would). */
    GUI_PluginHeader& makeHeaderReadingNothing (juce::Array<int> ids = { mainId })
    {
        header = std::make_unique<GUI_PluginHeader> (*controller, *manager, *metadata);
        header->setSize (1000, header->getHeight());
        header->productIds = ids;
        return *header;
    }

    /** Lets the pictures the header is reading arrive; false when they take too long. */
    bool waitForPictures()
    {
        return pumpMessagesUntil ([this]
                                  { return ! header->isLoadingPictures(); });
    }

    std::unique_ptr<GUI_PluginHeader> header;
};

juce::String daysBefore (juce::Time now, int days)
{
    return (now - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d");
}
} // namespace

TEST (PluginHeader, ButtonAndVersionFollowTheProductState)
{
    struct Case
    {
        int state;
        bool enabled;
        const char* text;
        AppIcon icon;
        bool greenIcon;
        juce::String version;
    };

    // An outdated product without an installed plug-in file shows the arrow alone.
    const Case cases[] = {
        { product::Instance::unknown, false, "Install", AppIcon::download, false, "1.3.0" },
        { product::Instance::notAvailable, false, "Install", AppIcon::download, false, "1.3.0" },
        { product::Instance::notInstalled, true, "Install", AppIcon::download, false, "1.3.0" },
        { product::Instance::installed, true, "Latest Version", AppIcon::check, true, "1.3.0" },
        { product::Instance::outdated, true, "Update", AppIcon::download, false, arrow + "1.3.0" },
        { product::Instance::incompatible, false, "Install", AppIcon::download, false, "1.3.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        HeaderOnFixture f;
        f.addMain (c.state);
        auto& header = f.makeHeader();

        EXPECT_EQ (header.downloadButton.isEnabled(), c.enabled);
        EXPECT_EQ (header.downloadButton.getButtonText(), c.text);
        EXPECT_TRUE (header.downloadButton.icon == getAppIcon (c.icon));
        EXPECT_EQ (header.downloadButton.useIconColour, c.greenIcon);
        if (c.greenIcon)
        {
            EXPECT_EQ (header.downloadButton.iconColour, juce::Colour (0xff01e789));
        }

        EXPECT_EQ (header.versionLabel.getText(), c.version);
    }

    // Without a main product the header shows the manager's empty record.
    HeaderOnFixture f;
    auto& header = f.makeHeader ({});
    EXPECT_FALSE (header.downloadButton.isEnabled());
    EXPECT_EQ (header.downloadButton.getButtonText(), "Install");
    EXPECT_EQ (header.versionLabel.getText(), "");
}

TEST (PluginHeader, OutdatedVersionNamesTheInstalledPluginAndTheOfferedOne)
{
    VersionedBinaries binaries;
    binaries.make ("older.dll", "1,2,0,0");
    binaries.make ("current.dll", "1,3,0,0");
    ASSERT_EQ (binaries.getProblems(), "");

    const struct
    {
        const char* binary; // nullptr: no plug-in file installed
        juce::String expected;
    } cases[] = {
        { "older.dll", "1.2.0" + arrow + "1.3.0" },
        { "current.dll", "1.3.0" }, // files current, catalogue state not yet updated
        { nullptr, arrow + "1.3.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.binary != nullptr ? c.binary : "none");
        HeaderOnFixture f;
        const auto vst2 = f.folder.getChildFile ("vst2");
        ASSERT_TRUE (vst2.createDirectory());
        f.manager->setVst2Folder (vst2.getFullPathName(), false);

        if (c.binary != nullptr)
        {
            ASSERT_TRUE (binaries.get (c.binary).copyFileTo (vst2.getChildFile ("Mirava.dll")));
        }

        f.addMain (product::Instance::outdated);
        EXPECT_EQ (f.makeHeader().versionLabel.getText(), c.expected);
    }
}

TEST (PluginHeader, BadgeSaysUpdateOrNewByStateAndPurchaseDate)
{
    const juce::Time now (2026, 5, 15, 12, 0, 0, 0, true);

    const struct
    {
        const char* name;
        int state;
        juce::String paymentDate;
        const char* badge;
    } cases[] = {
        { "bought 30 days ago", product::Instance::installed, daysBefore (now, 30), "NEW" },
        { "bought 31 days ago", product::Instance::installed, daysBefore (now, 31), "" },
        { "bought today", product::Instance::notInstalled, daysBefore (now, 0), "NEW" },
        { "outdated, bought long ago", product::Instance::outdated, "2019-01-01", "UPDATE" },
        { "outdated and new", product::Instance::outdated, daysBefore (now, 2), "UPDATE" },
        { "no purchase date", product::Instance::installed, "", "" },
        { "malformed date", product::Instance::installed, "2026-xx-10", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeaderOnFixture f;
        f.addMain (c.state).PAYMENT_DATE = c.paymentDate.toStdString();
        EXPECT_EQ (GUI_PluginHeader::getBadgeText (f.manager->getProduct (mainId), now), c.badge);
    }
}

TEST (PluginHeader, MenuEntriesFollowTheProductState)
{
    struct Case
    {
        int state, action;
        bool install, uninstall, verify;
    };

    const Case cases[] = {
        { product::Instance::unknown, product::Instance::idle, false, false, true },
        { product::Instance::notAvailable, product::Instance::idle, false, false, true },
        { product::Instance::notInstalled, product::Instance::idle, true, false, true },
        { product::Instance::installed, product::Instance::idle, false, true, true },
        { product::Instance::outdated, product::Instance::idle, true, true, true },
        { product::Instance::incompatible, product::Instance::idle, false, true, true },
        { product::Instance::outdated, product::Instance::downloading, true, true, false },
        { product::Instance::installed, product::Instance::verifying, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.state) + " " + juce::String (c.action));
        HeaderOnFixture f;
        f.addMain (c.state, c.action);

        const std::vector<MenuEntry> expected {
            { "Install", c.install },
            { "Uninstall", c.uninstall },
            { "Verify", c.verify },
            { "Version History", true }
        };
        EXPECT_EQ (readMenu (f.makeHeader().createMenu()), expected);
    }
}

TEST (PluginHeader, MenuChoiceActsThroughTheControllerOnTheProductItWasOpenedFor)
{
    HeaderOnFixture f;
    f.addMain (product::Instance::notInstalled);
    f.addMain (product::Instance::installed, product::Instance::idle, 1002);
    auto& header = f.makeHeader();
    const auto openedFor = header.getShownId();

    // The page moved on while the menu was open.
    header.update ({ 1002 });

    header.menuItemChosen (0, openedFor); // dismissed
    EXPECT_FALSE (f.queued (mainId));
    EXPECT_TRUE (f.questions.empty());

    header.menuItemChosen (Controller::downloadItem, openedFor);
    EXPECT_TRUE (f.queued (mainId));
    EXPECT_FALSE (f.queued (1002));

    header.menuItemChosen (Controller::uninstallItem, 1002);
    ASSERT_EQ (f.questions.size(), 1u);
    EXPECT_EQ (f.questions[0].text, "Are you sure you want to uninstall \"Product 1002\"?");

    header.menuItemChosen (Controller::verifyItem, 1002);
    EXPECT_TRUE (f.queued (1002)); // shown as a verification in the queue
}

TEST (PluginHeader, MainButtonDownloadsOnlyWhatCanBeInstalledOrUpdated)
{
    for (const auto state : { product::Instance::notInstalled, product::Instance::outdated, product::Instance::installed })
    {
        SCOPED_TRACE (state);
        HeaderOnFixture f;
        f.addMain (state);
        auto& header = f.makeHeader();

        header.downloadButton.onClick();

        EXPECT_EQ (f.queued (mainId), state != product::Instance::installed);
        EXPECT_TRUE (f.questions.empty());
    }
}

TEST (PluginHeader, ProgressOfItsOwnProductFillsTheButton)
{
    HeaderOnFixture f;
    f.addMain (product::Instance::notInstalled);
    f.add (1002, "exp", false, product::Instance::notInstalled);
    auto& header = f.makeHeader();

    f.manager->getProduct (1002).completion = 0.5;
    header.progressUpdated (1002);
    EXPECT_EQ (header.downloadButton.progress, 0.0);

    f.manager->getProduct (mainId).completion = 0.25;
    header.progressUpdated (mainId);
    EXPECT_EQ (header.downloadButton.progress, 0.25);
}

TEST (PluginHeader, CachedPicturesAreDecodedThroughTheFormatListAndDrawn)
{
    HeaderOnFixture f;
    auto& info = f.addMain (product::Instance::installed);
    info.HALVANE_SCREENSHOT = "https://127.0.0.1:9/pictures/1001_shot_1700000000.webp";
    info.HALVANE_LOGO = "/pictures/logo_1700000000.svg";
    auto& header = f.makeHeader();

    // Nothing cached yet: drawn without pictures, read once the files are there.
    ASSERT_TRUE (f.waitForPictures());
    header.createComponentSnapshot (header.getLocalBounds());
    EXPECT_EQ (header.screenshotDrawable, nullptr);
    EXPECT_EQ (header.logoDrawable, nullptr);

    // A 4:1 red screenshot: 276 pixels wide, faded over 24 pixels at either side.
    gin::WEBPImageFormat webp;
    webp.lossless = true;
    ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("shot.webp"), PageTestFixture::makePicture (400, 100, juce::Colours::red), webp));
    ASSERT_TRUE (f.imageFile ("logo.svg").replaceWithText (R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="30"><rect width="120" height="30" fill="#e0e0e8"/></svg>)"));

    const auto screenshot = header.loadHeaderImage (GUI_PluginHeader::screenshotImage);
    ASSERT_NE (dynamic_cast<juce::DrawableImage*> (screenshot.get()), nullptr);
    EXPECT_EQ (screenshot->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 100.0f));
    EXPECT_NE (header.loadHeaderImage (GUI_PluginHeader::logoImage), nullptr);

    // Nothing is read while painting: a refresh of the page finds the new files.
    header.createComponentSnapshot (header.getLocalBounds());
    EXPECT_EQ (header.screenshotDrawable, nullptr);
    header.update ({ mainId });
    ASSERT_TRUE (f.waitForPictures());

    // Over an opaque page, so that the probes read the colours as the user sees them.
    juce::Image image (juce::Image::RGB, header.getWidth(), header.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        header.paintEntireComponent (g, false);
    }
    ASSERT_NE (header.screenshotDrawable, nullptr);
    ASSERT_NE (header.logoDrawable, nullptr);

    const auto redness = [&image] (int x, int y)
    { return image.getPixelAt (x, y).getRed() - image.getPixelAt (x, y).getGreen(); };
    EXPECT_GT (redness (10 + 138, 150), 200); // middle of the box
    EXPECT_GT (redness (10 + 275 - 30, 150), 200);
    EXPECT_LT (redness (11, 150), 30);           // faded out at the left edge
    EXPECT_LT (redness (10 + 276 + 4, 150), 10); // nothing beyond the box
    // The logo's grey is drawn in the text colour, right of the screenshot.
    EXPECT_EQ (image.getPixelAt (10 + 276 + 20 + 5, 130), Palette::text);
}

// The header's pictures are decoded in the decoder's process: a file of a few hundred bytes declaring
// 8192 a side is refused unread, with one warning, and a picture of each kind at the header's
// bound still shows, decoded no larger than needed. Each in a process of its own, whose peak
// memory the kernel counts.
TEST (PluginHeader, SmallFilesDeclaringLargePicturesAreRefusedAndOnesAtTheBoundShown)
{
    namespace Large = LargeDeclaredPictures;
    HeaderOnFixture f;
    f.addMain (product::Instance::installed).HALVANE_SCREENSHOT = "/pictures/1001_shot_1700000000.png";
    auto& header = f.makeHeader();
    const auto file = f.imageFile ("shot.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto shown = juce::roundToInt (std::ceil (138.0f * GUI_IconLoader::getHighestDisplayScale()));

    const auto screenshot = [&header]
    {
        const auto drawable = header.loadHeaderImage (GUI_PluginHeader::screenshotImage);
        const auto* image = dynamic_cast<const juce::DrawableImage*> (drawable.get());
        return image != nullptr ? image->getImage() : juce::Image();
    };

    for (const auto& kind : Large::kinds())
    {
        for (const auto side : { Large::largestJpegSide, GUI_PluginHeader::largestPictureSide })
        {
            SCOPED_TRACE (juce::String (kind.name) + ", " + juce::String (side) + " a side");
            const auto data = kind.make (side);
            ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

            Large::expectShownOrRefused (screenshot,
                                         side > GUI_PluginHeader::largestPictureSide ? juce::Rectangle<int>() : juce::Rectangle<int> (shown, shown),
                                         file.getFileName(),
                                         72);
        }
    }
}

//==============================================================================
namespace
{
juce::String svgWithText (const juce::String& familyAttribute)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="30"><text x="2" y="24" font-size="24" fill="#e0e0e8")"
           + familyAttribute + ">Logo</text></svg>";
}

juce::MemoryBlock asBytes (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** The centre pixel of a drawable drawn into a picture of 120 x 30. */
juce::Colour centreOf (const juce::Drawable& drawable)
{
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    juce::Graphics g (image);
    drawable.drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image.getPixelAt (60, 15);
}

/** The SVG drawn by the header and by the cards' loader, as the application does at start from
    the picture cache: 0 when both come out as expected (drawn, or empty when no drawable can be
    made of it; with the given colour at the centre when one is given), else which one did not.
    Ends the process when it takes longer than a picture may; 5 when it cost more than a few
    tens of megabytes. */
int drawSvgBothWays (const juce::MemoryBlock& svg, bool drawable, std::optional<juce::Colour> centre = {})
{
    ::alarm (60);

    HeaderOnFixture f;
    auto& info = f.addMain (product::Instance::installed);
    info.HALVANE_LOGO = "/pictures/logo_1700000000.svg";

    const auto cached = f.imageFile ("logo.svg");

    if (! cached.getParentDirectory().createDirectory())
        return 10;

    {
        // Written as it stands, an empty file too.
        juce::FileOutputStream out (cached);

        if (! out.openedOk() || (! svg.isEmpty() && ! out.write (svg.getData(), svg.getSize())))
            return 10;
    }

    resetPeakMemory();
    const auto before = statusKb ("VmHWM");

    auto& header = f.makeHeader();

    if (! f.waitForPictures())
        return 7;

    juce::Image image (juce::Image::ARGB, header.getWidth(), header.getHeight(), true);
    {
        juce::Graphics g (image);
        header.paintEntireComponent (g, false);
    }

    if ((header.logoDrawable != nullptr) != drawable)
        return 1;

    if (centre.has_value() && centreOf (*header.logoDrawable) != *centre)
        return 4;

    // A card of the same product's family, whose logo is the same cached file.
    GUI_IconLoader loader (*f.manager, *f.metadata);
    const auto cardId = f.addProduct (2001, "/pictures/logo_1700000000.svg", product::Instance::installed);
    loader.loadIconAsync (cardId);
    f.takePendingPictures();

    if (! pumpMessagesUntil ([&]
                             { return loader.getIcons (cardId).loaded; }))
        return 2;

    if (statusKb ("VmHWM") - before > 40 * 1024)
        return 5;

    const auto& plain = loader.getIcons (cardId).plain;

    if (! plain.isValid() || isBlank (plain) == drawable)
        return 3;

    return centre.has_value() && plain.getPixelAt (plain.getWidth() / 2, plain.getHeight() / 2) != *centre ? 6 : 0;
}
} // namespace

// An SVG picture whose <text> names a family this machine lacks once ended the application at
// every start, before any click: the framework measured a typeface that was not there. Each case
// runs in a process of its own, so that a crash fails the case and the run goes on.
TEST (SvgPictures, TextInAFamilyTheMachineLacksIsDrawnInTheInterfaceFont)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const struct
    {
        const char* name;
        juce::String svg;
        bool drawable;
    } cases[] = {
        { "sans-serif", svgWithText (R"( font-family="sans-serif")"), true },
        { "Helvetica", svgWithText (R"( font-family="Helvetica")"), true },
        { "unknown family", svgWithText (R"( font-family="No Such Family 7d1f")"), true },
        { "list of families", svgWithText (R"( font-family="'Helvetica Neue', Arial, sans-serif")"), true },
        { "bold, in a style", svgWithText (R"( style="font-family: Helvetica; font-weight: bold")"), true },
        { "no family", svgWithText (""), true },
        { "not an SVG document", "<html><body>Logo</body></html>", false },
        { "empty file", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EXIT (std::_Exit (drawSvgBothWays (asBytes (c.svg), c.drawable)), ::testing::ExitedWithCode (0), "");
    }
}

namespace
{
/** A logo of 120 x 30 in green, with the given elements drawn over it. */
juce::String greenLogoWith (const juce::String& elements)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="120" height="30">)"
           R"(<rect width="120" height="30" fill="#00ff00"/>)"
           + elements + "</svg>";
}
} // namespace

// The framework's SVG reader decodes an embedded picture without a bound at the size the SVG
// states, opens any other link as a file (a named pipe blocks it for ever, on the message thread
// or under its lock), and expands entities and follows references into itself without end.
// Logos are SVG from the server: none of that may reach it, on either path.
TEST (SvgPictures, OutsideReferencesAreRemovedBeforeTheReaderSeesThem)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("svg-links", {});
    ASSERT_TRUE (folder.createDirectory());

    // A red picture of the user's, and a named pipe that no one writes to.
    juce::PNGImageFormat png;
    const auto red = folder.getChildFile ("red.png");
    ASSERT_TRUE (PageTestFixture::writeImage (red, PageTestFixture::makePicture (120, 30, juce::Colours::red), png));
    const auto pipe = folder.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryOutputStream tinyPng;
    ASSERT_TRUE (png.writeImageToStream (PageTestFixture::makePicture (1, 1, juce::Colours::red), tinyPng));
    const auto embedded = "data:image/png;base64," + juce::Base64::toBase64 (tinyPng.getData(), tinyPng.getDataSize());

    const auto image = [] (const juce::String& link, const juce::String& attributes = R"(width="120" height="30")")
    { return R"(<image xlink:href=")" + link + "\" " + attributes + "/>"; };

    const auto green = juce::Colour (0xff00ff00);

    const struct
    {
        const char* name;
        juce::String svg;
        bool drawable;
    } cases[] = {
        { "embedded picture stated 9000 x 9000", greenLogoWith (image (embedded, R"(width="9000" height="9000")")), true },
        { "the user's picture by its path", greenLogoWith (image (red.getFullPathName())), true },
        { "the user's picture beside the logo", greenLogoWith (image ("../../../" + red.getFullPathName().substring (1))), true },
        { "a named pipe", greenLogoWith (image (pipe.getFullPathName())), true },
        { "a removed picture brought back by <use>", greenLogoWith ("<defs>" + image (red.getFullPathName()).replace ("<image", R"(<image id="p")") + R"(</defs><use xlink:href="#p"/>)"), true },
        { "an entity made of itself", "<!DOCTYPE svg [<!ENTITY a \"&a;&a;\">]>" + greenLogoWith ("<text>&a;</text>"), false },
        { "links into the document, kept", greenLogoWith (R"svg(<defs><linearGradient id="a"><stop offset="0" stop-color="#00ff00"/><stop offset="1" stop-color="#00ff00"/></linearGradient>)svg"
                                                          R"svg(<linearGradient id="b" xlink:href="#a"/><rect id="r" width="120" height="30"/><clipPath id="c"><use xlink:href="#r"/></clipPath></defs>)svg"
                                                          R"svg(<g clip-path="url(#c)"><use xlink:href="#r" fill="url(#b)"/></g>)svg"),
          true },
        { "a <use> of itself", greenLogoWith (R"(<use id="u" xlink:href="#u"/>)"), false },
        { "two <use>s of each other", greenLogoWith (R"(<use id="u" xlink:href="#v"/><use id="v" xlink:href="#u"/>)"), false },
        { "a clip path clipped by itself", greenLogoWith (R"svg(<g clip-path="url(#c)"><clipPath id="c"><g><rect width="5" height="5"/></g></clipPath></g>)svg"), false },
        { "a <use> of itself, its id also on a <defs>", greenLogoWith (R"(<defs id="u"/><use id="u" xlink:href="#u"/>)"), false },
        { "broken markup", greenLogoWith ("<g>x</g><-->y<15 a=\"1\"/>"), false },
        { "a path ending in a line without its length", greenLogoWith (R"(<path d="M0 0 l1 1 h ,"/><path d="M0 0 V"/>)"), true },
        { "text after a processing instruction", greenLogoWith ("<g>x <?a ?> y</g>"), true },
        { "elements nested 250 deep, kept", greenLogoWith (juce::String::repeatedString ("<g>", 250) + juce::String::repeatedString ("</g>", 250)), true },
        { "elements nested 100000 deep, behind a stray quote", greenLogoWith ("<g '>" + juce::String::repeatedString ("<g>", 100000)), false },
        { "elements nested 100000 deep", greenLogoWith (juce::String::repeatedString ("<g>", 100000) + juce::String::repeatedString ("</g>", 100000)), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EXIT (std::_Exit (drawSvgBothWays (asBytes (c.svg), c.drawable, c.drawable ? std::optional<juce::Colour> (green) : std::nullopt)), ::testing::ExitedWithCode (0), "");
    }

    // Bytes that are not UTF-8, where the framework's strings step past their end: the first byte
    // of a four-byte sequence, one of three followed by a byte that does not continue it (which
    // the framework's own check lets through), a zero.
    const juce::MemoryBlock brokenBytes[] = { { "\xf4", 1 }, { "\xe7\x1c", 2 }, { "\0", 1 } };

    for (const auto& broken : brokenBytes)
    {
        SCOPED_TRACE (juce::String::toHexString (broken.getData(), (int) broken.getSize()));
        const auto logo = greenLogoWith ("<style>.a { fill: url(#~</style>");
        auto notUtf8 = asBytes (logo.upToFirstOccurrenceOf ("~", false, false));
        notUtf8.append (broken.getData(), broken.getSize());
        const auto rest = asBytes (logo.fromFirstOccurrenceOf ("~", false, false));
        notUtf8.append (rest.getData(), rest.getSize());
        EXPECT_EXIT (std::_Exit (drawSvgBothWays (notUtf8, false)), ::testing::ExitedWithCode (0), "");
    }

    folder.deleteRecursively();
}

namespace
{
/** The picture as the plug-in header, a product card and the avatar read it from their files,
    each in its own way: 0 when the header and the card show it (shown) or each refuses it with
    exactly one warning, and the avatar, which reads no SVG, refuses it with one; else which
    path did not. */
int readOnEveryPath (const juce::String& svg, bool shown)
{
    HeaderOnFixture f;
    f.addMain (product::Instance::installed).HALVANE_LOGO = "/pictures/logo_1700000000.svg";
    const auto cached = f.imageFile ("logo.svg");

    if (! cached.getParentDirectory().createDirectory() || ! cached.replaceWithText (svg))
        return 10;

    const auto warnings = []
    {
        int count = 0;

        for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
            count += entry.level == Sorvan::LogLevel::warning ? 1 : 0;

        return count;
    };

    const auto expectedWarnings = shown ? 0 : 1;
    auto before = warnings();
    // Read as the header's worker reads it: a child forked for the test must not run the message
    // loop, whose queue it shares with the parent.
    auto& header = f.makeHeaderReadingNothing();
    const auto logo = header.loadHeaderImage (GUI_PluginHeader::logoImage);

    if ((logo != nullptr) != shown || warnings() - before != expectedWarnings)
        return 1;

    before = warnings();
    const auto card = GUI_IconLoader::decodePicture (cached, GUI_IconLoader::pictureSlot, nullptr);

    if (! card.isValid() || isBlank (card) == shown || warnings() - before != expectedWarnings)
        return 2;

    before = warnings();

    const auto avatarFile = appDataFolder().getChildFile ("avatar.png");

    if (! avatarFile.getParentDirectory().createDirectory() || ! cached.copyFileTo (avatarFile))
        return 11;

    return GUI_Avatar::readPicture (avatarFile, GUI_Avatar::pictureSide).isNull() && warnings() - before == 1 ? 0 : 3;
}

/** Text of the parts made for 0 .. count - 1. */
juce::String repeatedFor (int count, const std::function<juce::String (int)>& part)
{
    // Joined once: the framework's string grows by copying itself whole.
    juce::StringArray parts;

    for (int i = 0; i < count; ++i)
        parts.add (part (i));

    return parts.joinIntoString ({});
}

juce::String svgOf (const juce::String& content, const juce::String& attributes = {})
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")" + attributes + ">" + content + "</svg>";
}
} // namespace

// Small files that made the framework's SVG reader run for seconds or without end, take memory
// without end, or overflow its numbers: each is refused with one warning on every path that
// reads a picture from the server, within a time and memory no picture needs; ordinary logos,
// shaped as drawing programs write them, are shown as before.
TEST (SvgPictures, PicturesThatWouldRunAwayAreRefusedOnEveryPathAndLogosAreShown)
{
    const auto gradient = juce::String (R"svg(<linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#f80"/><stop offset="1" stop-color="#08f"/></linearGradient>)svg");

    const struct
    {
        const char* name;
        juce::String svg;
        bool shown;
    } cases[] = {
        { "a dash along a path of 10^8", svgOf (R"svg(<path d="M0 0H100000000" stroke="black" stroke-dasharray="1"/>)svg"), false },
        { "a dash of zero", svgOf (R"svg(<path d="M0 0H100" stroke="black" stroke-dasharray="0,0"/>)svg"), false },
        { "a negative dash", svgOf (R"svg(<path d="M0 0H100" stroke="black" stroke-dasharray="5,-1"/>)svg"), false },
        { "a dash past the float range", svgOf (R"svg(<path d="M0 0H100" stroke="black" stroke-dasharray="1e99"/>)svg"), false },
        { "a chain of 40000 <use>s", svgOf (R"svg(<path id="u0" d="M0 0h9v9z"/>)svg" + repeatedFor (40000, [] (int i)
                                                                                                    { return "<use id=\"u" + juce::String (i + 1) + "\" xlink:href=\"#u" + juce::String (i) + "\"/>"; })),
          false },
        { "a chain of 20000 <use>s", svgOf (R"svg(<path id="u0" d="M0 0h9v9z"/>)svg" + repeatedFor (20000, [] (int i)
                                                                                                    { return "<use id=\"u" + juce::String (i + 1) + "\" xlink:href=\"#u" + juce::String (i) + "\"/>"; })),
          false },
        { "40000 rectangles", svgOf (repeatedFor (40000, [] (int i)
                                                  { return "<rect x=\"" + juce::String (i % 200) + "\" width=\"1\" height=\"1\"/>"; })),
          false },
        { "20000 rectangles filled by a gradient", svgOf ("<defs>" + gradient + "</defs>" + repeatedFor (20000, [] (int i)
                                                                                                         { return "<rect x=\"" + juce::String (i % 200) + "\" width=\"1\" height=\"1\" fill=\"url(#g)\"/>"; })),
          false },
        { "coordinates near the float range", svgOf (R"svg(<rect x="3e38" y="-3e38" width="3e38" height="1"/><path d="M-3e38 0L3e38 1e38" stroke="black"/>)svg"), false },
        { "a picture scaled up past the float range", svgOf (R"svg(<g transform="scale(1e20)"><g transform="scale(1e20)"><rect width="10" height="10"/></g></g>)svg"), false },
        { "a gradient reaching far beyond a tiny shape, drawn through the part it covers", svgOf (R"svg(<defs><linearGradient id="f" gradientUnits="userSpaceOnUse" x1="0" x2="900000"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient></defs><rect width="0.001" height="0.001" fill="url(#f)"/>)svg"), true },
        { "a clip path far larger than what it clips", svgOf (R"svg(<defs><clipPath id="c"><circle r="900000"/></clipPath></defs><g clip-path="url(#c)"><rect width="0.001" height="0.001"/></g>)svg"), false },
        { "Arabic text with a <tspan>", svgOf (juce::String::fromUTF8 ("<text x=\"0\" y=\"20\">\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9 a<tspan>b \xd8\xb9</tspan></text>")), false },

        { "simple paths in a view box", svgOf (R"svg(<path fill="#e0e0e8" d="M4 4h40v40H4z"/><path fill="#38bdf8" d="M8 24a16 16 0 1 0 32 0a16 16 0 1 0-32 0z"/><circle cx="24" cy="24" r="6" fill="none" stroke="#111" stroke-width="2"/>)svg", R"svg( width="48" height="48" viewBox="0 0 48 48" preserveAspectRatio="xMidYMid meet")svg"), true },
        { "gradients as a drawing program writes them", svgOf ("<defs>" + gradient + R"svg(<linearGradient id="h" xlink:href="#g" gradientUnits="userSpaceOnUse" x1="4" y1="4" x2="60" y2="60" gradientTransform="matrix(0.9,0.1,-0.1,0.9,3,2)"/>)svg"
                                                                                     R"svg(<radialGradient id="r" cx="32" cy="32" r="30" gradientUnits="userSpaceOnUse"><stop offset="0" stop-color="#fff"/><stop offset="0.5" stop-color="#0c8" stop-opacity="0.8"/><stop offset="1" stop-color="#063"/></radialGradient></defs>)svg"
                                                                                     R"svg(<g transform="translate(-2,3) rotate(5,32,32)"><rect x="4" y="4" width="56" height="56" rx="8" style="fill:url(#h);stroke:#222;stroke-width:1.5"/><circle cx="32" cy="32" r="20" fill="url(#r)"/><ellipse cx="32" cy="50" rx="20" ry="4" fill="url(#g)" opacity="0.5"/></g>)svg",
                                                               R"svg( width="64" height="64")svg"),
          true },
        { "a word with a bold <tspan>", svgOf (R"svg(<rect width="240" height="40" fill="#223"/><text x="8" y="28" font-family="sans-serif" font-size="24" fill="#e0e0e8">Sorvan <tspan font-weight="bold">Halvane</tspan></text>)svg", R"svg( width="240" height="40")svg"), true },
        { "a hundred-odd shapes, clipped, some dashed", svgOf (R"svg(<defs><clipPath id="c"><circle cx="100" cy="100" r="96"/></clipPath></defs><g clip-path="url(#c)">)svg" + repeatedFor (12, [] (int row)
                                                                                                                                                                                            { return "<g transform=\"translate(0," + juce::String (row * 16) + ")\">" + repeatedFor (12, [row] (int column)
                                                                                                                                                                                                                                                                                    { return "<rect x=\"" + juce::String (column * 16) + "\" width=\"15\" height=\"15\" fill=\"#" + juce::String::toHexString ((row * 12 + column) * 7919 % 0xffffff).paddedLeft ('0', 6) + "\"/>"; })
                                                                                                                                                                                                     + "</g>"; })
                                                                   + R"svg(</g><circle cx="100" cy="100" r="96" fill="none" stroke="#fff" stroke-width="2" stroke-dasharray="6 3"/>)svg",
                                                               R"svg( viewBox="0 0 200 200" width="200" height="200")svg"),
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto svg = c.svg;
        const auto shown = c.shown;
        const auto result = runInBoundedChild ([&svg, shown]
                                               { return readOnEveryPath (svg, shown); },
                                               30.0);
        EXPECT_TRUE (result.finishedInTime) << result.seconds << " s";
        EXPECT_EQ (result.exitCode, 0) << result.seconds << " s";
        EXPECT_LT (result.peakRiseKb(), 64 * 1024 + sanitizerSlackKb);
    }
}

// Small files shaped so that the framework's SVG reader walks their text again for every part,
// or whose fills cross the rows of the card again and again: each cost seconds to minutes under
// the message-manager lock. Each is refused with one warning on every path, before it costs.
TEST (SvgPictures, PicturesCostlyToReadOrDrawAreRefusedOnEveryPath)
{
    const struct
    {
        const char* name;
        juce::String svg;
    } cases[] = {
        { "a style list of 10000 near misses", svgOf ("<rect width=\"9\" height=\"9\" style=\"" + repeatedFor (10000, [] (int)
                                                                                                               { return juce::String ("xfill "); })
                                                      + "fill:red\"/>") },
        { "a transform of 5700 parts", svgOf ("<rect width=\"9\" height=\"9\" transform=\"" + repeatedFor (5700, [] (int)
                                                                                                           { return juce::String ("scale(1) "); })
                                              + "\"/>") },
        { "a style sheet rule of 8500 properties", svgOf ("<style>.c{" + repeatedFor (8500, [] (int)
                                                                                      { return juce::String ("font-size:1;"); })
                                                          + "}</style><rect class=\"c\" width=\"9\" height=\"9\"/>") },
        { "a class of 60000 dots in a sheet of 60000", svgOf ("<style>" + juce::String::repeatedString (".", 60000) + "{fill:red}</style><rect width=\"9\" height=\"9\" class=\"" + juce::String::repeatedString (".", 60000) + "\"/>") },
        { "a million groups", svgOf (juce::String::repeatedString ("<g/>", 1000000)) },
        { "a path up and down the card 100000 times", svgOf ("<path d=\"M0 0" + juce::String::repeatedString (" L1 216 L2 0", 100000) + "z\"/>", R"svg( viewBox="0 0 216 216")svg") },
        { "300000 round joins", svgOf ("<path d=\"M0 0" + juce::String::repeatedString (" L4 4 L0 0", 150000) + "\" stroke=\"black\" stroke-linejoin=\"round\" fill=\"none\"/>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto svg = c.svg;
        const auto result = runInBoundedChild ([&svg]
                                               { return readOnEveryPath (svg, false); },
                                               10.0);
        EXPECT_TRUE (result.finishedInTime) << result.seconds << " s";
        EXPECT_EQ (result.exitCode, 0) << result.seconds << " s";
        EXPECT_LT (result.peakRiseKb(), 64 * 1024 + sanitizerSlackKb);
    }
}

namespace
{
/** A header showing the SVG picture as its screenshot, painted the given number of times: 0
    when it shows it (shown) or drops it with one warning; 1 when it shows it or not against
    shown, 2 when its warnings are not as expected. */
int paintScreenshot (const juce::String& svg, bool shown, int paints)
{
    HeaderOnFixture f;
    f.addMain (product::Instance::installed).HALVANE_SCREENSHOT = "/pictures/shot_1700000000.svg";

    if (! f.imageFile ("shot.svg").getParentDirectory().createDirectory() || ! f.imageFile ("shot.svg").replaceWithText (svg))
        return 10;

    const auto before = LargeDeclaredPictures::warningsAbout ("shot.svg");
    // Read as the header's worker reads it (a child forked for the test runs no message loop).
    auto& header = f.makeHeaderReadingNothing();
    header.screenshotDrawable = header.loadHeaderImage (GUI_PluginHeader::screenshotImage);

    for (int i = 0; i < paints; ++i)
        header.createComponentSnapshot (header.getLocalBounds());

    if (header.isLoadingPictures())
        return 3;

    const auto warnings = LargeDeclaredPictures::warningsAbout ("shot.svg") - before;

    if ((header.screenshotDrawable != nullptr) != shown)
        return 1;

    return warnings == (shown ? 0 : 1) ? 0 : 2;
}
} // namespace

// The header fills its screenshot's box with a picture wider than twice its height, at the scale
// of the box's height to the picture's: a picture 0.01 high was drawn 13,800 times its size, past
// the framework's ints. The decoder draws the SVG once into pixels of the box's height at most,
// and the header only scales those pixels, however often it paints.
TEST (PluginHeader, AnSvgScreenshotIsDrawnIntoPixelsOnce)
{
    const struct
    {
        const char* name;
        juce::String svg;
        bool shown;
    } cases[] = {
        { "one rectangle, 900000 wide and 0.01 high", svgOf (R"svg(<rect width="900000" height="0.01" fill="red"/>)svg", R"svg( width="900000" height="0.01")svg"), true },
        { "100 ellipses 450000 wide in a picture 900000 by 1", svgOf (juce::String::repeatedString (R"svg(<ellipse cx="450000" cy="0.5" rx="225000" ry="0.5" fill="red"/>)svg", 100), R"svg( width="900000" height="1")svg"), true },
        { "a picture scaled up past the float range", svgOf (R"svg(<g transform="scale(1e20)"><g transform="scale(1e20)"><rect width="10" height="10"/></g></g>)svg"), false },
        { "a picture three times wider than high", svgOf (R"svg(<rect width="300" height="100" fill="red"/><circle cx="150" cy="50" r="40" fill="blue"/>)svg", R"svg( width="300" height="100")svg"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto svg = c.svg;
        const auto shown = c.shown;
        const auto result = runInBoundedChild ([&svg, shown]
                                               { return paintScreenshot (svg, shown, 20); },
                                               10.0);
        EXPECT_TRUE (result.finishedInTime) << result.seconds << " s";
        EXPECT_EQ (result.exitCode, 0) << "1 shown or not against what was expected, 2 not the warnings expected, 3 read again when painted";
    }
}

namespace
{
/** A header with a red SVG logo, painted at two widths: 0 when the logo shows red at both and
    was read once; else which step did not hold. */
int paintLogoAtTwoSizes()
{
    HeaderOnFixture f;
    f.addMain (product::Instance::installed).HALVANE_LOGO = "/pictures/logo_1700000000.svg";

    if (! f.imageFile ("logo.svg").getParentDirectory().createDirectory() || ! f.imageFile ("logo.svg").replaceWithText (R"(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="30"><rect width="1200" height="30" fill="#ff0000"/></svg>)"))
        return 10;

    auto& header = f.makeHeader();

    if (! f.waitForPictures() || header.logoDrawable == nullptr)
        return 1;

    const auto* const first = header.logoDrawable.get();

    if (header.createComponentSnapshot (header.getLocalBounds()).getPixelAt (300, 129) != juce::Colours::red)
        return 2;

    // Narrower: the logo has less room and is drawn smaller from the same pixels.
    header.setSize (700, header.getHeight());
    const auto snapshot = header.createComponentSnapshot (header.getLocalBounds());

    if (header.isLoadingPictures() || header.logoDrawable.get() != first)
        return 3;

    return snapshot.getPixelAt (200, 129) == juce::Colours::red ? 0 : 4;
}
} // namespace

TEST (PluginHeader, AnSvgLogoIsReadOnceAndShownAtEverySize)
{
    EXPECT_EQ (paintLogoAtTwoSizes(), 0) << "1 not read, 2 not shown, 3 read again at a new size, 4 not shown at it";
}

// Pages are rebuilt at every catalogue change while the picture threads run on: a picture's
// callback then finds its header gone and does nothing (AddressSanitizer sees any access).
TEST (PluginHeader, PictureArrivingAfterTheHeaderWentIsDropped)
{
    HeaderOnFixture f;
    auto& info = f.addMain (product::Instance::installed);
    info.HALVANE_LOGO = "/pictures/logo_1700000000.svg";
    info.HALVANE_SCREENSHOT = "/pictures/1001_shot_1700000000.png";
    f.makeHeader();
    const auto pending = f.takePendingPictures();
    ASSERT_EQ (pending.size(), 2);

    f.header.reset();

    for (const auto& request : pending)
        PageTestFixture::completeDownload (request);

    pumpMessagesFor (20);
}

TEST (PluginHeader, PictureArrivingForALiveHeaderIsReadAgain)
{
    HeaderOnFixture f;
    f.addMain (product::Instance::installed).HALVANE_SCREENSHOT = "/pictures/1001_shot_1700000000.png";
    auto& header = f.makeHeader();
    const auto pending = f.takePendingPictures();
    ASSERT_EQ (pending.size(), 1);

    header.createComponentSnapshot (header.getLocalBounds());
    EXPECT_EQ (header.screenshotDrawable, nullptr);

    // An older copy was drawn meanwhile; the new file replaces it.
    header.screenshotDrawable = std::make_unique<juce::DrawableImage> (PageTestFixture::makePicture (10, 10, juce::Colours::green));
    juce::PNGImageFormat png;
    ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("shot.png"), PageTestFixture::makePicture (40, 20, juce::Colours::blue), png));
    PageTestFixture::completeDownload (pending[0]);
    EXPECT_TRUE (pumpMessagesUntil ([&header]
                                    { return header.screenshotDrawable != nullptr && header.screenshotDrawable->getDrawableBounds().getWidth() == 40.0f; }));
    ASSERT_NE (header.screenshotDrawable, nullptr);
    EXPECT_EQ (header.screenshotDrawable->getDrawableBounds().getWidth(), 40.0f);

    // Asked once per header and product, whatever the page refreshes.
    header.update ({ mainId });
    EXPECT_TRUE (f.takePendingPictures().isEmpty());
}

// The page refreshes its header at every search keystroke and state change: the pictures are
// decoded again only when their files change, and a refused one is not tried again until then.
TEST (PluginHeader, PicturesAreDecodedOncePerChangeOfTheirFiles)
{
    HeaderOnFixture f;
    auto& info = f.addMain (product::Instance::installed);
    info.HALVANE_SCREENSHOT = "/pictures/1001_shot_1700000000.png";
    info.HALVANE_LOGO = "/pictures/1001_huge_1700000000.png";
    juce::PNGImageFormat png;
    ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("shot.png"), PageTestFixture::makePicture (3000, 1500, juce::Colours::blue), png));
    ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("huge.png"), PageTestFixture::makePicture (8193, 2, juce::Colours::blue), png));
    auto& header = f.makeHeader();
    f.takePendingPictures();

    const auto refusals = [&]
    {
        int count = 0;

        for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
            count += entry.level == Sorvan::LogLevel::warning && entry.text.contains ("huge.png") ? 1 : 0;

        return count;
    };

    const auto paint = [&header]
    { header.createComponentSnapshot (header.getLocalBounds()); };

    ASSERT_TRUE (f.waitForPictures());
    auto* const first = header.screenshotDrawable.get();
    ASSERT_NE (first, nullptr);
    // Scaled down to the 138 pixels the header shows it high, on the sharpest display.
    EXPECT_LE (first->getDrawableBounds().getHeight(), std::ceil (138.0f * GUI_IconLoader::getHighestDisplayScale()));
    EXPECT_NEAR (first->getDrawableBounds().getWidth(), 2.0f * first->getDrawableBounds().getHeight(), 1.0f);
    EXPECT_EQ (header.logoDrawable, nullptr);
    EXPECT_EQ (refusals(), 1);

    // Refreshes and state changes.
    header.update ({ mainId });
    paint();
    header.stateUpdated (mainId);
    paint();
    paint();
    EXPECT_FALSE (header.isLoadingPictures());
    EXPECT_EQ (header.screenshotDrawable.get(), first);
    EXPECT_EQ (refusals(), 1);

    // A new file: read again when the header is told.
    ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("shot.png"), PageTestFixture::makePicture (30, 20, juce::Colours::red), png));
    header.handleAsyncUpdate();
    ASSERT_TRUE (f.waitForPictures());
    ASSERT_NE (header.screenshotDrawable, nullptr);
    EXPECT_EQ (header.screenshotDrawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 30.0f, 20.0f));
}

// A picture refused for the clock alone (its decoder stopped, as on a machine too busy to run
// it) is not remembered as refused: a header that keeps its product reads it again at its next
// refresh, or when it is next shown with it (its page shown again), and not while it stays in
// view, however often it is drawn.
TEST (PluginHeaderGui, APictureRefusedForTheClockIsReadAgainAtTheNextRefreshOrWhenNextShown)
{
    const struct
    {
        const char* name;
        std::function<void (GUI_PluginHeader&, PageOnScreen&)> show;
    } cases[] = {
        { "refreshed", [] (GUI_PluginHeader& header, PageOnScreen&)
          { header.update ({ mainId }); } },
        { "its page shown again", [] (GUI_PluginHeader&, PageOnScreen& screen)
          { screen.showPageAgain(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeaderOnFixture f;
        f.addMain (product::Instance::installed).HALVANE_SCREENSHOT = "/pictures/1001_shot_1700000000.png";
        juce::PNGImageFormat png;
        ASSERT_TRUE (PageTestFixture::writeImage (f.imageFile ("shot.png"), PageTestFixture::makePicture (40, 20, juce::Colours::blue), png));

        auto* header = &f.makeHeaderReadingNothing();
        PageOnScreen screen (*header);

        // A decoder process runs, and is stopped while the header reads the picture.
        ASSERT_TRUE (Sorvan::getPictureDecoder().decode (f.imageFile ("shot.png"), {}).isValid());

        {
            const StoppedPictureDecoders stopped;
            ASSERT_GE (stopped.count(), 1u);
            header->update ({ mainId });
            f.takePendingPictures();
            ASSERT_TRUE (pumpMessagesUntil ([header]
                                            { return ! header->isLoadingPictures(); },
                                            60000));
            EXPECT_EQ (header->screenshotDrawable, nullptr);
        }

        for (int i = 0; i < 3; ++i)
        {
            header->repaint();
            header->progressUpdated (mainId);
            deliverPostedMessages();
            EXPECT_FALSE (header->isLoadingPictures());
        }

        c.show (*header, screen);
        ASSERT_TRUE (pumpMessagesUntil ([header]
                                        { return header->screenshotDrawable != nullptr; }));
        EXPECT_EQ (header->screenshotDrawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 20.0f));
    }
}
