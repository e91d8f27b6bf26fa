#include "IconTextEditor.h"

#include "Icons.h"

namespace Sorvan
{
IconTextEditor::IconTextEditor (const juce::String& iconToShow)
    : icon (iconToShow)
{
    editor.editOnClick = false;
    // Before the editor joins the field: a look-and-feel of ours remembers this wish on the first
    // change of the editor's parent.
    editor.setWantsKeyboardFocus (true);
    editor.transparentBackground = true;
    editor.addListener (this);
    editor.getProperties().set ("borderWidth", 0);
    // A click on the icon, the rim or the button belongs to the field: it must not take the
    // focus from the editor (the field's own mouseDown has just given it).
    editor.insideArea = [this]
    { return getScreenBounds(); };
    addAndMakeVisible (editor);
}

IconTextEditor::~IconTextEditor()
{
    editor.removeListener (this);
}

int IconTextEditor::getIconSize() const
{
    return getHeight();
}

float IconTextEditor::getCornerSize() const
{
    if (cornerFactor < 0.0f)
        return -cornerFactor;

    return (float) getIconSize() * 0.5f * cornerFactor;
}

void IconTextEditor::paint (juce::Graphics& g)
{
    const auto h = (float) getIconSize();
    const auto r = getCornerSize();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (bounds, r);

    if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        const auto b = (float) editor.getProperties().getWithDefault ("borderWidth", 1.0);

        if (b > 0.0f)
        {
            g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
            g.drawRoundedRectangle (bounds.reduced (b * 0.5f), r - b * 0.5f, b);
        }
    }

    const auto s = editor.getFont().getHeight() * 0.8f;
    const juce::Rectangle<float> iconArea ((h - s) * 0.5f + r * 0.33f, (h - s) * 0.5f, s, s);
    g.setColour (editor.findColour (juce::TextEditor::textColourId));
    g.fillPath (getIconPath (icon, iconArea, juce::RectanglePlacement::centred, 0.0f));
}

void IconTextEditor::resized()
{
    layOutEditorAndButton (getIconSize(), getChildComponent (1));
}

void IconTextEditor::layOutEditorAndButton (int h, juce::Component* button)
{
    const auto editorHeight = h < 5 ? 0 : h - 4;
    auto editorWidth = juce::jmax (0, getWidth() - h);

    if (button != nullptr)
    {
        editorWidth = juce::jmax (0, editorWidth - h);
        const auto side = juce::jmax (0, h - 4);
        button->setBounds (getWidth() - h, 2, side, side);
    }

    editor.setBounds (h, 2, editorWidth, editorHeight);
}

void IconTextEditor::mouseDown (const juce::MouseEvent&)
{
    editor.grabKeyboardFocus();
}

void IconTextEditor::focusGained (FocusChangeType)
{
    repaint();
}

void IconTextEditor::focusLost (FocusChangeType)
{
    repaint();
}

void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
{
    if (auto* button = getChildComponent (1))
        button->repaint();
}
} // namespace Sorvan
