/*
 * Builds dialogs with a title, a message, up to maxButtons answer buttons and optional extra
 * components on top of Modal. layout measures the message, title and extras against the parent's
 * size, sizes the panel and rebuilds its children, and resized then stacks the message and extras
 * above the button row that Modal lays out. Every button's click goes through handleButtonClick,
 * which may call the buttonPressed hook and then the stored callback. show wraps the result
 * handler so that the dialog dismisses itself before reporting the index. showOver must be used
 * rather than Modal::showOver alone, because it sets the parent and look-and-feel before the
 * layout measures anything.
 */
#include "ModalDialog.h"

#include "LookAndFeel.h"

#include <cmath>
#include <utility>

namespace Sorvan
{
namespace
{
// Rounds up, so text measured at 40.2 pixels gets 41 pixels and is never clipped by a pixel.
int wholePixels (float size)
{
    return (int) std::ceil (size);
}
} // namespace

//==============================================================================
ModalDialog::DialogButton::DialogButton()
    : juce::Button ({})
{
}

void ModalDialog::DialogButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lookAndFeel->drawModalButton (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, icon);
}

// Return presses the button itself, even a focused one that is not the last.
bool ModalDialog::DialogButton::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::returnKey)
        return juce::Button::keyPressed (key);

    press();
    return true;
}

// Returns false when disabled or without a handler, so callers can tell whether anything ran.
bool ModalDialog::DialogButton::press()
{
    if (! isEnabled() || onClick == nullptr)
        return false;

    // A copy: the click may give the button a new handler, or end its dialog.
    auto handler = onClick;
    handler();
    return true;
}

//==============================================================================
ModalDialog::ModalDialog()
{
    // The first button's height gives the bottom row its height.
    dialogButtons[0].setSize (0, buttonHeight);

    // Set once: layout only switches the hook on, so a callback that shows this dialog again never
    // replaces the click handler that is running it.
    for (int i = 0; i < maxButtons; ++i)
        dialogButtons[(size_t) i].onClick = [this, i]
        { handleButtonClick (i); };
}

ModalDialog::ModalDialog (const juce::String& newTitle, const juce::String& newMessage, const juce::StringArray& newLabels)
    : ModalDialog()
{
    setContent (newTitle, newMessage, newLabels, {});
}

ModalDialog::~ModalDialog()
{
    setLookAndFeel (nullptr);
}

// Labels past maxButtons are dropped. A callback set here runs on every click, unlike the one set
// by show. The accessible title joins the title and the message.
void ModalDialog::setContent (const juce::String& newTitle, const juce::String& newMessage, const juce::StringArray& newLabels, std::function<void (int)> newCallback)
{
    title = newTitle.trim();
    message = newMessage.trim();
    labels.clear();

    for (const auto& label : newLabels)
        if (labels.size() < maxButtons)
            labels.add (label.trim());

    callback = std::move (newCallback);
    callbackRunsOnce = false;
    setTitle (title + " " + message);
}

void ModalDialog::show (juce::Component& parentComponent, std::function<void (int)> onResult)
{
    // Dismisses first, so the result handler sees the dialog gone and may show it, or another,
    // again.
    callback = [this, onResult = std::move (onResult)] (int index)
    {
        dismiss();

        if (onResult != nullptr)
            onResult (index);
    };

    callbackRunsOnce = true;
    showOver (parentComponent);
}

// Does nothing when no callback is set, so a button clicked after a run-once callback has fired is
// ignored.
void ModalDialog::handleButtonClick (int index)
{
    if (callback == nullptr)
        return;

    // Only buttons laid out while a callback was set have the hook switched on, and layout never
    // switches it off.
    if (buttonCallsHook[(size_t) index])
        buttonPressed (index);

    // The hook may have cleared the callback.
    if (callback == nullptr)
        return;

    // The callback runs from a local: it may show this dialog again with a new callback, and it
    // may hold the only owner of this dialog, which must not go while the click is still running.
    auto running = callbackRunsOnce ? std::exchange (callback, nullptr) : callback;
    // Cleared for both kinds of callback: a later show sets it to true again.
    callbackRunsOnce = false;
    running (index);

    // From here on this dialog may be gone; the old owner is released after the click unwinds.
    juce::MessageManager::callAsync ([finished = std::move (running)] {});
}

// The hook does nothing here.
void ModalDialog::buttonPressed (int)
{
}

//==============================================================================
void ModalDialog::showOver (juce::Component& parentComponent)
{
    setName (title);
    setDescription (message);
    parent = &parentComponent;
    // The parent's look-and-feel must be in place before layout, which measures fonts through it.
    // dismiss clears it again.
    setLookAndFeel (&parentComponent.getLookAndFeel());
    layout();
    Modal::showOver (parentComponent);
    focusInitialComponent();
}

