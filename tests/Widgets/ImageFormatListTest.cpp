/*
 * Tests Sorvan::ImageFormatList, which starts with PNG and JPEG and then holds added formats in
 * the order they were added. It hands a stream to the first format whose canUnderstand accepts it,
 * and decodes through that format. MarkedFormat claims any stream that begins with its magic text
 * and records the position it was asked from, so the tests can check that each format starts where
 * the caller left the stream and that the stream ends up there again. The last tests use the
 * shared list from getImageFormatList, after registerWebPOnce, and the free loadImageFrom
 * overloads, giving them bytes whose content disagrees with the file name.
 */
#include "ImageTestHelpers.h"
#include "RegisterWebP.h"

#include <ImageFormatList.h>
#include <WEBPImageFormat.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
using halvane::test::imagesEqual;
using halvane::test::registerWebPOnce;

// Every channel varies with x or y, so a decode that swaps rows or channels comes out different.
// The largest values stay within a byte (x * 13 is 247 at x = 19, y * 25 is 225 at y = 9), and
// alpha 0 at x = 0 makes that column fully transparent.
juce::Image makePicture()
{
    juce::Image image (juce::Image::ARGB, 20, 10, true);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 12), (juce::uint8) (y * 25), 90, (juce::uint8) (x * 13)));

    return image;
}

