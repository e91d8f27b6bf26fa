#include "GUI_PluginHeader.h"

#include "Controller.h"
#include "look/AppIcons.h"
#include "look/Palette.h"

#include "pages/GUI_IconLoader.h"

#include <ImageLimits.h>
#include <LookAndFeelBase.h>
#include <Metadata.h>
#include <Plugin.h>
#include <SvgPicture.h>

#include <limits>

namespace
{
const juce::Colour installedIconColour { 0xff01e789 };

bool canDownload (int state)
{
    return state == product::Instance::notInstalled || state == product::Instance::outdated;
}

/** The horizontal fade of a wide screenshot: opaque but for 24 pixels at either end. */
juce::Image makeFadeMask (int width, int height)
{
    juce::Image mask (juce::Image::SingleChannel, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (mask);
    juce::ColourGradient gradient (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, (float) width, 0.0f, false);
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
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    productManager.removeListener (this);
}

//==============================================================================
void GUI_PluginHeader::update (juce::Array<int> ids)
{
    productIds = std::move (ids);
    const auto& product = productManager.getProduct (getShownId());
    const auto state = product.state.load();

    downloadButton.setEnabled (canDownload (state) || state == product::Instance::installed);
    downloadButton.setButtonText (state == product::Instance::outdated    ? "Update"
                                  : state == product::Instance::installed ? "Latest Version"
                                                                          : "Install");
    downloadButton.icon = getAppIcon (state == product::Instance::installed ? AppIcon::check : AppIcon::download);
    downloadButton.iconColour = installedIconColour;
    downloadButton.useIconColour = state == product::Instance::installed;

    // Without a main product the empty record's default version would be shown.
    versionLabel.setText (productIds.isEmpty() ? juce::String() : getVersionText (product), juce::dontSendNotification);

    // The pictures stay: the next paint loads them again only when their files changed.
    description = juce::String::fromUTF8 (product.info.HALVANE_DESCRIPTION.c_str());

    const auto productId = product.info.PRODUCT_ID;

    if (requestedImageIds.insert (productId).second)
    {
        // The callbacks run on the metadata cache's picture thread, with the message thread
        // locked; pages are rebuilt while those threads run on, so they may outlive the header.
        const auto wake = [safeThis = juce::Component::SafePointer<GUI_PluginHeader> (this)]
        {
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

    if (product.state.load() != product::Instance::outdated)
        return offered;

    const auto installed = productManager.makePlugin (product.info).getInstalledVersion();

    if (installed == offered)
        return installed;

    return installed + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + offered;
}

juce::String GUI_PluginHeader::getBadgeText (const product::Instance& product, juce::Time now)
{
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
    menu.addItem (Controller::uninstallItem, "Uninstall", state == product::Instance::installed || state == product::Instance::outdated || state == product::Instance::incompatible);
    menu.addItem (Controller::verifyItem, "Verify", product.isIdle());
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
    if (productIds.contains (productId))
        update (productIds);
}

void GUI_PluginHeader::progressUpdated (int productId)
{
    if (! productIds.contains (productId))
        return;

    downloadButton.progress = productManager.getProduct (productId).completion.load();
    downloadButton.repaint();
}

void GUI_PluginHeader::handleAsyncUpdate()
{
    // A picture arrived in the cache: the next paint loads it.
    logoDrawable.reset();
    screenshotDrawable.reset();
    logoSource = {};
    screenshotSource = {};
    logoPicture = {};
    screenshotPicture = {};
    repaint();
}

juce::File GUI_PluginHeader::getPictureFile (int image) const
{
    if (productIds.isEmpty())
        return {};

    const auto& info = productManager.getProduct (getShownId()).info;
    const auto& url = image == logoImage ? info.HALVANE_LOGO : info.HALVANE_SCREENSHOT;
    return metadata.getPictureCacheFile (Metadata::getPictureName (juce::String::fromUTF8 (url.c_str())).cacheName);
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::loadHeaderImage (int image) const
{
    const auto file = getPictureFile (image);

    if (file == juce::File() || ! file.existsAsFile())
        return {};

    // Read from its text, so that the reader has no file to resolve a link against.
    if (file.getFileName().endsWithIgnoreCase (".svg"))
        return Sorvan::makeSvgPicture (Sorvan::readSvgPictureText (file), file.getFullPathName());

    // Both pictures are drawn at most this high; their width follows from it.
    const auto shownHeight = image == logoImage ? 30.0f : 138.0f;
    const auto picture = Sorvan::loadImageWithin (file,
                                                  largestPictureSide,
                                                  std::numeric_limits<int>::max(),
                                                  juce::roundToInt (std::ceil (shownHeight * GUI_IconLoader::getHighestDisplayScale())));

    if (! picture.isValid())
        return {};

    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (picture);
    return drawable;
}

//==============================================================================
void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();

    g.setColour (Palette::headerPanel);
    g.fillRoundedRectangle (0.0f, 74.0f, width, 158.0f, 4.0f);

    refreshPicture (screenshotImage, screenshotDrawable, screenshotSource);
    refreshPicture (logoImage, logoDrawable, logoSource);

    const auto menuX = (float) menuButton.getX();
    auto x = juce::jmin (menuX, 0.0f) + 10.0f;
    auto room = juce::jmax (juce::jmax (menuX, 0.0f) - 20.0f, 0.0f);

    paintScreenshot (g, x, room);

    const auto textTop = paintLogo (g, x, room) ? 154.0f : 84.0f;

    if (description.isEmpty())
        return;

    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 17.0f));
    g.drawFittedText (description,
                      juce::Rectangle<float> (x, textTop, room, 222.0f - textTop).toNearestInt(),
                      juce::Justification::topLeft,
                      10,
                      1.0f);
}

GUI_PluginHeader::PictureSource GUI_PluginHeader::PictureSource::of (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return { file, {}, -1 };

    return { file, file.getLastModificationTime(), file.getSize() };
}

bool GUI_PluginHeader::PictureSource::operator== (const PictureSource& other) const
{
    return file == other.file && modified == other.modified && size == other.size;
}

void GUI_PluginHeader::refreshPicture (int image, std::unique_ptr<juce::Drawable>& drawable, PictureSource& source)
{
    auto current = PictureSource::of (getPictureFile (image));

    if (current == source)
        return;

    source = std::move (current);
    drawable = loadHeaderImage (image);
    (image == logoImage ? logoPicture : screenshotPicture) = {};

    if (drawable != nullptr && image == logoImage)
        drawable->replaceColour (juce::Colour (0xffe0e0e8), Palette::text);
}

void GUI_PluginHeader::paintScreenshot (juce::Graphics& g, float& x, float& room)
{
    if (screenshotDrawable == nullptr)
        return;

    const auto bounds = screenshotDrawable->getDrawableBounds();

    if (bounds.getHeight() <= 0.0f || bounds.getWidth() <= 0.0f)
        return;

    const auto aspect = bounds.getWidth() / bounds.getHeight();
    const auto boxWidth = juce::jmin (room, aspect > 2.0f ? 276.0f : aspect * 138.0f);
    const juce::Rectangle<float> box (x, 84.0f, boxWidth, 138.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path rounded;
        rounded.addRoundedRectangle (box, 4.0f);
        g.reduceClipRegion (rounded);

        if (aspect <= 2.0f)
        {
            drawPicture (g, screenshotDrawable, screenshotPicture, screenshotSource, box, juce::RectanglePlacement::centred);
        }
        else
        {
            g.reduceClipRegion (makeFadeMask (juce::roundToInt (boxWidth), 138), juce::AffineTransform::translation (box.getX(), box.getY()));
            drawPicture (g, screenshotDrawable, screenshotPicture, screenshotSource, box, juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid | juce::RectanglePlacement::fillDestination);
        }
    }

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
    const auto logoRoom = badge.isEmpty() ? room : room - juce::jmin (room, badgeTextWidth + 32.0f);

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (juce::Rectangle<float> (x, 114.0f, room, 30.0f).toNearestInt());

    const juce::Rectangle<float> logoArea (x, 114.0f, logoRoom, 30.0f);
    const juce::RectanglePlacement placement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    drawPicture (g, logoDrawable, logoPicture, logoSource, logoArea, placement);

    if (logoDrawable == nullptr)
        return false;

    if (badge.isNotEmpty())
    {
        const auto logoRight = placement.appliedTo (logoDrawable->getDrawableBounds(), logoArea).getRight();
        const juce::Rectangle<float> badgeArea (logoRight + 12.0f, 117.5f, badgeTextWidth + 20.0f, 23.0f);

        g.setColour (Palette::badge.withMultipliedAlpha (0.3f));
        g.fillRoundedRectangle (badgeArea, 4.6f);
        g.setColour (Palette::badge);
        g.setFont (badgeFont);
        g.drawText (badge, badgeArea, juce::Justification::centred, false);
    }

    return true;
}

void GUI_PluginHeader::drawPicture (juce::Graphics& g, std::unique_ptr<juce::Drawable>& drawable, DrawnPicture& picture, const PictureSource& source, juce::Rectangle<float> area, juce::RectanglePlacement placement)
{
    if (drawable == nullptr || area.isEmpty())
        return;

    if (dynamic_cast<const juce::DrawableImage*> (drawable.get()) != nullptr)
    {
        drawable->drawWithin (g, area, placement, 1.0f);
        return;
    }

    // At the pixels this paint has, so that it is as sharp as the SVG drawn directly.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto size = juce::Rectangle<int> (juce::roundToInt (std::ceil (area.getWidth() * scale)), juce::roundToInt (std::ceil (area.getHeight() * scale)));

    if (picture.size != size || ! picture.image.isValid())
    {
        picture = { Sorvan::drawSvgPicture (*drawable, size.getWidth(), size.getHeight(), placement, source.file.getFullPathName()), size };

        if (! picture.image.isValid())
        {
            drawable.reset();
            picture = {};
            return;
        }
    }

    // Images are drawn at the opacity of the colour last set.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.drawImage (picture.image, area);
}

void GUI_PluginHeader::resized()
{
    const auto width = getWidth();
    versionLabel.setTopRightPosition (width - 30, 117);
    downloadButton.setTopRightPosition (width - 30, 134);
    menuButton.setTopRightPosition (downloadButton.getX() - 10, downloadButton.getY());
}
