/*
 * Unit and GUI tests for the icon field, the extended text editor and the search field with a
 * history list. They check the sizes derived from the component height, the keyboard-focus rules,
 * background and outline painting, and the history list's filtering, key handling and deletion.
 * The GUI cases put real components in a desktop window and feed them mouse and key events through
 * its peer. The history cases go through the search field's callbacks, so a deleted entry leaves
 * the list the field reads from.
 */
#include <IconTextEditor.h>
#include <LookAndFeel.h>
#include <SearchEditor.h>
#include <TextEditorEx.h>

#include <ImageTestHelpers.h>
#include <MessagePump.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
using halvane::test::clearImage;
using halvane::test::coloursNear;

// A look-and-feel that always answers yes to the focus question, so the focus test can tell its
// answer apart from the editor's own setting.
class FocusLookAndFeel : public Sorvan::LookAndFeel
{
public:
    bool shouldWantKeyboardFocus() override { return true; }
};

// An empty child component. Once added to an icon field, it is laid out as the field's right-hand
// button.
class ButtonChild : public juce::Component
{
};

//==============================================================================
TEST (IconFieldGeometry, EditorAndButtonFollowTheFieldHeight)
{
    // Each row gives a field size, whether a button child is present, and the expected layout. In
    // the table the icon is a square as wide as the field is high, so the editor starts at x =
    // height. The editor sits 2 px from the top and is height - 4 high. A button is (height - 4)
    // square, placed 4 px from the right edge: 300 - 4 - 46 = 250. The editor fills what lies
    // between icon and button and never goes below zero width. In the 40 x 30 row the button lands
    // at x 10, left of the icon's end.
    const struct
    {
        int width, height;
        bool withButton;
        juce::Rectangle<int> editor, button;
        int leftIndent, topIndent;
        float fontHeight;
    } rows[] = {
        { 300, 50, false, { 50, 2, 250, 46 }, {}, 7, 5, 34.5f },
        { 300, 50, true, { 50, 2, 200, 46 }, { 250, 2, 46, 46 }, 7, 5, 34.5f },
        { 200, 32, false, { 32, 2, 168, 28 }, {}, 4, 3, 21.0f },
        // Too low for an editor, too narrow for the icon and the button.
        { 60, 4, true, { 4, 2, 52, 0 }, { 56, 2, 0, 0 }, 0, 0, 0.0f },
        { 40, 30, true, { 30, 2, 0, 26 }, { 10, 2, 26, 26 }, 4, 3, 19.5f },
    };

    // A fresh field is built for each row, so no layout from an earlier row can carry over.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + " x " + juce::String (row.height) + (row.withButton ? " with button" : ""));
        Sorvan::IconTextEditor field ("inline:x/<svg viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\"/></svg>");
        ButtonChild button;

        if (row.withButton)
            field.addAndMakeVisible (button);

        // Setting the bounds is what triggers the layout checked below.
        field.setBounds (0, 0, row.width, row.height);

        EXPECT_EQ (field.getIconSize(), row.height);
        EXPECT_EQ (field.editor.getBounds(), row.editor);
        EXPECT_EQ (field.editor.getLeftIndent(), row.leftIndent);
        EXPECT_EQ (field.editor.getTopIndent(), row.topIndent);

        // The font is only checked where the editor has height. The expected fonts are three
        // quarters of the editor height, for example 46 * 0.75 = 34.5.
        if (row.fontHeight > 0.0f)
        {
            EXPECT_FLOAT_EQ (field.editor.getFont().getHeight(), row.fontHeight);
        }

        if (row.withButton)
        {
            EXPECT_EQ (button.getBounds(), row.button);
        }
    }
}

TEST (IconFieldGeometry, CornerSizeFromTheFactor)
{
    // A negative factor gives a fixed corner of its magnitude in pixels, whatever the height. A
    // non-negative factor scales half the height: 0.5 at height 40 gives 10, and 1.0 at 50 gives
    // 25.
    const struct
    {
        float factor;
        int height;
        float corner;
    } rows[] = { { -5.0f, 20, 5.0f }, { -5.0f, 80, 5.0f }, { 1.0f, 50, 25.0f }, { 1.0f, 30, 15.0f }, { 0.0f, 50, 0.0f }, { 0.5f, 40, 10.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.factor) + " at " + juce::String (row.height));
        Sorvan::IconTextEditor field ({});
        field.cornerFactor = row.factor;
        // Only the height matters for the corner, so the width stays fixed at 200.
        field.setSize (200, row.height);
        EXPECT_FLOAT_EQ (field.getCornerSize(), row.corner);
    }
}

