/*
 * Keeps an ordered list of image decoders that it owns, PNG and JPEG first, and picks for a stream
 * the first one whose canUnderstand accepts it. After each probe the stream is rewound, so the
 * chosen decoder starts at the beginning of the data. Every loading overload goes through that
 * lookup, and the bounded one only takes formats derived from CheckedImageFormat. The free
 * functions at the end all work on one list, made on first use.
 */
#include "ImageFormatList.h"

#include "CheckedJPEGFormat.h"
#include "CheckedPNGFormat.h"

namespace Sorvan
{
ImageFormatList::ImageFormatList()
{
    formats.push_back (std::make_unique<CheckedPNGFormat>());
    formats.push_back (std::make_unique<CheckedJPEGFormat>());
}

void ImageFormatList::add (std::unique_ptr<juce::ImageFileFormat> format)
{
    if (format != nullptr)
        formats.push_back (std::move (format));
}

int ImageFormatList::size() const noexcept
{
    return (int) formats.size();
}

juce::ImageFileFormat* ImageFormatList::getFormat (int index) const noexcept
{
    // An index that is negative or not below size() gives nullptr instead of reading outside the
    // vector.
    return juce::isPositiveAndBelow (index, size()) ? formats[(size_t) index].get() : nullptr;
}

juce::ImageFileFormat* ImageFormatList::findFormatForStream (juce::InputStream& input) const
{
    const auto start = input.getPosition();

    for (auto& format : formats)
    {
        // canUnderstand reads ahead; the next format and the decoder need the stream from the start.
        const auto understood = format->canUnderstand (input);
        input.setPosition (start);

        if (understood)
            return format.get();
    }

    return nullptr;
}

juce::Image ImageFormatList::loadFrom (juce::InputStream& input) const
{
    if (auto* format = findFormatForStream (input))
        return format->decodeImage (input);

    return {};
}

juce::Image ImageFormatList::loadFrom (juce::InputStream& input, const CheckedImageFormat::Bounds& bounds) const
{
    // The cast gives null for a found format not derived from CheckedImageFormat, so such data
    // gives a null image, just as when no format understands it.
    if (auto* format = dynamic_cast<CheckedImageFormat*> (findFormatForStream (input)))
        return format->decodeImageWithin (input, bounds);

    return {};
}

juce::Image ImageFormatList::loadFrom (juce::InputStream& input, int maxSide) const
{
    CheckedImageFormat::Bounds bounds;
    bounds.maxSide = maxSide;
    return loadFrom (input, bounds);
}

juce::Image ImageFormatList::loadFrom (const juce::File& file) const
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    // Reads the file in 8192-byte chunks, so each format's small probe reads and the rewinds after
    // them don't each go to the file.
    juce::BufferedInputStream buffered (stream, 8192);
    return loadFrom (buffered);
}

juce::Image ImageFormatList::loadFrom (const void* data, size_t numBytes) const
{
    // Null or empty data gives a null image without probing any format.
    if (data == nullptr || numBytes == 0)
        return {};

    // With false, the stream reads the caller's bytes in place rather than copying them, so data
    // must stay valid until loading returns.
    juce::MemoryInputStream stream (data, numBytes, false);
    return loadFrom (stream);
}

ImageFormatList& getImageFormatList()
{
    // A function-local static: built on the first call, from whichever thread makes it, with the
    // language making that construction happen once.
    static ImageFormatList list;
    return list;
}

void registerImageFileFormat (std::unique_ptr<juce::ImageFileFormat> format)
{
    getImageFormatList().add (std::move (format));
}

juce::ImageFileFormat* findImageFormatForStream (juce::InputStream& input)
{
    return getImageFormatList().findFormatForStream (input);
}

juce::Image loadImageFrom (juce::InputStream& input)
{
    return getImageFormatList().loadFrom (input);
}

juce::Image loadImageFrom (const juce::File& file)
{
    return getImageFormatList().loadFrom (file);
}

juce::Image loadImageFrom (const void* data, size_t numBytes)
{
    return getImageFormatList().loadFrom (data, numBytes);
}
} // namespace Sorvan
