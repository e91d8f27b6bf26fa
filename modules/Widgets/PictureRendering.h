#pragma once

#include "PictureRequest.h"

namespace Sorvan
{
/** A picture drawn as a request asks: pixels of request.pixelSizeFor (naturalWidth,
    naturalHeight), or a null image when the picture is refused (the reason is in the log). */
struct RenderedPicture
{
    juce::Image image;
    int naturalWidth = 0;
    int naturalHeight = 0;
};

/** Reads the bytes of a picture from outside with the checked formats or the SVG check and draws
    it. This is the work of the picture decoder's process; the program itself never calls it on a
    picture from outside. Drawables are built here: the message thread of the calling process, or
    under its lock. */
RenderedPicture renderPicture (const void* data, size_t size, const PictureRequest& request, const juce::String& source);
} // namespace Sorvan
