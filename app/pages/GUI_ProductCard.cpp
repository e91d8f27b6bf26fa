/*
 * Implements the product tile as a button that listens to the product manager for its one product
 * and to the icon loader, maps a left click on the product's current state to a controller call,
 * and opens a menu built from that state on a right click or from the hidden actions button.
 * Painting is clipped to the fade under the page header, then draws the tile, the icon pictures
 * through per-slot cached resampled copies, the badge, the busy veil with its ring, the name and
 * the pill. Hover and busy are two eased values advanced by the card's own 60 Hz timer, which
 * stops once both reach their targets.
 */
#include "GUI_ProductCard.h"

#include "Controller.h"
#include "look/Palette.h"

#include <LookAndFeelBase.h>
#include <WrappedText.h>

namespace
{
constexpr float tileCorner = 7.0f;
constexpr float pillCorner = 4.6f;
constexpr float ringSize = 58.0f;
// Below this the ring counts as done: float progress values stop just short of 1.
constexpr double ringDoneAt = 0.99999997;

constexpr auto uninstallItem = Controller::uninstallItem;
constexpr auto verifyItem = Controller::verifyItem;
constexpr auto downloadItem = Controller::downloadItem;
constexpr auto versionHistoryItem = Controller::versionHistoryItem;

// Only these three activities show the veil and ring; an idle product or any other action lets it
// ease out.
bool isBusyAction (int action)
{
    return action == product::Instance::downloading || action == product::Instance::verifying || action == product::Instance::deleting;
}
} // namespace

GUI_ProductCard::GUI_ProductCard (ProductManager& productManagerToUse, Controller& controllerToUse, GUI_IconLoader& iconLoaderToUse)
    : juce::Button ({})
    , productManager (productManagerToUse)
    , controller (controllerToUse)
    , iconLoader (iconLoaderToUse)
{
    // Reachable with the keyboard only: the mouse belongs to the card itself.
    actionsButton.setMouseClickGrabsKeyboardFocus (true);
    // Invisible and transparent to the mouse, so clicks fall through to the card; it still takes
    // keyboard focus, and its click opens the menu at the mouse position because the target is
    // null.
    actionsButton.setAlpha (0.0f);
    actionsButton.setInterceptsMouseClicks (false, false);
    actionsButton.onClick = [this]
    { showContextMenu (nullptr); };

    // At the timer's 60 Hz, a step of 1/6 takes hover from 0 to 1 in 6 ticks (about 100 ms) and
    // busy in 12 ticks (about 200 ms); the timer pointer is the card itself, through its private
    // juce::Timer base.
    hoverAnimation = { 0.0f, 0.0f, 1.0f / 6.0f, this };
    busyAnimation = { 0.0f, 0.0f, 1.0f / 12.0f, this };

    setSize (cardWidth, cardHeight);
    addAndMakeVisible (actionsButton);
    actionsButton.setWantsKeyboardFocus (true);

    // Registered for the card's lifetime; the destructor removes both registrations so no
    // notification reaches a destroyed card.
    iconLoader.listeners.add (this);

    // It hears its own product only: every page holds a card per product, and a notification
    // that reached all of them would cost the whole catalogue.
    productManager.addProductListener (productId, this);
}

GUI_ProductCard::~GUI_ProductCard()
{
    iconLoader.listeners.remove (this);
    productManager.removeProductListener (productId, this);
}

// productId starts at 0, so the constructor listened for product 0; passing the same id changes
// nothing but the size.
void GUI_ProductCard::setProduct (int newProductId)
{
    if (newProductId != productId)
    {
        productManager.removeProductListener (productId, this);
        productId = newProductId;
        productManager.addProductListener (productId, this);

        // Drops the retry that iconTimedOut remembered for the previous product before asking for
        // the new product's pictures.
        pictureRetry.forget();
        requestPictures();

        const auto& product = productManager.getProduct (productId);
        actionsButton.setButtonText (product.info.DISPLAY_NAME + " actions");

        // The veil and ring belong to the product, not to the card: a reused card takes the new
        // product's activity at once instead of easing out of the previous product's.
        busyAnimation.current = busyAnimation.target = isBusyAction (product.action.load()) ? 1.0f : 0.0f;
        repaint();
    }

    // Runs even when the product did not change, so the card always returns to its fixed 137 by
    // 197 size.
    setSize (cardWidth, cardHeight);
}

