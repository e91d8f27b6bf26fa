/*
 * Loads each product's picture on one low-priority worker thread and turns it into the card
 * images. loadIconAsync asks the metadata cache for the picture, marks the entry requested and,
 * when the product is known, queues a LoadJob at once; the cache's callback queues another once a
 * download finishes. Each LoadJob carries its own copies of the id, cache file and pixel size,
 * decodes and derives the images without touching the loader, then posts either the set or a
 * time-out back through callAsync under a weak reference, so nothing reaches a destroyed loader.
 * Results are stored in the icons map and announced to the listeners.
 */
#include "GUI_IconLoader.h"

#include <ImageEffects.h>
#include <Metadata.h>
#include <PictureDecoder.h>
#include <ProductManager.h>
#include <StackBlur.h>
#include <SvgPicture.h>
#include <jobs/GuardedJob.h>

namespace
{
// SVG pictures are rendered into a fixed square of this side, whatever the display scale, and a
// refused one is replaced by a transparent square of the same side.
constexpr int svgSize = 216;

/** The image, or a transparent one of the size when the picture was refused: an SVG picture
    that cannot be drawn leaves its square empty. */
juce::Image orTransparent (juce::Image image, int width, int height)
{
    // A valid decoded image passes through untouched; only an invalid one is replaced, and the
    // true argument clears the replacement to transparent.
    return image.isValid() ? image : juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
// Transparent border added on each side of a glow and also used as the blur radius, so the blur
// spreads into empty pixels instead of being cut at the picture's edge; a 216-pixel picture gives
// a 336-pixel glow.
constexpr int glowMargin = 60;
// Colour multiplied into the greyscale copy before its alpha is reduced.
const juce::Colour greyTint { 0xff94aac2 };

} // namespace

//==============================================================================
class GUI_IconLoader::LoadJob final : public GuardedJob
{
public:
    // Everything the job needs is copied in at queue time, so run() reads no member of the loader,
    // whose icons and slotPixels belong to the message thread.
    LoadJob (int id, juce::File file, int pixels, juce::WeakReference<GUI_IconLoader> owner)
        : GuardedJob ("GUI_IconLoader::LoadJob")
        , productId (id)
        , cacheFile (std::move (file))
        , slotPixels (pixels)
        , loader (std::move (owner))
    {
    }

    JobStatus run() override
    {
        loadIcon (productId, cacheFile, slotPixels, loader, *this);
        // The job counts as finished whether the load posted a set, posted a time-out or posted
        // nothing because it was asked to exit.
        return jobHasFinished;
    }

private:
    const int productId;
    const juce::File cacheFile;
    const int slotPixels;
    // Only dereferenced inside the callbacks posted to the message thread, where a destroyed
    // loader yields null.
    const juce::WeakReference<GUI_IconLoader> loader;
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& productManagerToUse, Metadata& metadataToUse)
    : productManager (productManagerToUse)
    , metadata (metadataToUse)
    , pool (juce::ThreadPoolOptions()
                .withThreadName ("GUI_IconLoader")
                .withNumberOfThreads (1)
                .withDesiredThreadPriority (juce::Thread::Priority::low))
{
}

GUI_IconLoader::~GUI_IconLoader()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Late picture downloads find the loader gone from here on and queue nothing.
    masterReference.clear();

    // Ending a job also abandons a wait for the message-manager lock that this thread would
    // otherwise never grant; the pool's own destructor would kill a job that outlasts its time-out.
    pool.removeAllJobs (true, -1);
}

