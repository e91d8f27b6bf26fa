/*
 * Tests the grid widget and its model across keyboard navigation, selection and click rules,
 * layout, ownership of item components, drag snapshots and drags, the accessibility tree and the
 * timing of structure notices. TestModel records each callback in vectors and counters, which a
 * test empties with clearRecords just before the step it checks. ObservedGrid likewise records the
 * accessibility events the grid sends. GridSetup joins a model and a grid and gives the model the
 * grid pointer that its layoutItems needs. The GridWindowGui tests put the grid in a desktop
 * window and feed mouse events through the window's peer, pumping the message loop where an effect
 * arrives on a later turn.
 */
#include <GridView.h>

#include <MessagePump.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <vector>

namespace
{
using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

/** An item component that counts the live ones, so that a lost or doubly deleted component shows. */
class Card : public juce::Component
{
public:
    // Binds to the model's liveCards, so the int must outlive every Card; a component the grid
    // loses leaves the count too high, and one deleted twice leaves it too low.
    explicit Card (int& liveCount)
        : live (liveCount)
    {
        ++live;
        // Clicks go through to the holder, which selects.
        setInterceptsMouseClicks (false, false);
    }

    ~Card() override { --live; }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red); }

private:
    // A reference, not a copy: the count lives in TestModel, and its kept array is declared after
    // liveCards, so the kept cards are destroyed first and still find their counter.
    int& live;
};

/** Items of fixed bounds. With modelPlaces the model moves the holders to the bounds itself;
    otherwise the grid lays them out by their sizes.
*/
class TestModel : public Sorvan::GridViewModel
{
public:
    // Selects what refreshComponentForItem does with the component it is given: reuse returns it,
    // replace deletes it and makes a new Card, keep moves it into kept and makes a new Card, and
    // none deletes it and returns nullptr.
    enum class Handover
    {
        reuse,
        replace,
        keep, // hands back a new component and keeps the old one for itself
        none
    };

    // count starts at the number of bounds and tests may lower it; bounds has to cover every index
    // below count, since refreshComponentForItem and layoutItems index bounds by item number.
    explicit TestModel (std::vector<juce::Rectangle<int>> itemBounds = {}, bool placesItems = false)
        : bounds (std::move (itemBounds))
        , modelPlaces (placesItems)
        , count ((int) bounds.size())
    {
    }

    int getNumItems() override { return count; }

    // Every call counts in refreshes, which clearRecords leaves alone; only the size is set here,
    // and the position is left to the grid's own layout or to layoutItems.
    juce::Component* refreshComponentForItem (int item, bool, juce::Component* existing) override
    {
        ++refreshes;

        if (handover == Handover::none)
        {
            delete existing;
            return nullptr;
        }

        if (handover == Handover::replace)
        {
            delete existing;
            existing = nullptr;
        }

        // keep stores a component only when one was passed in, so the first refresh of an item,
        // given nullptr, keeps nothing.
        if (handover == Handover::keep && existing != nullptr)
        {
            kept.add (existing);
            existing = nullptr;
        }

        // Whichever branch ran, existing is either the reused component or nullptr here, so a new
        // Card is made whenever nothing is reused.
        auto* card = existing != nullptr ? existing : new Card (liveCards);
        card->setSize (bounds[(size_t) item].getWidth(), bounds[(size_t) item].getHeight());
        return card;
    }

    bool canSelectItem (int item) override { return unselectable.count (item) == 0; }
    void itemClicked (int item, const juce::MouseEvent&) override { clicks.push_back (item); }
    void itemDoubleClicked (int item, const juce::MouseEvent&) override { doubleClicks.push_back (item); }
    void backgroundClicked (const juce::MouseEvent&) override { ++backgroundClicks; }
    void selectedItemsChanged (int last) override { notices.push_back (last); }
    void deleteKeyPressed (int last) override { deletes.push_back (last); }
    void returnKeyPressed (int last) override { returns.push_back (last); }
    // Void unless dragDescription is set; otherwise the text carries the number of dragged items,
    // so one dragged item gives "items 1".
    juce::var getDragSourceDescription (const juce::SparseSet<int>& items) override { return dragDescription ? juce::var ("items " + juce::String (items.size())) : juce::var(); }
    juce::String getTooltipForItem (int item) override { return "tip " + juce::String (item); }
    void itemsLaidOut() override { ++layoutsDone; }
    // nullopt by default, which leaves the content size to the grid.
    std::optional<juce::Point<int>> getContentSize() override { return contentSize; }

    // Works only in the model-placed mode with grid set; it moves each item's holder, the
    // component's parent, to the item's bounds and returns true, and ModelLayoutAndContentSize
    // shows those positions stand.
    bool layoutItems() override
    {
        if (! modelPlaces || grid == nullptr)
            return false;

        for (int i = 0; i < count; ++i)
            if (auto* component = grid->getItemComponent (i))
                component->getParentComponent()->setTopLeftPosition (bounds[(size_t) i].getPosition());

        return true;
    }

    // refreshes, liveCards and kept are left as they are, since the ownership checks count them
    // over a whole test.
    void clearRecords()
    {
        clicks.clear();
        doubleClicks.clear();
        notices.clear();
        deletes.clear();
        returns.clear();
        backgroundClicks = 0;
        layoutsDone = 0;
    }

    std::vector<juce::Rectangle<int>> bounds;
    bool modelPlaces;
    int count;
    Handover handover = Handover::reuse;
    // Set by GridSetup and by the window fixture; while it is null, layoutItems places nothing and
    // returns false.
    Sorvan::GridView* grid = nullptr;
    std::set<int> unselectable;
    std::optional<juce::Point<int>> contentSize;
    bool dragDescription = false;

    int liveCards = 0;
    int refreshes = 0;
    // Owns the components taken under Handover::keep and deletes them with the model.
    juce::OwnedArray<juce::Component> kept;
    std::vector<int> clicks, doubleClicks, notices, deletes, returns;
    int backgroundClicks = 0;
    int layoutsDone = 0;
};

/** A grid whose accessibility events can be counted even where the platform has no screen reader. */
class ObservedGrid : public Sorvan::GridView
{
public:
    // Counts the recorded events of one kind; tests compare it with the model's own notices.
    int count (juce::AccessibilityEvent event) const { return (int) std::count (events.begin(), events.end(), event); }

    std::vector<juce::AccessibilityEvent> events;
    // When each structureChanged event was sent, for the test that measures how long the notice
    // waits after scrolling.
    std::vector<double> structureTimes;

protected:
    // Records each event and then passes it on to the base class, so the grid's own sending is
    // unchanged.
    void sendAccessibilityEvent (juce::AccessibilityEvent event) override
    {
        events.push_back (event);

        if (event == juce::AccessibilityEvent::structureChanged)
            structureTimes.push_back (juce::Time::getMillisecondCounterHiRes());

        GridView::sendAccessibilityEvent (event);
    }
};

// Flattens the selection into ascending item numbers, so it compares directly with a vector
// literal.
std::vector<int> itemsOf (const juce::SparseSet<int>& set)
{
    std::vector<int> items;

    for (int i = 0; i < set.size(); ++i)
        items.push_back (set[i]);

    return items;
}

