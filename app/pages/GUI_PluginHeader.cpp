/*
 * Shows the top of a plugin page: title, version, a download button that shows progress, a menu of
 * product actions, and a panel that paints the screenshot, the logo with an UPDATE or NEW badge,
 * and the description. update() takes the page's product ids, refreshes the controls from the
 * shown product's state, re-reads the pictures and, once per product id, asks the metadata cache
 * for logo, screenshot and details. A downloaded picture wakes the header through
 * triggerAsyncUpdate; each picture is decoded on a single low-priority pool thread and returned
 * through callAsync, where a per-picture generation number drops stale results. Product-manager
 * callbacks re-run update or move the button's progress.
 */
#include "GUI_PluginHeader.h"

#include "Controller.h"
#include "look/AppIcons.h"
#include "look/Palette.h"

#include "pages/GUI_IconLoader.h"

#include <LookAndFeelBase.h>
#include <Metadata.h>
#include <PictureDecoder.h>
#include <Plugin.h>

#include <limits>

namespace
{
// Colour of the check icon shown once the product is installed.
const juce::Colour installedIconColour { 0xff01e789 };

// Only a product that is missing or outdated has something to fetch; installed and incompatible
// ones do not.
bool canDownload (int state)
{
    return state == product::Instance::notInstalled || state == product::Instance::outdated;
}

/** The horizontal fade of a wide screenshot: opaque but for 24 pixels at either end. */
juce::Image makeFadeMask (int width, int height)
{
    // Each side is at least 1, so an empty width still gives a valid image; the single channel's
    // level serves as the clip's opacity.
    juce::Image mask (juce::Image::SingleChannel, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (mask);
    juce::ColourGradient gradient (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, (float) width, 0.0f, false);
    // Fraction of the width that fades: for 300 pixels 24/300 = 0.08, so the mask is opaque from
    // 0.08 to 0.92. Below 48 pixels the fraction is clamped at 0.5 and both opaque stops meet in
    // the middle.
    const auto edge = juce::jlimit (0.0, 0.5, 24.0 / juce::jmax (1, width));
    gradient.addColour (edge, juce::Colours::white);
    gradient.addColour (1.0 - edge, juce::Colours::white);
    g.setGradientFill (gradient);
    g.fillAll();
    return mask;
}
} // namespace

GUI_PluginHeader::GUI_PluginHeader (Controller& controllerToUse, ProductManager& manager, Metadata& metadataCache)
    : controller (controllerToUse)
    , productManager (manager)
    , metadata (metadataCache)
{
    titleLabel.setSize (471, 74);

    menuButton.icon = getAppIcon (AppIcon::menu);
    menuButton.setSize (38, 38);
    menuButton.background = juce::Colour (0xff344253).withAlpha (0.5f);
    menuButton.foreground = Palette::text;

    downloadButton.icon = getAppIcon (AppIcon::download);
    downloadButton.setSize (153, 38);
    downloadButton.setClickingTogglesState (true);

    versionLabel.setSize (153, 15);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff677483));
    versionLabel.setJustificationType (juce::Justification::bottomRight);

    setTitle ("plugin");
    setDescription ("plugin");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // 232 is the title's 74 plus the 158-high panel that paint fills below it; the width is left
    // to the parent.
    setSize (10, 232);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (downloadButton);
    addAndMakeVisible (menuButton);

    downloadButton.onClick = [this]
    { downloadClicked(); };
    menuButton.onClick = [this]
    { showMenu(); };

    productManager.addListener (this);

    // A single low-priority thread, so header pictures are decoded one after another away from the
    // message thread.
    pictureThread = std::make_unique<juce::ThreadPool> (juce::ThreadPoolOptions()
                                                            .withThreadName ("GUI_PluginHeader")
                                                            .withNumberOfThreads (1)
                                                            .withDesiredThreadPriority (juce::Thread::Priority::low));
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    // A job waiting for the decoder gives the picture up when asked to; the pool's own destructor
    // would kill one that outlasts its time-out.
    pictureThread->removeAllJobs (true, -1);
    // Ends the product-manager callbacks, which would otherwise call update on a header being
    // destroyed.
    productManager.removeListener (this);
}

