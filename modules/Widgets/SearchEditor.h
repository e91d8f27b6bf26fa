#pragma once

#include "IconTextEditor.h"

#include <functional>

namespace Sorvan
{
/** An icon field with a drop-down list of earlier searches. The list grows the field downwards
    over what lies below it: one row per entry that contains the typed text, at most 10.

    Wiring: a mouse-down on the editor opens the list; typing refreshes an open list; Up, Down and
    Return pick an entry; losing the focus closes it. Message thread only.
*/
class SearchEditor : public IconTextEditor
{
public:
    /** A clickable row of the list with a delete button shown while the mouse is over it. */
    class HistoryRow : public juce::Component
    {
    public:
        /** Deletes the row's entry from the history. */
        class DeleteButton : public juce::Button
        {
        public:
            explicit DeleteButton (HistoryRow& row);

            void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        private:
            HistoryRow& row;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteButton)
        };

        HistoryRow (SearchEditor& owner, const juce::String& text);
        ~HistoryRow() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

        /** Marks the row as the one picked with the keys; repaints on a change. */
        void setSelected (bool shouldBeSelected);
        bool isSelected() const noexcept { return selected; }
        bool isHovered() const noexcept { return hovered; }

        SearchEditor& owner;
        DeleteButton deleteButton { *this };
        const juce::String text;

    private:
        void updateHover();

        bool hovered = false;
        bool selected = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryRow)
    };

    explicit SearchEditor (const juce::String& icon);
    ~SearchEditor() override;

    /** Opens the list, or refreshes an open one, from getHistory and the typed text. */
    void showHistory();

    /** Closes the list and gives the field back its height. */
    void hideHistory();

    /** Empties the field (listeners hear of it). */
    void clearText();

    /** The history row's side: the field's height before the list first opened. */
    int getIconSize() const override;

    void resized() override;
    void focusLost (FocusChangeType) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    std::function<juce::StringArray()> getHistory;
    std::function<void (const juce::String&)> onHistoryEntryDeleted;
    /** The editor's background while the list is open. */
    juce::Colour popupColour { 0xff202730 };
    juce::OwnedArray<HistoryRow> rows;
    /** With an empty field, list every entry (else none). */
    bool showAllWhenEmpty = true;
    /** Up, Down and Return work the list. */
    bool historyKeys = true;
    bool isOpen = false;
    int rowHeight = 0;
    int selectedRow = -1;
    juce::Colour savedBackground;

private:
    bool handleKey (const juce::KeyPress&);
    void selectRow (int index);
    void pickRow (const juce::String& text);
    void deleteEntry (const juce::String& text);

    /** Mouse-downs on the editor open the list. */
    struct EditorClickListener : public juce::MouseListener
    {
        explicit EditorClickListener (SearchEditor& o)
            : owner (o)
        {
        }
        void mouseDown (const juce::MouseEvent&) override;
        SearchEditor& owner;
    };

    EditorClickListener editorClickListener { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchEditor)
};
} // namespace Sorvan