/** Nine 90 x 90 items in rows of three, 100 px apart, and a tenth of zero width right of the
    last row's end, nearer to items 5 and 8 than any other.
*/
std::vector<juce::Rectangle<int>> rowsLayout()
{
    // Item i is in column i % 3 and row i / 3: item 5 at (200, 100) and item 8 at (200, 200), both
    // 90 wide.
    std::vector<juce::Rectangle<int>> bounds;

    for (int i = 0; i < 9; ++i)
        bounds.push_back ({ 100 * (i % 3), 100 * (i / 3), 90, 90 });

    // Spans x 295 and y 150 to 240, between the second and third rows, five pixels right of the
    // 290 where items 2, 5 and 8 end.
    bounds.push_back ({ 295, 150, 0, 90 });
    return bounds;
}

/** Two items above a third at distances 100.98 (item 0) and 100.02 (item 1): equal when
    truncated.
*/
std::vector<juce::Rectangle<int>> tieLayout()
{
    // The centres are (186, 200), (220, 202) and (200, 300), so from item 2 the offsets are (-14,
    // -100) and (20, -98), whose squared lengths are 10196 and 10004.
    return { { 176, 190, 20, 20 }, { 210, 192, 20, 20 }, { 190, 290, 20, 20 } };
}

struct GridSetup
{
    // Holders are model-placed by default; model.grid is set before setModel because layoutItems
    // places nothing while it is null.
    explicit GridSetup (std::vector<juce::Rectangle<int>> bounds, bool modelPlaces = true)
        : model (std::move (bounds), modelPlaces)
    {
        model.grid = &grid;
        grid.setSize (400, 400);
        grid.setModel (&model);
    }

    // Declared before grid, so the grid is destroyed first while its model still exists.
    TestModel model;
    ObservedGrid grid;
};

