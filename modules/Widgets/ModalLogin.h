#pragma once

#include "Cover.h"
#include "IconTextEditor.h"
#include "Modal.h"

#include <functional>
#include <vector>

namespace Sorvan
{
/** The sign-in form: an e-mail field, a password field with a button that reveals the password, a
    submit button, an error box whose links can be clicked, a "Save log to Desktop" button shown
    with an error, and a busy cover while a sign-in is under way.

    The form checks both entries itself; when they pass it disables itself and calls onSubmit. The
    owner signs in and then either dismisses the form or shows the failure with setError and
    enables the form again. Message thread only.
*/
class ModalLogin : public Modal,
                   public juce::Button::Listener
{
public:
    /** Shows an error text in which [label](address) and bare http addresses are links. */
    class ErrorBox : public juce::Label
    {
    public:
        ErrorBox();

        /** One link: a range of the shown text (end exclusive) and its address. */
        struct Link
        {
            int first = 0;
            int end = 0;
            juce::String url;
            /** Where its characters were laid out, in the box's coordinates. */
            std::vector<juce::Rectangle<float>> boxes;
        };

        /** Takes the link markup out of the text and lays the text out for the width. */
        void setErrorText (const juce::String& text, int width);

        /** The first link with a character box that contains the point; -1 for none. */
        int getLinkAt (juce::Point<float> position) const;

        /** The bottom of the laid-out text; 0 when there is none. */
        float getTextBottom() const;

        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;

        juce::String errorText;
        juce::TextLayout layout;
        juce::Point<float> layoutOrigin;
        std::vector<Link> links;

    private:
        /** Colours the runs of the laid-out links and collects their glyph boxes. */
        void markLinks();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ErrorBox)
    };

    /** Shows the eye while the password is readable, the crossed eye while it is hidden. */
    class RevealButton : public juce::ToggleButton
    {
    public:
        RevealButton();

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String shownIcon;
        juce::String hiddenIcon;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RevealButton)
    };

    /** A button drawn as a modal's button, with an optional icon. */
    class SubmitButton : public juce::Button
    {
    public:
        SubmitButton();

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String icon;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubmitButton)
    };

    /** width: the form's width (the fields are 160 pixels narrower). */
    explicit ModalLogin (int width);
    ~ModalLogin() override;

    /** Shows the form with an empty password field and the focus in the first field to fill. */
    void showOver (juce::Component& parentComponent) override;

    /** Hides the form; a busy cover stops animating (a successful sign-in dismisses the form
        while it is still disabled). */
    void dismiss() override;

    /** Shows the text in the error box (the form grows around its centre), or hides the box
        when the text is empty. */
    void setError (const juce::String& text);

    /** What the form accepts as an e-mail address, the set of ".+?@.+?\..{2,}" (ECMAScript, on the
        UTF-8 bytes): something, an at sign, something, a dot, two or more bytes; no line feed or
        carriage return. Checked in one pass without a regular expression, so a pasted text of
        any length is safe. */
    static bool isValidEmailAddress (const juce::String& text);

    /** At least 8 characters, any characters. */
    static bool isValidPassword (const juce::String& text);

    /** Writes the log's support information into the desktop folder, named after the log window. */
    void saveLogToDesktop();

    void buttonClicked (juce::Button*) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusInitialComponent() override;
    void resized() override;
    void enablementChanged() override;

    //==============================================================================
    std::function<void()> onSubmit;
    const int formWidth;
    const int fieldWidth;
    juce::String busyText;
    ErrorBox errorBox;
    IconTextEditor emailField;
    IconTextEditor passwordField;
    RevealButton revealButton;
    SubmitButton submitButton;
    SubmitButton saveLogButton;
    Cover busyCover;

private:
    void revealClicked();

    /** The busy cover animates while the form is shown and disabled. */
    void updateBusyAnimation();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
};
} // namespace Sorvan
