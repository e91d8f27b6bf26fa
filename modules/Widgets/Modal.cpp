#include "Modal.h"

#include "LookAndFeel.h"
#include "StackBlur.h"

namespace Sorvan
{
namespace
{
juce::Array<Modal*>& openModalList()
{
    static juce::Array<Modal*> openModals;
    return openModals;
}

Modal* topmostOpenModalOtherThan (const Modal* modal)
{
    const auto& openModals = openModalList();

    for (auto i = openModals.size(); --i >= 0;)
        if (openModals.getUnchecked (i) != modal)
            return openModals.getUnchecked (i);

    return nullptr;
}

// Columns of the bottom row: 166 pixels wide, 11 apart.
constexpr int buttonColumnWidth = 166;
constexpr int buttonGap = 11;
} // namespace

//==============================================================================
Modal::ModalWrapper::ModalWrapper (Modal& owner)
    : modal (owner)
{
}

void Modal::ModalWrapper::captureBackground()
{
    if (backdropColour.isOpaque())
        return;

    auto* parentComponent = modal.parent;

    if (parentComponent == nullptr)
        return;

    // Other modals sitting directly on the parent stay out of the picture; the layers of shown
    // modals are not modals themselves, so they (and their panels) do appear, blurred.
    juce::Array<juce::Component::SafePointer<juce::Component>> hidden;

    for (auto* child : parentComponent->getChildren())
    {
        if (dynamic_cast<Modal*> (child) != nullptr && child->isVisible())
        {
            hidden.add (child);
            child->setVisible (false);
        }
    }

    setVisible (false);
    snapshot = parentComponent->createComponentSnapshot (parentComponent->getLocalBounds(), true, 1.0f);
    setVisible (true);

    for (auto& child : hidden)
        if (child != nullptr)
            child->setVisible (true);

    stackBlur (snapshot, (juce::uint32) juce::jmax (0, blurRadius));

    if (snapshot.isValid() && ! backdropColour.isTransparent())
    {
        juce::Graphics g (snapshot);
        g.fillAll (backdropColour);
    }
}

void Modal::ModalWrapper::paint (juce::Graphics& g)
{
    if (backdropColour.isOpaque())
        g.fillAll (backdropColour);
    else if (snapshot.isValid())
        g.drawImage (snapshot, 0, 0, getWidth(), getHeight(), 0, 0, snapshot.getWidth(), snapshot.getHeight(), false);

    paintShadow (g);
}

void Modal::ModalWrapper::paintShadow (juce::Graphics& g)
{
    const auto radius = juce::jmax (0, shadowRadius);
    const auto panel = modal.getBounds();
    const auto width = panel.getWidth() + 4 * radius;
    const auto height = panel.getHeight() + 4 * radius;

    if (width < 3 || height < 3)
        return;

    // Repainting a hovered button repaints the layer below it: blur the shape only when it changes.
    const auto key = juce::String (panel.getWidth()) + " " + juce::String (panel.getHeight()) + " " + juce::String (radius) + " "
                     + shadowOffset.toString() + " " + juce::String (cornerRadius);

    if (shadowMask.isNull() || key != shadowMaskKey)
    {
        juce::Image mask (juce::Image::SingleChannel, width, height, true);
        {
            juce::Graphics maskGraphics (mask);
            maskGraphics.setColour (juce::Colours::white);
            maskGraphics.fillRoundedRectangle ((float) (2 * radius + shadowOffset.x),
                                               (float) (2 * radius + shadowOffset.y),
                                               (float) panel.getWidth(),
                                               (float) panel.getHeight(),
                                               cornerRadius);
        }

        stackBlur (mask, (juce::uint32) radius);
        shadowMask = mask;
        shadowMaskKey = key;
    }

    g.setColour (shadowColour);
    g.drawImageAt (shadowMask, panel.getX() - 2 * radius, panel.getY() - 2 * radius, true);
}

//==============================================================================
Modal::Modal()
{
    // The keyboard-focus ring leaves the panel alone.
    getProperties().set ("enableFocusHighlighter", false);
    setWantsKeyboardFocus (true);
    layer.setOpaque (true);
    // Tab and Shift+Tab go round the modal's own controls, never to those under the layer.
    layer.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    // A page built or brought up under a shown modal must not cover it: the framework keeps
    // every other child of the parent below the layer, and later layers above earlier ones.
    layer.setAlwaysOnTop (true);
    layer.addAndMakeVisible (this);
}

Modal::~Modal()
{
    openModalList().removeFirstMatchingValue (this);

    if (parent != nullptr)
        parent->removeComponentListener (this);

    // The layer is a member: leave it before it goes, so it never points at a dead child.
    layer.removeChildComponent (this);
}

const juce::Array<Modal*>& Modal::getOpenModals() noexcept
{
    return openModalList();
}

void Modal::showOver (juce::Component& parentComponent)
{
    auto& openModals = openModalList();

    // Only the first modal of a stack remembers where the focus was: the later ones would
    // only remember a modal below them.
    if (openModals.isEmpty())
        focusReturn = juce::Component::getCurrentlyFocusedComponent();

    layer.backdropColour = juce::Colour (48, 48, 56).withAlpha (0.5f);
    layer.blurRadius = 20;

    if (auto* previous = layer.getParentComponent(); previous != nullptr && previous != &parentComponent)
        previous->removeComponentListener (this);

    parent = &parentComponent;
    openModals.addIfNotAlreadyThere (this);

    layer.captureBackground();

    layer.setBounds (parentComponent.getLocalBounds());
    centreInLayer();
    parentComponent.addAndMakeVisible (layer);
    layer.toFront (false);
    parentComponent.addComponentListener (this);

    setVisible (true);

    if (windowHasFocus())
    {
        // A parent that is not on the screen yet has no focus to give.
        if (isShowing())
            grabKeyboardFocus();
    }
    else if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && getTopLevelComponent()->isParentOf (focused))
    {
        // The window lost the focus before the framework heard of it: nothing below keeps it.
        focused->giveAwayKeyboardFocus();
    }

