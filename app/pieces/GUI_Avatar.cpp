/*
 * Loads the user's picture on a one-thread, low-priority pool and shows it inside a ring, with a
 * contrast-boosted copy for hover. loadAvatar bumps a generation counter and queues a job that
 * decodes the picture and makes the hover copy. The job posts both images back to the message
 * thread, where pictureArrived keeps only those of the latest generation. A read refused for time
 * is remembered in pictureRetry and is run again when the avatar is shown again. picturesLoading
 * counts the queued reads for isLoadingPicture.
 */
#include "GUI_Avatar.h"

#include "AppConstants.h"
#include "look/Palette.h"
#include "pages/GUI_IconLoader.h"

#include <ImageEffects.h>
#include <PictureDecoder.h>

GUI_Avatar::GUI_Avatar()
    : juce::Button ({})
    , pictureThread (std::make_unique<juce::ThreadPool> (juce::ThreadPoolOptions()
                                                             .withThreadName ("GUI_Avatar")
                                                             .withNumberOfThreads (1)
                                                             .withDesiredThreadPriority (juce::Thread::Priority::low)))
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

GUI_Avatar::~GUI_Avatar()
{
    // A job waiting for the decoder gives the picture up when asked to; the pool's own destructor
    // would kill one that outlasts its time-out.
    pictureThread->removeAllJobs (true, -1);
}

void GUI_Avatar::loadAvatar()
{
    const auto& folder = appDataFolder();
    // Taking a new generation first makes any read still in flight stale. Forgetting the pending
    // retry stops it from starting yet another read.
    const auto generation = ++pictureGeneration;
    pictureRetry.forget();

    // Without a folder there is no file. Null pictures go straight through pictureArrived, which
    // clears what was shown.
    if (folder == juce::File())
    {
        pictureArrived (generation, {}, {}, false);
        return;
    }

    // The read is sized for the sharpest display. At a highest scale of 2 the 39-pixel picture is
    // read at 78 pixels, and at 1.5 at 59.
    const auto pixels = juce::roundToInt (std::ceil (pictureSide * GUI_IconLoader::getHighestDisplayScale()));

    ++picturesLoading;
    // The SafePointer lets the posted result find the avatar gone and be dropped.
    pictureThread->addJob ([safeThis = juce::Component::SafePointer<GUI_Avatar> (this), file = folder.getChildFile ("avatar.png"), pixels, generation]
                           {
                               auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                               const auto shouldStop = [job]
                               { return job != nullptr && job->shouldExit(); };
                               auto timedOut = false;
                               const auto picture = readPicture (file, pixels, shouldStop, &timedOut);
                               // The hover copy is made on the worker, so the message thread
                               // receives both images ready to draw.
                               auto hover = picture.createCopy();
                               gin::applyContrast (hover, 30.0f);

                               juce::MessageManager::callAsync ([safeThis, generation, picture, hover, timedOut]
                                                                {
                                                                    if (auto* avatar = safeThis.getComponent())
                                                                    {
                                                                        // The count drops even for a stale generation, since
                                                                        // each queued job added one.
                                                                        --avatar->picturesLoading;
                                                                        avatar->pictureArrived (generation, picture, hover, timedOut);
                                                                    } }); });
}

void GUI_Avatar::shownAgain()
{
    pictureRetry.shownAgain();
}

void GUI_Avatar::forgetRefusedPicture()
{
    pictureRetry.forget();
}

juce::Image GUI_Avatar::readPicture (const juce::File& file, int pixels, const std::function<bool()>& shouldStop, bool* timedOut)
{
    // The server's picture, bounded as every picture from it is, and no larger than the ring shows.
    Sorvan::PictureRequest request;
    // jmax keeps the box at least one pixel wide when the scaled size comes out as zero.
    request.boxWidth = request.boxHeight = juce::jmax (1, pixels);
    request.maxSide = largestPictureSide;
    return Sorvan::getPictureDecoder().decode (file, request, shouldStop, timedOut);
}

void GUI_Avatar::pictureArrived (int generation, juce::Image picture, juce::Image hoverPicture, bool timedOut)
{
    // A later loadAvatar has superseded this read.
    if (generation != pictureGeneration)
        return;

    // Refused for the clock alone (the machine was busy): read again when next shown.
    if (timedOut)
        pictureRetry.remember();

    // A refused read still replaces both images, with null ones, so the old picture is not kept.
    avatarImage = std::move (picture);
    avatarHoverImage = std::move (hoverPicture);
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool mouseOver, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.setColour (Palette::text);
    // The ring is inset one pixel and stroked 2 pixels wide, so it stays inside the bounds. jmax
    // stops tiny sizes from going negative.
    g.drawEllipse (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 2.0f);

    const auto& image = mouseOver ? avatarHoverImage : avatarImage;

    if (image.isNull())
        return;

    // The picture is inset 5 pixels on each side, inside the ring. At 49 pixels that leaves 39,
    // which is pictureSide.
    const juce::Rectangle<float> picture (x + 5.0f, y + 5.0f, juce::jmax (0.0f, w - 10.0f), juce::jmax (0.0f, h - 10.0f));
    juce::Path clip;
    clip.addEllipse (picture);

    // Restoring the state when the function returns undoes the elliptic clip.
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    g.drawImage (image, picture, juce::RectanglePlacement::centred);
}