//==============================================================================
TEST (GridViewKeyboard, KeysMoveTheSelectionByTheTable)
{
    // Picks rowsLayout or tieLayout for a table row.
    enum class Layout
    {
        rows,
        tie
    };

    const auto up = juce::KeyPress::upKey, down = juce::KeyPress::downKey, left = juce::KeyPress::leftKey,
               right = juce::KeyPress::rightKey, pageUp = juce::KeyPress::pageUpKey, pageDown = juce::KeyPress::pageDownKey,
               home = juce::KeyPress::homeKey, end = juce::KeyPress::endKey, enter = juce::KeyPress::returnKey,
               del = juce::KeyPress::deleteKey, backspace = juce::KeyPress::backspaceKey;
    const auto shift = juce::ModifierKeys::shiftModifier, ctrl = juce::ModifierKeys::ctrlModifier;
    const std::vector<int> none;

    // With nothing selected, the arrow keys are taken but move nothing, while Page Up and Home
    // land on item 0 and Page Down and End on the last item: 9 of ten, or 8 once count cuts the
    // layout to nine. A move that changes nothing, such as Up from the top row, sends no notice.
    // Zero-size item 9 is reachable by Left and Right but never by Up and Down.
    const struct
    {
        const char* name;
        Layout layout;
        // Below the layout's size the count is set on the model and the content updated before any
        // selection.
        int count; // -1: every item of the layout
        bool multiple;
        std::vector<int> initial; // the last one is the anchor
        std::vector<int> unselectable;
        juce::KeyPress key;
        bool handled;
        std::vector<int> expected;
        // Expected calls to selectedItemsChanged, which must match the rowSelectionChanged events
        // one for one.
        int notices;
        std::vector<int> returns, deletes;
    } rows[] = {
        { "empty grid: Up", Layout::rows, 0, false, {}, {}, juce::KeyPress (up), true, {}, 0, {}, {} },
        { "empty grid: Down", Layout::rows, 0, false, {}, {}, juce::KeyPress (down), true, {}, 0, {}, {} },
        { "empty grid: Left", Layout::rows, 0, false, {}, {}, juce::KeyPress (left), true, {}, 0, {}, {} },
        { "empty grid: Right", Layout::rows, 0, false, {}, {}, juce::KeyPress (right), true, {}, 0, {}, {} },
        { "empty grid: Page Up", Layout::rows, 0, false, {}, {}, juce::KeyPress (pageUp), true, {}, 0, {}, {} },
        { "empty grid: Page Down", Layout::rows, 0, false, {}, {}, juce::KeyPress (pageDown), true, {}, 0, {}, {} },
        { "empty grid: Home", Layout::rows, 0, false, {}, {}, juce::KeyPress (home), true, {}, 0, {}, {} },
        { "empty grid: End", Layout::rows, 0, false, {}, {}, juce::KeyPress (end), true, {}, 0, {}, {} },
        { "empty grid: Return", Layout::rows, 0, false, {}, {}, juce::KeyPress (enter), false, {}, 0, {}, {} },
        { "empty grid: Delete", Layout::rows, 0, false, {}, {}, juce::KeyPress (del), false, {}, 0, {}, {} },

        { "nothing selected: Page Up", Layout::rows, -1, false, {}, {}, juce::KeyPress (pageUp), true, { 0 }, 1, {}, {} },
        { "nothing selected: Page Down", Layout::rows, -1, false, {}, {}, juce::KeyPress (pageDown), true, { 9 }, 1, {}, {} },
        { "nothing selected: Page Down, many items", Layout::rows, 9, false, {}, {}, juce::KeyPress (pageDown), true, { 8 }, 1, {}, {} },
        { "nothing selected: Up", Layout::rows, -1, false, {}, {}, juce::KeyPress (up), true, {}, 0, {}, {} },
        { "nothing selected: Down", Layout::rows, -1, false, {}, {}, juce::KeyPress (down), true, {}, 0, {}, {} },
        { "nothing selected: Left", Layout::rows, -1, false, {}, {}, juce::KeyPress (left), true, {}, 0, {}, {} },
        { "nothing selected: Right", Layout::rows, -1, false, {}, {}, juce::KeyPress (right), true, {}, 0, {}, {} },
        { "nothing selected: Home", Layout::rows, -1, false, {}, {}, juce::KeyPress (home), true, { 0 }, 1, {}, {} },
        { "nothing selected: End", Layout::rows, -1, false, {}, {}, juce::KeyPress (end), true, { 9 }, 1, {}, {} },
        { "nothing selected: Return", Layout::rows, -1, false, {}, {}, juce::KeyPress (enter), false, {}, 0, {}, {} },

        { "Up from the middle", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (up), true, { 1 }, 1, {}, {} },
        { "Down from the middle", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (down), true, { 7 }, 1, {}, {} },
        { "Left from the middle", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (left), true, { 3 }, 1, {}, {} },
        { "Right from the middle", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (right), true, { 5 }, 1, {}, {} },
        { "navigation keys ignore modifiers", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (down, ctrl, 0), true, { 7 }, 1, {}, {} },
        { "Up from the top row", Layout::rows, -1, false, { 1 }, {}, juce::KeyPress (up), true, { 1 }, 0, {}, {} },
        { "Down from the bottom row", Layout::tie, -1, false, { 2 }, {}, juce::KeyPress (down), true, { 2 }, 0, {}, {} },
        { "equal truncated distances: lower number wins", Layout::tie, -1, false, { 2 }, {}, juce::KeyPress (up), true, { 0 }, 1, {}, {} },
        { "unselectable items are passed over", Layout::rows, -1, false, { 4 }, { 1 }, juce::KeyPress (up), true, { 0 }, 1, {}, {} },
        { "Down never reaches a zero-size item", Layout::rows, -1, false, { 5 }, {}, juce::KeyPress (down), true, { 8 }, 1, {}, {} },
        { "Up never reaches a zero-size item", Layout::rows, -1, false, { 8 }, {}, juce::KeyPress (up), true, { 5 }, 1, {}, {} },
        { "Right reaches a zero-size item", Layout::rows, -1, false, { 8 }, {}, juce::KeyPress (right), true, { 9 }, 1, {}, {} },
        { "Left leaves a zero-size item", Layout::rows, -1, false, { 9 }, {}, juce::KeyPress (left), true, { 8 }, 1, {}, {} },
        { "Left on the first item of a row", Layout::rows, -1, false, { 3 }, {}, juce::KeyPress (left), true, { 3 }, 0, {}, {} },
        { "Right on the last item of a row", Layout::rows, -1, false, { 2 }, {}, juce::KeyPress (right), true, { 2 }, 0, {}, {} },
        { "Left on item 0", Layout::rows, -1, false, { 0 }, {}, juce::KeyPress (left), true, { 0 }, 0, {}, {} },
        { "Right on the last item", Layout::rows, -1, false, { 9 }, {}, juce::KeyPress (right), true, { 9 }, 0, {}, {} },
        { "Page Up stops at item 0", Layout::rows, -1, false, { 5 }, {}, juce::KeyPress (pageUp), true, { 0 }, 1, {}, {} },
        { "Page Down stops at the last item", Layout::rows, -1, false, { 5 }, {}, juce::KeyPress (pageDown), true, { 9 }, 1, {}, {} },
        { "Home", Layout::rows, -1, false, { 5 }, {}, juce::KeyPress (home), true, { 0 }, 1, {}, {} },
        { "End", Layout::rows, -1, false, { 5 }, {}, juce::KeyPress (end), true, { 9 }, 1, {}, {} },

        { "Return with a selection", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (enter), true, { 4 }, 0, { 4 }, {} },
        { "Delete with a selection", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (del), true, { 4 }, 0, {}, { 4 } },
        { "Backspace with a selection", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress (backspace), true, { 4 }, 0, {}, { 4 } },
        { "another key", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress ('x'), false, { 4 }, 0, {}, {} },
        { "Ctrl+A with single selection", Layout::rows, -1, false, { 4 }, {}, juce::KeyPress ('a', ctrl, 0), false, { 4 }, 0, {}, {} },

        { "Shift+Down extends", Layout::rows, -1, true, { 1 }, {}, juce::KeyPress (down, shift, 0), true, { 1, 2, 3, 4 }, 1, {}, {} },
        { "Shift+Home extends to the start", Layout::rows, -1, true, { 4 }, {}, juce::KeyPress (home, shift, 0), true, { 0, 1, 2, 3, 4 }, 1, {}, {} },
        { "Shift+Page Down clamps to the end", Layout::rows, -1, true, { 7 }, {}, juce::KeyPress (pageDown, shift, 0), true, { 7, 8, 9 }, 1, {}, {} },
        { "Shift without multiple selection moves", Layout::rows, -1, false, { 1 }, {}, juce::KeyPress (down, shift, 0), true, { 4 }, 1, {}, {} },
        { "Ctrl+A selects everything", Layout::rows, -1, true, { 4 }, {}, juce::KeyPress ('a', ctrl, 0), true, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 1, {}, {} },
        { "Ctrl+Shift+A is another key", Layout::rows, -1, true, { 4 }, {}, juce::KeyPress ('a', ctrl | shift, 0), false, { 4 }, 0, {}, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row gets a fresh grid and model, so no selection or record carries over to the
        // next.
        GridSetup setup (row.layout == Layout::rows ? rowsLayout() : tieLayout());
        auto& grid = setup.grid;
        auto& model = setup.model;

        grid.multipleSelection = row.multiple;
        model.unselectable = std::set<int> (row.unselectable.begin(), row.unselectable.end());

        // The model's count alone is not seen until updateContent runs.
        if (row.count >= 0)
        {
            model.count = row.count;
            grid.updateContent();
        }

        // The false argument keeps the items already selected, so initial builds up the whole
        // starting selection and its last item becomes the anchor.
        for (auto item : row.initial)
            grid.selectItemInternal (item, false);

        // Building the initial selection already produced notices and events; clearing them leaves
        // only the key press's own.
        model.clearRecords();
        grid.events.clear();

        EXPECT_EQ (grid.keyPressed (row.key), row.handled);
        EXPECT_EQ (itemsOf (grid.getSelectedItems()), row.expected);
        // The anchor is the last expected item, except for Shift+Home with multiple selection,
        // where it moves to item 0 while the selection 0 to 4 still ends at 4.
        EXPECT_EQ (grid.getLastSelectedItem(), row.expected.empty() ? -1 : (row.key.isKeyCode (home) && row.multiple ? 0 : row.expected.back()));
        EXPECT_EQ ((int) model.notices.size(), row.notices);
        EXPECT_EQ (grid.count (juce::AccessibilityEvent::rowSelectionChanged), row.notices);
        EXPECT_EQ (model.returns, row.returns);
        EXPECT_EQ (model.deletes, row.deletes);
    }
}

TEST (GridViewKeyboard, ViewportLeavesPlainScrollKeysToTheGrid)
{
    GridSetup setup (rowsLayout());
    // Nine rows 100 apart reach y 290, far more than a 150-high view, so a vertical bar appears.
    setup.grid.setSize (150, 150); // small enough to scroll
    auto* viewport = setup.grid.getViewport();
    ASSERT_TRUE (viewport->getVerticalScrollBar().isVisible());

    // A plain viewport would scroll on these; here they pass on to the grid's selection.
    for (auto key : { juce::KeyPress::downKey, juce::KeyPress::pageDownKey, juce::KeyPress::endKey })
        EXPECT_FALSE (viewport->keyPressed (juce::KeyPress (key)));

    // The view stays at the origin, so none of the keys scrolled the viewport.
    EXPECT_EQ (viewport->getViewPosition(), juce::Point<int>());
}

//==============================================================================
TEST (GridViewContent, ShrinkingTheCountTrimsTheSelectionWithOneNotice)
{
    GridSetup setup (rowsLayout());
    auto& grid = setup.grid;
    auto& model = setup.model;
    // Multiple selection, so 2, 5 and 7 stay selected together, with 7 as the anchor.
    grid.multipleSelection = true;

    for (auto item : { 2, 5, 7 })
        grid.selectItemInternal (item, false);

    model.clearRecords();
    grid.events.clear();

    model.count = 6;
    // Items 6 to 9 are cut: 7 leaves the selection and the anchor falls to 2, the lowest item
    // still selected, which the single notice reports.
    grid.updateContent();

    EXPECT_EQ (itemsOf (grid.getSelectedItems()), (std::vector<int> { 2, 5 }));
    EXPECT_EQ (grid.getLastSelectedItem(), 2);
    EXPECT_EQ (model.notices, std::vector<int> { 2 });
    EXPECT_EQ (grid.count (juce::AccessibilityEvent::rowSelectionChanged), 1);
    EXPECT_EQ (grid.getItemComponent (6), nullptr);
    // The four cut holders took their Cards with them, leaving six live.
    EXPECT_EQ (model.liveCards, 6);

    // A count that cuts nothing says nothing.
    model.clearRecords();
    model.count = 8;
    // Growing the count again does not bring item 7 back into the selection.
    grid.updateContent();
    EXPECT_TRUE (model.notices.empty());
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), (std::vector<int> { 2, 5 }));

    // Cutting to one item removes 2 and 5, so the notice reports -1 for no anchor.
    model.count = 1;
    grid.updateContent();
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_EQ (grid.getLastSelectedItem(), -1);
    EXPECT_EQ (model.notices, std::vector<int> { -1 });
}

