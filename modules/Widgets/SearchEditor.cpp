/*
 * Runs a search field whose history list drops down inside the component itself. showHistory
 * filters the entries from getHistory against the typed text, keeps at most ten, and grows the
 * component by one field-height row per entry below the editor. Rows report clicks and deletions
 * back through pickRow and deleteEntry, which put off closing or rebuilding the list until the
 * current mouse event has returned. The editor's key hook sends keys to handleKey, where Up, Down
 * and Return move and use selectedRow, the index the rows paint as highlighted. While the list is
 * open, the editor's background is swapped for popupColour and restored on hide.
 */
#include "SearchEditor.h"

#include "Icons.h"

namespace Sorvan
{
SearchEditor::HistoryRow::DeleteButton::DeleteButton (HistoryRow& owner)
    : juce::Button ("delete")
    , row (owner)
{
    // The button never takes the focus, so clicking it does not make the field lose focus, which
    // would close the list through focusLost.
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
}

void SearchEditor::HistoryRow::DeleteButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    // The button is drawn in the editor's text colour, stronger under the mouse (alpha 0.8 against
    // 0.5).
    const auto c = row.owner.editor.findColour (juce::TextEditor::textColourId);
    const auto h = (float) getHeight();
    g.setColour (c.withMultipliedAlpha (shouldDrawButtonAsHighlighted ? 0.8f : 0.5f));
    g.fillPath (getIconPath (deleteIcon, { h * 0.415f, h * 0.25f, h * 0.5f, h * 0.5f }, juce::RectanglePlacement::centred, 0.0f));
}

//==============================================================================
SearchEditor::HistoryRow::HistoryRow (SearchEditor& ownerToUse, const juce::String& entry)
    : owner (ownerToUse)
    , text (entry)
{
    // The editor keeps the focus while the list is used.
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
    addChildComponent (deleteButton);
    // The row also listens to its button, so entering or leaving the button updates the row's
    // hover. The listener is removed in the destructor.
    deleteButton.addMouseListener (this, false);
    // deleteEntry puts off rebuilding the rows, so this row and its button are still alive when
    // the click returns.
    deleteButton.onClick = [this]
    { owner.deleteEntry (text); };
}

SearchEditor::HistoryRow::~HistoryRow()
{
    deleteButton.removeMouseListener (this);
}

void SearchEditor::HistoryRow::paint (juce::Graphics& g)
{
    const auto c = owner.editor.findColour (juce::TextEditor::textColourId);
    const auto h = (float) getHeight();
    const auto k = owner.cornerFactor * h;

    // Hovering and key selection share one highlight.
    if (hovered || selected)
    {
        g.setColour (c.withAlpha (0.15f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), juce::jmax (0.0f, k * 0.5f));
    }

    // m is the margin around the clock icon. For example, with h = 30 and k = 0, m is 6, which
    // leaves an 18-pixel square icon.
    const auto m = 0.05f * k + 0.2f * h;
    const auto side = juce::jmax (0.0f, h - 2.0f * m);
    g.setColour (c.withMultipliedAlpha (0.5f));
    g.fillPath (getIconPath (clockIcon, { 0.165f * k + m, m, side, side }, juce::RectanglePlacement::centred, 0.0f));

    g.setColour (c);
    g.setFont (owner.editor.getFont());
    // The text starts at x = 37, to the right of the icon, inset 2 pixels top and bottom. Its
    // width is clamped at 0 for narrow rows.
    g.drawText (text, juce::Rectangle<int> (37, 2, juce::jmax (0, getWidth() - 4 - 35), juce::jmax (0, getHeight() - 4)), juce::Justification::centredLeft, false);
}

void SearchEditor::HistoryRow::resized()
{
    const auto h = juce::jmax (0, getHeight());
    // The button is sized from c = min(width − 30, height). For example, a 300 × 30 row gives a =
    // 270, c = 30 and bounds (259, 4, 22, 22).
    const auto a = juce::jmax (0, getWidth() - 30);
    const auto c = juce::jmin (a, h);
    deleteButton.setBounds (a - c + 19, 4, juce::jmax (0, c - 8), juce::jmax (0, h - 8));
}

void SearchEditor::HistoryRow::mouseUp (const juce::MouseEvent& e)
{
    // Clicks on the delete button reach here too, through the listener that tracks the hover.
    if (e.eventComponent == this && e.mouseWasClicked())
        owner.pickRow (text);
}

void SearchEditor::HistoryRow::mouseEnter (const juce::MouseEvent&)
{
    updateHover();
}

void SearchEditor::HistoryRow::mouseExit (const juce::MouseEvent&)
{
    updateHover();
}

void SearchEditor::HistoryRow::setSelected (bool shouldBeSelected)
{
    if (std::exchange (selected, shouldBeSelected) != shouldBeSelected)
        repaint();
}

void SearchEditor::HistoryRow::updateHover()
{
    // isMouseOver (true) counts the delete button as part of the row, so moving from the row onto
    // the button keeps it hovered.
    const auto over = isMouseOver (true);

    if (std::exchange (hovered, over) != over)
    {
        deleteButton.setVisible (over);
        repaint();
    }
}

//==============================================================================
void SearchEditor::EditorClickListener::mouseDown (const juce::MouseEvent&)
{
    // A mouse-down only opens a closed list; an open one is refreshed by typing through
    // textEditorTextChanged.
    if (! owner.isOpen)
        owner.showHistory();
}

SearchEditor::SearchEditor (const juce::String& iconToShow)
    : IconTextEditor (iconToShow)
{
    editor.keyHook = [this] (const juce::KeyPress& key)
    { return handleKey (key); };
    editor.addMouseListener (&editorClickListener, false);
}

