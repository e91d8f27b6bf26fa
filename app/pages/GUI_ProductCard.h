#pragma once

#include "pages/GUI_IconLoader.h"

#include <AskAgainWhenShown.h>
#include <PathButton.h>
#include <ProductManager.h>
#include <StateDisplay.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

class Controller;

/** The tile of one product on a product page and on the download-queue page: the picture on a
    square panel, the name under it, a "FREE" or "NEW" badge, a pill with the action the card
    offers, and while the product is busy a veil with a progress ring.

    A left click starts the card's main action (download, update, cancel), a right click opens the
    product's menu. The card changes nothing itself: every action goes to the controller.
    Message thread only.
*/
class GUI_ProductCard : public juce::Button,
                        public GUI_IconLoader::Listener,
                        public ProductManager::Listener,
                        private juce::Timer
{
public:
    /** A value that eases towards its target by at most step per tick of timer. */
    struct AnimatedValue
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        juce::Timer* timer = nullptr;
    };

    /** What a left click does to a product in its current state and activity. */
    enum class ClickAction
    {
        none,
        download,
        cancel
    };

    static constexpr int cardWidth = 137;
    static constexpr int cardHeight = 197;

    /** All three must outlive the card. */
    GUI_ProductCard (ProductManager& productManager, Controller& controller, GUI_IconLoader& iconLoader);
    ~GUI_ProductCard() override;

    /** Shows another product (the page reuses cards); requests its pictures when nobody has yet.
        The busy veil and ring are set from the new product at once; the hover stays. A picture
        refused for the clock alone is requested again when the card is next shown. */
    void setProduct (int productId);

    int getProductId() const noexcept { return productId; }

    /** Opens the product's menu next to target, or at the mouse when target is null. */
    void showContextMenu (juce::Component* target);

    /** The product's menu as it stands now: 5 "Version History", 2 "Verify", 4 "Download",
        1 "Uninstall". */
    static juce::PopupMenu createContextMenu (ProductManager& productManager, int productId);

    /** Hands the chosen menu item to the controller; 0 (dismissed) and unknown items do
        nothing. */
    static void performMenuItem (Controller& controller, int productId, int itemId);

    static ClickAction getClickAction (const product::Instance& product);

    /** The pill's text, ring colour and menu flags for the product as it is now. */
    static const product::StateDisplay& getDisplay (const product::Instance& product);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked (const juce::ModifierKeys& modifiers) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;

    /** False where the fade under the page header hides the card: a click there would act on a
        product the user cannot see. */
    bool hitTest (int x, int y) override;

    void stateUpdated (int id) override;
    void progressUpdated (int id) override;
    void iconLoaded (int id) override;
    void iconTimedOut (int id) override;

    const AnimatedValue& getHoverAnimation() const noexcept { return hoverAnimation; }
    const AnimatedValue& getBusyAnimation() const noexcept { return busyAnimation; }

private:
    void timerCallback() override;
    void startAnimation (AnimatedValue& value, float target);

    /** Asks the loader for the product's pictures unless they were asked for and not refused. */
    void requestPictures();

    /** The fade under the page header, in the card's coordinates: where the card starts to show
        (bandTop, above which it draws nothing) and how far the fade reaches; nothing when the card
        lies below the fade or outside a viewport. */
    struct Fade
    {
        float bandTop = 0.0f;
        float band = 0.0f;
        float fadeHeight = 0.0f;
    };

    std::optional<Fade> getFade() const;

    /** Clips g to the fade under the page header; false when nothing of the card is visible. */
    bool applyFadeMask (juce::Graphics& g);
    void drawImages (juce::Graphics& g, juce::Rectangle<float> area, const GUI_IconLoader::IconSet& set, double completion, float hover);

    /** One picture of the set resampled once to the pixels it covers, at the same sub-pixel
        offset, so that a paint only blends it: resampling the loader's full-size pictures on
        every paint cost most of a scroll frame. Rebuilt when the picture, its area or the
        context's pixel scale changes; dropped when a paint leaves the picture out. */
    struct ScaledImage
    {
        juce::Image source;
        juce::Rectangle<float> area;
        float scale = 0.0f;
        juce::Image copy;
        bool drawn = false;
    };

    /** Draws image into area as drawImage would with high quality, through the copy in slot. */
    static void drawScaled (juce::Graphics& g, ScaledImage& slot, const juce::Image& image, juce::Rectangle<float> area);

    ProductManager& productManager;
    Controller& controller;
    GUI_IconLoader& iconLoader;
    int productId = 0;
    Sorvan::PathButton actionsButton { "ellipsis-v.svg", 0.1f, true };
    AnimatedValue hoverAnimation;
    AnimatedValue busyAnimation;
    // One per picture drawImages may draw, in the order it draws them.
    std::array<ScaledImage, 6> scaledImages;
    Sorvan::AskAgainWhenShown pictureRetry { *this, [this]
                                             { requestPictures(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProductCard)
};