// The pages leave most operations at these; a changed default changes every page.
TEST (GridViewContent, ModelDefaults)
{
    // Overrides only the two operations a model must provide, so every other call below reaches
    // the base class's default.
    struct MinimalModel : public Sorvan::GridViewModel
    {
        int getNumItems() override { return 3; }
        juce::Component* refreshComponentForItem (int, bool, juce::Component* existing) override { return existing; }
    } model;

    // Names and titles count from 1: item 0 is "Item 1" and item 9 has the title "10".
    EXPECT_EQ (model.getNameForItem (0), "Item 1");
    EXPECT_EQ (model.getAccessibleTitleForItem (9), "10");
    EXPECT_TRUE (model.canSelectItem (2));
    EXPECT_TRUE (model.getTooltipForItem (0).isEmpty());
    EXPECT_TRUE (model.getMouseCursorForItem (0) == juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_FALSE (model.layoutItems());
    EXPECT_FALSE (model.getContentSize().has_value());
    EXPECT_TRUE (model.mayDragToExternalWindows());

    juce::SparseSet<int> items;
    // The half-open range 0 to 3 gives three items.
    items.addRange ({ 0, 3 });
    EXPECT_TRUE (model.getDragSourceDescription (items).isVoid());
}

TEST (GridViewContent, WithoutAModelThereAreNoItems)
{
    // A grid that never gets a model.
    ObservedGrid grid;
    grid.setSize (300, 300);
    grid.updateContent();

    EXPECT_EQ (grid.getItemComponent (0), nullptr);
    // Home is still taken as handled, though there is nothing to select.
    EXPECT_TRUE (grid.keyPressed (juce::KeyPress (juce::KeyPress::homeKey)));
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getBounds(), juce::Rectangle<int>());
}

TEST (GridViewContent, FirstPaintRunsTheFirstUpdate)
{
    // Three items of 50 x 50.
    TestModel model (std::vector<juce::Rectangle<int>> (3, { 0, 0, 50, 50 }));
    Sorvan::GridView grid ({}, &model);
    grid.setSize (300, 300);

    // The constructor does not read the model.
    EXPECT_EQ (model.refreshes, 0);
    EXPECT_EQ (grid.getItemComponent (0), nullptr);

    // Painting into an offscreen image, without any desktop window, is enough to run the first
    // update.
    juce::Image image (juce::Image::ARGB, 300, 300, true);
    juce::Graphics g (image);
    grid.paintEntireComponent (g, false);

    EXPECT_NE (grid.getItemComponent (2), nullptr);
    EXPECT_EQ (model.liveCards, 3);
}

//==============================================================================
TEST (GridViewLayout, OwnLayoutWrapsRowsAtTheAvailableWidth)
{
    // With both gaps set below, wrapping can be traced. At width 328 the room is 320, and three
    // items take 100 + 10 + 100 + 10 + 100 = 320, so the fourth starts a row at 50 + 20 = 70. At
    // 327 the room is 319 and the third wraps. At 338 the 400-wide first item starts a row after
    // an empty one, so it sits one rowGap down at y 20.
    const struct
    {
        const char* name;
        std::vector<juce::Rectangle<int>> sizes;
        int gridWidth;
        std::vector<juce::Point<int>> expected;
        juce::Point<int> contentSize;
    } rows[] = {
        // Available width: the viewport's width less the default scroll-bar width (8), whether
        // or not a bar is shown.
        { "rows wrap with gaps",
          std::vector<juce::Rectangle<int>> (5, { 0, 0, 100, 50 }),
          328,
          { { 0, 0 }, { 110, 0 }, { 220, 0 }, { 0, 70 }, { 110, 70 } },
          { 320, 120 } },
        { "one pixel less room wraps earlier",
          std::vector<juce::Rectangle<int>> (3, { 0, 0, 100, 50 }),
          327,
          { { 0, 0 }, { 110, 0 }, { 0, 70 } },
          { 210, 120 } },
        { "a row is as deep as its deepest item",
          { { 0, 0, 100, 30 }, { 0, 0, 100, 80 }, { 0, 0, 100, 30 } },
          250,
          { { 0, 0 }, { 110, 0 }, { 0, 100 } },
          { 210, 130 } },
        { "an item wider than the view begins a row, the first one too",
          { { 0, 0, 400, 50 }, { 0, 0, 100, 50 }, { 0, 0, 100, 50 } },
          338,
          { { 0, 20 }, { 0, 90 }, { 110, 90 } },
          { 400, 140 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TestModel model (row.sizes);
        Sorvan::GridView grid;
        grid.columnGap = 10;
        grid.rowGap = 20;
        grid.setSize (row.gridWidth, 300);
        grid.setModel (&model);

        // The expected positions were worked out with a bar width of 8; any other width makes them
        // meaningless.
        ASSERT_EQ (grid.getLookAndFeel().getDefaultScrollbarWidth(), 8);

        for (size_t i = 0; i < row.expected.size(); ++i)
        {
            // Positions and widths belong to the holder, the item component's parent, which the
            // grid places.
            auto* holder = grid.getItemComponent ((int) i)->getParentComponent();
            EXPECT_EQ (holder->getPosition(), row.expected[i]) << "item " << i;
            EXPECT_EQ (holder->getWidth(), row.sizes[i].getWidth());
        }

        const auto content = grid.getViewport()->getViewedComponent()->getBounds();
        EXPECT_EQ (content.getWidth(), row.contentSize.x);
        EXPECT_EQ (content.getHeight(), row.contentSize.y);
        // The grid's own layout also tells the model through itemsLaidOut.
        EXPECT_GT (model.layoutsDone, 0);
    }
}

TEST (GridViewLayout, ModelLayoutAndContentSize)
{
    // GridSetup lets the model place the holders, so these bounds are the final positions.
    GridSetup setup ({ { 30, 40, 50, 50 }, { 300, 500, 60, 70 } });
    auto& grid = setup.grid;
    auto& model = setup.model;

    // The model's placement stands and the content reaches the furthest item.
    EXPECT_EQ (grid.getItemComponent (1)->getParentComponent()->getBounds(), juce::Rectangle<int> (300, 500, 60, 70));
    // The content reaches the furthest right and bottom edges: 300 + 60 = 360 and 500 + 70 = 570.
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getWidth(), 360);
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getHeight(), 570);
    EXPECT_GT (model.layoutsDone, 0);

    // A content size from the model is taken as it is, and no one is told of a finished layout.
    model.clearRecords();
    // With a size from the model, the grid uses it as given and does not call itemsLaidOut.
    model.contentSize = juce::Point<int> (1000, 2000);
    grid.updateContent();
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getWidth(), 1000);
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getHeight(), 2000);
    EXPECT_EQ (model.layoutsDone, 0);
}