// The format is taken by rvalue so that callers can pass a temporary. A failed write is reported
// by EXPECT_TRUE, but the block, possibly empty, is still returned.
juce::MemoryBlock encode (juce::ImageFileFormat&& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

juce::MemoryBlock webpBytes()
{
    gin::WEBPImageFormat format;
    // Lossless, so the decoded pixels can equal the PNG decode that the content test compares them
    // with.
    format.lossless = true;
    return encode (std::move (format), makePicture());
}

// Claims streams that start with its magic and records where the stream stood when it was asked.
class MarkedFormat : public juce::ImageFileFormat
{
public:
    explicit MarkedFormat (juce::String magicToClaim)
        : magic (std::move (magicToClaim))
    {
    }

    juce::String getFormatName() override { return "Marked " + magic; }

    bool canUnderstand (juce::InputStream& input) override
    {
        // Recorded before reading, so it shows where the list left the stream for this format.
        positionsSeen.add (input.getPosition());
        return input.readString().startsWith (magic);
    }

    bool usesFileExtension (const juce::File&) override { return false; }

    // Whatever the stream holds, a claimed stream decodes to a blank 3 x 3 image, so loading
    // succeeds unless a size bound refuses it first.
    juce::Image decodeImage (juce::InputStream&) override { return juce::Image (juce::Image::RGB, 3, 3, true); }

    // Writing always fails; these formats are only read.
    bool writeImageToStream (const juce::Image&, juce::OutputStream&) override { return false; }

    juce::String magic;
    juce::Array<juce::int64> positionsSeen;
};

TEST (ImageFormatList, StartsWithPngAndJpegThenAddedOnesInOrder)
{
    Sorvan::ImageFormatList list;
    list.add (std::make_unique<gin::WEBPImageFormat>());
    list.add (std::make_unique<MarkedFormat> ("X"));

    juce::StringArray names;

    for (int i = 0; i < list.size(); ++i)
        names.add (list.getFormat (i)->getFormatName());

    // GIF is not among them: the framework's decoder crashes on damaged files.
    EXPECT_EQ (names.joinIntoString (","), "PNG,JPEG,WebP,Marked X");
}

TEST (ImageFormatList, FirstFormatThatUnderstandsTheStreamWins)
{
    Sorvan::ImageFormatList list;
    // A raw pointer is kept before ownership moves into the list, so the test can compare it with
    // the format found and read its recorded positions.
    auto owned = std::make_unique<MarkedFormat> ("shared");
    auto* first = owned.get();
    list.add (std::move (owned));
    // Both formats claim the same stream; only the one added first may be picked.
    list.add (std::make_unique<MarkedFormat> ("shared"));

    const auto png = encode (juce::PNGImageFormat(), makePicture());
    juce::MemoryInputStream pngStream (png, false);
    auto* pngFormat = list.findFormatForStream (pngStream);
    ASSERT_NE (pngFormat, nullptr);
    EXPECT_EQ (pngFormat->getFormatName(), "PNG") << "the built-in formats come first";

    // A stream that does not start at 0: every format must be asked from where it stood.
    juce::MemoryOutputStream out;
    out << "junk!"
        << "shared magic";
    const auto bytes = out.getMemoryBlock();
    juce::MemoryInputStream stream (bytes, false);
    // Position 5 skips "junk!", so a format asked from here reads "shared magic".
    stream.setPosition (5);

    EXPECT_EQ (list.findFormatForStream (stream), first);
    EXPECT_EQ (stream.getPosition(), 5);
    EXPECT_EQ (first->positionsSeen, juce::Array<juce::int64> { 5 }) << "the formats before it read ahead";
}

TEST (ImageFormatList, StreamNoFormatUnderstandsGivesNothingAndStaysPut)
{
    Sorvan::ImageFormatList list;
    auto owned = std::make_unique<MarkedFormat> ("other");
    auto* marked = owned.get();
    list.add (std::move (owned));

    // sizeof counts the terminating zero. Position 8 is just past "prefix: ".
    const char bytes[] = "prefix: no image here at all, not even close";
    juce::MemoryInputStream stream (bytes, sizeof (bytes), false);
    stream.setPosition (8);

    EXPECT_EQ (list.findFormatForStream (stream), nullptr);
    EXPECT_EQ (stream.getPosition(), 8);
    EXPECT_EQ (marked->positionsSeen, juce::Array<juce::int64> { 8 }) << "the formats before it read ahead";
    // A stream, a byte range and a null pointer with size 0 all give a null image when no format
    // claims them.
    EXPECT_TRUE (list.loadFrom (stream).isNull());
    EXPECT_TRUE (list.loadFrom (bytes, sizeof (bytes)).isNull());
    EXPECT_TRUE (list.loadFrom (nullptr, 0).isNull());
}

TEST (ImageFormatList, WebPIsReadOnlyOnceRegistered)
{
    const auto webp = webpBytes();
    Sorvan::ImageFormatList list;

    juce::MemoryInputStream before (webp, false);
    // WebP is not among the starting formats, so these bytes go unclaimed until it is added.
    EXPECT_EQ (list.findFormatForStream (before), nullptr);
    EXPECT_TRUE (list.loadFrom (webp.getData(), webp.getSize()).isNull());

    list.add (std::make_unique<gin::WEBPImageFormat>());

    juce::MemoryInputStream after (webp, false);
    auto* format = list.findFormatForStream (after);
    ASSERT_NE (format, nullptr);
    EXPECT_EQ (format->getFormatName(), "WebP");
    EXPECT_FALSE (list.loadFrom (webp.getData(), webp.getSize()).isNull());
}

TEST (ImageFormatList, SystemLoadersReadEveryFormatByContent)
{
    // Adds WebP to the shared list that the loadImageFrom overloads read from.
    registerWebPOnce();

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("formats", "", false);
    ASSERT_TRUE (folder.createDirectory());

    const auto picture = makePicture();
    const auto png = encode (juce::PNGImageFormat(), picture);
    const auto webp = webpBytes();
    // The reference every case must match; lossless WebP of the same picture decodes to equal
    // pixels.
    const auto expected = juce::PNGImageFormat().loadFrom (png.getData(), png.getSize());

    struct Case
    {
        const char* fileName;
        // A reference, so each case stays valid only while png and webp live in this scope.
        const juce::MemoryBlock& bytes;
    };

    // Names that lie about the content: only the bytes may decide.
    const Case cases[] = {
        { "picture.png", webp },
        { "picture.webp", webp },
        { "picture.jpg", png },
        { "picture", webp },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = folder.getChildFile (c.fileName);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        EXPECT_TRUE (imagesEqual (Sorvan::loadImageFrom (file), expected));
        EXPECT_TRUE (imagesEqual (Sorvan::loadImageFrom (c.bytes.getData(), c.bytes.getSize()), expected));

        juce::MemoryInputStream stream (c.bytes, false);
        EXPECT_TRUE (imagesEqual (Sorvan::loadImageFrom (stream), expected));
    }

    // A file that does not exist gives a null image rather than an error.
    EXPECT_TRUE (Sorvan::loadImageFrom (folder.getChildFile ("missing.png")).isNull());
    folder.deleteRecursively();
}

// A picture from outside is bounded by the size its decoder reads, whatever a header reader made
// of it; a format that cannot tell the size before decoding reads no such picture at all.
TEST (ImageFormatList, PictureFromOutsideIsDecodedOnlyWithinItsBound)
{
    Sorvan::ImageFormatList list;
    list.add (std::make_unique<gin::WEBPImageFormat>());
    list.add (std::make_unique<MarkedFormat> ("unchecked"));

    // Its longest side is 300, so a maxSide of 299 refuses it and 300 lets it through.
    const juce::Image picture (juce::Image::RGB, 300, 20, true);
    juce::MemoryOutputStream unchecked;
    unchecked << "unchecked picture";

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool checked;
    } cases[] = {
        { "PNG", encode (juce::PNGImageFormat(), picture), true },
        { "JPEG", encode (juce::JPEGImageFormat(), picture), true },
        { "WebP", encode (gin::WEBPImageFormat(), picture), true },
        { "a format without a size check", unchecked.getMemoryBlock(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto maxSide : { 299, 300 })
        {
            juce::MemoryInputStream stream (c.bytes, false);
            const auto image = list.loadFrom (stream, maxSide);
            // Valid only when the format checks its size and the bound reaches 300; MarkedFormat
            // is refused at both bounds.
            EXPECT_EQ (image.isValid(), c.checked && maxSide == 300) << maxSide;
        }

        juce::MemoryInputStream stream (c.bytes, false);
        // Without a maxSide there is no bound, so even the unchecked format decodes.
        EXPECT_TRUE (list.loadFrom (stream).isValid()) << "own images, read without a bound";
    }
}

TEST (ImageFormatList, RegisteredFormatsFollowPngAndJpeg)
{
    registerWebPOnce();
    auto& list = Sorvan::getImageFormatList();

    // At least three formats, since other formats may be registered after WebP.
    ASSERT_GE (list.size(), 3);
    EXPECT_EQ (list.getFormat (0)->getFormatName(), "PNG");
    EXPECT_EQ (list.getFormat (1)->getFormatName(), "JPEG");
    EXPECT_EQ (list.getFormat (2)->getFormatName(), "WebP");
}
} // namespace
