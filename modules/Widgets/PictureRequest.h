#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

namespace Sorvan
{
/** What the program asks of the picture decoder for one picture from outside: how to read its
    bytes and the pixels it wants back. The wire form is fixed-size numbers in the machine's byte
    order, both ends being built together: a header, the source's name, the picture's bytes.
*/
struct PictureRequest
{
    enum class Kind : std::uint32_t
    {
        raster = 1, // PNG, JPEG or WebP
        svg = 2,
        // Only the decoder built for the tests serves these; any other refuses them.
        crash = 101,
        spin = 102,
        tryEscape = 103,
        exhaustMemory = 104,
        garbage = 105,
        slowRaster = 106, // raster, drawn after working in slivers for longer than the stall bound
    };

    Kind kind = Kind::raster;

    /** The pixels wanted: the picture fitted into this box with its proportions kept, never
        scaled up from its pixels (an SVG picture fills it); with fillBox, exactly this box with
        the picture fitted and centred in it, transparent around. */
    int boxWidth = 1;
    int boxHeight = 1;
    bool fillBox = false;

    /** A raster picture declaring more pixels than this a side is refused unread. */
    int maxSide = 2048;

    /** In an SVG picture, this colour drawn as the replacement colour (none when transparent). */
    juce::Colour replaceColour;
    juce::Colour replacementColour;

    /** The pixels of the answer for a picture of this natural size: fitted into the box, or the
        box itself with fillBox. */
    juce::Rectangle<int> pixelSizeFor (int naturalWidth, int naturalHeight) const;

    static constexpr int largestBoxSide = 8192;
    static constexpr int largestNaturalSide = 65536;
    static constexpr std::uint32_t largestSourceName = 4096;
    static constexpr std::uint32_t largestPictureBytes = 64u * 1024 * 1024;
    static constexpr std::uint32_t largestReason = 2048;

    static constexpr std::uint32_t requestMagic = 0x51445048; // "HPDQ"
    static constexpr std::uint32_t replyMagic = 0x52445048;   // "HPDR"
    static constexpr std::uint32_t readyMagic = 0x59445048;   // "HPDY", sent once the decoder is shut in

    /** The header as sent before the source's name and the picture's bytes. */
    struct Header
    {
        std::uint32_t magic = requestMagic;
        std::uint32_t kind = 0;
        std::uint32_t boxWidth = 0, boxHeight = 0, fillBox = 0, maxSide = 0;
        std::uint32_t replaceColour = 0, replacementColour = 0;
        std::uint32_t sourceLength = 0, dataLength = 0;
    };

    Header toHeader (std::uint32_t sourceLength, std::uint32_t dataLength) const;

    /** The request a header asks for; nothing when any field is out of its range. */
    static std::optional<PictureRequest> fromHeader (const Header&);

    /** The header of an answer: pixels of the natural size (status ok; argb 0 for a picture
        without transparency), or a refusal whose reason follows in reasonLength bytes. */
    struct ReplyHeader
    {
        std::uint32_t magic = replyMagic;
        std::uint32_t status = 0;
        std::uint32_t naturalWidth = 0, naturalHeight = 0;
        std::uint32_t argb = 1;
        std::uint32_t reasonLength = 0;
    };

    enum Status : std::uint32_t
    {
        ok = 0,
        refused = 1
    };
};
} // namespace Sorvan