//==============================================================================
const product::StateDisplay& GUI_ProductCard::getDisplay (const product::Instance& product)
{
    // A busy product shows its action's display, for instance the downloading one, and an idle
    // product shows its state's.
    return product.isIdle() ? product::getStateDisplay (product.state.load()) : product::getActionDisplay (product.action.load());
}

// Any activity makes a click cancel it; an idle product that is not installed or is outdated
// downloads; every other idle state does nothing.
GUI_ProductCard::ClickAction GUI_ProductCard::getClickAction (const product::Instance& product)
{
    if (! product.isIdle())
        return ClickAction::cancel;

    const auto state = product.state.load();
    return state == product::Instance::notInstalled || state == product::Instance::outdated ? ClickAction::download : ClickAction::none;
}

void GUI_ProductCard::clicked (const juce::ModifierKeys& modifiers)
{
    juce::Button::clicked (modifiers);

    // A right click only opens the menu at the mouse; the main action is skipped.
    if (modifiers.isRightButtonDown())
    {
        showContextMenu (nullptr);
        return;
    }

    // The product is read at click time, so the action matches what the card shows now, not what
    // it showed at hover.
    switch (getClickAction (productManager.getProduct (productId)))
    {
        case ClickAction::cancel:
            controller.cancelDownload (productId);
            break;
        case ClickAction::download:
            controller.download (productId);
            break;
        case ClickAction::none:
            break;
    }
}

//==============================================================================
juce::PopupMenu GUI_ProductCard::createContextMenu (ProductManager& productManager, int productId)
{
    const auto& product = productManager.getProduct (productId);
    const auto& display = product::getStateDisplay (product.state.load());
    const auto idle = product.isIdle();

    juce::PopupMenu menu;

    // Version History is offered only for products whose category is "main".
    if (product.info.CATEGORY == "main")
        menu.addItem (versionHistoryItem, "Version History");

    // Verify is always listed and is greyed out unless the product allows it and is idle, whereas
    // Download is left out entirely when not allowed.
    menu.addItem (verifyItem, "Verify", display.canVerify && idle);
    menu.addSeparator();

    if (display.canDownload && idle)
        menu.addItem (downloadItem, "Download");

    // Uninstall is always listed but enabled only when the product is idle, allows uninstalling
    // and isInstalledWithoutParent holds; an installed product with a parent gets a disabled entry
    // that names the reason.
    if (display.canUninstall && idle)
    {
        if (productManager.isInstalledWithoutParent (productId))
            menu.addItem (uninstallItem, "Uninstall");
        else
            menu.addItem (uninstallItem, "Uninstall [Disabled: required expansion]", false);
    }
    else
    {
        menu.addItem (uninstallItem, "Uninstall", false);
    }

    return menu;
}

void GUI_ProductCard::performMenuItem (Controller& controller, int productId, int itemId)
{
    controller.performMenuItem (productId, itemId);
}

void GUI_ProductCard::showContextMenu (juce::Component* target)
{
    // Built anew at each opening, so the entries reflect the state at that moment.
    auto menu = createContextMenu (productManager, productId);
    menu.setLookAndFeel (&getLookAndFeel());

    auto options = juce::PopupMenu::Options().withMinimumWidth (getWidth());

    if (target != nullptr)
    {
        options = options.withTargetComponent (target);
    }
    else
    {
        const auto mouse = juce::Desktop::getMousePosition();
        // A one-pixel-high area as wide as the card on screen, 4 pixels right of and 10 above the
        // mouse, places the menu just beside the pointer.
        options = options.withTargetScreenArea ({ mouse.x + 4, mouse.y - 10, getScreenBounds().getWidth(), 1 });
    }

    // The page may rebuild its cards before the menu closes: keep the id, and drop the choice
    // when the card is gone.
    menu.showMenuAsync (options, [card = juce::Component::SafePointer<GUI_ProductCard> (this), id = productId] (int result)
                        {
                            if (card != nullptr)
                                performMenuItem (card->controller, id, result); });
}