//==============================================================================
void GUI_PluginHeader::update (juce::Array<int> ids)
{
    productIds = std::move (ids);
    const auto& product = productManager.getProduct (getShownId());
    const auto state = product.state.load();

    // Enabled for missing, outdated and installed products; any other state greys the button out.
    downloadButton.setEnabled (canDownload (state) || state == product::Instance::installed);
    downloadButton.setButtonText (state == product::Instance::outdated    ? "Update"
                                  : state == product::Instance::installed ? "Latest Version"
                                                                          : "Install");
    // The check icon takes installedIconColour only when installed; every other state shows the
    // download icon without it.
    downloadButton.icon = getAppIcon (state == product::Instance::installed ? AppIcon::check : AppIcon::download);
    downloadButton.iconColour = installedIconColour;
    downloadButton.useIconColour = state == product::Instance::installed;

    // Without a main product the empty record's default version would be shown.
    versionLabel.setText (productIds.isEmpty() ? juce::String() : getVersionText (product), juce::dontSendNotification);

    // The pictures stay: they are read again only when their files changed.
    description = juce::String::fromUTF8 (product.info.HALVANE_DESCRIPTION.c_str());
    refreshPictures();

    const auto productId = product.info.PRODUCT_ID;

    // insert reports true only the first time an id is seen, so a product's pictures and details
    // are requested once per header, however often update runs.
    if (requestedImageIds.insert (productId).second)
    {
        // The callbacks run on the metadata cache's picture thread, with the message thread
        // locked; pages are rebuilt while those threads run on, so they may outlive the header.
        const auto wake = [safeThis = juce::Component::SafePointer<GUI_PluginHeader> (this)]
        {
            // Coalesced: several pictures arriving before the message thread runs lead to a single
            // handleAsyncUpdate.
            if (auto* header = safeThis.getComponent())
                header->triggerAsyncUpdate();
        };

        metadata.requestIcon (product.info.HALVANE_LOGO, wake);
        metadata.requestIcon (product.info.HALVANE_SCREENSHOT, wake);
        metadata.requestProduct (productId);
    }

    repaint();
}

juce::String GUI_PluginHeader::getVersionText (const product::Instance& product) const
{
    const auto offered = juce::String::fromUTF8 (product.info.VERSION.c_str());

    // Outside the outdated state only the offered version is shown.
    if (product.state.load() != product::Instance::outdated)
        return offered;

    const auto installed = productManager.makePlugin (product.info).getInstalledVersion();

    // Equal versions are shown once; otherwise the text is the installed version, a separator,
    // then the offered one.
    if (installed == offered)
        return installed;

    return installed + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + offered;
}

juce::String GUI_PluginHeader::getBadgeText (const product::Instance& product, juce::Time now)
{
    // UPDATE takes priority over NEW; a product that is neither gets an empty badge, which
    // paintLogo skips.
    if (product.state.load() == product::Instance::outdated)
        return "UPDATE";

    return product::isNewProduct (product.info, now) ? "NEW" : "";
}

//==============================================================================
juce::PopupMenu GUI_PluginHeader::createMenu() const
{
    const auto& product = productManager.getProduct (getShownId());
    const auto state = product.state.load();

    juce::PopupMenu menu;
    menu.addItem (Controller::downloadItem, "Install", canDownload (state));
    // Uninstall is offered for anything on disk, including incompatible products that cannot be
    // downloaded.
    menu.addItem (Controller::uninstallItem, "Uninstall", state == product::Instance::installed || state == product::Instance::outdated || state == product::Instance::incompatible);
    // Verify depends only on the product being idle, whatever its state.
    menu.addItem (Controller::verifyItem, "Verify", product.isIdle());
    // Version History has no condition and is always enabled.
    menu.addItem (Controller::versionHistoryItem, "Version History");
    return menu;
}

void GUI_PluginHeader::showMenu()
{
    auto menu = createMenu();
    menu.setLookAndFeel (&getLookAndFeel());

    // The page may be rebuilt while the menu is open: the choice keeps the product it was made for.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [safeThis = juce::Component::SafePointer<GUI_PluginHeader> (this), productId = getShownId()] (int result)
                        {
        // The productId captured when the menu opened is passed on, and nothing happens if the
        // header is gone.
        if (auto* header = safeThis.getComponent())
            header->menuItemChosen (result, productId);
    });
}

