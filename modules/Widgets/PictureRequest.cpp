/*
 * Converts a picture request to and from the fixed header sent ahead of the source name and the
 * picture bytes, and works out the pixel size of an answer. toHeader copies each field as a 32-bit
 * number, with the colours as ARGB words. fromHeader checks the magic, both box sides, the fill
 * flag, maxSide and both lengths before it builds a request, and gives nothing when any of them is
 * out of range.
 */
#include "PictureRequest.h"

#include "CheckedImageFormat.h"

namespace Sorvan
{
juce::Rectangle<int> PictureRequest::pixelSizeFor (int naturalWidth, int naturalHeight) const
{
    // With fillBox the answer is exactly the box, whatever the picture's natural size.
    if (fillBox)
        return { boxWidth, boxHeight };

    return CheckedImageFormat::fittedSize (naturalWidth, naturalHeight, boxWidth, boxHeight);
}

PictureRequest::Header PictureRequest::toHeader (std::uint32_t sourceLength, std::uint32_t dataLength) const
{
    Header header;
    header.kind = (std::uint32_t) kind;
    header.boxWidth = (std::uint32_t) boxWidth;
    header.boxHeight = (std::uint32_t) boxHeight;
    // fillBox is sent as 0 or 1, the only values fromHeader accepts.
    header.fillBox = fillBox ? 1 : 0;
    header.maxSide = (std::uint32_t) maxSide;
    header.replaceColour = replaceColour.getARGB();
    header.replacementColour = replacementColour.getARGB();
    header.sourceLength = sourceLength;
    header.dataLength = dataLength;
    return header;
}

std::optional<PictureRequest> PictureRequest::fromHeader (const Header& header)
{
    // A box side must lie in 1..largestBoxSide (8192), so an empty box is never requested.
    const auto inBox = [] (std::uint32_t side)
    { return side >= 1 && side <= (std::uint32_t) largestBoxSide; };

    // Lengths above largestSourceName (4096) or largestPictureBytes (64 MiB) are refused from the
    // header alone.
    if (header.magic != requestMagic || ! inBox (header.boxWidth) || ! inBox (header.boxHeight) || header.fillBox > 1
        || header.maxSide < 1 || header.maxSide > (std::uint32_t) largestNaturalSide
        || header.sourceLength > largestSourceName || header.dataLength > largestPictureBytes)
        return std::nullopt;

    PictureRequest request;
    request.kind = (Kind) header.kind;
    request.boxWidth = (int) header.boxWidth;
    request.boxHeight = (int) header.boxHeight;
    request.fillBox = header.fillBox == 1;
    request.maxSide = (int) header.maxSide;
    // The colours are rebuilt from the ARGB words that toHeader wrote.
    request.replaceColour = juce::Colour (header.replaceColour);
    request.replacementColour = juce::Colour (header.replacementColour);
    return request;
}
} // namespace Sorvan