TEST (TextEditorSizing, FontAndIndentsScaleOnlyWhenAsked)
{
    // Three editors of the same size: scaled by default, scaling switched off, and multi-line.
    // Comparing them shows which sizes follow the height.
    Sorvan::TextEditorEx scaled, fixed, multiLine;
    fixed.scaleFontToHeight = false;
    multiLine.setMultiLine (true);
    // Read before resizing, so it records the font the multi-line editor started with.
    const auto defaultHeight = multiLine.getFont().getHeight();

    for (auto* editor : { &scaled, &fixed, &multiLine })
        editor->setSize (200, 40);

    EXPECT_EQ (scaled.getLeftIndent(), 7);
    EXPECT_EQ (scaled.getTopIndent(), 5);
    // Scaled to three quarters of the 40 px height.
    EXPECT_FLOAT_EQ (scaled.getFont().getHeight(), 30.0f);

    // With scaling off, the indents stay at 6 and 4 instead of growing to 7 and 5.
    EXPECT_EQ (fixed.getLeftIndent(), 6);
    EXPECT_EQ (fixed.getTopIndent(), 4);

    // A multi-line editor scales its indents but keeps its font.
    EXPECT_EQ (multiLine.getLeftIndent(), 7);
    EXPECT_FLOAT_EQ (multiLine.getFont().getHeight(), defaultHeight);
}

TEST (TextEditorSizing, CaretIsAFifteenthShorter)
{
    Sorvan::TextEditorEx editor;
    editor.setSize (200, 40);
    editor.setText ("caret");

    // A plain juce editor with the same indents, font, justification and size. It gives the caret
    // the extended editor would have without its own adjustment.
    juce::TextEditor plain;
    plain.setBorder ({});
    plain.setIndents (editor.getLeftIndent(), editor.getTopIndent());
    plain.setJustification (juce::Justification::centredLeft);
    plain.setFont (editor.getFont());
    plain.setSize (200, 40);
    plain.setText ("caret");

    for (const auto index : { 0, 3, 5 })
    {
        const auto base = plain.getCaretRectangleForCharIndex (index);
        const auto caret = editor.getCaretRectangleForCharIndex (index);
        // The base caret must be more than 15 px high so that the integer division below removes
        // at least one pixel. A 30 px caret, for example, becomes 28.
        ASSERT_GT (base.getHeight(), 15);
        EXPECT_EQ (caret.getHeight(), base.getHeight() - base.getHeight() / 15);
        EXPECT_EQ (caret.getPosition(), base.getPosition());
        EXPECT_EQ (caret.getWidth(), base.getWidth());
    }
}

// An editor wants focus if either it or the current look-and-feel says so. The icon field's inner
// editor wants focus by itself, so it stays true under the declining look-and-feel.
TEST (TextEditorFocusRule, LookAndFeelAnswerAddsToTheEditorsOwnWish)
{
    FocusLookAndFeel wanting;
    Sorvan::LookAndFeel declining;
    juce::Component parent;

    Sorvan::TextEditorEx plain;
    Sorvan::IconTextEditor field ({});
    parent.addAndMakeVisible (plain);
    parent.addAndMakeVisible (field);

    parent.setLookAndFeel (&declining);
    EXPECT_FALSE (plain.getWantsKeyboardFocus());
    EXPECT_TRUE (field.editor.getWantsKeyboardFocus());

    parent.setLookAndFeel (&wanting);
    EXPECT_TRUE (plain.getWantsKeyboardFocus());

    // Going back, the editor's own wish (remembered once) counts again, not the last answer.
    parent.setLookAndFeel (&declining);
    EXPECT_FALSE (plain.getWantsKeyboardFocus());
    EXPECT_TRUE (field.editor.getWantsKeyboardFocus());

    // Detached before the local look-and-feels are destroyed at the end of the scope.
    parent.setLookAndFeel (nullptr);
}