//==============================================================================
TEST (GridViewSelection, SelectingScrollsVerticallyOnly)
{
    std::vector<juce::Rectangle<int>> column;

    // Ten 100 x 100 items stacked from y 0 to 1000.
    for (int i = 0; i < 10; ++i)
        column.push_back ({ 0, 100 * i, 100, 100 });

    // Spans x 150 to 350, past the 250-wide grid, yet its rows 0 to 100 are within the top of the
    // view.
    column.push_back ({ 150, 0, 200, 100 }); // sticks out to the right only

    GridSetup setup (column);
    auto& grid = setup.grid;
    grid.setSize (250, 250);
    auto* viewport = grid.getViewport();

    // Item 5 spans y 500 to 600, so its bottom edge meets the bottom of the view.
    grid.selectItemInternal (5, true);
    EXPECT_EQ (viewport->getViewPosition(), juce::Point<int> (0, 600 - viewport->getViewHeight()));

    const auto scrolled = viewport->getViewPosition();
    grid.selectItemInternal (4, true); // wholly inside
    EXPECT_EQ (viewport->getViewPosition(), scrolled);

    // Item 1 spans y 100 to 200 and lies above the view, so the view's top moves to 100.
    grid.selectItemInternal (1, true);
    EXPECT_EQ (viewport->getViewPosition(), juce::Point<int> (0, 100));

    grid.selectItemInternal (0, true);
    ASSERT_EQ (viewport->getViewPosition(), juce::Point<int> (0, 0));
    // Item 10 is already in view vertically, so the view stays put even though it sticks out to
    // the right.
    grid.selectItemInternal (10, true);
    EXPECT_EQ (viewport->getViewPosition(), juce::Point<int> (0, 0));
    EXPECT_EQ (grid.getLastSelectedItem(), 10);
}

TEST (GridViewSelection, OutOfRangeClearsOnlyWhenDeselectingOthers)
{
    GridSetup setup (rowsLayout());
    auto& grid = setup.grid;
    auto& model = setup.model;
    grid.multipleSelection = true;
    grid.selectItemInternal (3, true);
    model.clearRecords();
    grid.events.clear();

    // Out of range without deselecting others changes nothing and sends no notice.
    grid.selectItemInternal (10, false);
    grid.selectItemInternal (-1, false);
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 3 });
    EXPECT_TRUE (model.notices.empty());

    // With deselecting others, the old selection is cleared even though nothing new can be
    // selected.
    grid.selectItemInternal (10, true);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_EQ (grid.getLastSelectedItem(), -1);
    EXPECT_EQ (model.notices, std::vector<int> { -1 });
    EXPECT_EQ (grid.count (juce::AccessibilityEvent::rowSelectionChanged), 1);

    // Nothing left to clear: nothing to report.
    grid.selectItemInternal (10, true);
    EXPECT_EQ (model.notices.size(), 1u);
}

TEST (GridViewSelection, RangesOnlyAddAndMoveTheAnchor)
{
    GridSetup setup (rowsLayout());
    auto& grid = setup.grid;
    grid.multipleSelection = true;

    grid.selectItemInternal (2, true);
    // The range is added inclusively at both ends and the anchor moves to its end.
    grid.selectRangeOfItems (2, 5);
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), (std::vector<int> { 2, 3, 4, 5 }));
    EXPECT_EQ (grid.getLastSelectedItem(), 5);

    // A reversed range inside the selection adds nothing new, yet still moves the anchor to 3.
    grid.selectRangeOfItems (5, 3);
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), (std::vector<int> { 2, 3, 4, 5 }));
    EXPECT_EQ (grid.getLastSelectedItem(), 3);

    // An end past the last item stops at item 9, the last of ten.
    grid.selectRangeOfItems (3, 100);
    EXPECT_EQ (grid.getLastSelectedItem(), 9);

    // Deselecting the anchor moves it to the lowest item still selected.
    grid.deselectItem (9);
    EXPECT_EQ (grid.getLastSelectedItem(), 2);
}