void GUI_PluginHeader::menuItemChosen (int itemId, int productId)
{
    controller.performMenuItem (productId, itemId);
}

void GUI_PluginHeader::downloadClicked()
{
    const auto productId = getShownId();

    // "Latest Version" can be pressed, but there is nothing to do.
    if (canDownload (productManager.getProduct (productId).state.load()))
        controller.download (productId);
}

//==============================================================================
void GUI_PluginHeader::stateUpdated (int productId)
{
    // Only listed products re-run update; it receives a copy of the current list, so the shown ids
    // stay the same while controls and pictures refresh.
    if (productIds.contains (productId))
        update (productIds);
}

void GUI_PluginHeader::progressUpdated (int productId)
{
    if (! productIds.contains (productId))
        return;

    // Progress comes from the product named in the callback, which may be any listed id rather
    // than the shown one.
    downloadButton.progress = productManager.getProduct (productId).completion.load();
    downloadButton.repaint();
}

void GUI_PluginHeader::handleAsyncUpdate()
{
    // A picture arrived in the cache: both are read again.
    logoDrawable.reset();
    // Forgetting the sources makes refreshPicture see both pictures as changed and queue new
    // decodes even if time and size match; clearing the drawables hides the old pictures until the
    // new ones arrive.
    screenshotDrawable.reset();
    logoSource = {};
    screenshotSource = {};
    refreshPictures();
    repaint();
}

juce::File GUI_PluginHeader::getPictureFile (int image) const
{
    // With no product listed the result is the default file, which PictureSource::of reports as
    // missing.
    if (productIds.isEmpty())
        return {};

    const auto& info = productManager.getProduct (getShownId()).info;
    const auto& url = image == logoImage ? info.HALVANE_LOGO : info.HALVANE_SCREENSHOT;
    return metadata.getPictureCacheFile (Metadata::getPictureName (juce::String::fromUTF8 (url.c_str())).cacheName);
}