TEST (TextEditorBackground, TransparentEditorLeavesTheFieldsPaintAlone)
{
    Sorvan::LookAndFeel lookAndFeel;
    const juce::Colour fill (0xff3060a0);

    // Both runs paint the same editor straight through the look-and-feel's background and outline
    // calls. Only the transparency flag differs between them.
    for (const auto transparent : { false, true })
    {
        SCOPED_TRACE (transparent ? "transparent" : "filled");
        Sorvan::TextEditorEx editor;
        editor.setLookAndFeel (&lookAndFeel);
        editor.transparentBackground = transparent;
        editor.roundedCorners = 0;
        editor.setColour (juce::TextEditor::backgroundColourId, fill);
        editor.setSize (60, 20);

        auto image = clearImage (60, 20);
        {
            juce::Graphics g (image);
            lookAndFeel.fillTextEditorBackground (g, 60, 20, editor);
            lookAndFeel.drawTextEditorOutline (g, 60, 20, editor);
        }

        // Square corners when no corner is flagged as rounded.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), transparent ? 0 : 255);
        // The centre pixel shows the whole fill is skipped when transparent, not just the corners.
        EXPECT_EQ (image.getPixelAt (30, 10).getAlpha(), transparent ? 0 : 255);
        editor.setLookAndFeel (nullptr);
    }
}

//==============================================================================
/** A window on the (virtual) desktop, driven by mouse and key events through its peer as the
    windowing system would send them.
*/
class EditorWindowGui : public ::testing::Test
{
protected:
    // The window must be on the desktop and have a peer, because every event helper below goes
    // through that peer.
    void SetUp() override
    {
        window.setBounds (100, 100, 400, 300);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        window.toFront (true);
        ASSERT_NE (window.getPeer(), nullptr);
    }

    // Focus is cleared before the window leaves the desktop, so no component keeps focus across
    // tests.
    void TearDown() override
    {
        juce::Component::unfocusAllComponents();
        window.removeFromDesktop();
    }

    juce::ComponentPeer& peer() { return *window.getPeer(); }

    // Sends a left-button down and, 20 ms later, the matching up at the same window position.
    void press (juce::Point<int> where, juce::int64 time)
    {
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where.toFloat(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, time);
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where.toFloat(), juce::ModifierKeys(), 1.0f, 0.0f, time + 20);
    }

    /** A single click, far enough in time from any other to count as one. */
    void click (juce::Component& target, juce::Point<int> offset = { 5, 5 })
    {
        // Moving the clock 2000 ms on keeps this click from pairing with the one before as a
        // double click.
        clock += 2000;
        press (window.getLocalPoint (&target, offset), clock);
    }

    void doubleClick (juce::Component& target)
    {
        clock += 2000;
        const auto where = window.getLocalPoint (&target, juce::Point<int> (5, 5));
        press (where, clock);
        // The second press comes 100 ms after the first, close enough to count as a double click.
        press (where, clock + 100);
    }

    // Returns whether some component consumed the key.
    bool key (int keyCode, juce::juce_wchar character = 0) { return peer().handleKeyPress (juce::KeyPress (keyCode, {}, character)); }

    juce::Component window;
    // Starts at the real time and is only moved forward by the helpers. Each test gets its own
    // fixture, so the count starts fresh.
    juce::int64 clock = juce::Time::currentTimeMillis();
};

/** An icon field as built, with a button at its right end like the password field: a click
    anywhere on the field gives its editor the focus and keeps it there; a click beside it takes
    the focus away. */