//==============================================================================
void GUI_ProductCard::mouseEnter (const juce::MouseEvent& event)
{
    juce::Button::mouseEnter (event);
    startAnimation (hoverAnimation, 1.0f);
}

void GUI_ProductCard::mouseExit (const juce::MouseEvent& event)
{
    juce::Button::mouseExit (event);
    startAnimation (hoverAnimation, 0.0f);
}

// Unlike setProduct, a change in activity eases the veil in or out instead of switching it at
// once.
void GUI_ProductCard::stateUpdated (int id)
{
    if (id != productId)
        return;

    startAnimation (busyAnimation, isBusyAction (productManager.getProduct (productId).action.load()) ? 1.0f : 0.0f);
    repaint();
}

void GUI_ProductCard::progressUpdated (int id)
{
    if (id == productId)
        repaint();
}

void GUI_ProductCard::iconLoaded (int id)
{
    if (id == productId)
        repaint();
}

// The picture is asked for again through pictureRetry when the card is next shown, not
// immediately.
void GUI_ProductCard::iconTimedOut (int id)
{
    if (id == productId)
        pictureRetry.remember();
}

void GUI_ProductCard::requestPictures()
{
    // Skipped when the loader already marks this product's pictures as requested, so many cards of
    // one product do not ask twice.
    if (! iconLoader.getIcons (productId).requested)
        iconLoader.loadIconAsync (productId);
}

void GUI_ProductCard::startAnimation (AnimatedValue& value, float target)
{
    value.target = target;

    // Starts the timer only when there is distance to cover and it is not already running;
    // timerCallback stops it once both values have arrived.
    if (value.current != value.target && ! value.timer->isTimerRunning())
        value.timer->startTimerHz (60);
}

void GUI_ProductCard::timerCallback()
{
    for (auto* value : { &hoverAnimation, &busyAnimation })
    {
        if (value->current != value->target)
        {
            // Clamping to plus or minus step moves at most one step per tick: hover from 0.1 to 1
            // with step 1/6 goes 0.267, 0.433, ... and snaps to 1 once the gap is at most 1/6.
            const auto change = juce::jlimit (-value->step, value->step, value->target - value->current);
            // Land exactly on the target: the timer stops only when both values reach theirs.
            value->current = std::abs (value->target - value->current) <= value->step ? value->target : value->current + change;
            repaint();
        }
    }

    if (hoverAnimation.current == hoverAnimation.target && busyAnimation.current == busyAnimation.target)
        stopTimer();
}

void GUI_ProductCard::resized()
{
    // With the 137 by 197 card, s is min(137, 60) = 60, so the actions button covers 52 by 52
    // pixels at x 81, y 141, in the bottom-right corner under the tile.
    const auto s = juce::jmin (getWidth(), juce::jmax (0, getHeight() - 137));
    actionsButton.setBounds (getWidth() - s + 4, 141, juce::jmax (0, s - 8), juce::jmax (0, getHeight() - 145));
}

//==============================================================================
std::optional<GUI_ProductCard::Fade> GUI_ProductCard::getFade() const
{
    auto* viewport = findParentComponentOfClass<juce::Viewport>();

    if (viewport == nullptr)
        return {};

    // The viewport may set fadeStart and fadeHeight as properties; otherwise the fade spans 115 to
    // 135 pixels from the viewport's top.
    const auto fadeStart = (float) viewport->getProperties().getWithDefault ("fadeStart", 115);
    const auto fadeHeight = (float) viewport->getProperties().getWithDefault ("fadeHeight", 20);
    const auto top = (float) viewport->getLocalArea (this, getLocalBounds()).getY();
    const auto bandEnd = fadeStart + fadeHeight;

    if (top >= bandEnd)
        return {};

    // With the defaults and the card's top at 100 in the viewport, bandTop is 15 and band 20; at
    // 125 bandTop is -10 and band 10 (only the lower half of the fade remains); from 135 on there
    // is no fade.
    return Fade { fadeStart - top, juce::jmin (bandEnd - top, fadeHeight), fadeHeight };
}