const GUI_IconLoader::IconSet& GUI_IconLoader::getIcons (int productId) const
{
    // Shared by every unknown id so the const lookup never has to create an entry; both flags are
    // false and all images null.
    static const IconSet empty;

    const auto found = icons.find (productId);
    return found != icons.end() ? found->second : empty;
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::WeakReference<GUI_IconLoader> self (this);
    // An unknown product has no logo URL yet, so an empty URL goes to the cache and no load is
    // queued now; the callback queues one once the picture arrives.
    const auto known = productManager.hasProduct (productId);
    const auto url = known ? productManager.getProduct (productId).info.LOGO : std::string();

    // The job gets the file from here: the registry may be cleared while it runs.
    const auto cacheFile = metadata.getPictureCacheFile (Metadata::getPictureName (juce::String::fromUTF8 (url.c_str())).cacheName);

    metadata.requestIcon (url, [self, productId, cacheFile]
                          {
                              // The metadata cache's thread, holding the message-manager lock.
                              if (auto* loader = self.get())
                              {
                                  // The picture has arrived, so the entry stops counting as
                                  // requested before the second load is queued.
                                  loader->icons[productId].requested = false;
                                  loader->addLoadJob (productId, cacheFile);
                              } });
    metadata.requestProduct (productId);

    icons[productId].requested = true;
    // Measured on every request: at a highest scale of 1.5 the 125-point slot needs ceil(187.5) =
    // 188 pixels, at 2.0 exactly 250.
    slotPixels = juce::roundToInt (std::ceil (pictureSlot * getHighestDisplayScale()));

    if (known)
        addLoadJob (productId, cacheFile);
}

void GUI_IconLoader::addLoadJob (int productId, const juce::File& cacheFile)
{
    // The pool's delete-when-done flag is true, so the pool frees the job; the current slotPixels
    // is fixed into it here.
    pool.addJob (new LoadJob (productId, cacheFile, slotPixels, this), true);
}

float GUI_IconLoader::getHighestDisplayScale()
{
    auto highest = 1.0f;

    // Starts at 1, so with no displays, or only displays below scale 1, the result is 1.
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        highest = juce::jmax (highest, (float) display.scale);

    return highest;
}

juce::Image GUI_IconLoader::decodePicture (const juce::File& cacheFile, int pixels, juce::ThreadPoolJob* job, bool* timedOut)
{
    // A null job gives a decode that is never told to stop.
    const auto shouldStop = [job]
    { return job != nullptr && job->shouldExit(); };
    Sorvan::PictureRequest request;

    if (cacheFile.getFileName().endsWithIgnoreCase (".svg"))
    {
        request.kind = Sorvan::PictureRequest::Kind::svg;
        request.boxWidth = request.boxHeight = svgSize;
        request.fillBox = true;

        // A missing SVG file yields a null image rather than a transparent square, so the card
        // ends up with an empty set.
        if (! cacheFile.existsAsFile())
            return {};

        return orTransparent (Sorvan::getPictureDecoder().decode (cacheFile, request, shouldStop, timedOut), svgSize, svgSize);
    }

    // A picture larger than the card can show only costs memory, and its glow, blurred by a
    // fixed radius, would come out as a hard-edged copy once drawn small.
    request.boxWidth = request.boxHeight = juce::jmax (1, pixels);
    // The box is the slot's pixel size, at least 1, and a picture declaring a side beyond
    // largestPictureSide is refused.
    request.maxSide = largestPictureSide;
    return Sorvan::getPictureDecoder().decode (cacheFile, request, shouldStop, timedOut);
}

void GUI_IconLoader::loadIcon (int productId, const juce::File& cacheFile, int pixels, juce::WeakReference<GUI_IconLoader> loader, juce::ThreadPoolJob& job)
{
    auto timedOut = false;
    const auto decoded = decodePicture (cacheFile, pixels, &job, &timedOut);

    // A job told to exit, as the destructor does, posts nothing even if decoding finished.
    if (job.shouldExit())
        return;

    // A time-out posts no set, so images already stored stay in place and only the requested flag
    // is cleared.
    if (timedOut)
    {
        juce::MessageManager::callAsync ([loader = std::move (loader), productId]
                                         {
                                             if (auto* target = loader.get())
                                                 target->pictureTimedOut (productId); });
        return;
    }

    IconSet set;

    // An invalid decode skips the effects and posts the empty set, so the stored images become
    // null; a set left unfinished by a stopped job is dropped.
    if (decoded.isValid() && ! makeIconSet (decoded, set, &job))
        return;

    juce::MessageManager::callAsync ([loader = std::move (loader), productId, set = std::move (set)]() mutable
                                     {
                                         if (auto* target = loader.get())
                                             target->iconSetArrived (productId, std::move (set)); });
}