Sorvan::PictureRequest GUI_PluginHeader::makeRequest (int image, const juce::File& file, float displayScale)
{
    // Both pictures are drawn at most this high; their width follows from it.
    const auto shownHeight = image == logoImage ? 30.0f : 138.0f;

    Sorvan::PictureRequest request;
    // Chosen from the file's extension alone, as in the icon loader.
    request.kind = file.getFileName().endsWithIgnoreCase (".svg") ? Sorvan::PictureRequest::Kind::svg : Sorvan::PictureRequest::Kind::raster;
    request.boxWidth = largestPictureSide;
    // Device pixels of the shown height at the sharpest scale: a screenshot at scale 2 gets 276, a
    // logo at 1.5 gets 45; the width bound is largestPictureSide, so the height decides the size.
    request.boxHeight = juce::roundToInt (std::ceil (shownHeight * displayScale));
    request.maxSide = largestPictureSide;

    // The logo's light grey is drawn in the text colour; a picture of pixels keeps its own.
    if (image == logoImage)
    {
        request.replaceColour = juce::Colour (0xffe0e0e8);
        request.replacementColour = Palette::text;
    }

    return request;
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::toDrawable (const juce::Image& picture)
{
    // A null picture gives no drawable, which the paint methods treat as nothing to draw.
    if (! picture.isValid())
        return {};

    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (picture);
    return drawable;
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::loadHeaderImage (int image) const
{
    const auto file = getPictureFile (image);
    // Decodes on the calling thread with no stop check and no time-out flag, unlike the job queued
    // by refreshPicture.
    return toDrawable (Sorvan::getPictureDecoder().decode (file, makeRequest (image, file, GUI_IconLoader::getHighestDisplayScale())));
}

void GUI_PluginHeader::refreshPictures()
{
    // Whatever was refused for the clock is read again here.
    pictureRetry.forget();
    refreshPicture (screenshotImage, screenshotSource);
    refreshPicture (logoImage, logoSource);
}

void GUI_PluginHeader::refreshPicture (int image, PictureSource& source)
{
    // A missing file gives size -1, so a file that vanishes or appears counts as a change.
    auto current = PictureSource::of (getPictureFile (image));

    // Same file, modification time and size mean the shown drawable is still current, and nothing
    // is queued.
    if (current == source)
        return;

    source = std::move (current);
    // Each change bumps this picture's generation; results of jobs queued under an older number
    // are dropped in pictureArrived.
    const auto generation = ++pictureGeneration[image];

    // A missing picture is settled at once: its drawable is cleared without a job and without
    // touching the count.
    if (source.size < 0)
    {
        pictureArrived (image, generation, {}, false);
        return;
    }

    // Counts jobs in flight; it is decremented only when a result reaches a live header.
    ++picturesLoading;
    pictureThread->addJob ([safeThis = juce::Component::SafePointer<GUI_PluginHeader> (this),
                            file = source.file,
                            request = makeRequest (image, source.file, GUI_IconLoader::getHighestDisplayScale()),
                            image,
                            generation]
                           {
                               // The running job, so the decode can stop when the destructor's
                               // removeAllJobs asks it to exit.
                               auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                               const auto shouldStop = [job]
                               { return job != nullptr && job->shouldExit(); };
                               auto timedOut = false;
                               auto picture = Sorvan::getPictureDecoder().decode (file, request, shouldStop, &timedOut);

                               // The result goes back even when stopped or refused, and it reaches
                               // the header only through the SafePointer.
                               juce::MessageManager::callAsync ([safeThis, image, generation, picture = std::move (picture), timedOut]
                                                                {
                                                                    if (auto* header = safeThis.getComponent())
                                                                    {
                                                                        --header->picturesLoading;
                                                                        header->pictureArrived (image, generation, picture, timedOut);
                                                                    } }); });
}

void GUI_PluginHeader::pictureArrived (int image, int generation, juce::Image picture, bool timedOut)
{
    // A newer refresh of this picture has been queued since, so this older result is dropped.
    if (generation != pictureGeneration[image])
        return;

    // Refused for the clock alone (the machine was busy): read again at the next refresh, or
    // when the header is next shown.
    if (timedOut)
    {
        (image == logoImage ? logoSource : screenshotSource) = PictureSource();
        pictureRetry.remember();
    }

    (image == logoImage ? logoDrawable : screenshotDrawable) = toDrawable (picture);
    // Whatever the decoder returned, even on a time-out, has already replaced the previous
    // drawable before this repaint.
    repaint();
}

//==============================================================================
void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();

    g.setColour (Palette::headerPanel);
    g.fillRoundedRectangle (0.0f, 74.0f, width, 158.0f, 4.0f);

    const auto menuX = (float) menuButton.getX();
    // Left edge and width of the content column: with the menu button at x 569 the column starts
    // at 10 and is 549 wide; a negative menu x moves it left and leaves no room.
    auto x = juce::jmin (menuX, 0.0f) + 10.0f;
    auto room = juce::jmax (juce::jmax (menuX, 0.0f) - 20.0f, 0.0f);

    // The screenshot comes first and advances x and room past itself, so logo and description sit
    // to its right.
    paintScreenshot (g, x, room);

    // With a logo the description starts below it at 154, without one at the panel's top; either
    // way it ends at 222, 10 above the panel's bottom.
    const auto textTop = paintLogo (g, x, room) ? 154.0f : 84.0f;

    if (description.isEmpty())
        return;

    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 17.0f));
    // At most 10 lines, and the minimum scale of 1 keeps the text from being squashed sideways.
    g.drawFittedText (description,
                      juce::Rectangle<float> (x, textTop, room, 222.0f - textTop).toNearestInt(),
                      juce::Justification::topLeft,
                      10,
                      1.0f);
}

GUI_PluginHeader::PictureSource GUI_PluginHeader::PictureSource::of (const juce::File& file)
{
    // A default or missing file gets size -1, which no existing file reports, and no time.
    if (file == juce::File() || ! file.existsAsFile())
        return { file, {}, -1 };

    return { file, file.getLastModificationTime(), file.getSize() };
}

bool GUI_PluginHeader::PictureSource::operator== (const PictureSource& other) const
{
    // All three must match, so a rewritten file of the same size still counts as changed through
    // its time.
    return file == other.file && modified == other.modified && size == other.size;
}

