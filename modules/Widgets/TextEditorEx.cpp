/*
 * Keeps a text editor that gives up the keyboard focus when the user presses anywhere outside it,
 * through a desktop-wide mouse listener added in the constructor and removed in the destructor.
 * The mouse overrides decide whether a press starts editing: the editor does not want the keyboard
 * focus, so mouseUp and mouseDoubleClick switch that on for the one grab and off again. Focus
 * changes, resizing and look-and-feel or parent changes put the font back over all the text.
 * applyFocusRuleAndFont joins the editor's own focus wish with the look-and-feel's answer.
 */
#include "TextEditorEx.h"

#include "IconTextEditor.h"
#include "LookAndFeel.h"

namespace Sorvan
{
TextEditorEx::ClickoutSideListener::ClickoutSideListener (TextEditorEx& owner)
    : editor (owner)
{
}

void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
{
    // An owner may clear insideArea, and then the editor's own screen bounds count. The test uses
    // screen positions because this listener sees presses on every component of the desktop.
    const auto area = editor.insideArea != nullptr ? editor.insideArea() : editor.getScreenBounds();

    if (! area.contains (e.getScreenPosition()))
        editor.giveAwayKeyboardFocus();
}

//==============================================================================
TextEditorEx::TextEditorEx (const juce::String& name, juce::juce_wchar passwordCharacter)
    : juce::TextEditor (name, passwordCharacter)
{
    setSelectAllWhenFocused (true);
    // Without the focus wish a press alone never starts editing; the mouse overrides grant it only
    // for the moment of a grab.
    setWantsKeyboardFocus (false);
    setJustification (juce::Justification::centredLeft);

    {
        // Both calls lay the editor out again; at height 0 the scaling would reset the indents.
        const juce::ScopedValueSetter<bool> noScaling (scaleFontToHeight, false);
        setBorder ({});
        setIndents (6, 4);
    }

    insideArea = [this]
    { return getScreenBounds(); };
    // The listener is a member, so the destructor must remove it before the desktop calls into a
    // destroyed object.
    juce::Desktop::getInstance().addGlobalMouseListener (&clickOutsideListener);
}

TextEditorEx::~TextEditorEx()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutsideListener);
}

//==============================================================================
void TextEditorEx::returnPressed()
{
    juce::TextEditor::returnPressed();

    if (isMultiLine())
        return;

    if (nextFocus != nullptr)
        nextFocus->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();
}

void TextEditorEx::escapePressed()
{
    juce::TextEditor::escapePressed();

    if (nextFocus != nullptr)
        nextFocus->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();
}

juce::Rectangle<int> TextEditorEx::getCaretRectangleForCharIndex (int index) const
{
    const auto caret = juce::TextEditor::getCaretRectangleForCharIndex (index);
    // Cuts a fifteenth of the caret's height off its bottom, with integer division: a height of 30
    // gives 28. jmax keeps the result from going below zero.
    return caret.withHeight (juce::jmax (0, caret.getHeight() - caret.getHeight() / 15));
}

bool TextEditorEx::keyPressed (const juce::KeyPress& key)
{
    if (keyHook != nullptr && keyHook (key))
        return true;

    return juce::TextEditor::keyPressed (key);
}

void TextEditorEx::mouseDown (const juce::MouseEvent& e)
{
    // A release or double click that lands here after a press that began elsewhere is ignored by
    // the two overrides below.
    pressStartedOnEditor = e.originalComponent == this;
    juce::TextEditor::mouseDown (e);
}

void TextEditorEx::mouseUp (const juce::MouseEvent& e)
{
    if (! pressStartedOnEditor)
        return;

    // Here the base class handles the release, and editing can start only in mouseDoubleClick.
    if (editOnDoubleClick)
    {
        juce::TextEditor::mouseUp (e);
        return;
    }

    // The base class is not called, and editing starts only when the release is still inside the
    // editor.
    if (editOnClick && ! getWantsKeyboardFocus() && contains (e.getPosition()))
        takeFocusForOneMoment();
}

void TextEditorEx::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! pressStartedOnEditor)
        return;

    if (editOnDoubleClick && ! hasKeyboardFocus (true))
    {
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        // Afterwards the editor keeps wanting the focus only when single clicks are not meant to
        // start editing.
        setWantsKeyboardFocus (! editOnClick);
        return;
    }

    juce::TextEditor::mouseDoubleClick (e);
}

void TextEditorEx::focusGained (FocusChangeType cause)
{
    applyFontToAllText (getFont());
    juce::TextEditor::focusGained (cause);
    focused = true;

    if (auto* field = dynamic_cast<IconTextEditor*> (getParentComponent()))
        field->focusGained (cause);
}

void TextEditorEx::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    focused = false;
    // The caret goes back to the start, so a long single line shows its beginning once editing
    // ends.
    setCaretPosition (0);
    applyFontToAllText (getFont());

    if (auto* field = dynamic_cast<IconTextEditor*> (getParentComponent()))
        field->focusLost (cause);
}

void TextEditorEx::resized()
{
    juce::TextEditor::resized();

    if (! scaleFontToHeight)
        return;

    // Indents follow the height: at a height of 32, a is 4, the left indent is 6, the top indent
    // is 4 and the font is 24 high.
    const auto a = (int) ((float) getHeight() * 0.125f);
    setIndents (a + a / 2, a);

    if (! isMultiLine())
        applyFontToAllText (getFont().withHeight ((float) getHeight() * 0.75f));
}

void TextEditorEx::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();

    if (! isMultiLine() && scaleFontToHeight)
        applyFontToAllText (getFontWithHeight (*this, (float) getHeight() * 0.75f));

    applyFocusRuleAndFont();
}

void TextEditorEx::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    applyFocusRuleAndFont();
}

//==============================================================================
void TextEditorEx::applyFocusRuleAndFont()
{
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
    {
        // The wish is stored only once, so later calls join the look-and-feel's answer to the
        // editor's own wish and not to a value an earlier call already raised.
        if (! ownWantsKeyboardFocus.has_value())
            ownWantsKeyboardFocus = getWantsKeyboardFocus();

        setWantsKeyboardFocus (*ownWantsKeyboardFocus || lookAndFeel->shouldWantKeyboardFocus());
    }

    if (useLookAndFeelFont)
        applyFontToAllText (getFontWithWeight (*this, fontWeight, getFont().getHeight()));
}

void TextEditorEx::takeFocusForOneMoment()
{
    // grabKeyboardFocus takes the focus only for a component that wants it, so the wish is
    // switched on for this grab and off again at once.
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    setWantsKeyboardFocus (false);
}
} // namespace Sorvan
