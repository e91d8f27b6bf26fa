#pragma once

#include <TextEditorEx.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The search field of the expansion header: its text filters the family page's expansions.
    Message thread only. */
class GUI_SearchBox : public juce::Component,
                      public juce::TextEditor::Listener
{
public:
    /** Clears the search; shown only while there is text. Draws only its icon. */
    class ClearButton : public juce::TextButton
    {
    public:
        ClearButton();

        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClearButton)
    };

    GUI_SearchBox();
    ~GUI_SearchBox() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor&) override;

    /** Called with the whole text after every change, the empty text included. */
    std::function<void (const juce::String&)> onTextChanged;

    Sorvan::TextEditorEx editor { {}, 0 };
    ClearButton clearButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SearchBox)
};