bool GUI_ProductCard::hitTest (int x, int y)
{
    // Rejects every point above bandTop, the part that draws nothing.
    if (const auto fade = getFade(); fade.has_value() && (float) y < fade->bandTop)
        return false;

    return juce::Button::hitTest (x, y);
}

bool GUI_ProductCard::applyFadeMask (juce::Graphics& g)
{
    const auto fade = getFade();

    if (! fade.has_value())
        return true;

    const auto [bandTop, band, fadeHeight] = *fade;
    const auto height = (float) getHeight();

    // The whole card lies above where the fade starts, for instance a top at -100 gives bandTop
    // 215 against a height of 197, so nothing is painted.
    if (bandTop >= height)
        return false;

    // A card whose top lies inside the band is partly faded already at its top: its gradient
    // starts there, not above the card.
    const auto gradientTop = juce::jmax (0.0f, bandTop);
    const auto width = (float) getWidth();

    juce::Image mask (juce::Image::ARGB, getWidth(), getHeight(), true);
    {
        juce::Graphics m (mask);
        // The start alpha is the part of the fade already passed: band 20 of 20 starts at 0, band
        // 10 of 20 starts at 0.5 because the card's top sits halfway through the fade.
        m.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (juce::jmax (0.0f, 1.0f - band / fadeHeight)),
                                                           gradientTop,
                                                           juce::Colours::white,
                                                           gradientTop + band));
        m.fillRect (0.0f, gradientTop, width, band);

        if (const auto rest = height - (gradientTop + band); rest > 0.0f)
        {
            m.setColour (juce::Colours::white);
            m.fillRect (0.0f, gradientTop + band, width, rest);
        }
    }

    // The mask's alpha becomes the clip, so everything painted afterwards fades with it.
    g.reduceClipRegion (mask, {});
    return true;
}

void GUI_ProductCard::drawScaled (juce::Graphics& g, ScaledImage& slot, const juce::Image& image, juce::Rectangle<float> area)
{
    slot.drawn = true;
    // The copy is made in physical pixels, so on a display scaled by 2 it holds twice the logical
    // size.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The copy starts at a whole logical pixel and keeps area's fraction inside it, so that at a
    // scale of 1 it lands on the same pixels with the same edges as the picture drawn directly.
    const juce::Point<float> origin (std::floor (area.getX()), std::floor (area.getY()));

    // A new copy is made only when the picture, the area or the scale differs from the last one;
    // otherwise the paint reuses it.
    if (slot.source != image || slot.area != area || slot.scale != scale)
    {
        const auto local = area - origin;
        const auto width = (int) std::ceil (local.getRight() * scale);
        // For area (6.5, 6.5, 113, 113) at scale 2, origin is (6, 6), local is (0.5, 0.5, 113,
        // 113), and the copy is ceil(113.5 * 2) = 227 pixels a side.
        const auto height = (int) std::ceil (local.getBottom() * scale);

        slot.source = image;
        slot.area = area;
        slot.scale = scale;
        slot.copy = {};

        // An empty area or a zero size leaves the slot without a copy, so nothing is drawn.
        if (width > 0 && height > 0 && ! area.isEmpty())
        {
            slot.copy = juce::Image (juce::Image::ARGB, width, height, true);
            juce::Graphics copy (slot.copy);
            copy.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            copy.addTransform (juce::AffineTransform::scale (scale));
            copy.drawImage (image, local, juce::RectanglePlacement::centred);
        }
    }

    if (slot.copy.isValid())
        g.drawImageTransformed (slot.copy, juce::AffineTransform::scale (1.0f / scale).translated (origin));
}

