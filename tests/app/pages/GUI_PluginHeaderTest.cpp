#include "PageHeadersFixture.h"

#include "look/AppIcons.h"
#include "look/Palette.h"
#include "pages/GUI_PluginHeader.h"

#include <FakeServer.h>
#include <ImageFormatList.h>
#include <MessagePump.h>
#include <ScopedEnvironment.h>
#include <VersionedBinaries.h>
#include <WEBPImageFormat.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace halvane::test;

namespace
{
constexpr int mainId = 1001;

const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));

void registerWebPOnce()
{
    static std::once_flag once;
    std::call_once (once, []
                    { Sorvan::registerImageFileFormat (std::make_unique<gin::WEBPImageFormat>()); });
}

/** A header over the fixture, 1000 pixels wide, showing the main product. */
struct HeaderOnFixture : PageHeadersFixture
{
    explicit HeaderOnFixture (const juce::String& serverUrl = "https://127.0.0.1:9")
        : PageHeadersFixture (serverUrl)
    {
    }

    GUI_PluginHeader& makeHeader (juce::Array<int> ids = { mainId })
    {
        header = std::make_unique<GUI_PluginHeader> (*controller, *manager, *metadata);
        header->setSize (1000, header->getHeight());
        header->update (ids);
        return *header;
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
        f.add (mainId, "main", c.state).HAS_VST2 = true;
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

        f.add (mainId, "main", product::Instance::outdated).HAS_VST2 = true;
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
        PageHeadersFixture f;
        f.add (mainId, "main", c.state).PAYMENT_DATE = c.paymentDate.toStdString();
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
        f.add (mainId, "main", c.state, false, c.action);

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
    f.add (mainId, "main", product::Instance::notInstalled);
    f.add (1002, "main", product::Instance::installed);
    auto& header = f.makeHeader();
    const auto openedFor = header.getShownId();

    // The page moved on while the menu was open.
    header.update ({ 1002 });

    header.menuItemChosen (0, openedFor); // dismissed
    EXPECT_FALSE (f.queued (mainId));
    EXPECT_TRUE (f.questions.empty());

    header.menuItemChosen (GUI_PluginHeader::installItem, openedFor);
    EXPECT_TRUE (f.queued (mainId));
    EXPECT_FALSE (f.queued (1002));

    header.menuItemChosen (GUI_PluginHeader::uninstallItem, 1002);
    ASSERT_EQ (f.questions.size(), 1u);
    EXPECT_EQ (f.questions[0].text, "Are you sure you want to uninstall \"Product 1002\"?");

    header.menuItemChosen (GUI_PluginHeader::verifyItem, 1002);
    EXPECT_TRUE (f.queued (1002)); // shown as a verification in the queue
}

TEST (PluginHeader, MainButtonDownloadsOnlyWhatCanBeInstalledOrUpdated)
{
    for (const auto state : { product::Instance::notInstalled, product::Instance::outdated, product::Instance::installed })
    {
        SCOPED_TRACE (state);
        HeaderOnFixture f;
        f.add (mainId, "main", state);
        auto& header = f.makeHeader();

        header.downloadButton.onClick();

        EXPECT_EQ (f.queued (mainId), state != product::Instance::installed);
        EXPECT_TRUE (f.questions.empty());
    }
}

TEST (PluginHeader, ProgressOfItsOwnProductFillsTheButton)
{
    HeaderOnFixture f;
    f.add (mainId, "main", product::Instance::notInstalled);
    f.add (1002, "exp", product::Instance::notInstalled);
    auto& header = f.makeHeader();

    f.manager->getProduct (1002).completion = 0.5;
    header.progressUpdated (1002);
    EXPECT_EQ (header.downloadButton.progress, 0.0);

    f.manager->getProduct (mainId).completion = 0.25;
    header.progressUpdated (mainId);
    EXPECT_EQ (header.downloadButton.progress, 0.25);
}

TEST (PluginHeaderGui, CachedPicturesAreDecodedThroughTheFormatListAndDrawn)
{
    registerWebPOnce();
    HeaderOnFixture f;
    auto& info = f.add (mainId, "main", product::Instance::installed);
    info.HALVANE_SCREENSHOT = "https://127.0.0.1:9/pictures/1001_shot_1700000000.webp";
    info.HALVANE_LOGO = "/pictures/logo_1700000000.svg";
    auto& header = f.makeHeader();

    // Nothing cached yet: drawn without pictures, tried again at the next paint.
    header.createComponentSnapshot (header.getLocalBounds());
    EXPECT_EQ (header.screenshotDrawable, nullptr);
    EXPECT_EQ (header.logoDrawable, nullptr);

    // A 4:1 red screenshot: 276 pixels wide, faded over 24 pixels at either side.
    ASSERT_TRUE (f.imagesFolder().createDirectory());
    juce::Image red (juce::Image::ARGB, 400, 100, true);
    red.clear (red.getBounds(), juce::Colours::red);
    {
        gin::WEBPImageFormat webp;
        webp.lossless = true;
        juce::FileOutputStream out (f.imagesFolder().getChildFile ("shot.webp"));
        ASSERT_TRUE (webp.writeImageToStream (red, out));
    }
    ASSERT_TRUE (f.imagesFolder().getChildFile ("logo.svg").replaceWithText (R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="30"><rect width="120" height="30" fill="#e0e0e8"/></svg>)"));

    const auto screenshot = header.loadHeaderImage (GUI_PluginHeader::screenshotImage);
    ASSERT_NE (dynamic_cast<juce::DrawableImage*> (screenshot.get()), nullptr);
    EXPECT_EQ (screenshot->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 100.0f));
    EXPECT_NE (header.loadHeaderImage (GUI_PluginHeader::logoImage), nullptr);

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

namespace
{
class PluginHeaderNet : public FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        fixture = std::make_unique<HeaderOnFixture> (server().appUrl());

        juce::MemoryOutputStream png;
        juce::Image picture (juce::Image::ARGB, 40, 20, true);
        picture.clear (picture.getBounds(), juce::Colours::blue);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, png));
        // Slow enough that the header can go while the picture is on its way.
        ASSERT_TRUE (server().script (picturePath, R"([{"delayMs":400,"bodyBase64":")" + juce::Base64::toBase64 (png.getData(), png.getDataSize()) + R"("}])"));

