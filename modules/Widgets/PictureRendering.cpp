/*
 * Turns a picture's bytes into an image of the pixel size a request asks for, and reports the
 * picture's natural size with it. SVG data becomes a drawable, recoloured when the request asks.
 * Its bounds give the proportions, unless the request fills its box, in which case the box size is
 * used. Raster data is decoded within the request's limits and resized to the size fitted into the
 * box. It is then centred on a transparent canvas of the box's size when the box is to be filled.
 * Any failure returns an empty result.
 */
#include "PictureRendering.h"

#include "CheckedImageFormat.h"
#include "ImageLimits.h"
#include "SvgPicture.h"

#include <Logging.h>

namespace Sorvan
{
namespace
{
/** An SVG picture's natural size: its proportions, on a scale fine enough to keep them. */
juce::Rectangle<int> naturalSizeOf (juce::Rectangle<float> bounds)
{
    // The longer side becomes exactly the largest natural side and the other keeps the ratio. For
    // example, bounds of 200 by 100 give the limit and half of it. The clamp keeps a very thin
    // picture at least 1 pixel wide.
    const auto scale = (float) PictureRequest::largestNaturalSide / juce::jmax (bounds.getWidth(), bounds.getHeight());
    return { juce::jlimit (1, PictureRequest::largestNaturalSide, juce::roundToInt (bounds.getWidth() * scale)),
             juce::jlimit (1, PictureRequest::largestNaturalSide, juce::roundToInt (bounds.getHeight() * scale)) };
}

RenderedPicture renderSvg (const void* data, size_t size, const PictureRequest& request, const juce::String& source)
{
    const auto drawable = makeSvgPicture (svgPictureText (data, size), source);

    if (drawable == nullptr)
        return {};

    // A replace colour whose ARGB value is zero means no recolouring.
    if (request.replaceColour.getARGB() != 0)
        drawable->replaceColour (request.replaceColour, request.replacementColour);

    const auto bounds = drawable->getDrawableBounds();

    // The negated comparisons also reject NaN sizes, and the finite test on the sum catches an
    // infinite width or height. The check is skipped when filling the box, since the bounds then
    // give neither size nor scale.
    if (! request.fillBox && (! (bounds.getWidth() > 0.0f) || ! (bounds.getHeight() > 0.0f) || ! std::isfinite (bounds.getWidth() + bounds.getHeight())))
    {
        Logging::logMessage ("SVG picture draws nothing, not shown: " + source, LogLevel::warning);
        return {};
    }

    const auto natural = request.fillBox ? juce::Rectangle<int> (request.boxWidth, request.boxHeight) : naturalSizeOf (bounds);
    const auto pixels = request.pixelSizeFor (natural.getWidth(), natural.getHeight());
    auto image = drawSvgPicture (*drawable, pixels.getWidth(), pixels.getHeight(), juce::RectanglePlacement::centred, source);

    if (! image.isValid())
        return {};

    return { std::move (image), natural.getWidth(), natural.getHeight() };
}

RenderedPicture renderRaster (const void* data, size_t size, const PictureRequest& request, const juce::String& source)
{
    juce::MemoryInputStream input (data, size, false);
    const auto declared = readDeclaredImageSize (input);
    auto image = loadImageWithin (input, request.maxSide, request.boxWidth, request.boxHeight, source);

    // Both the decoded image and the declared size must exist, since the declared size is what
    // gets reported as natural.
    if (! image.isValid() || ! declared.has_value())
        return {};

    const auto natural = *declared;
    // The expected size is the natural size fitted into the box, which the decoded image is forced
    // to match.
    const auto fitted = CheckedImageFormat::fittedSize (natural.getWidth(), natural.getHeight(), request.boxWidth, request.boxHeight);

    // A decoder that read the picture at a reduced scale can come out a pixel off the fitted size.
    if (image.getWidth() != fitted.getWidth() || image.getHeight() != fitted.getHeight())
        image = rescaledWhole (image, fitted.getWidth(), fitted.getHeight());

    if (request.fillBox)
    {
        // The canvas is cleared to transparent, so the margins left by centring stay see-through.
        juce::Image canvas (juce::Image::ARGB, request.boxWidth, request.boxHeight, true, juce::SoftwareImageType());
        juce::Graphics g (canvas);
        g.drawImageWithin (image, 0, 0, request.boxWidth, request.boxHeight, juce::RectanglePlacement::centred);
        image = canvas;
    }

    return { std::move (image), natural.getWidth(), natural.getHeight() };
}
} // namespace

RenderedPicture renderPicture (const void* data, size_t size, const PictureRequest& request, const juce::String& source)
{
    switch (request.kind)
    {
        case PictureRequest::Kind::svg:
            return renderSvg (data, size, request, source);

        case PictureRequest::Kind::raster:
            return renderRaster (data, size, request, source);

        // Any kind besides svg and raster is refused with a warning.
        default:
            Logging::logMessage ("Picture of a kind not read, not shown: " + source, LogLevel::warning);
            return {};
    }
}
} // namespace Sorvan
