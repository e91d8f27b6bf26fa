#pragma once

#include "TextEditorEx.h"

namespace Sorvan
{
/** A rounded entry field: an icon on the left, a TextEditorEx in the middle and room for one
    button (the field's second child) on the right. The field paints the background and the focus
    outline itself, so its editor is transparent. Owners reach the editor directly. Message thread
    only.
*/
class IconTextEditor : public juce::Component,
                       public juce::TextEditor::Listener
{
public:
    /** icon: an icon string (see Icons.h). */
    explicit IconTextEditor (const juce::String& icon);
    ~IconTextEditor() override;

    /** The side of the square icon area; the field's height. */
    virtual int getIconSize() const;

    /** The corner size the field is painted with at its current height. */
    float getCornerSize() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    TextEditorEx editor;
    /** 0 or more: the corner size is half the field's height times this; negative: its absolute
        value in pixels. */
    float cornerFactor = 0.0f;
    juce::String icon;

protected:
    /** Lays out the editor, and the button when there is one, for an icon area of side h. */
    void layOutEditorAndButton (int h, juce::Component* button);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
};
} // namespace Sorvan