        fixture->add (mainId, "main", product::Instance::installed).HALVANE_SCREENSHOT = picturePath.toStdString();
    }

    void TearDown() override
    {
        fixture.reset();
        pumpMessagesFor (20);
    }

    bool pictureRequested()
    {
        for (int i = 0; i < 250; ++i)
        {
            if (server().requests (picturePath).size() > 0)
                return true;

            pumpMessagesFor (20);
        }

        return false;
    }

    juce::File cachedPicture() const { return fixture->imagesFolder().getChildFile ("shot.png"); }

    const juce::String picturePath { "/pictures/1001_shot_1700000000.png" };
    ScopedEnvironment environment;
    std::unique_ptr<HeaderOnFixture> fixture;
};
} // namespace

// Pages are rebuilt at every catalogue change while the picture threads run on: the picture's
// callback then finds its header gone and does nothing (AddressSanitizer sees any access).
TEST_F (PluginHeaderNet, PictureArrivingAfterTheHeaderWentIsDropped)
{
    fixture->makeHeader();
    ASSERT_TRUE (pictureRequested());

    fixture->header.reset();

    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return cachedPicture().existsAsFile(); },
                                    10000));
    pumpMessagesFor (100);
}

TEST_F (PluginHeaderNet, PictureArrivingForALiveHeaderIsShownAtTheNextPaint)
{
    auto& header = fixture->makeHeader();
    ASSERT_TRUE (pictureRequested());
    header.createComponentSnapshot (header.getLocalBounds());
    EXPECT_EQ (header.screenshotDrawable, nullptr);

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return cachedPicture().existsAsFile(); },
                                    10000));
    pumpMessagesFor (100);
    header.createComponentSnapshot (header.getLocalBounds());
    EXPECT_NE (header.screenshotDrawable, nullptr);
}