SearchEditor::~SearchEditor()
{
    editor.removeMouseListener (&editorClickListener);
    editor.keyHook = nullptr;
    rows.clear();
}

void SearchEditor::showHistory()
{
    // Without getHistory there are no entries, and the list opens showing the field alone.
    const auto entries = getHistory != nullptr ? getHistory() : juce::StringArray();
    const auto typed = editor.getText();
    juce::StringArray kept;

    // Typed text filters by case-insensitive substring. An empty field lists every entry only when
    // showAllWhenEmpty is set, and none otherwise.
    if (typed.isNotEmpty())
    {
        for (const auto& entry : entries)
            if (entry.containsIgnoreCase (typed))
                kept.add (entry);
    }
    else if (showAllWhenEmpty)
    {
        kept = entries;
    }

    // At most ten rows are kept. removeRange clamps to the array, so a shorter list is left as it
    // is.
    kept.removeRange (10, kept.size());

    rows.clear();
    selectedRow = -1;

    // rowHeight is taken once, from the field's height before it first grows, and later opens
    // reuse it.
    if (rowHeight <= 0)
        rowHeight = getHeight();

    // A field that has not been laid out yet opens nothing, with its old rows already gone.
    if (getHeight() <= 0)
        return;

    for (const auto& entry : kept)
        addAndMakeVisible (rows.add (std::make_unique<HistoryRow> (*this, entry)));

    // The background is saved only on the first open, so a refresh does not save popupColour as
    // the colour to restore.
    if (! isOpen)
    {
        savedBackground = editor.findColour (juce::TextEditor::backgroundColourId);
        editor.setColour (juce::TextEditor::backgroundColourId, popupColour);
    }

    isOpen = true;
    // The height is the field row plus one row per entry; for example, 3 entries at rowHeight 24
    // give 96. resized is called directly because setSize does nothing when the height is
    // unchanged, and the new rows still need bounds.
    setSize (getWidth(), (rows.size() + 1) * rowHeight);
    resized();
    repaint();
}

void SearchEditor::hideHistory()
{
    const auto wasOpen = std::exchange (isOpen, false);
    rows.clear();
    selectedRow = -1;

    // The field shrinks back to one row only once rowHeight is known.
    if (getWidth() > 0 && rowHeight > 0)
        setSize (getWidth(), rowHeight);

    // A list that never opened saved no colour.
    if (wasOpen)
        editor.setColour (juce::TextEditor::backgroundColourId, savedBackground);

    repaint();
}

void SearchEditor::clearText()
{
    editor.setText ({}, true);
}

int SearchEditor::getIconSize() const
{
    return rowHeight > 0 ? rowHeight : getHeight();
}

void SearchEditor::resized()
{
    const auto h = getIconSize();
    layOutEditorAndButton (h, nullptr);

    // Row i sits below the field at a y of (i + 1) × h.
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setBounds (0, (i + 1) * h, getWidth(), h);
}

void SearchEditor::focusLost (FocusChangeType cause)
{
    IconTextEditor::focusLost (cause);

    // Neither the rows nor their buttons take the focus, so clicking them does not close the list
    // here.
    if (isOpen)
        hideHistory();
}

void SearchEditor::textEditorTextChanged (juce::TextEditor&)
{
    if (isOpen)
        showHistory();
}

//==============================================================================
bool SearchEditor::handleKey (const juce::KeyPress& key)
{
    // With historyKeys off, or with Shift, Ctrl or Alt held, handleKey takes no key.
    if (! historyKeys)
        return false;

    const auto mods = key.getModifiers();

    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const auto code = key.getKeyCode();
    const auto n = rows.size();

    // Down wraps from the last row, or from none (-1), to the first. With no rows it stores 0,
    // which matches no row, so Return stays unused.
    if (code == juce::KeyPress::downKey)
    {
        selectRow (selectedRow + 1 >= n ? 0 : selectedRow + 1);
        return true;
    }

    if (code == juce::KeyPress::upKey)
    {
        // Up goes from the first row, or from none, to the last; for example, with 4 rows it goes
        // from -1 to 3.
        selectRow (selectedRow <= 0 ? n - 1 : selectedRow - 1);
        return true;
    }

    if (code == juce::KeyPress::returnKey && juce::isPositiveAndBelow (selectedRow, n))
    {
        // The text is copied out before hideHistory deletes the row that holds it.
        const auto text = rows.getUnchecked (selectedRow)->text;
        editor.setText (text, true);
        hideHistory();
        return true;
    }

    return false;
}

void SearchEditor::selectRow (int index)
{
    // An out-of-range index is stored as it is and highlights no row.
    selectedRow = index;

    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setSelected (i == selectedRow);
}

void SearchEditor::pickRow (const juce::String& text)
{
    editor.setText (text, true);

    // This runs inside the row's mouseUp, and hideHistory would delete that row, so hiding waits
    // 10 ms. The SafePointer skips the call if the editor is gone by then.
    juce::Timer::callAfterDelay (10, [weakThis = juce::Component::SafePointer<SearchEditor> (this)]
                                 {
                                     if (weakThis != nullptr)
                                         weakThis->hideHistory(); });
}

void SearchEditor::deleteEntry (const juce::String& text)
{
    if (onHistoryEntryDeleted != nullptr)
        onHistoryEntryDeleted (text);

    // The rows (and the button that called) are rebuilt once its click has fully returned.
    juce::MessageManager::callAsync ([weakThis = juce::Component::SafePointer<SearchEditor> (this)]
                                     {
                                         // The SafePointer skips the rebuild if the editor was
                                         // deleted before the call ran.
                                         if (weakThis != nullptr)
                                             weakThis->showHistory(); });
}
} // namespace Sorvan
