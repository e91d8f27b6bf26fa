#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Sorvan
{
/** A single- or multi-line text editor that sizes its font and indents to its height, gives up the
    keyboard focus when the user clicks anywhere outside it, hands the focus on with Return and
    Escape, can be made to start editing only on a (double) click, and lets its owner see every key
    first. Message thread only.
*/
class TextEditorEx : public juce::TextEditor
{
public:
    explicit TextEditorEx (const juce::String& name = {}, juce::juce_wchar passwordCharacter = 0);
    ~TextEditorEx() override;

    /** Watches every mouse-down on the desktop and takes the focus from its editor when the press
        lands outside the editor's insideArea.
    */
    class ClickoutSideListener : public juce::MouseListener
    {
    public:
        explicit ClickoutSideListener (TextEditorEx& owner);

        void mouseDown (const juce::MouseEvent&) override;

    private:
        TextEditorEx& editor;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickoutSideListener)
    };

    /** True between focusGained and focusLost. */
    bool hasEditorFocus() const noexcept { return focused; }

    //==============================================================================
    void returnPressed() override;
    void escapePressed() override;
    juce::Rectangle<int> getCaretRectangleForCharIndex (int index) const override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    //==============================================================================
    /** Screen area in which a click leaves the focus where it is; the editor's own screen bounds
        unless the owner widens it (a field around the editor, a list under it).
    */
    std::function<juce::Rectangle<int>()> insideArea;

    /** Sees every key before the editor; returning true consumes it. */
    std::function<bool (const juce::KeyPress&)> keyHook;

    /** With useLookAndFeelFont, the text takes the look-and-feel's font of this weight whenever
        the look-and-feel or the parent changes.
    */
    int fontWeight = 400;
    bool useLookAndFeelFont = false;

    /** Read by the look-and-feel when it fills the background (corner flags of CornerFlags). */
    float cornerSize = 5.0f;
    int roundedCorners = 15;

    ClickoutSideListener clickOutsideListener { *this };

    /** Font height 0.75 times, and indents in proportion to, the editor's height. */
    bool scaleFontToHeight = true;

    /** How an editor that does not want the keyboard focus starts editing: on a double click,
        or (without editOnDoubleClick) on a single click.
    */
    bool editOnDoubleClick = true;
    bool editOnClick = true;

    /** Takes the focus after Return (single-line editors) and Escape; without one, every
        component loses the focus.
    */
    juce::Component::SafePointer<juce::Component> nextFocus;

    /** The look-and-feel leaves the background and outline to the owner. */
    bool transparentBackground = false;

private:
    void applyFocusRuleAndFont();
    void takeFocusForOneMoment();

    bool focused = false;
    bool pressStartedOnEditor = false;
    // The editor's own wish, before a look-and-feel of ours first added its answer to it.
    std::optional<bool> ownWantsKeyboardFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
};
} // namespace Sorvan
