#pragma once

#include "CheckedImageFormat.h"

#include <memory>
#include <vector>

namespace Sorvan
{
/** An ordered list of image formats: PNG and JPEG first, then the added ones in the order they
    were added. A stream is decoded by the first format that understands it.

    The framework's own loaders (juce::ImageFileFormat::loadFrom, juce::ImageCache) only know their
    fixed three formats, and their PNG, JPEG and GIF decoders crash on damaged data, so every
    image of the system is loaded through the process-wide list below instead. Its PNG and JPEG
    formats fail cleanly; GIF is read only in the picture decoder's process, which adds it.
*/
class ImageFormatList
{
public:
    ImageFormatList();

    /** Appends a format, taking ownership. */
    void add (std::unique_ptr<juce::ImageFileFormat> format);

    int size() const noexcept;
    juce::ImageFileFormat* getFormat (int index) const noexcept;

    /** The first format that understands the stream, or nullptr. The stream is left where it was. */
    juce::ImageFileFormat* findFormatForStream (juce::InputStream& input) const;

    /** The decoded image, or a null image when no format understands the data or decoding fails. */
    juce::Image loadFrom (juce::InputStream& input) const;

    /** The same for a picture from outside: a null image also when the picture is larger than
        the bounds allow, which the format checks before it makes any pixel buffer; it may come
        smaller than its full size, down to what bounds.fitWidth by bounds.fitHeight shows of it.
        A format that cannot check that (one not made for pictures from outside) reads nothing. */
    juce::Image loadFrom (juce::InputStream& input, const CheckedImageFormat::Bounds& bounds) const;

    /** At its full size, refused beyond maxSide pixels a side. */
    juce::Image loadFrom (juce::InputStream& input, int maxSide) const;
    juce::Image loadFrom (const juce::File& file) const;
    juce::Image loadFrom (const void* data, size_t numBytes) const;

private:
    std::vector<std::unique_ptr<juce::ImageFileFormat>> formats;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageFormatList)
};

/** The process-wide list, made on first use. Formats are registered on the message thread at
    start-up, before any image is loaded; after that the list is only read, from any thread.
*/
ImageFormatList& getImageFormatList();

void registerImageFileFormat (std::unique_ptr<juce::ImageFileFormat> format);
juce::ImageFileFormat* findImageFormatForStream (juce::InputStream& input);

juce::Image loadImageFrom (juce::InputStream& input);
juce::Image loadImageFrom (const juce::File& file);
juce::Image loadImageFrom (const void* data, size_t numBytes);
} // namespace Sorvan