TEST_F (EditorWindowGui, ClickOutsideTakesTheFocusAwayAndInsideKeepsIt)
{
    // Laid out at 200 x 40 with a button, the editor covers x 40 to 160 and y 2 to 38, and the
    // button covers x 160 to 196. The rows below hit each of these parts and the rims around them.
    Sorvan::IconTextEditor field ({});
    ButtonChild button;
    field.addAndMakeVisible (button);
    field.setBounds (20, 20, 200, 40);
    window.addAndMakeVisible (field);

    const struct
    {
        const char* name;
        juce::Point<int> where;
    } rows[] = {
        { "editor", { 100, 20 } },
        { "icon", { 10, 20 } },
        { "rim above the editor", { 100, 0 } },
        { "rim below the editor", { 100, 39 } },
        { "button", { 178, 20 } },
        { "rim right of the button", { 198, 20 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row starts unfocused, so the first click is what must give the editor focus.
        juce::Component::unfocusAllComponents();

        click (field, row.where);
        EXPECT_TRUE (field.editor.hasKeyboardFocus (false));
        // A second click on the same spot must keep the focus, not toggle it off.
        click (field, row.where);
        EXPECT_TRUE (field.editor.hasKeyboardFocus (false));
        EXPECT_TRUE (field.editor.hasEditorFocus());

        // The window around it neither wants the focus nor takes it: only the editor lets go.
        click (window, { 300, 250 });
        EXPECT_FALSE (field.editor.hasKeyboardFocus (false));
        EXPECT_FALSE (field.editor.hasEditorFocus());
    }
}

TEST_F (EditorWindowGui, ReturnAndEscapeHandTheFocusOn)
{
    Sorvan::TextEditorEx single, multi;
    juce::TextButton next;
    // Return reaches returnPressed in both: neither starts a new line.
    multi.setMultiLine (true);

    // A plain extended editor doesn't want focus by default, so both are told to want it here to
    // let grabKeyboardFocus succeed.
    for (auto* editor : { &single, &multi })
        editor->setWantsKeyboardFocus (true);

    single.setBounds (10, 10, 200, 30);
    multi.setBounds (10, 50, 200, 80);
    next.setBounds (10, 150, 80, 30);
    window.addAndMakeVisible (single);
    window.addAndMakeVisible (multi);
    window.addAndMakeVisible (next);

    const struct
    {
        const char* name;
        Sorvan::TextEditorEx& editor;
        int keyCode;
        bool withNext;
        juce::Component* expectedFocus;
    } rows[] = {
        { "Return, single line, to next", single, juce::KeyPress::returnKey, true, &next },
        { "Return, single line, to nowhere", single, juce::KeyPress::returnKey, false, nullptr },
        { "Return, multi-line, stays", multi, juce::KeyPress::returnKey, true, &multi },
        { "Escape, single line, to next", single, juce::KeyPress::escapeKey, true, &next },
        { "Escape, multi-line, to next", multi, juce::KeyPress::escapeKey, true, &next },
        { "Escape, multi-line, to nowhere", multi, juce::KeyPress::escapeKey, false, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The hand-off target is set per row. A null target means the key leaves no component
        // focused.
        row.editor.nextFocus = row.withNext ? &next : nullptr;
        row.editor.grabKeyboardFocus();
        ASSERT_TRUE (row.editor.hasKeyboardFocus (false));

        key (row.keyCode);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), row.expectedFocus);
    }
}

TEST_F (EditorWindowGui, DoubleClickStartsEditingAndLeavesTheEditorOutOfTraversal)
{
    Sorvan::TextEditorEx editor;
    juce::TextButton other;
    editor.setBounds (10, 10, 200, 30);
    other.setBounds (10, 60, 80, 30);
    window.addAndMakeVisible (editor);
    window.addAndMakeVisible (other);
    // Guards the premise of this test: by default the editor doesn't want focus on its own.
    ASSERT_FALSE (editor.getWantsKeyboardFocus());

    click (editor);
    // A single click is not enough while the double-click option is on.
    EXPECT_FALSE (editor.hasKeyboardFocus (false));

    doubleClick (editor);
    EXPECT_TRUE (editor.hasKeyboardFocus (false));
    // Focus was given for the edit only. The editor's wish stays false, which keeps it out of the
    // traversal order checked below.
    EXPECT_FALSE (editor.getWantsKeyboardFocus());

    auto traverser = window.createKeyboardFocusTraverser();
    const auto reachable = traverser->getAllComponents (&window);
    EXPECT_EQ (std::find (reachable.begin(), reachable.end(), &editor), reachable.end());
    EXPECT_NE (std::find (reachable.begin(), reachable.end(), &other), reachable.end());
}

TEST_F (EditorWindowGui, SingleClickStartsEditingWithoutTheDoubleClickOption)
{
    Sorvan::TextEditorEx editor;
    editor.editOnDoubleClick = false;
    editor.setBounds (10, 10, 200, 30);
    window.addAndMakeVisible (editor);

    click (editor);
    EXPECT_TRUE (editor.hasKeyboardFocus (false));
    // Wanted only for that moment.
    EXPECT_FALSE (editor.getWantsKeyboardFocus());

    juce::Component::unfocusAllComponents();
    // With both click options off, a click must leave the editor unfocused.
    editor.editOnClick = false;
    click (editor);
    EXPECT_FALSE (editor.hasKeyboardFocus (false));
}

TEST_F (EditorWindowGui, KeyHookSeesKeysFirst)
{
    Sorvan::TextEditorEx editor;
    editor.setWantsKeyboardFocus (true);
    editor.setBounds (10, 10, 200, 30);
    window.addAndMakeVisible (editor);
    editor.grabKeyboardFocus();
    ASSERT_TRUE (editor.hasKeyboardFocus (false));

    juce::Array<int> seen;
    // The hook sees each key before the editor. Returning true consumes the key, so 'x' never
    // reaches the text.
    editor.keyHook = [&seen] (const juce::KeyPress& k)
    {
        seen.add (k.getKeyCode());
        return k.getTextCharacter() == 'x';
    };

    // All three presses count as handled: 'a' and 'b' by the editor, 'x' by the hook.
    EXPECT_TRUE (key ('a', 'a'));
    EXPECT_TRUE (key ('x', 'x'));
    EXPECT_TRUE (key ('b', 'b'));

    EXPECT_EQ (editor.getText(), "ab");
    EXPECT_EQ (seen, juce::Array<int> ({ 'a', 'x', 'b' }));
}

TEST_F (EditorWindowGui, FocusLossClearsTheSelection)
{
    Sorvan::IconTextEditor field ({});
    field.editor.setSelectAllWhenFocused (true);
    field.editor.setText ("selected text");
    field.setBounds (10, 10, 300, 40);
    window.addAndMakeVisible (field);

    field.editor.grabKeyboardFocus();
    // The whole of "selected text", 13 characters, is highlighted when focus arrives.
    EXPECT_EQ (field.editor.getHighlightedRegion().getLength(), 13);

    juce::Component::unfocusAllComponents();
    EXPECT_TRUE (field.editor.getHighlightedRegion().isEmpty());
    // Losing focus also moves the caret back to the start.
    EXPECT_EQ (field.editor.getCaretPosition(), 0);
}

TEST_F (EditorWindowGui, FieldOutlineOnlyWithABorderWidth)
{
    Sorvan::LookAndFeel lookAndFeel;
    const juce::Colour background (0xff101010), outline (0xff00ff00);
    Sorvan::IconTextEditor field ({});
    field.setLookAndFeel (&lookAndFeel);
    // A negative factor gives a fixed 5 px corner. The pixel sampled at x 100 on the top edge lies
    // well clear of the corners.
    field.cornerFactor = -5.0f;
    field.editor.setColour (juce::TextEditor::backgroundColourId, background);
    field.editor.setColour (juce::TextEditor::focusedOutlineColourId, outline);
    field.setBounds (10, 10, 200, 40);
    window.addAndMakeVisible (field);
    field.editor.grabKeyboardFocus();
    ASSERT_TRUE (field.editor.hasKeyboardFocus (true));

    // Paints the field alone into a fresh image and samples the middle of its top edge.
    const auto edgePixel = [&field]
    {
        auto image = clearImage (200, 40);
        juce::Graphics g (image);
        field.paint (g);
        return image.getPixelAt (100, 0);
    };

    EXPECT_TRUE (coloursNear (edgePixel(), background));

    // The outline is drawn only once the editor carries a border width property.
    field.editor.getProperties().set ("borderWidth", 2.0f);
    EXPECT_TRUE (coloursNear (edgePixel(), outline));

    // Read-only fields show no focus outline.
    field.editor.setReadOnly (true);
    EXPECT_TRUE (coloursNear (edgePixel(), background));
    // Detached before the local look-and-feel goes out of scope.
    field.setLookAndFeel (nullptr);
}

//==============================================================================
class SearchHistory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The field pulls its entries through this callback each time the list opens. The delete
        // callback edits the same array, so the next opening reflects the deletion.
        search.getHistory = [this]
        { return history; };
        search.onHistoryEntryDeleted = [this] (const juce::String& text)
        { history.removeString (text); };
        search.popupColour = popup;
        search.editor.setColour (juce::TextEditor::backgroundColourId, closed);
        search.setBounds (0, 0, 300, 30);
    }

    // Two entries share "alp" with different letter case, so the filter's case handling shows in
    // the results.
    juce::StringArray history { "alpha", "Alpine", "beta", "gamma" };
    const juce::Colour popup { 0xff223344 }, closed { 0xff111111 };
    // Built with an empty argument, and given 300 x 30 in SetUp.
    Sorvan::SearchEditor search { {} };
};

