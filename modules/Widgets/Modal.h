#pragma once

#include "ModalKeyGate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Sorvan
{
/** The base of every modal panel: a panel centred on a full-size layer that is laid over a parent
    component. The layer shows a blurred, tinted picture of the parent and a soft shadow under the
    panel; it takes every mouse event and keeps Tab among its own controls, so nothing below can
    be used while the modal is shown. The look-and-feel draws the panel and its buttons through
    LookAndFeelMethods.

    The key that answers a modal (Return) is taken only when it went down after the modal was
    shown and the modal has been on screen for a moment, never as a repeat (keyGate): this holds
    for every component inside the modal, whatever it does with the key.

    The topmost modal of a window takes the keyboard focus whenever it lands elsewhere in that
    window: a window that gains the focus gives it back to what had it when it lost it, which
    for a modal shown meanwhile is the page below it.

    Subclasses set the modal's size, put their bottom-row buttons into `buttons` (and make them
    children) before the layout runs; the last button is the default one.

    Message thread only. The parent must outlive the shown modal, or the modal must be dismissed
    before its parent goes: the modal does not watch for the parent's deletion.
*/
class Modal : public juce::Component,
              public juce::ComponentListener
{
public:
    /** Implemented by look-and-feels that draw modals. */
    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;

        /** The panel: body, header strip with logo and title, outline. */
        virtual void drawModal (juce::Graphics&, Modal&, float cornerRadius) = 0;

        /** A button of a modal; reads the button's "defaultButton" property. */
        virtual void drawModalButton (juce::Graphics&, juce::Button&, bool isHighlighted, bool isDown, const juce::String& icon) = 0;
    };

    /** The full-size layer that carries the modal over its parent, with the backdrop settings. */
    class ModalWrapper : public juce::Component
    {
    public:
        explicit ModalWrapper (Modal& owner);

        void paint (juce::Graphics&) override;

        /** Takes a new blurred and tinted picture of the modal's parent (none for an opaque tint). */
        void captureBackground();

        juce::Image snapshot;
        juce::Colour backdropColour = juce::Colours::black.withAlpha (0.5f);
        int blurRadius = 20;
        juce::Point<int> shadowOffset { 0, 10 };
        int shadowRadius = 30;
        juce::Colour shadowColour = juce::Colours::black;
        float cornerRadius = 6.0f;
        Modal& modal;

    private:
        void paintShadow (juce::Graphics&);

        // The blurred shadow shape, kept while the panel's size and the shadow settings stay.
        juce::Image shadowMask;
        juce::String shadowMaskKey;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalWrapper)
    };

    Modal();
    ~Modal() override;

    /** Shows the modal over the parent: takes the picture, lays the layer over the parent's
        children and gives the modal the keyboard focus. The layer stays over children that the
        parent adds or brings to the front later. Showing a shown modal takes a new picture
        and keeps its place in the stack.
    */
    virtual void showOver (juce::Component& parentComponent);

    /** Hides the modal and removes its layer. When the modal has the keyboard focus and another
        modal stays open, the topmost of those takes the focus over; the first modal of the stack
        gives it back to the component that had it before.
    */
    virtual void dismiss();

    /** Gives the keyboard focus to the component that should have it first: here the modal.
        Only while the modal's window has the focus (see windowHasFocus).
    */
    virtual void focusInitialComponent();

    /** The tint laid over the picture and the blur radius of the picture. showOver sets both
        again, so this only matters while the modal is shown.
    */
    void setBackdrop (juce::Colour tint, int radius);

    /** The corner radius shared by the panel, its shadow and its buttons. */
    float getCornerRadius() const noexcept { return layer.cornerRadius; }

    /** The modals that are shown, in the order they were shown. */
    static const juce::Array<Modal*>& getOpenModals() noexcept;

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void childrenChanged() override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    //==============================================================================
    juce::Colour panelColour { 0xff202730 };
    juce::Colour outlineColour = juce::Colours::white.withAlpha (0.05f);
    juce::Colour headerColour { 0xff29333f };
    ModalWrapper layer { *this };
    juce::Component* parent = nullptr;
    std::vector<juce::Button*> buttons;
    juce::BorderSize<int> border { 160, 60, 60, 60 };
    int buttonRowInset = -1;
    juce::WeakReference<juce::Component> focusReturn;
    /** Keeps a held or repeated key from answering the modal; armed while it is shown. */
    ModalKeyGate keyGate { *this };

protected:
    /** Puts the modal's centre on the centre of its layer. */
    void centreInLayer();

    /** Whether the modal's window has the keyboard focus. Without it a modal takes none: asking
        would pull the focus from another program's window, and the window, once it gains the
        focus, hands it to what had it last; the topmost modal then takes it over.
    */
    bool windowHasFocus() const;

private:
    /** While the modal is shown, gives it the keyboard focus that lands elsewhere in its window.
        The framework tells of a focus change only later, from the message loop, and may miss a
        window's focus going and coming back at once: a key that reaches the window from outside
        the modal moves the focus first, before the key is handed to anything.
    */
    class FocusKeeper : public juce::FocusChangeListener,
                        public juce::KeyListener
    {
    public:
        explicit FocusKeeper (Modal& owner)
            : modal (owner)
        {
        }

        ~FocusKeeper() override;

        /** Listens on the desktop and on the modal's window. */
        void start();
        void stop();

        void globalFocusChanged (juce::Component* focused) override;
        bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
        bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;

    private:
        /** The topmost modal of the window takes the focus from a component outside it. */
        void takeFrom (juce::Component& focused);

        Modal& modal;
        juce::Component::SafePointer<juce::Component> window;
        bool listening = false;
    };

    FocusKeeper focusKeeper { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};
} // namespace Sorvan
