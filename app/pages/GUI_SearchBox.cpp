/*
 * Draws a rounded box with a search icon, a transparent text editor on top and a clear button at
 * the right. Every edit reaches textEditorTextChanged. It shows the clear button only while there
 * is text and passes the whole text on to onTextChanged. The clear button empties the editor with
 * notification, so clearing goes down the same path as typing.
 */
#include "GUI_SearchBox.h"

#include "look/AppIcons.h"
#include "look/Palette.h"

GUI_SearchBox::ClearButton::ClearButton()
{
    setName ("clear search");
    setButtonText ("search search");
    setDescription ("search search");
    setSize (20, 20);
}

void GUI_SearchBox::ClearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto colour = Palette::controlForeground;
    // The cross is brightened by a fifth under the mouse or while pressed.
    g.setColour (highlighted || down ? colour.brighter (0.2f) : colour);

    // Scaled as the larger search icon would be, so the cross sits small towards the top left.
    const auto transform = getAppIcon (AppIcon::search).getTransformToScaleToFit (getLocalBounds().toFloat(), true);
    g.fillPath (getAppIcon (AppIcon::cancel), transform);
}

//==============================================================================
GUI_SearchBox::GUI_SearchBox()
{
    addAndMakeVisible (editor);
    editor.setName ("search");
    editor.setDescription ("search");
    editor.setJustification (juce::Justification::centredLeft);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, Palette::controlForeground);
    editor.setTextToShowWhenEmpty ("search all expansions", Palette::controlForeground.withAlpha (0.5f));
    // The listener is removed again in the destructor, while the editor still exists.
    editor.addListener (this);
    editor.setBounds (62, 10, 409, 27);

    // The button is added hidden. It appears with the first character typed.
    addChildComponent (clearButton);
    // Clearing sends the change notification, so it hides this button and reports the empty text
    // like any other edit.
    clearButton.onClick = [this]
    { editor.setText ({}, true); };
}

GUI_SearchBox::~GUI_SearchBox()
{
    editor.removeListener (this);
}

void GUI_SearchBox::textEditorTextChanged (juce::TextEditor&)
{
    const auto text = editor.getText();
    clearButton.setVisible (text.isNotEmpty());

    // onTextChanged may be unset. When it is set, the empty text is passed on too.
    if (onTextChanged != nullptr)
        onTextChanged (text);
}

void GUI_SearchBox::paint (juce::Graphics& g)
{
    g.setColour (Palette::controlBackground);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    const auto& icon = getAppIcon (AppIcon::search);
    g.setColour (Palette::controlForeground);
    g.fillPath (icon, icon.getTransformToScaleToFit ({ 30.0f, 15.5f, 16.0f, 16.0f }, true));
}

void GUI_SearchBox::resized()
{
    // Only the clear button is placed here, because the editor keeps the fixed bounds set in the
    // constructor. At a width of 500, the button's right edge sits at 480.
    clearButton.setTopRightPosition (getWidth() - 20, 15);
}