    // Shown again with a new question, it is a new question for a held key too.
    keyGate.arm();
    focusKeeper.start();
}

void Modal::dismiss()
{
    // A modal that stays open takes the focus over before this one hides: hiding first would hand
    // the focus to a control under the layers.
    if (auto* topmost = topmostOpenModalOtherThan (this); topmost != nullptr && hasKeyboardFocus (true))
    {
        if (topmost->isShowing() && topmost->isEnabled())
            topmost->focusInitialComponent();

        // A busy (disabled) modal cannot take it: then nothing keeps the focus.
        giveAwayKeyboardFocus();
    }

    setVisible (false);

    if (parent != nullptr)
    {
        if (auto* target = focusReturn.get(); target != nullptr && (target->isShowing() || target->isOnDesktop()))
            target->grabKeyboardFocus();

        focusReturn = nullptr;
        parent->removeComponentListener (this);
        parent->removeChildComponent (&layer);
        parent = nullptr;
        layer.snapshot = {};
    }

    openModalList().removeFirstMatchingValue (this);
    keyGate.disarm();
    focusKeeper.stop();
}

void Modal::focusInitialComponent()
{
    if (isShowing() && windowHasFocus())
        grabKeyboardFocus();
}

bool Modal::windowHasFocus() const
{
    auto* peer = getPeer();
    return peer != nullptr && peer->isFocused();
}

void Modal::setBackdrop (juce::Colour tint, int radius)
{
    layer.backdropColour = tint;
    layer.blurRadius = radius;
}

void Modal::centreInLayer()
{
    setCentrePosition (layer.getLocalBounds().getCentre());
}

Modal::FocusKeeper::~FocusKeeper()
{
    stop();
}

void Modal::FocusKeeper::start()
{
    stop();
    window = modal.getTopLevelComponent();
    window->addKeyListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    listening = true;
}

void Modal::FocusKeeper::stop()
{
    // A modal never shown asks nothing of the desktop, which may be gone at its end.
    if (! listening)
        return;

    juce::Desktop::getInstance().removeFocusChangeListener (this);

    if (window != nullptr)
        window->removeKeyListener (this);

    window = nullptr;
    listening = false;
}