TEST (GridViewSelection, ClickRule)
{
    const auto plain = juce::ModifierKeys();
    // Ctrl and Shift come with the left button held, as in a real press.
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    // With flip set, a plain click toggles an item. With multiple selection, a press on an item
    // already selected keeps the rest, and only the release (isMouseUp) narrows the selection to
    // that item.
    const struct
    {
        const char* name;
        bool multiple, flip;
        std::vector<int> initial;
        int item;
        juce::ModifierKeys modifiers;
        bool isMouseUp;
        std::vector<int> expected;
        int last;
    } rows[] = {
        { "click selects alone", false, false, { 2 }, 5, plain, false, { 5 }, 5 },
        { "click on the selected item keeps it", false, false, { 5 }, 5, plain, false, { 5 }, 5 },
        { "right click on the selected item changes nothing", true, false, { 1, 5 }, 5, right, false, { 1, 5 }, 5 },
        { "right click elsewhere selects", false, false, { 2 }, 5, right, false, { 5 }, 5 },
        { "Ctrl without multiple selection selects alone", false, false, { 2 }, 5, ctrl, false, { 5 }, 5 },
        { "Ctrl adds", true, false, { 2 }, 5, ctrl, false, { 2, 5 }, 5 },
        { "Ctrl removes", true, false, { 2, 5 }, 5, ctrl, false, { 2 }, 2 },
        { "flipping clicks toggle", true, true, { 2, 5 }, 2, plain, false, { 5 }, 5 },
        { "Shift extends from the anchor", true, false, { 2 }, 5, shift, false, { 2, 3, 4, 5 }, 5 },
        { "Shift on the anchor keeps it", true, false, { 2 }, 2, shift, false, { 2 }, 2 },
        { "press on a selected item keeps the others", true, false, { 2, 5 }, 2, plain, false, { 2, 5 }, 5 },
        { "release on a selected item selects it alone", true, false, { 2, 5 }, 2, plain, true, { 2 }, 2 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        GridSetup setup (rowsLayout());
        auto& grid = setup.grid;
        grid.multipleSelection = row.multiple;
        grid.flipSelectionOnClick = row.flip;

        for (auto item : row.initial)
            grid.selectItemInternal (item, false);

        grid.selectItemsBasedOnModifierKeys (row.item, row.modifiers, row.isMouseUp);
        EXPECT_EQ (itemsOf (grid.getSelectedItems()), row.expected);
        EXPECT_EQ (grid.getLastSelectedItem(), row.last);
    }
}

//==============================================================================
TEST (GridViewOwnership, HoldersOwnWhatTheModelHandsBack)
{
    using Handover = TestModel::Handover;

    // Each handover mode gets its own model, built outside the grid's scope so it can still count
    // after the grid is gone.
    for (auto handover : { Handover::reuse, Handover::replace, Handover::keep, Handover::none })
    {
        SCOPED_TRACE ((int) handover);
        // Six items of 40 x 40.
        TestModel model (std::vector<juce::Rectangle<int>> (6, { 0, 0, 40, 40 }));
        model.handover = handover;
        const bool shows = handover != Handover::none;

        {
            Sorvan::GridView grid;
            grid.setSize (300, 300);

            // Each shown item has exactly the one component the model handed back last, visible
            // in its holder; everything else the model was given is its own again.
            const auto expectShown = [&] (int count)
            {
                // liveCards less kept is the number of Cards the grid still holds; none in mode
                // none, since every Card handed back is deleted at once.
                EXPECT_EQ (model.liveCards - model.kept.size(), shows ? count : 0);

                for (int i = 0; i < count; ++i)
                {
                    auto* component = grid.getItemComponent (i);

                    if (! shows)
                    {
                        EXPECT_EQ (component, nullptr);
                        continue;
                    }

                    ASSERT_NE (component, nullptr);
                    EXPECT_TRUE (component->isVisible());
                    // A single child shows that a replaced component was taken out of its holder
                    // rather than left beside the new one.
                    EXPECT_EQ (component->getParentComponent()->getNumChildComponents(), 1) << "item " << i;
                }

                // The grid has removed the components the model kept, so none still has a parent.
                for (auto* kept : model.kept)
                    EXPECT_EQ (kept->getParentComponent(), nullptr);
            };

            grid.setModel (&model);
            expectShown (6);
            auto* first = grid.getItemComponent (0);

            // Every selection change refreshes every holder.
            grid.selectItemInternal (1, true);
            grid.selectItemInternal (2, true);
            grid.updateContent();
            expectShown (6);

            if (handover == Handover::reuse)
            {
                // Under reuse the same pointer survives every refresh.
                EXPECT_EQ (grid.getItemComponent (0), first);
            }

            if (handover == Handover::keep)
            {
                // setModel's refresh passed no existing components, so nothing was kept then; each
                // of the three later rounds kept all six, 3 * 6 = 18.
                EXPECT_EQ (model.kept.size(), 3 * 6);
            }

            // Cut holders take their components with them.
            model.count = 2;
            grid.updateContent();
            expectShown (2);
            EXPECT_EQ (grid.getItemComponent (2), nullptr);

            // Growing back to four builds new holders for items 2 and 3.
            model.count = 4;
            grid.updateContent();
            expectShown (4);
        }

        // The grid's destruction deletes what it holds without calling the model.
        const auto refreshes = model.refreshes;
        // Once the grid is gone, only the Cards the model kept for itself remain alive.
        EXPECT_EQ (model.liveCards, model.kept.size());
        EXPECT_EQ (model.refreshes, refreshes);
    }
}

TEST (GridViewOwnership, ModelComponentFillsItsHolder)
{
    // false leaves the layout to the grid, so the holder's size comes from the card alone.
    GridSetup setup ({ { 0, 0, 70, 30 } }, false);
    auto* card = setup.grid.getItemComponent (0);
    ASSERT_NE (card, nullptr);
    auto* holder = card->getParentComponent();

    EXPECT_EQ (holder->getLocalBounds(), card->getBounds());
    EXPECT_TRUE (holder->isFocusContainer());
    // The holder's tooltip is the model's getTooltipForItem for its item.
    EXPECT_EQ (dynamic_cast<juce::TooltipClient*> (holder)->getTooltip(), "tip 0");

    // The holder's size follows the component at every refresh.
    setup.model.bounds[0] = { 0, 0, 90, 50 };
    // The refresh resizes the card to the new bounds, and the holder's size follows it.
    setup.grid.updateContent();
    EXPECT_EQ (holder->getLocalBounds(), juce::Rectangle<int> (90, 50));
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (90, 50));
}

//==============================================================================
TEST (GridViewDrag, SnapshotCoversTheDraggedItemsAtTwiceTheScale)
{
    // Items 0 and 1 are dragged; the range 0 to 2 is half-open, so item 2 at (200, 200) is left
    // out.
    GridSetup setup ({ { 10, 20, 50, 40 }, { 100, 30, 60, 50 }, { 200, 200, 50, 50 } });
    juce::SparseSet<int> items;
    items.addRange ({ 0, 2 });

    int x = -1, y = -1;
    const auto snapshot = setup.grid.createSnapshotOfItems (items, x, y);

    // x and y receive the top-left of the dragged items' joint bounds, (10, 20) to (160, 80),
    // which is 150 x 60 and doubles to 300 x 120.
    EXPECT_EQ (x, 10);
    EXPECT_EQ (y, 20);
    EXPECT_EQ (snapshot.getScale(), 2.0);
    const auto image = snapshot.getImage();
    EXPECT_EQ (image.getWidth(), 300);
    EXPECT_EQ (image.getHeight(), 120);

    // Each item is drawn at 60 % opacity; the gap between them stays clear.
    EXPECT_NEAR (image.getPixelAt (20, 20).getAlpha(), 153, 2);
    EXPECT_NEAR (image.getPixelAt (220, 40).getAlpha(), 153, 2);
    EXPECT_EQ (image.getPixelAt (150, 20).getAlpha(), 0);
}

//==============================================================================
/** A window on the desktop holding one grid, so that real mouse events reach it through the
    framework's own dispatch, drag-scrolling and drag-and-drop included.
*/
class GridWindowGui : public ::testing::Test
{
protected:
    // The window is the drag-and-drop container that the drag test asks about through
    // isDragAndDropActive and getCurrentDragDescription.
    class Window : public juce::Component,
                   public juce::DragAndDropContainer
    {
    };

    void SetUp() override
    {
        std::vector<juce::Rectangle<int>> column;

        // Twelve 200 x 90 items 100 apart reach y 1190, far below a 300-high view, so the view can
        // scroll.
        for (int i = 0; i < 12; ++i)
            column.push_back ({ 0, 100 * i, 200, 90 });

        model = std::make_unique<TestModel> (column, true);
        // The outline band is 10 px, so points within 10 of the grid's edge belong to the grid
        // itself and not to its viewport.
        grid.outlineThickness = 10;
        model->grid = &grid;
        grid.setModel (model.get());
        grid.setBounds (0, 0, 240, 300);
        window.addAndMakeVisible (grid);
        // The window has the grid's size, so positions in the window are positions in the grid.
        window.setBounds (100, 100, 240, 300);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        // Setting up already produced callbacks; each test starts from empty records.
        model->clearRecords();
    }

    void TearDown() override
    {
        // Taking the window off the desktop and pumping lets the messages this causes run while
        // the window and grid still exist.
        window.removeFromDesktop();
        pumpMessagesFor (20);
    }