void GUI_IconLoader::iconSetArrived (int productId, IconSet set)
{
    // A product that left the registry while its picture loaded gets no entry.
    if (! productManager.hasProduct (productId))
        return;

    // Fields are moved one by one so the entry's requested flag keeps its current value.
    auto& stored = icons[productId];
    stored.loaded = true;
    stored.plain = std::move (set.plain);
    stored.contrast = std::move (set.contrast);
    stored.grey = std::move (set.grey);
    stored.greyBright = std::move (set.greyBright);
    stored.glow = std::move (set.glow);
    stored.greyGlow = std::move (set.greyGlow);

    listeners.call ([productId] (Listener& listener)
                    { listener.iconLoaded (productId); });
}

void GUI_IconLoader::pictureTimedOut (int productId)
{
    // find rather than operator[], so a time-out for an id that has no entry adds none.
    if (const auto found = icons.find (productId); found != icons.end())
        found->second.requested = false;

    listeners.call ([productId] (Listener& listener)
                    { listener.iconTimedOut (productId); });
}

//==============================================================================
bool GUI_IconLoader::makeIconSet (const juce::Image& decoded, IconSet& set, juce::ThreadPoolJob* job)
{
    const auto stopped = [job]
    { return job != nullptr && job->shouldExit(); };

    // Each image is a copy of its own, so no effect reaches into another; the effects get no pool
    // of theirs, they run on this thread.
    set.plain = juce::SoftwareImageType().convert (decoded).createCopy();

    // Checked between every step, so a job asked to exit returns after at most one more effect;
    // loadIcon then discards the partly filled set.
    if (stopped())
        return false;

    set.contrast = set.plain.createCopy();
    gin::applyContrast (set.contrast, 20.0f);

    if (stopped())
        return false;

    set.grey = set.plain.createCopy();
    gin::applyGreyScale (set.grey);
    gin::applyBlend (set.grey, gin::BlendMode::Multiply, greyTint);

    // Only an image with an alpha channel has its opacity cut to 66 percent; an opaque one keeps
    // full alpha.
    if (set.grey.hasAlphaChannel())
        set.grey.multiplyAllAlphas (0.66f);

    if (stopped())
        return false;

    // Derived from the tinted grey copy, so it keeps that tint and the reduced alpha.
    set.greyBright = set.grey.createCopy();
    gin::applyBrightnessContrast (set.greyBright, 10.0f, 20.0f);

    if (stopped())
        return false;

    set.glow = makeGlow (set.plain);

    if (stopped())
        return false;

    // Made from the grey copy after its alpha cut, so this glow is fainter than the plain one.
    set.greyGlow = makeGlow (set.grey);
    return ! stopped();
}

juce::Image GUI_IconLoader::makeGlow (const juce::Image& image)
{
    // Cleared to transparent; for a 100 by 80 image the canvas is 220 by 200.
    juce::Image glow (juce::Image::ARGB, image.getWidth() + 2 * glowMargin, image.getHeight() + 2 * glowMargin, true, juce::SoftwareImageType());

    {
        juce::Graphics g (glow);
        // Drawn at its own size into the middle, so the border is still empty when the blur runs.
        g.drawImageWithin (image, glowMargin, glowMargin, image.getWidth(), image.getHeight(), juce::RectanglePlacement::centred);
    }

    stackBlur (glow, (juce::uint32) glowMargin);
    return glow;
}

//==============================================================================
juce::Image svgToImage (const juce::String& svgText, int width, int height, juce::ThreadPoolJob* job, const juce::String& source)
{
    Sorvan::PictureRequest request;
    request.kind = Sorvan::PictureRequest::Kind::svg;
    // Sizes are clamped to 1 through the decoder's largest box side, so a zero or negative width
    // becomes 1, and the transparent fallback gets the same clamped size.
    request.boxWidth = juce::jlimit (1, Sorvan::PictureRequest::largestBoxSide, width);
    request.boxHeight = juce::jlimit (1, Sorvan::PictureRequest::largestBoxSide, height);
    request.fillBox = true;

    // Read by the decoder's process, as every picture from outside.
    return orTransparent (Sorvan::getPictureDecoder().decode (svgText.toRawUTF8(), svgText.getNumBytesAsUTF8(), request, source, [job]
                                                              { return job != nullptr && job->shouldExit(); }),
                          request.boxWidth,
                          request.boxHeight);
}
