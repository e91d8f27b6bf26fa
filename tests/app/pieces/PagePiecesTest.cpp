/*
 * Paints each of the application's small components (button, progress bar, header text,
 * background, loading screen, avatar) onto an off-screen image and checks the colours and extents
 * of what it drew. Each test builds a component, sizes it, paints it with paintOf and finds
 * coloured areas with extentOf, comparing pixels with palette colours within a tolerance. The
 * avatar fixture writes a picture file into the app data folder before a load and deletes it after
 * each test, so no test sees another's file. Two avatar tests do their work in a child process, so
 * that a crash, or the peak memory of decoding, belongs to that child alone.
 */
#include "AppConstants.h"
#include "look/Palette.h"
#include "pages/GUI_IconLoader.h"
#include "pieces/GUI_Avatar.h"
#include "pieces/GUI_Background.h"
#include "pieces/GUI_Button.h"
#include "pieces/GUI_HeaderText.h"
#include "pieces/GUI_LoadingScreen.h"
#include "pieces/GUI_ProgressBar.h"

#include "../../product/ProductTestSupport.h"
#include "PieceTestSupport.h"
#include <MessagePump.h>
#include <PageOnScreen.h>
#include <PictureDecoders.h>

#include <ImageEffects.h>
#include <ImageTestHelpers.h>
#include <LargePictureChecks.h>
#include <RegisterWebP.h>
#include <WEBPImageFormat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using halvane::test::coloursNear;
using halvane::test::extentOf;
using halvane::test::isBlank;
using halvane::test::paintOf;

namespace
{
// Each test runs with the application's look-and-feel installed as the default, so fonts and
// colours are the ones the app paints with.
class PagePieces : public halvane::test::WithAppLookAndFeel
{
};
} // namespace