    juce::Point<float> centreOf (int item)
    {
        // The holder's area is turned into window coordinates, which is what the peer's mouse
        // events take.
        auto* holder = grid.getItemComponent (item)->getParentComponent();
        return window.getLocalArea (holder, holder->getLocalBounds()).getCentre().toFloat();
    }

    void send (juce::MouseInputSource::InputSourceType type, juce::Point<float> position, juce::ModifierKeys buttons)
    {
        // The ASSERT returns early from this void helper when the window has no peer.
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        // Each event is 5 ms after the last, so events keep their order and two sends stay close
        // enough to form a double click.
        time += 5;
        peer->handleMouseEvent (type, position, buttons, juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    /** A press and release without movement; clicks are spaced so that none becomes a double click. */
    void click (juce::MouseInputSource::InputSourceType type, juce::Point<float> position, juce::ModifierKeys buttons)
    {
        time += 1000;
        send (type, position, buttons);
        send (type, position, {});
    }

    const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
    const juce::MouseInputSource::InputSourceType mouse = juce::MouseInputSource::InputSourceType::mouse;

    std::unique_ptr<TestModel> model;
    ObservedGrid grid;
    Window window;
    // Event times start from the current clock and only move forwards.
    juce::int64 time = juce::Time::currentTimeMillis();
};

// The framework makes no touch sources on Linux, so the gesture that the viewport may take for
// scrolling is a mouse drag with scroll-on-drag switched on for every source.
TEST_F (GridWindowGui, MousePressSelectsAtOnce)
{
    time += 1000;
    // The press alone selects item 1 and reports the click.
    send (mouse, centreOf (1), left);
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 1 });
    EXPECT_EQ (model->clicks, std::vector<int> { 1 });
    send (mouse, centreOf (1), {});
    // The release adds no second click.
    EXPECT_EQ (model->clicks, std::vector<int> { 1 });
}

TEST_F (GridWindowGui, ScrollOnDragMakesThePressWaitForTheRelease)
{
    // Scroll-on-drag for every source makes the grid wait for the release before treating a press
    // as a click.
    grid.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);

    time += 1000;
    send (mouse, centreOf (0), left);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_TRUE (model->clicks.empty());
    send (mouse, centreOf (0), {});
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 0 });
    EXPECT_EQ (model->clicks, std::vector<int> { 0 });
}

TEST_F (GridWindowGui, DragThatScrollsSelectsNothing)
{
    grid.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);

    const auto start = centreOf (1);
    time += 1000;
    send (mouse, start, left);

    // Six 10 px steps move the pointer up 60 px with the button held, which the viewport takes as
    // a scroll.
    for (int step = 1; step <= 6; ++step)
        send (mouse, start.translated (0.0f, -10.0f * (float) step), left);

    send (mouse, start.translated (0.0f, -60.0f), {});

    // The content moved and the press never became a click.
    EXPECT_GT (grid.getViewport()->getViewPositionY(), 0);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_TRUE (model->clicks.empty());
    pumpMessagesFor (50);
}

TEST_F (GridWindowGui, ClicksOnTheSelectedItemKeepItAndAreReported)
{
    // The first click selects item 1; its records are cleared so only the later clicks are
    // counted.
    click (mouse, centreOf (1), left);
    model->clearRecords();

    click (mouse, centreOf (1), left);
    click (mouse, centreOf (1), right);

    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 1 });
    // Both clicks on the selected item reach itemClicked, but the selection stays the same, so
    // there are no notices.
    EXPECT_EQ (model->clicks, (std::vector<int> { 1, 1 }));
    EXPECT_TRUE (model->notices.empty());

    // A right click elsewhere selects that item, as a left click would.
    click (mouse, centreOf (0), right);
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 0 });
}

TEST_F (GridWindowGui, DoubleClickReachesTheModel)
{
    click (mouse, centreOf (1), left);
    // No 1000 ms jump here, so this press comes 5 ms after the last release and makes a double
    // click.
    send (mouse, centreOf (1), left);
    send (mouse, centreOf (1), {});

    EXPECT_EQ (model->doubleClicks, std::vector<int> { 1 });
    // Each of the two presses also reports an ordinary click.
    EXPECT_EQ (model->clicks, (std::vector<int> { 1, 1 }));
}

TEST_F (GridWindowGui, BackgroundClicksAndTheWheelOnTheGridItself)
{
    // The outline band belongs to the grid, not to its viewport.
    click (mouse, { 3.0f, 3.0f }, left);
    EXPECT_EQ (model->backgroundClicks, 1);
    EXPECT_TRUE (model->clicks.empty());

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.5f;
    time += 1000;
    // x 3 is in the band again, so the wheel reaches the grid and not the viewport.
    window.getPeer()->handleMouseWheel (mouse, { 3.0f, 150.0f }, time, wheel);

    // The scroll bar tells the viewport on a later turn of the message loop.
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return grid.getViewport()->getViewPositionY() > 0; },
                                    1000));
}

TEST_F (GridWindowGui, DragStartsOnlyWithADescription)
{
    // Four 8 px steps sideways with the button held; the drag state is read before the release
    // ends it.
    const auto drag = [this] (int item)
    {
        const auto start = centreOf (item);
        time += 1000;
        send (mouse, start, left);

        for (int step = 1; step <= 4; ++step)
            send (mouse, start.translated (8.0f * (float) step, 0.0f), left);

        const bool active = window.isDragAndDropActive();
        const auto description = window.getCurrentDragDescription();
        send (mouse, start.translated (32.0f, 0.0f), {});
        pumpMessagesFor (20);
        return std::pair { active, description };
    };

    // The default description is void: no drag.
    EXPECT_FALSE (drag (1).first);

    model->dragDescription = true;
    // Item 2 alone is dragged, so the description counts one item.
    const auto [active, description] = drag (2);
    EXPECT_TRUE (active);
    EXPECT_EQ (description.toString(), "items 1");

    // The container ends the drag once it sees the button up.
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return ! window.isDragAndDropActive(); },
                                    2000));

    // A drag dropped nowhere flies its image back in a window of its own; that window must be
    // gone before the display closes at the end of the run.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    pumpMessagesUntil ([&animator] { return ! animator.isAnimating(); }, 3000);
    // Anything still moving after the wait is stopped, so no window is left behind.
    animator.cancelAllAnimations (false);
}