void ModalDialog::focusInitialComponent()
{
    // The first extra that wants keyboard focus gets it. If that extra is not on screen, the focus
    // falls back to the modal itself.
    for (const auto& extra : extras)
    {
        if (extra.component->getWantsKeyboardFocus())
        {
            if (! extra.component->isShowing())
                break;

            if (windowHasFocus())
                extra.component->grabKeyboardFocus();

            return;
        }
    }

    Modal::focusInitialComponent();
}

void ModalDialog::dismiss()
{
    Modal::dismiss();
    setLookAndFeel (nullptr);
}

//==============================================================================
void ModalDialog::addComponent (juce::Component* component, bool callerKeepsIt)
{
    if (component == nullptr)
        return;

    Extra extra;
    extra.component = component;

    // With callerKeepsIt false, the dialog owns the component and deletes it when its entry goes.
    if (! callerKeepsIt)
        extra.owned.reset (component);

    extras.push_back (std::move (extra));
    addAndMakeVisible (component);
}

juce::Component* ModalDialog::addOwnedComponent (std::unique_ptr<juce::Component> component)
{
    auto* raw = component.release();
    addComponent (raw, false);
    return raw;
}

juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height)
{
    auto box = std::make_unique<juce::ComboBox> (name);
    // Item IDs start at 1, and the first item is chosen without telling listeners.
    box->addItemList (items, 1);
    box->setSelectedItemIndex (0, juce::dontSendNotification);
    box->setSize (width, height);
    auto* raw = box.get();
    addOwnedComponent (std::move (box));
    return raw;
}

juce::ComboBox* ModalDialog::getComboBox (const juce::String& name) const
{
    for (const auto& extra : extras)
        if (auto* box = dynamic_cast<juce::ComboBox*> (extra.component); box != nullptr && box->getName() == name)
            return box;

    return nullptr;
}

juce::Component* ModalDialog::addSpacer (int height)
{
    auto spacer = std::make_unique<juce::Component>();
    spacer->setSize (268, height);
    return addOwnedComponent (std::move (spacer));
}

void ModalDialog::removeComponent (juce::Component* component)
{
    if (component == nullptr)
        return;

    removeChildComponent (component);

    // Searches from the back, so a component added twice loses its latest entry. std::next
    // (it).base() is the forward iterator of the same element.
    for (auto it = extras.rbegin(); it != extras.rend(); ++it)
    {
        if (it->component == component)
        {
            extras.erase (std::next (it).base());
            return;
        }
    }
}

void ModalDialog::clearComponents()
{
    // Moved out first, so a component's destructor never sees a half-emptied list.
    auto old = std::move (extras);
    extras.clear();
    old.clear();
}

void ModalDialog::setButtonHeight (int height)
{
    buttonHeight = height;
    dialogButtons[0].setSize (dialogButtons[0].getWidth(), height);
}

//==============================================================================
int ModalDialog::messageHeight() const
{
    return message.isNotEmpty() ? wholePixels (messageLayout.getHeight()) : 0;
}

