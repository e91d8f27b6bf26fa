#pragma once

#include "Modal.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace Sorvan
{
/** The toolkit's message box: a modal panel with a title in the header strip, a message in which
    text between two stars is highlighted, up to four buttons in the bottom row (the last is the
    default one, pressed by Return) and optional extra components stacked under the message. The
    pressed button reaches the callback as its index.

    Labels beyond the fourth are ignored. Message thread only.
*/
class ModalDialog : public Modal
{
public:
    /** A button of the bottom row, drawn by the look-and-feel's drawModalButton. */
    class DialogButton : public juce::Button
    {
    public:
        DialogButton();

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        /** Return on a focused button presses it at once, like the dialog's own Return. */
        bool keyPressed (const juce::KeyPress&) override;

        /** Clicks the button now, when it is enabled; true when it did. A click posted to the
            message loop would run after whatever was queued before it, such as another dialog
            that takes this one's place, and would then answer that one.
        */
        bool press();

        /** Empty for dialog buttons. */
        juce::String icon;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogButton)
    };

    static constexpr int maxButtons = 4;

    ModalDialog();
    ModalDialog (const juce::String& title, const juce::String& message, const juce::StringArray& labels);
    ~ModalDialog() override;

    /** Sets the content, trimmed; takes effect when the dialog is next laid out (when shown). */
    void setContent (const juce::String& newTitle, const juce::String& newMessage, const juce::StringArray& newLabels, std::function<void (int)> newCallback);

    /** Shows the dialog over the parent; the first button pressed dismisses it and calls the
        callback once with the button's index. The dialog keeps no owner of itself: a caller that
        holds it in a shared pointer may keep that pointer inside the callback, and it is released
        on a later turn of the message loop, after the click has finished.
    */
    void show (juce::Component& parentComponent, std::function<void (int)> onResult);

    void showOver (juce::Component& parentComponent) override;
    void dismiss() override;

    /** The first extra component that wants the keyboard focus takes it, otherwise the dialog. */
    void focusInitialComponent() override;

    /** Adds an extra component under the message (and under the extras added before). The dialog
        deletes it unless the caller keeps it.
    */
    void addComponent (juce::Component* component, bool callerKeepsIt);

    /** A combo box owned by the dialog, named, with the items (ids from 1), the first selected. */
    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height);

    /** The first extra combo box with that component name, or null. */
    juce::ComboBox* getComboBox (const juce::String& name) const;

    /** An empty component 268 pixels wide, owned by the dialog. */
    juce::Component* addSpacer (int height);

    /** Removes an extra component; deletes it when the dialog owns it. */
    void removeComponent (juce::Component* component);

    /** Deletes the owned extra components and forgets the others (they stay children until the
        next layout).
    */
    void clearComponents();

    void setButtonHeight (int height);

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    //==============================================================================
    /** Called at the start of every layout, so that an owner can size its extras to the parent. */
    std::function<void()> onLayout;

    juce::String title, message;
    juce::StringArray labels;
    std::function<void (int)> callback;
    std::array<DialogButton, maxButtons> dialogButtons;
    int buttonHeight = 29;
    juce::TextLayout messageLayout;

    /** The colours of the message: plain text, and text between two stars. */
    static constexpr juce::uint32 messageColour = 0xfff5f5f5;
    static constexpr juce::uint32 highlightColour = 0xff1ab188;

protected:
    /** Builds the buttons, the message layout and the size from the content and the parent. */
    virtual void layout();

    /** Called before the callback when a button is pressed. */
    virtual void buttonPressed (int index);

private:
    struct Extra
    {
        juce::Component* component = nullptr;
        std::unique_ptr<juce::Component> owned;
    };

    void handleButtonClick (int index);
    juce::Component* addOwnedComponent (std::unique_ptr<juce::Component> component);
    int messageHeight() const;

    std::vector<Extra> extras;

    // Whether a button's click calls buttonPressed first: from the first layout with a callback on.
    std::array<bool, maxButtons> buttonCallsHook {};

    // Set by show: the callback runs once and is dropped before it runs.
    bool callbackRunsOnce = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
};
} // namespace Sorvan