void GUI_ProductCard::drawImages (juce::Graphics& g, juce::Rectangle<float> area, const GUI_IconLoader::IconSet& set, double completion, float hover)
{
    for (auto& slot : scaledImages)
        slot.drawn = false;

    if (set.loaded)
    {
        const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        const auto hw = hover * w;
        // For a 125-pixel area, no hover gives an inset of 12.5 and a 100-pixel inner square; full
        // hover shrinks the inset to 8.25 (108.5 pixels), and the glow grows by 0.066 of the width
        // on each side.
        const auto o = 0.1f * w - 0.034f * hw;
        const juce::Rectangle<float> inner (x + o, y + o, juce::jmax (0.0f, w - 2.0f * o), juce::jmax (0.0f, h - 2.0f * o));
        const juce::Rectangle<float> glow (x - 0.066f * hw, y + 0.1f * w - 0.066f * hw, juce::jmax (0.0f, w + 0.132f * hw), juce::jmax (0.0f, h + 0.132f * hw));

        const auto draw = [&g, this] (int slot, const juce::Image& image, juce::Rectangle<float> into, float opacity)
        {
            g.setOpacity (opacity);

            if (image.isValid())
                drawScaled (g, scaledImages[(size_t) slot], image, into);
        };

        // The grey set stands for the part not yet installed and the coloured set for the part
        // that is; both show while completion lies between 0 and 1.
        if (completion < 1.0)
        {
            draw (0, set.greyGlow, glow, 0.5f);
            draw (1, set.grey, inner, 1.0f);

            if (hover > 0.0f)
                draw (2, set.greyBright, inner, hover);
        }

        if (completion > 0.0)
        {
            // Squaring makes the colour come in late: half completion gives a quarter of the
            // opacity.
            const auto c = (float) (completion * completion);
            draw (3, set.glow, glow, 0.5f * c);

            // The plain picture is left out at full hover, where the contrast picture covers it at
            // full opacity.
            if (hover < 1.0f)
                draw (4, set.plain, inner, c);

            if (hover > 0.0f)
                draw (5, set.contrast, inner, hover * c);
        }

        // Drawing changes the opacity of g, so it is reset before the caller paints the rest.
        g.setOpacity (1.0f);
    }

    // Only the pictures this paint showed keep their copies.
    for (auto& slot : scaledImages)
        if (! slot.drawn)
            slot = {};
}