void GUI_PluginHeader::paintScreenshot (juce::Graphics& g, float& x, float& room)
{
    if (screenshotDrawable == nullptr)
        return;

    const auto bounds = screenshotDrawable->getDrawableBounds();

    // An empty drawable would give a zero or infinite aspect, so nothing is drawn and x and room
    // stay put.
    if (bounds.getHeight() <= 0.0f || bounds.getWidth() <= 0.0f)
        return;

    const auto aspect = bounds.getWidth() / bounds.getHeight();
    // Aspect 2 or less uses the full 138 height: a 1920 by 1080 shot is 245.3 wide. Wider ones are
    // capped at 276, cropped and faded at the ends. Either width is limited to room.
    const auto boxWidth = juce::jmin (room, aspect > 2.0f ? 276.0f : aspect * 138.0f);
    const juce::Rectangle<float> box (x, 84.0f, boxWidth, 138.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path rounded;
        rounded.addRoundedRectangle (box, 4.0f);
        g.reduceClipRegion (rounded);

        if (aspect <= 2.0f)
        {
            // Fitted whole and centred; since the width came from the aspect, it fills the box
            // unless room cut it.
            screenshotDrawable->drawWithin (g, box, juce::RectanglePlacement::centred, 1.0f);
        }
        else
        {
            // The fade mask is placed at the box's corner, so the cropped sides fade out.
            g.reduceClipRegion (makeFadeMask (juce::roundToInt (boxWidth), 138), juce::AffineTransform::translation (box.getX(), box.getY()));
            // fillDestination scales the shot to cover the box, cutting the extra width equally on
            // both sides.
            screenshotDrawable->drawWithin (g, box, juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid | juce::RectanglePlacement::fillDestination, 1.0f);
        }
    }

    // A 20-pixel gap follows the picture, shrunk when room runs short: room 549 and a 245.3 box
    // give step 265.3, leaving 283.7; a box that took all the room gives step equal to it and room
    // 0.
    const auto step = boxWidth + juce::jmin (20.0f, room - boxWidth);
    x += step;
    room -= step;
}

bool GUI_PluginHeader::paintLogo (juce::Graphics& g, float x, float room)
{
    if (logoDrawable == nullptr)
        return false;

    const auto badge = getBadgeText (productManager.getProduct (getShownId()), juce::Time::getCurrentTime());
    const auto badgeFont = Sorvan::getFontWithWeight (*this, 400, 12.0f);
    const auto badgeTextWidth = badge.isEmpty() ? 0.0f : juce::GlyphArrangement::getStringWidth (badgeFont, badge);
    // The badge's text width plus 32 (its 20 padding and 12 gap) is held back from the logo, never
    // more than the whole room.
    const auto logoRoom = badge.isEmpty() ? room : room - juce::jmin (room, badgeTextWidth + 32.0f);

    juce::Graphics::ScopedSaveState state (g);
    // The clip covers the full room, so neither logo nor badge draws past the column's right edge.
    g.reduceClipRegion (juce::Rectangle<float> (x, 114.0f, room, 30.0f).toNearestInt());

    const juce::Rectangle<float> logoArea (x, 114.0f, logoRoom, 30.0f);
    const juce::RectanglePlacement placement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    logoDrawable->drawWithin (g, logoArea, placement, 1.0f);

    if (badge.isNotEmpty())
    {
        // Where the logo actually ends after being placed to the left of its area, so the badge
        // follows the drawn logo rather than the area's edge.
        const auto logoRight = placement.appliedTo (logoDrawable->getDrawableBounds(), logoArea).getRight();
        const juce::Rectangle<float> badgeArea (logoRight + 12.0f, 117.5f, badgeTextWidth + 20.0f, 23.0f);

        g.setColour (Palette::badge.withMultipliedAlpha (0.3f));
        g.fillRoundedRectangle (badgeArea, 4.6f);
        g.setColour (Palette::badge);
        g.setFont (badgeFont);
        g.drawText (badge, badgeArea, juce::Justification::centred, false);
    }

    // True whenever a logo exists, even if no room was left to draw it, which still moves the
    // description down.
    return true;
}

void GUI_PluginHeader::resized()
{
    const auto width = getWidth();
    // Both sit 30 from the right edge; the menu button goes 10 left of the download button at its
    // height, and paint derives its content column from that position.
    versionLabel.setTopRightPosition (width - 30, 117);
    downloadButton.setTopRightPosition (width - 30, 134);
    menuButton.setTopRightPosition (downloadButton.getX() - 10, downloadButton.getY());
}
