/*
 * Decodes a GIF only after the first picture's declared size passes the side bound, then lets the
 * framework's GIF decoder read the rest of the stream.
 */
#include "CheckedGIFFormat.h"

#include "ImageLimits.h"

#include <cstring>

namespace Sorvan
{
bool CheckedGIFFormat::canUnderstand (juce::InputStream& input)
{
    char header[6] {};
    return input.read (header, 6) == 6 && (std::memcmp (header, "GIF87a", 6) == 0 || std::memcmp (header, "GIF89a", 6) == 0);
}

bool CheckedGIFFormat::usesFileExtension (const juce::File& possibleFile)
{
    return possibleFile.hasFileExtension ("gif");
}

juce::Image CheckedGIFFormat::decodeImageWithin (juce::InputStream& input, const Bounds& bounds)
{
    const auto size = readDeclaredImageSize (input);

    // An unreadable size or a side of 0 is refused. fitWidth and fitHeight are not used here: the
    // picture comes at full size and the caller scales it.
    if (! size.has_value() || ! fitsWithin (size->getWidth(), size->getHeight(), bounds.maxSide))
        return {};

    return juce::GIFImageFormat().decodeImage (input);
}
} // namespace Sorvan