void GUI_ProductCard::paintButton (juce::Graphics& g, bool, bool)
{
    if (! applyFadeMask (g))
        return;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto& product = productManager.getProduct (productId);
    const auto& display = getDisplay (product);
    // Doubled, so the hovered look is complete halfway through the hover animation.
    const auto hover = juce::jmin (1.0f, 2.0f * hoverAnimation.current);
    const auto& icons = iconLoader.getIcons (productId);

    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The tile is a square as wide as the card (137 by 137), leaving the 60 pixels below it for
    // the name.
    const auto s = juce::jmax (0.0f, w);

    g.setColour (juce::Colour (0x00bcc6ff).withAlpha (0.125f + 0.055f * hover));
    g.fillRoundedRectangle (x, y, w, s, tileCorner);

    drawImages (g, { x + 6.0f, y + 6.0f, juce::jmax (0.0f, w - 12.0f), juce::jmax (0.0f, s - 12.0f) }, icons, product.completion.load(), hover);

    const auto isFree = product.info.FREE;

    // FREE wins over NEW when a product is both; the text uses the fill colour at full alpha.
    if (isFree || product::isNewProduct (product.info, juce::Time::getCurrentTime()))
    {
        const juce::Colour badge (isFree ? 0x4d38bdf8u : 0x4dfaa020u);
        const juce::Rectangle<float> badgeArea (w - 54.0f, 8.0f, 46.0f, 23.0f);
        g.setColour (badge);
        g.fillRoundedRectangle (badgeArea, 3.0f);
        g.setColour (badge.withAlpha (1.0f));
        g.setFont (Sorvan::getFontWithWeight (*this, 400, 12.0f));
        g.drawText (isFree ? "FREE" : "NEW", badgeArea, juce::Justification::centred, false);
    }

    // Below 0.01 the veil would hardly show, so it and the ring are skipped.
    if (const auto busy = busyAnimation.current; busy >= 0.01f)
    {
        const auto action = product.action.load();
        // A download shows the current file's progress, verifying and deleting their own progress,
        // and any other action, such as the moment the activity ends while the veil eases out, the
        // overall completion.
        const auto value = action == product::Instance::downloading                                            ? product.fileCompletion.load()
                           : (action == product::Instance::verifying || action == product::Instance::deleting) ? product.verifyProgress.load()
                                                                                                               : product.completion.load();

        // Once progress counts as done the veil and ring vanish at once, even while busy is still
        // easing out.
        if (value < ringDoneAt)
        {
            g.setColour (juce::Colour (0xff13161b).withAlpha (0.75f * busy));
            g.fillRoundedRectangle (x, y, w, s, tileCorner);

            // With a pill, the ring is centred in the tile minus 23 pixels so it sits above the
            // pill: for s = 137 its centre is at y 57 instead of 68.5.
            const auto a = display.buttonText.isNotEmpty() ? juce::jmax (0.0f, s - 23.0f) : s;
            const juce::Rectangle<float> ring (w / 2.0f + x - ringSize / 2.0f, a / 2.0f + y - ringSize / 2.0f, ringSize, ringSize);

            g.setColour (juce::Colour (0xff0e1014).withAlpha (0.75f * busy));
            g.drawEllipse (ring, 2.0f);

            juce::Path arc;
            // The arc starts at 12 o'clock and runs clockwise over value times a full turn.
            arc.addArc (ring.getX(), ring.getY(), ring.getWidth(), ring.getHeight(), 0.0f, (float) (value * juce::MathConstants<double>::twoPi), true);
            g.setColour (juce::Colour (display.statusColour).withAlpha (busy));
            g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

            g.setFont (Sorvan::getFontWithWeight (*this, 400, 15.0f));
            // The percentage is truncated, so 0.999 shows as 99%.
            g.drawText (juce::String ((int) (value * 100.0)) + "%", ring, juce::Justification::centred, false);
        }
    }

    g.setColour (Palette::text);
    g.setFont (Sorvan::getFontWithWeight (*this, 500, 15.0f));
    juce::Rectangle<float> nameArea (x + 15.0f, y + s + 10.0f, juce::jmax (0.0f, w - 30.0f), juce::jmax (0.0f, h - (s + 10.0f)));
    Sorvan::drawWrappedText (g, product.info.DISPLAY_NAME, nameArea, juce::Justification::horizontallyCentred | juce::Justification::top, 1.1f);

    // The pill is hidden for "installed" in any letter case, so an installed product shows only
    // its name.
    if (display.buttonText.isNotEmpty() && ! display.buttonText.equalsIgnoreCase ("installed"))
    {
        const juce::Colour pillColour (display.buttonTextColour);
        // The pill spans the bottom of the tile with 8 pixels on each side, its bottom 8 pixels
        // above the tile's edge.
        const juce::Rectangle<float> pill (x + 8.0f, y + s - 31.0f, juce::jmax (0.0f, w - 16.0f), 23.0f);
        g.setColour (juce::Colour (0xff252f3a).overlaidWith (pillColour.withAlpha (0.3f)));
        g.fillRoundedRectangle (pill, pillCorner);
        g.setColour (pillColour);
        g.setFont (Sorvan::getFontWithWeight (*this, 500, 13.0f));
        g.drawText (display.buttonText.toUpperCase(), pill, juce::Justification::centred, false);
    }

    // The accessible name says what a click does.
    setButtonText (product.info.DISPLAY_NAME + " " + display.buttonText);
}