void Modal::FocusKeeper::globalFocusChanged (juce::Component* focused)
{
    // None: the window lost the focus.
    if (focused != nullptr)
        takeFrom (*focused);
}

bool Modal::FocusKeeper::keyStateChanged (bool, juce::Component*)
{
    // A key reached the window, so it has the focus, whatever the framework heard.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    takeFrom (focused != nullptr ? *focused : *window);
    return false;
}

void Modal::FocusKeeper::takeFrom (juce::Component& focused)
{
    // A busy modal cannot take the focus.
    if (modal.parent == nullptr || ! modal.isShowing() || ! modal.isEnabled())
        return;

    auto* modalWindow = modal.getTopLevelComponent();

    if (&focused == &modal || modal.isParentOf (&focused) || focused.getTopLevelComponent() != modalWindow)
        return;

    // Only the topmost modal of the window takes it: the keys answer the question on top.
    const auto& openModals = openModalList();

    for (auto i = openModals.size(); --i >= 0;)
    {
        if (auto* open = openModals.getUnchecked (i); open->isShowing() && open->getTopLevelComponent() == modalWindow)
        {
            if (open == &modal)
                modal.focusInitialComponent();

            return;
        }
    }
}

//==============================================================================
void Modal::paint (juce::Graphics& g)
{
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lookAndFeel->drawModal (g, *this, layer.cornerRadius);
}

bool Modal::keyPressed (const juce::KeyPress&)
{
    // Nothing typed while a modal has the focus may reach the components below it.
    return true;
}

void Modal::resized()
{
    centreInLayer();

    if (buttons.empty())
        return;

    auto area = getLocalBounds();

    if (buttonRowInset >= 0)
    {
        area = area.reduced (buttonRowInset);
    }
    else
    {
        area = { area.getX() + border.getLeft(),
                 area.getY() + border.getTop(),
                 juce::jmax (0, area.getWidth() - border.getLeftAndRight()),
                 juce::jmax (0, area.getHeight() - border.getTopAndBottom()) };
    }

    const auto count = (int) buttons.size();
    const auto rowWidth = count * (buttonColumnWidth + buttonGap) - buttonGap;
    const auto x = area.getWidth() > rowWidth ? area.getX() + (area.getWidth() - rowWidth) / 2 : area.getX();
    const auto width = juce::jmin (rowWidth, area.getWidth());
    const auto height = juce::jmin (buttons.front()->getHeight(), area.getHeight());

    juce::Grid grid;
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };

    for (int i = 0; i < count; ++i)
        grid.templateColumns.add (juce::Grid::TrackInfo (juce::Grid::Fr (1)));

    grid.columnGap = juce::Grid::Px (buttonGap);
    grid.rowGap = juce::Grid::Px (buttonGap);
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.alignItems = juce::Grid::AlignItems::stretch;
    grid.justifyContent = juce::Grid::JustifyContent::stretch;
    grid.alignContent = juce::Grid::AlignContent::stretch;

    for (auto* button : buttons)
        grid.items.add (juce::GridItem (*button));

    grid.performLayout ({ x, area.getBottom() - height, width, height });

    for (int i = 0; i < count; ++i)
        buttons[(size_t) i]->getProperties().set ("defaultButton", i == count - 1);
}

void Modal::childrenChanged()
{
    if (parent != nullptr)
        keyGate.cover();
}

void Modal::focusOfChildComponentChanged (FocusChangeType)
{
    // Called for the modal itself too; a key let go while the focus was away sent no release.
    if (hasKeyboardFocus (true))
        keyGate.noteRelease();
}

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

void Modal::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || parent == nullptr || &component != parent)
        return;

    // Taking the picture hides the layer for a moment, which takes the focus away.
    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());

    layer.setBounds (parent->getLocalBounds());
    layer.captureBackground();
    centreInLayer();

    if (focused != nullptr && focused->isShowing())
        focused->grabKeyboardFocus();
}
} // namespace Sorvan