// The hook runs first, so it may change the title, message, labels or extras that the rest
// measures.
void ModalDialog::layout()
{
    if (onLayout != nullptr)
        onLayout();

    const auto rowHeight = labels.isEmpty() ? 0 : buttonHeight;

    buttons.clear();
    // Every child is removed and the extras and buttons are added again, so the child order always
    // matches the extras list followed by the buttons in label order.
    removeAllChildren();

    for (const auto& extra : extras)
        addAndMakeVisible (extra.component);

    for (int i = 0; i < labels.size(); ++i)
    {
        auto& button = dialogButtons[(size_t) i];
        button.setButtonText (labels[i]);
        button.setEnabled (true);
        addAndMakeVisible (button);

        if (callback != nullptr)
            buttonCallsHook[(size_t) i] = true;

        buttons.push_back (&button);
    }

    setName (title);

    const auto parentWidth = parent != nullptr ? parent->getWidth() : 0;
    const auto parentHeight = parent != nullptr ? parent->getHeight() : 0;
    auto& lookAndFeel = getLookAndFeel();

    if (message.isNotEmpty())
    {
        // The message is split at stars, and every odd token is drawn in highlightColour: "Delete
        // *a.txt*?" gives "Delete ", "a.txt" and "?", and only "a.txt" is highlighted.
        juce::StringArray tokens;
        // Quoted text is never cut, so a star inside double quotes stays a star.
        tokens.addTokens (message, "*", "\"");

        const auto font = lookAndFeel.getPopupMenuFont().withHeight (28.0f);
        juce::AttributedString text;
        text.setJustification (juce::Justification::left);
        text.setWordWrap (juce::AttributedString::byWord);
        text.setLineSpacing (0.0f);

        for (int k = 0; k < tokens.size(); ++k)
            text.append (tokens[k], font, juce::Colour (k % 2 == 0 ? messageColour : highlightColour));

        // With the default border (top 160, sides and bottom 60), a parent 1280 wide lets the text
        // wrap at 1040 pixels.
        const auto widthLimit = (float) (parentWidth - 2 * (border.getLeft() + border.getRight()));
        const auto heightLimit = (float) (parentHeight - (rowHeight + 4 * border.getBottom()) - 40);
        messageLayout.createLayout (text, juce::jmax (0.0f, widthLimit), juce::jmax (0.0f, heightLimit));
    }
    else
    {
        messageLayout = {};
    }

    const auto titleFont = lookAndFeel.getPopupMenuFont().withHeight (35.0f);
    // The panel is as wide as the widest of the title plus 50, any extra and the wrapped message,
    // plus the side borders.
    auto contentWidth = wholePixels (juce::GlyphArrangement::getStringWidth (titleFont, title)) + 50;
    auto extrasHeight = 0;

    for (const auto& extra : extras)
    {
        contentWidth = juce::jmax (contentWidth, extra.component->getWidth());
        extrasHeight += extra.component->getHeight();
    }

    if (message.isNotEmpty())
        contentWidth = juce::jmax (contentWidth, wholePixels (messageLayout.getWidth()));

    const auto width = contentWidth + border.getLeftAndRight();
    // With the default border the panel is 280 pixels taller than its message, extras and button
    // row together.
    const auto height = border.getTop() + messageHeight() + extrasHeight + rowHeight + border.getBottom() + 60;

    // The buttons and extras may have changed while the size stayed, and setSize would then not
    // place them.
    if (getWidth() == width && getHeight() == height)
        resized();
    else
        setSize (width, height);
}

void ModalDialog::paint (juce::Graphics& g)
{
    Modal::paint (g);

    if (message.isEmpty())
        return;

    const auto rowHeight = labels.isEmpty() ? 0 : buttonHeight;
    const auto layoutWidth = messageLayout.getWidth();
    // Centres the wrapped text between the side borders and starts it at the top border.
    const auto x = (float) border.getLeft() + ((float) (getWidth() - border.getLeftAndRight()) - layoutWidth) / 2.0f;
    const auto height = juce::jmax (0, getHeight() - border.getTopAndBottom() - rowHeight);

    messageLayout.draw (g, { x, (float) border.getTop(), layoutWidth, (float) height });
}

bool ModalDialog::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    // Only a bare Return answers, and it presses the last button, which Modal marks as the default
    // one.
    if (key.getKeyCode() == juce::KeyPress::returnKey && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown()
        && ! modifiers.isAltDown() && ! labels.isEmpty())
    {
        // Answered now, while this is the question on screen; a hidden dialog answers nothing.
        if (parent != nullptr)
            dialogButtons[(size_t) (labels.size() - 1)].press();

        // Return is taken even while hidden, so it never answers a control below.
        return true;
    }

    return false;
}

void ModalDialog::resized()
{
    Modal::resized();

    auto area = juce::Rectangle<int> (0, border.getTop(), getWidth(), juce::jmax (0, getHeight() - border.getTopAndBottom()));

    // The message takes its height plus 40 pixels of space below it, and each extra then gets a
    // slice as tall as itself, centred across the panel.
    if (message.isNotEmpty())
        area.removeFromTop (juce::jmin (area.getHeight(), messageHeight() + 40));

    for (const auto& extra : extras)
    {
        auto* component = extra.component;
        const auto slice = area.removeFromTop (juce::jmin (area.getHeight(), component->getHeight()));
        component->setTopLeftPosition (border.getLeft() + (getWidth() - border.getLeftAndRight() - component->getWidth()) / 2,
                                       slice.getY() + (slice.getHeight() - component->getHeight()) / 2);
    }
}

void ModalDialog::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    Modal::componentMovedOrResized (component, wasMoved, wasResized);

    if (parent == nullptr || &component != parent)
        return;

    // Laying out removes and adds the children again, which takes the focus away.
    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());

    // A new parent size changes the wrap width and height limits of the message, so the panel is
    // measured and sized again.
    layout();
    centreInLayer();

    if (focused != nullptr && focused->isShowing())
        focused->grabKeyboardFocus();
}
} // namespace Sorvan