//==============================================================================
TEST_F (GridWindowGui, AccessibilityTreeIsAListOfItems)
{
    // The grid is a list with a single column of rows, one per item.
    auto* gridHandler = grid.getAccessibilityHandler();
    ASSERT_NE (gridHandler, nullptr);
    EXPECT_EQ (gridHandler->getRole(), juce::AccessibilityRole::list);

    // None of these actions is offered by the list itself; they belong to its rows.
    for (auto action : { juce::AccessibilityActionType::press, juce::AccessibilityActionType::toggle, juce::AccessibilityActionType::focus, juce::AccessibilityActionType::showMenu })
        EXPECT_FALSE (gridHandler->getActions().contains (action));

    auto* table = gridHandler->getTableInterface();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->getNumRows(), 12);
    EXPECT_EQ (table->getNumColumns(), 1);
    // Rows have no cells and the list has no header; rows outside 0 to 11 give no handler.
    EXPECT_EQ (table->getCellHandler (0, 0), nullptr);
    EXPECT_EQ (table->getHeaderHandler(), nullptr);
    EXPECT_EQ (table->getRowHandler (12), nullptr);
    EXPECT_EQ (table->getRowHandler (-1), nullptr);

    // The viewport and its content stay out of the tree: the items sit right under the list.
    auto* viewport = grid.getViewport();
    EXPECT_TRUE (viewport->getAccessibilityHandler()->isIgnored());
    EXPECT_TRUE (viewport->getViewedComponent()->getAccessibilityHandler()->isIgnored());

    auto* row = table->getRowHandler (3);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getRole(), juce::AccessibilityRole::listItem);
    EXPECT_EQ (row->getParent(), gridHandler);
    // A row's handler belongs to the holder, not to the component the model handed back.
    EXPECT_EQ (&row->getComponent(), grid.getItemComponent (3)->getParentComponent());
    // The title counts from 1, so item 3 is "4", and the help text is the model's tooltip.
    EXPECT_EQ (row->getTitle(), "4");
    EXPECT_EQ (row->getComponent().getTitle(), "4");
    EXPECT_EQ (row->getHelp(), "tip 3");

    const auto span = table->getRowSpan (*row);
    ASSERT_TRUE (span.hasValue());
    // Row 3 spans one row starting at 3; the list's own handler is not a row, so it has no span.
    EXPECT_EQ (span->begin, 3);
    EXPECT_EQ (span->num, 1);
    EXPECT_FALSE (table->getRowSpan (*gridHandler).hasValue());
    EXPECT_EQ (table->getColumnSpan (*row)->begin, 0);

    auto* cell = row->getCellInterface();
    ASSERT_NE (cell, nullptr);
    EXPECT_EQ (cell->getDisclosureLevel(), 0);
    EXPECT_EQ (cell->getTableHandler(), gridHandler);

    // Showing a cell scrolls it into view.
    table->showCell (*table->getRowHandler (10));
    EXPECT_EQ (viewport->getViewPositionY(), 1090 - viewport->getViewHeight());
}

TEST_F (GridWindowGui, ItemStatesFollowSelectionAndCount)
{
    auto* table = grid.getAccessibilityHandler()->getTableInterface();

    auto state = table->getRowHandler (2)->getCurrentState();
    // With single selection a row is selectable but not multi-selectable; turning on multiple
    // selection swaps the two.
    EXPECT_TRUE (state.isSelectable());
    EXPECT_FALSE (state.isMultiSelectable());
    EXPECT_FALSE (state.isSelected());
    EXPECT_TRUE (state.isAccessibleOffscreen());

    grid.selectItemInternal (2, true);
    EXPECT_TRUE (table->getRowHandler (2)->getCurrentState().isSelected());

    grid.multipleSelection = true;
    state = table->getRowHandler (2)->getCurrentState();
    EXPECT_TRUE (state.isMultiSelectable());
    EXPECT_FALSE (state.isSelectable());

    // Holders past a smaller count, until the next content update, are only ignored.
    model->count = 10;
    state = table->getRowHandler (11)->getCurrentState();
    EXPECT_TRUE (state.isIgnored());
    EXPECT_FALSE (state.isFocusable());
    EXPECT_FALSE (state.isMultiSelectable());
    EXPECT_FALSE (state.isAccessibleOffscreen());
    EXPECT_FALSE (table->getRowHandler (9)->getCurrentState().isIgnored());
    EXPECT_EQ (table->getNumRows(), 10);
}

TEST_F (GridWindowGui, ItemActionsSelectPressAndToggle)
{
    auto* table = grid.getAccessibilityHandler()->getTableInterface();
    // Item 1 starts selected, so the press below changes the selection.
    grid.selectItemInternal (1, true);
    model->clearRecords();
    grid.events.clear();

    // Press on an unselected item selects it first, then the model hears Return for it.
    EXPECT_TRUE (table->getRowHandler (3)->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 3 });
    EXPECT_EQ (model->returns, std::vector<int> { 3 });
    EXPECT_EQ (grid.count (juce::AccessibilityEvent::rowSelectionChanged), 1);

    // Focus brings an item below the view into it.
    EXPECT_TRUE (table->getRowHandler (8)->getActions().invoke (juce::AccessibilityActionType::focus));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 8 });
    auto* viewport = grid.getViewport();
    // Item 8 spans y 800 to 890, so the view's bottom moves to 890.
    EXPECT_EQ (viewport->getViewPositionY(), 890 - viewport->getViewHeight());

    // Toggle with single selection: an unselected item is selected alone, a selected one cleared.
    auto* row5 = table->getRowHandler (5);
    EXPECT_TRUE (row5->getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 5 });
    EXPECT_TRUE (row5->getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_EQ (model->notices.back(), -1);
    // Four selection changes in all: the press, the focus and the two toggles.
    EXPECT_EQ (grid.count (juce::AccessibilityEvent::rowSelectionChanged), 4);
}

TEST_F (GridWindowGui, OneStructureNoticeAfterScrollingPauses)
{
    auto* viewport = grid.getViewport();
    // Earlier notices from setting up are let through before the records are cleared.
    pumpMessagesFor (100);
    grid.events.clear();
    grid.structureTimes.clear();

    // Scroll in small steps; the notice waits while the steps come less than 50 ms apart.
    double lastScroll = juce::Time::getMillisecondCounterHiRes();

    // Twelve scroll steps of 20 px, each after 10 ms of pumping, so no gap between steps reaches
    // the wait.
    for (int step = 1; step <= 12; ++step)
    {
        const auto before = grid.count (juce::AccessibilityEvent::structureChanged);
        pumpMessagesFor (10);

        // Only a loaded machine lets a gap come near the timer's period (which may end a little
        // early); such steps prove nothing.
        if (juce::Time::getMillisecondCounterHiRes() - lastScroll < 20.0)
        {
            // While the steps keep coming, no structure notice may be sent.
            EXPECT_EQ (grid.count (juce::AccessibilityEvent::structureChanged), before) << "step " << step;
        }

        // Measured before the move: the notice's wait starts inside it, and a busy machine can
        // take long to repaint.
        lastScroll = juce::Time::getMillisecondCounterHiRes();
        viewport->setViewPosition (0, 20 * step);
    }

    const auto afterScrolling = grid.count (juce::AccessibilityEvent::structureChanged);
    // Once scrolling stops, the notice has to arrive within the timeout.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return grid.count (juce::AccessibilityEvent::structureChanged) > afterScrolling; },
                                    2000));
    // The framework's timers may fire some milliseconds early; the notice still follows the pause.
    EXPECT_GE (grid.structureTimes.back() - lastScroll, 25.0);

    pumpMessagesFor (150);
    // A further 150 ms brings no second notice: the whole burst of scrolling gave exactly one.
    EXPECT_EQ (grid.count (juce::AccessibilityEvent::structureChanged), afterScrolling + 1);
}
} // namespace