TEST_F (PagePieces, ButtonIconIsAtMostTwentyPixelsAndCentred)
{
    // The expected icon is a square whose side is the smaller of 20 and the button's shorter side,
    // centred: 100 x 30 gives side 20 at (40, 5), and 40 x 15 gives side 15 at x = (40 - 15) / 2 =
    // 12.5, drawn as 12 or 13.
    const struct
    {
        int w, h;
        juce::Rectangle<int> icon;
    } cases[] = {
        { 13, 13, { 0, 0, 13, 13 } },
        { 100, 30, { 40, 5, 20, 20 } },
        { 20, 40, { 0, 10, 20, 20 } },
        { 40, 15, { 12, 0, 15, 15 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        GUI_Button button ("Cancel");
        // With a transparent background and a white foreground, the test expects the white extent
        // to be the icon alone.
        button.background = juce::Colours::transparentBlack;
        button.foreground = juce::Colours::white;
        // A 10 x 10 path: the expected rectangles require it scaled to fill the icon square, not
        // kept at 10 pixels.
        button.icon.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        button.setSize (c.w, c.h);

        auto icon = extentOf (paintOf (button), juce::Colours::white);

        // A half-covered edge pixel of an odd centring counts on either side.
        EXPECT_NEAR (icon.getWidth(), c.icon.getWidth(), 1);
        EXPECT_NEAR (icon.getHeight(), c.icon.getHeight(), 1);
        EXPECT_NEAR (icon.getX(), c.icon.getX(), 1);
        EXPECT_NEAR (icon.getY(), c.icon.getY(), 1);
    }
}

TEST_F (PagePieces, ButtonTextWithoutAnIconAndADenserBackgroundUnderTheMouse)
{
    GUI_Button button ("Install All");
    button.setSize (120, 30);

    // Both images start fully transparent, so any alpha read back is only what paintButton drew.
    juce::Image plain (juce::Image::ARGB, 120, 30, true), over (juce::Image::ARGB, 120, 30, true);
    {
        juce::Graphics g (plain);
        button.paintButton (g, false, false);
    }
    {
        juce::Graphics g (over);
        button.paintButton (g, true, false);
    }

    // The translucent background twice: 0x26 over 0x26 gives about 0x45.
    EXPECT_EQ (plain.getPixelAt (3, 15).getAlpha(), 0x26);
    // Painting the 0x26 background over itself by source-over gives 38 + 38 * 217 / 255 = 38 + 32
    // = 70.
    EXPECT_NEAR (over.getPixelAt (3, 15).getAlpha(), 0x26 + 0x26 * (255 - 0x26) / 255, 2);

    // The label is found by the control foreground colour; its centre must fall near the button's
    // centre at (60, 15).
    const auto text = extentOf (plain, Palette::controlForeground);
    ASSERT_FALSE (text.isEmpty());
    EXPECT_NEAR (text.getCentreX(), 60, 2);
    EXPECT_NEAR (text.getCentreY(), 15, 3);
}

TEST_F (PagePieces, ProgressBarIsAGreenPillOverItsTrack)
{
    const juce::Colour green (0xff00e789);
    const auto track = juce::Colour (0xff242a3a).withAlpha (0.2f);

    // On a 200-wide bar the green part covers value times the width: 0.5 ends at column 99. Values
    // beyond 1 or below 0 must look like 1 and 0.
    const struct
    {
        double value;
        int greenUpTo; // the last green column; -1 for none
    } cases[] = {
        { 0.5, 99 },
        { 0.0, -1 },
        { 1.0, 199 },
        { 1.5, 199 },
        { -0.5, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        GUI_ProgressBar bar;
        bar.setSize (200, 4);
        bar.value = c.value;
        const auto image = paintOf (bar);

        // Columns on each side of the midpoint (97, 102) and near each end (2, 197), sampled on
        // the middle row of the 4-pixel bar.
        for (const int x : { 2, 50, 97, 102, 150, 197 })
            EXPECT_TRUE (coloursNear (image.getPixelAt (x, 2), x <= c.greenUpTo ? green : track)) << x;
    }
}

TEST_F (PagePieces, HeaderTextIsLeftAlignedInTheTextColour)
{
    GUI_HeaderText title ("Queue", "Queue");
    title.setSize (471, 40);

    const auto text = extentOf (paintOf (title), Palette::text);
    ASSERT_FALSE (text.isEmpty());
    EXPECT_LE (text.getX(), 4);
    EXPECT_LT (text.getRight(), 200);
    EXPECT_NEAR (text.getCentreY(), 20, 4);
}

TEST_F (PagePieces, BackgroundGlowsFromItsTopLeftCorner)
{
    GUI_Background background;
    // The background takes its bounds when it is constructed, without setSize, and must be opaque.
    EXPECT_EQ (background.getBounds(), juce::Rectangle<int> (168, 0, 548, 548));
    EXPECT_TRUE (background.isOpaque());

    const auto image = paintOf (background);
    EXPECT_TRUE (coloursNear (image.getPixelAt (0, 0), Palette::gradientLight));
    EXPECT_TRUE (coloursNear (image.getPixelAt (0, 547), Palette::content));
    EXPECT_TRUE (coloursNear (image.getPixelAt (547, 547), Palette::content));
    // A point on the diagonal is expected to be about halfway between the light gradient colour
    // and the content colour.
    EXPECT_TRUE (coloursNear (image.getPixelAt (193, 193), Palette::gradientLight.interpolatedWith (Palette::content, 0.5f), 3));
}

TEST_F (PagePieces, LoadingScreenLogsTheStartUpTimeEachTimeItIsHidden)
{
    // Collects the log lines written while it exists; they are read back below.
    halvane::test::LogWatch log;
    GUI_LoadingScreen screen;
    screen.setSize (600, 400);
    // The spinner is 250 wide and centred across the 600-wide screen: (600 - 250) / 2 = 175.
    EXPECT_EQ (screen.spinner.getBounds(), juce::Rectangle<int> (175, 216, 250, 8));
    EXPECT_EQ (screen.spinner.thickness, 4.0f);
    EXPECT_EQ (screen.spinner.findColour (Sorvan::Spinner::arcColourId), Palette::text);

    // Each hiding must log one line. The second time has to be larger than the first, so the time
    // is counted from one start and is not reset by showing the screen again.
    for (int i = 0; i < 2; ++i)
    {
        screen.setVisible (true);
        juce::Thread::sleep (5);
        screen.setVisible (false);
    }

    const auto lines = log.linesStartingWith ("Start up time: ");
    ASSERT_EQ (lines.size(), 2);

    juce::Array<double> times;

    for (const auto& line : lines)
    {
        EXPECT_TRUE (line.endsWith ("ms")) << line;
        // One decimal: after the first "." come one digit and "ms", e.g. "12.3ms" leaves "3ms",
        // three characters.
        EXPECT_TRUE (line.fromFirstOccurrenceOf (".", false, false).length() == 3) << "one decimal: " << line;
        // The number between ": " and the last "ms", e.g. "Start up time: 12.3ms" gives 12.3.
        times.add (line.fromFirstOccurrenceOf (": ", false, false).upToLastOccurrenceOf ("ms", false, false).getDoubleValue());
    }

    EXPECT_GT (times[0], 0.0);
    EXPECT_GT (times[1], times[0]);
    // The first line must have been logged at info level, and only once.
    EXPECT_EQ (log.count (lines[0], Sorvan::LogLevel::info), 1);

    // The two texts differ, and both are centred.
    const auto loading = paintOf (screen);
    // noProducts changes the centred text to one that is wider than the loading text.
    screen.noProducts = true;
    const auto empty = paintOf (screen);
    const auto loadingText = extentOf (loading, Palette::text), emptyText = extentOf (empty, Palette::text);
    EXPECT_NEAR (loadingText.getCentreX(), 300, 3);
    EXPECT_NEAR (emptyText.getCentreX(), 300, 3);
    EXPECT_GT (emptyText.getWidth(), loadingText.getWidth());
}

namespace
{
// Registers WebP decoding and makes sure the app data folder exists before each test, so that
// file() can be written.
class AvatarPicture : public PagePieces
{
protected:
    void SetUp() override
    {
        PagePieces::SetUp();
        halvane::test::registerWebPOnce();
        ASSERT_NE (appDataFolder(), juce::File());
        ASSERT_TRUE (appDataFolder().createDirectory());
    }

    void TearDown() override
    {
        file().deleteFile();
        PagePieces::TearDown();
    }

    // Always avatar.png, whatever format the data is in: the WebP test writes WebP under this
    // name.
    static juce::File file() { return appDataFolder().getChildFile ("avatar.png"); }

    // Writes a solid 40 x 40 picture in the given format. A failing ASSERT here returns from this
    // helper only, and the test goes on.
    static void write (juce::ImageFileFormat&& format, juce::Colour colour)
    {
        juce::Image picture (juce::Image::RGB, 40, 40, true);
        picture.clear (picture.getBounds(), colour);
        juce::MemoryOutputStream out;
        ASSERT_TRUE (format.writeImageToStream (picture, out));
        ASSERT_TRUE (file().replaceWithData (out.getData(), out.getDataSize()));
    }

    /** Reads the picture again and lets it arrive; false when it takes too long. */
    static bool load (GUI_Avatar& avatar)
    {
        // loadAvatar starts the read; messages are pumped until isLoadingPicture turns false, or
        // until pumpMessagesUntil gives up.
        avatar.loadAvatar();
        return halvane::test::pumpMessagesUntil ([&avatar]
                                                 { return ! avatar.isLoadingPicture(); });
    }

    static juce::Image paintAvatar (GUI_Avatar& avatar, bool mouseOver)
    {
        // A transparent image of the avatar's size, so any pixel the button does not paint reads
        // alpha 0.
        juce::Image image (juce::Image::ARGB, avatar.getWidth(), avatar.getHeight(), true);
        juce::Graphics g (image);
        avatar.paintButton (g, mouseOver, false);
        return image;
    }
};
} // namespace

TEST_F (AvatarPicture, IsReadInAnyKnownFormatAndTurnsToItsContrastCopyUnderTheMouse)
{
    const juce::Colour colour (160, 100, 70);
    GUI_Avatar avatar;
    avatar.setSize (49, 49);
    EXPECT_EQ (avatar.getButtonText(), "user menu");
    EXPECT_EQ (avatar.getName(), "");
    EXPECT_TRUE (avatar.getWantsKeyboardFocus());
    EXPECT_FALSE (avatar.getMouseClickGrabsKeyboardFocus());

    // Lossless, so the decoded colour stays within coloursNear of the one written.
    gin::WEBPImageFormat webp;
    webp.lossless = true;
    write (std::move (webp), colour);
    load (avatar);
    ASSERT_FALSE (avatar.avatarImage.isNull()) << "a WebP picture under the name avatar.png";
    EXPECT_TRUE (coloursNear (avatar.avatarImage.getPixelAt (20, 20), colour));

    // The hover image is expected to be the picture with gin::applyContrast at 30, so the test
    // builds the same copy itself to compare.
    auto contrasted = avatar.avatarImage.createCopy();
    gin::applyContrast (contrasted, 30.0f);
    const auto hoverColour = contrasted.getPixelAt (20, 20);
    ASSERT_FALSE (coloursNear (hoverColour, colour, 8)) << "the contrast changes the colour";

    // The picture inside the ring, the hover copy while the mouse is over the button.
    EXPECT_TRUE (coloursNear (paintAvatar (avatar, false).getPixelAt (24, 24), colour));
    EXPECT_TRUE (coloursNear (paintAvatar (avatar, true).getPixelAt (24, 24), hoverColour));
    EXPECT_TRUE (coloursNear (paintAvatar (avatar, true).getPixelAt (24, 1), Palette::text, 40)) << "the ring";
    EXPECT_EQ (paintAvatar (avatar, false).getPixelAt (9, 9).getAlpha(), 0) << "clipped to the circle";

    // The same colour as a PNG: a change of format between loads must still be read.
    write (juce::PNGImageFormat(), colour);
    load (avatar);
    EXPECT_TRUE (coloursNear (paintAvatar (avatar, false).getPixelAt (24, 24), colour));

    // Without a picture only the ring is drawn.
    file().deleteFile();
    load (avatar);
    EXPECT_TRUE (avatar.avatarImage.isNull());
    EXPECT_TRUE (avatar.avatarHoverImage.isNull());
    EXPECT_EQ (paintAvatar (avatar, true).getPixelAt (24, 24).getAlpha(), 0);
    EXPECT_FALSE (isBlank (paintAvatar (avatar, true)));
}

namespace
{
// Its avatars are shown on the desktop.
class AvatarPictureGui : public AvatarPicture
{
};
} // namespace

// An avatar whose picture was refused for the clock alone reads it again the next time it is
// shown (its menu opened, or its page shown again), and not while it stays in view, however often
// it is drawn.
TEST_F (AvatarPictureGui, APictureRefusedForTheClockIsReadAgainWhenNextShown)
{
    const juce::Colour colour (160, 100, 70);
    write (juce::PNGImageFormat(), colour);

    // Each case is a different way of showing the avatar again; both must start a new read.
    const struct
    {
        const char* name;
        std::function<void (GUI_Avatar&, halvane::test::PageOnScreen&)> show;
    } cases[] = {
        { "its menu shown", [] (GUI_Avatar& avatar, halvane::test::PageOnScreen&)
          { avatar.shownAgain(); } },
        { "its page shown again", [] (GUI_Avatar&, halvane::test::PageOnScreen& screen)
          { screen.showPageAgain(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GUI_Avatar avatar;
        avatar.setSize (49, 49);
        // Puts the avatar on the desktop for the duration of the case.
        halvane::test::PageOnScreen screen (avatar);

        // A decoder process runs, and is stopped while the avatar reads the picture.
        ASSERT_TRUE (GUI_Avatar::readPicture (file(), GUI_Avatar::pictureSide).isValid());

        {
            // Decoder processes stay stopped while this object is in scope, so the read below is
            // refused for taking too long.
            const halvane::test::StoppedPictureDecoders stopped;
            ASSERT_GE (stopped.count(), 1u);
            avatar.loadAvatar();
            // Allows up to 60000 ms for the refused read to finish.
            ASSERT_TRUE (halvane::test::pumpMessagesUntil ([&avatar]
                                                           { return ! avatar.isLoadingPicture(); },
                                                           60000));
            EXPECT_TRUE (avatar.avatarImage.isNull());
        }

        // Three repaints with their posted messages delivered: none of them may start a new read.
        for (int i = 0; i < 3; ++i)
        {
            avatar.repaint();
            halvane::test::deliverPostedMessages();
            EXPECT_FALSE (avatar.isLoadingPicture());
        }

        // This show must start a new read, which now succeeds because the decoders are no longer
        // stopped.
        c.show (avatar, screen);
        ASSERT_TRUE (halvane::test::pumpMessagesUntil ([&avatar]
                                                       { return avatar.avatarImage.isValid(); }));
        EXPECT_TRUE (coloursNear (avatar.avatarImage.getPixelAt (avatar.avatarImage.getWidth() / 2, avatar.avatarImage.getHeight() / 2), colour));
    }
}

// A damaged picture from the sign-in reply once ended the application at every start, in the
// framework's PNG decoder: run in a process of its own, so that a crash fails the test.
TEST_F (AvatarPicture, DamagedOneShowsOnlyTheRing)
{
    // The threadsafe style starts the child by running the test binary again, not by forking a
    // process that has threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const auto showsOnlyTheRing = []
    {
        // Writes a whole PNG and then cuts it to half its bytes. Exit code 10 marks a file
        // failure, and 1 a wrong result.
        write (juce::PNGImageFormat(), juce::Colours::red);
        juce::MemoryBlock png;

        if (! file().loadFileAsData (png) || ! file().replaceWithData (png.getData(), png.getSize() / 2))
            return 10;

        GUI_Avatar avatar;
        avatar.setSize (49, 49);
        load (avatar);
        return avatar.avatarImage.isNull() && avatar.avatarHoverImage.isNull() && paintAvatar (avatar, false).getPixelAt (24, 24).getAlpha() == 0 ? 0 : 1;
    };

    // std::_Exit ends the child at once with the lambda's code, running no destructors. A crash
    // ends it by a signal, which fails the exit-code-0 check.
    EXPECT_EXIT (std::_Exit (showsOnlyTheRing()), ::testing::ExitedWithCode (0), "");
}

// The account's picture comes from the server like the product pictures: kept no larger than the
// ring shows, and one declaring an absurd size is not decoded at all.
TEST_F (AvatarPicture, IsKeptAtTheRingsSizeAndAnAbsurdOneIsRefused)
{
    // The side the avatar keeps: the ring's side times the highest display scale, rounded up.
    const auto side = juce::roundToInt (std::ceil (GUI_Avatar::pictureSide * GUI_IconLoader::getHighestDisplayScale()));
    const juce::Colour colour (70, 120, 160);

    const struct
    {
        const char* name;
        int width, height;
        juce::Rectangle<int> kept; // empty: no picture
    } cases[] = {
        { "large and square, at the bound", GUI_Avatar::largestPictureSide, GUI_Avatar::largestPictureSide, { side, side } },
        { "smaller than the ring", 20, 30, { 20, 30 } },
        { "declares one pixel more than the bound", GUI_Avatar::largestPictureSide + 1, 2, {} },
    };

    // One avatar for all cases, so the refused case also checks that the picture from the case
    // before it is cleared.
    GUI_Avatar avatar;
    avatar.setSize (49, 49);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image picture (juce::Image::RGB, c.width, c.height, true);
        picture.clear (picture.getBounds(), colour);
        juce::MemoryOutputStream out;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
        ASSERT_TRUE (file().replaceWithData (out.getData(), out.getDataSize()));

        load (avatar);

        if (c.kept.isEmpty())
        {
            EXPECT_TRUE (avatar.avatarImage.isNull());
            EXPECT_TRUE (avatar.avatarHoverImage.isNull());
            EXPECT_EQ (paintAvatar (avatar, false).getPixelAt (24, 24).getAlpha(), 0);
            continue;
        }

        EXPECT_EQ (avatar.avatarImage.getBounds(), c.kept);
        EXPECT_EQ (avatar.avatarHoverImage.getBounds(), c.kept);
        EXPECT_TRUE (coloursNear (paintAvatar (avatar, false).getPixelAt (24, 24), colour));
    }
}

// The account's picture is read at every sign-in: a file of a few hundred bytes declaring 8192
// a side is refused unread, with one warning, and a picture of each kind at the avatar's bound
// still shows at the ring's size. Each in a process of its own, whose peak memory the kernel
// counts.
TEST_F (AvatarPicture, SmallFilesDeclaringLargePicturesAreRefusedAndOnesAtTheBoundShown)
{
    namespace Large = halvane::test::LargeDeclaredPictures;
    const auto side = juce::roundToInt (std::ceil (GUI_Avatar::pictureSide * GUI_IconLoader::getHighestDisplayScale()));
    for (const auto& kind : Large::kinds())
    {
        // Only sides declared above the avatar's bound are to be refused; a picture at the bound
        // must show at the kept side.
        for (const auto declared : { Large::largestJpegSide, GUI_Avatar::largestPictureSide })
        {
            SCOPED_TRACE (juce::String (kind.name) + ", " + juce::String (declared) + " a side");
            const auto data = kind.make (declared);
            ASSERT_TRUE (file().replaceWithData (data.getData(), data.getSize()));

            // As the avatar's worker reads it (a worker of this process would not be in the child).
            Large::expectShownOrRefused ([side]
                                         { return GUI_Avatar::readPicture (file(), side); },
                                         declared > GUI_Avatar::largestPictureSide ? juce::Rectangle<int>() : juce::Rectangle<int> (side, side),
                                         file().getFileName(),
                                         16);
        }
    }
}