TEST_F (SearchHistory, ListFiltersByTheTypedTextAndGrowsTheField)
{
    const struct
    {
        const char* typed;
        bool showAllWhenEmpty;
        juce::StringArray expected;
    } rows[] = {
        { "", true, { "alpha", "Alpine", "beta", "gamma" } },
        { "", false, {} },
        { "ALP", false, { "alpha", "Alpine" } },
        { "mm", true, { "gamma" } },
        { "zzz", true, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        search.showAllWhenEmpty = row.showAllWhenEmpty;
        // Set without sending a change notification, so only showHistory reacts to the text.
        search.editor.setText (row.typed, false);
        search.showHistory();

        juce::StringArray shown;

        for (auto* r : search.rows)
            shown.add (r->text);

        EXPECT_EQ (shown, row.expected);
        EXPECT_TRUE (search.isOpen);
        // The field grows by one 30 px row per entry below its own 30 px line: two matches give
        // 90.
        EXPECT_EQ (search.getHeight(), (row.expected.size() + 1) * 30);
        // While the list is open, the editor background switches to the popup colour. Closing
        // restores the colour set in SetUp.
        EXPECT_EQ (search.editor.findColour (juce::TextEditor::backgroundColourId), popup);

        for (int i = 0; i < search.rows.size(); ++i)
            EXPECT_EQ (search.rows[i]->getBounds(), juce::Rectangle<int> (0, (i + 1) * 30, 300, 30));

        search.hideHistory();
        EXPECT_FALSE (search.isOpen);
        EXPECT_EQ (search.getHeight(), 30);
        EXPECT_EQ (search.editor.findColour (juce::TextEditor::backgroundColourId), closed);
    }
}

TEST_F (SearchHistory, NeverMoreThanTenRows)
{
    // Replaced with 25 entries to go past the row limit.
    history.clear();

    for (int i = 0; i < 25; ++i)
        history.add ("entry " + juce::String (i));

    search.showHistory();
    ASSERT_EQ (search.rows.size(), 10);
    // The first ten entries are kept in their order, so the last row shows entry 9.
    EXPECT_EQ (search.rows.getLast()->text, "entry 9");
    EXPECT_EQ (search.getHeight(), 11 * 30);
    // The icon area keeps the closed field's size.
    EXPECT_EQ (search.editor.getBounds(), juce::Rectangle<int> (30, 2, 270, 26));
}

TEST_F (SearchHistory, KeysWalkTheRowsAndReturnPicksOne)
{
    search.showHistory();
    ASSERT_EQ (search.rows.size(), 4);

    // Sends keys straight to the editor, which passes them to the key hook first.
    const auto press = [this] (int keyCode, juce::ModifierKeys mods = {})
    { return search.editor.keyPressed (juce::KeyPress (keyCode, mods, 0)); };
    const auto selected = [this]
    {
        juce::Array<int> marked;

        for (int i = 0; i < search.rows.size(); ++i)
            if (search.rows[i]->isSelected())
                marked.add (i);

        return marked;
    };

    // With nothing selected, Up wraps to the last row and Down then wraps from it to the first.
    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_EQ (selected(), juce::Array<int> ({ 3 }));
    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (selected(), juce::Array<int> ({ 0 }));
    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (selected(), juce::Array<int> ({ 1 }));

    // With a modifier the keys go to the editor as usual.
    EXPECT_FALSE (search.editor.keyHook (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (selected(), juce::Array<int> ({ 1 }));

    juce::String changedTo;
    search.editor.onTextChange = [&]
    { changedTo = search.editor.getText(); };
    // Return takes row 1, Alpine, into the editor and closes the list. The text-change callback
    // arrives only once messages are pumped.
    EXPECT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_EQ (search.editor.getText(), "Alpine");
    EXPECT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                   { return changedTo == "Alpine"; }));
    EXPECT_FALSE (search.isOpen);
    EXPECT_EQ (search.getHeight(), 30);

    // With historyKeys off, the hook no longer claims the arrow keys, even while the list is open.
    search.historyKeys = false;
    search.showHistory();
    EXPECT_FALSE (search.editor.keyHook (juce::KeyPress (juce::KeyPress::downKey)));
}

TEST_F (SearchHistory, DeleteButtonRemovesTheEntryAndRefreshes)
{
    search.showHistory();
    ASSERT_EQ (search.rows.size(), 4);

    // Row 2 holds "beta".
    auto& button = search.rows[2]->deleteButton;
    EXPECT_EQ (button.getName(), "delete");
    // Row layout: a = 270, c = 30: (259, 4, 22, 22); hidden until the mouse is over the row.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (259, 4, 22, 22));
    EXPECT_FALSE (button.isVisible());

    // The removal happens through the message loop, so the test waits until the list has been
    // rebuilt with three rows.
    button.triggerClick();
    ASSERT_TRUE (halvane::test::pumpMessagesUntil ([this]
                                                   { return search.rows.size() == 3; }));
    // The deletion callback took "beta" out of the fixture's own array, which the field reads
    // through getHistory.
    EXPECT_EQ (history, juce::StringArray ({ "alpha", "Alpine", "gamma" }));
}
} // namespace
