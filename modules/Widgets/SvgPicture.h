#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Sorvan
{
/** The text of an SVG file from outside; empty when the file is missing, holds a zero byte or is
    not UTF-8. Any thread. */
juce::String readSvgPictureText (const juce::File& file);

/** The same for the bytes of such a file. */
juce::String svgPictureText (const void* data, size_t size);

/** The SVG element of SVG text from outside, with nothing left in it that the framework's SVG
    reader would fetch: every <image> element is removed (it decodes embedded pictures without a
    bound and opens any other link as a file), and so is every link that does not point into the
    document itself, so that a <use> cannot bring one back; processing instructions, on which the
    XML reader can loop for ever, are left out. Null when the text is not a well-formed SVG
    document (the XML reader loops for ever on some broken markup), declares entities (which the
    XML reader expands without limit), nests its
    elements deeper than any picture does, or refers into itself in a circle (the readers recurse
    per level and per reference); and when it asks more of the framework than any logo does, where
    the framework's time or memory would run away or its numbers overflow: more elements to build,
    references deeper, more dashes, more text, text of right-to-left scripts, or coordinates
    farther out. whyRefused, when given, is told why in a few words. Any thread. */
std::unique_ptr<juce::XmlElement> parseSvgPicture (const juce::String& svgText, juce::String* whyRefused = nullptr);

/** The drawable of SVG text from outside, read as parseSvgPicture says; null, with a warning in
    the log naming the source and why, when none can be made. Draw it only through
    drawSvgPicture. Drawables may be built only on the message thread or under the
    message-manager lock. */
std::unique_ptr<juce::Drawable> makeSvgPicture (const juce::String& svgText, const juce::String& source);

/** A picture made by makeSvgPicture drawn into an image of width x height pixels, placed as the
    placement says (as Drawable::drawWithin places it); a null image, with a warning in the log
    naming the source and why, when drawing it at that scale would cost more than any logo does
    (its fills crossing too many rows of pixels) or pass the framework's integer range (what it
    draws, its clip paths, or a radial gradient whose colours the image would not keep if it were
    brought near, far out). Its gradients are drawn through the part of them the image sees, in
    the colours they have there, and put back as they were. What lies outside the image is cut
    off. Message thread or under the message-manager lock. */
juce::Image drawSvgPicture (const juce::Drawable& picture, int width, int height, juce::RectanglePlacement placement, const juce::String& source);
} // namespace Sorvan
