/*
 * Shows a scrolling grid in which each item index gets one holder component inside the viewport's
 * content component, and the model supplies the component that fills that holder. When the content
 * is updated, the item count is read from the model and any selected items past the end are
 * dropped. The viewport then brings its holders into line and either lets the model place them or
 * wraps them into rows, and sizes the content to fit. The selection and its anchor live in the
 * grid. Each change to them refreshes every holder, tells the model through selectedItemsChanged
 * and sends rowSelectionChanged. Keyboard moves, drag snapshots and the accessibility table all
 * work from the holders' positions and indexes.
 */
#include "GridView.h"

#include "ListRowAccessibilityActions.h"

#include <limits>

namespace Sorvan
{
//==============================================================================
class GridView::ItemComponent final : public juce::TooltipClient,
                                      public ComponentWithListItemMouseBehaviours<ItemComponent>
{
public:
    explicit ItemComponent (GridView& grid)
        : owner (grid)
    {
    }

    /** Brings the holder to the item and hands its component to the model for refreshing. */
    void update (int newItem, bool nowSelected)
    {
        updateItemAndSelection (newItem, nowSelected);

        auto* model = owner.getModel();

        // Without a model the holder keeps its current component, title and cursor unchanged.
        if (model == nullptr)
            return;

        setTitle (model->getAccessibleTitleForItem (newItem));
        setMouseCursor (model->getMouseCursorForItem (newItem));

        // The model either returns what it was given, or takes care of it itself. One it kept
        // for itself must not go on showing in this holder.
        juce::Component::SafePointer<juce::Component> previous (component.get());
        component.reset (model->refreshComponentForItem (newItem, nowSelected, component.release()));

        // A SafePointer is used because the model may have deleted the component it was handed;
        // previous then reads as null and nothing is removed.
        if (previous != nullptr && previous.getComponent() != component.get() && previous->getParentComponent() == this)
            removeChildComponent (previous.getComponent());

        if (component != nullptr)
        {
            addAndMakeVisible (*component);
            // The holder takes the size of its component, so the model sets an item's size through
            // that component, and the layout reads only the holder sizes.
            setSize (component->getWidth(), component->getHeight());
            component->setTopLeftPosition (0, 0);
            // Only a holder with content becomes a focus container; an empty holder gives focus
            // traversal nothing to enter.
            setFocusContainerType (FocusContainerType::focusContainer);
        }
        else
        {
            setFocusContainerType (FocusContainerType::none);
        }
    }

    void performSelection (const juce::MouseEvent& e, bool isMouseUp)
    {
        // The selection changes before itemClicked is called, so the model already sees the new
        // selection when it handles the click.
        owner.selectItemsBasedOnModifierKeys (getItem(), e.mods, isMouseUp);

        if (auto* model = owner.getModel())
            model->itemClicked (getItem(), e);
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        // A disabled holder ignores double clicks.
        if (isEnabled())
            if (auto* model = owner.getModel())
                model->itemDoubleClicked (getItem(), e);
    }

    void resized() override
    {
        // Keeps the model's component filling the holder if the layout resizes the holder after
        // update.
        if (component != nullptr)
            component->setBounds (getLocalBounds());
    }

    juce::String getTooltip() override
    {
        if (auto* model = owner.getModel())
            return model->getTooltipForItem (getItem());

        return {};
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<ItemAccessibilityHandler> (*this);
    }

    GridView& getOwner() const noexcept { return owner; }
    juce::Component* getComponent() const noexcept { return component.get(); }

private:
    class ItemAccessibilityHandler final : public juce::AccessibilityHandler
    {
    public:
        // The role is listItem, the actions are the shared list-row actions, and the cell
        // interface ties this row to the grid's table.
        explicit ItemAccessibilityHandler (ItemComponent& holderToWrap)
            : juce::AccessibilityHandler (holderToWrap,
                                          juce::AccessibilityRole::listItem,
                                          getListRowAccessibilityActions (holderToWrap),
                                          { std::make_unique<RowCellInterface> (*this) })
            , holder (holderToWrap)
        {
        }

        juce::String getTitle() const override
        {
            if (auto* model = holder.owner.getModel())
                return model->getAccessibleTitleForItem (holder.getItem());

            return {};
        }

        juce::String getHelp() const override { return holder.getTooltip(); }

        juce::AccessibleState getCurrentState() const override
        {
            // A holder left over from a larger count until the next content update.
            if (auto* model = holder.owner.getModel())
                if (holder.getItem() >= model->getNumItems())
                    return juce::AccessibleState().withIgnored();

            // Always marked as offscreen-capable, whether or not the holder currently lies inside
            // the visible area.
            auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
            // The state follows the grid's multipleSelection at the time it is asked, so toggling
            // that flag needs no rebuild of the handlers.
            state = holder.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();

            if (holder.isSelected())
                state = state.withSelected();

            return state;
        }

    private:
        class RowCellInterface final : public juce::AccessibilityCellInterface
        {
        public:
            explicit RowCellInterface (ItemAccessibilityHandler& h)
                : handler (h)
            {
            }

            // Level 0 on every row: the list is flat.
            int getDisclosureLevel() const override { return 0; }

            const juce::AccessibilityHandler* getTableHandler() const override
            {
                // The row points back to the grid's handler, which carries the TableInterface;
                // this handler is null while the grid is not on the desktop.
                return handler.holder.owner.getAccessibilityHandler();
            }

        private:
            ItemAccessibilityHandler& handler;
        };

        ItemComponent& holder;
    };

    GridView& owner;
    // Owned by the holder between updates; during refreshComponentForItem ownership passes to the
    // model, and the holder takes back whatever is returned.
    std::unique_ptr<juce::Component> component;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ItemComponent)
};

//==============================================================================
class GridView::GridViewport final : public juce::Viewport,
                                     private juce::Timer
{
public:
    explicit GridViewport (GridView& grid)
        : owner (grid)
    {
        // Neither the viewport nor its content takes focus, so key presses reach the grid itself.
        setWantsKeyboardFocus (false);

        // The content's handler is ignored, so to assistive technology the holders appear as
        // direct rows of the grid's list.
        auto content = std::make_unique<IgnoredComponent>();
        content->setWantsKeyboardFocus (false);
        setViewedComponent (content.release(), true);
    }

    ~GridViewport() override
    {
        // The holders go first, while the content they sit in still exists.
        holders.clear();
    }

    /** Exactly one holder per item, each brought up to date. */
    void updateItemComponents()
    {
        auto& content = *getViewedComponent();

        // Surplus holders are removed from the end, so item i always keeps holder i. For example,
        // going from 5 items to 3 destroys holders 4 and 3, and deleting them also takes them out
        // of the content.
        while ((int) holders.size() > owner.totalItems && ! holders.empty())
            holders.pop_back();

        while ((int) holders.size() < owner.totalItems)
        {
            holders.push_back (std::make_unique<ItemComponent> (owner));
            content.addAndMakeVisible (*holders.back());
        }

        // Every holder is refreshed, even an unchanged one, so each call asks the model once for
        // each item; this runs after every selection change as well.
        for (size_t i = 0; i < holders.size(); ++i)
            holders[i]->update ((int) i, owner.isItemSelected ((int) i));
    }

    void updateLayout()
    {
        // Holders are brought up to date first, because both layouts below read the sizes the
        // model's components have just given them.
        updateItemComponents();

        auto* model = owner.getModel();

        // When layoutItems returns true, the model has positioned the holders itself and the row
        // wrapping is skipped.
        if (model == nullptr || ! model->layoutItems())
            placeItemsInRows();

        auto& content = *getViewedComponent();

        if (model != nullptr)
        {
            // An explicit content size returns at once, so in that case itemsLaidOut is not
            // reached.
            if (const auto size = model->getContentSize())
            {
                content.setSize (size->x, size->y);
                return;
            }
        }

        // The content spans from the origin to the farthest holder edges. For example, holders
        // reaching right 300 and bottom 120 give a 300 by 120 content, and with no holders the
        // content is 0 by 0.
        int right = 0, bottom = 0;

        for (auto& holder : holders)
        {
            right = juce::jmax (right, holder->getRight());
            bottom = juce::jmax (bottom, holder->getBottom());
        }

        content.setSize (right, bottom);

        if (model != nullptr)
            model->itemsLaidOut();
    }

    ItemComponent* getHolder (int item) const noexcept
    {
        // Returns null for any index outside the holders, including -1.
        return juce::isPositiveAndBelow (item, (int) holders.size()) ? holders[(size_t) item].get() : nullptr;
    }

    int getItemOfHolder (const juce::Component* holder) const noexcept
    {
        // A linear search; returns -1 for any component that is not one of the holders.
        for (size_t i = 0; i < holders.size(); ++i)
            if (holders[i].get() == holder)
                return (int) i;

        return -1;
    }

    void paint (juce::Graphics& g) override
    {
        // An opaque viewport hides the grid from the painter, so the first paint may only reach
        // this far.
        owner.updateContentIfNeverDone();

        // The fill happens only when colourChanged has made the viewport opaque to match the grid.
        if (isOpaque())
            g.fillAll (owner.findColour (juce::ListBox::backgroundColourId, true));
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // Scrolling keys without other modifiers belong to the grid's selection: let them pass.
        if (juce::Viewport::respondsToKey (key))
        {
            // For example, with multipleSelection on, Shift+Down masks to zero and is passed up to
            // the grid to extend the selection. Without multipleSelection, Shift+Down falls
            // through and the viewport scrolls instead.
            const int allowedModifiers = owner.multipleSelection ? juce::ModifierKeys::shiftModifier : 0;

            if ((key.getModifiers().getRawFlags() & ~allowedModifiers) == 0)
                return false;
        }

        return juce::Viewport::keyPressed (key);
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }

    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override
    {
        if (auto* model = owner.getModel())
            model->visibleAreaChanged (newVisibleArea);

        // Assistive technology hears of the new structure once the scrolling has paused.
        startTimer (50);
    }

    void timerCallback() override
    {
        // Stopped first so that each pause in scrolling produces only one event.
        stopTimer();
        owner.sendAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
    }

private:
    struct IgnoredComponent final : public juce::Component
    {
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };

    void placeItemsInRows()
    {
        // The scroll bar's room is kept free whether or not the bar is shown, so that showing it
        // never re-wraps the rows.
        const int availableWidth = getWidth() - owner.getLookAndFeel().getDefaultScrollbarWidth();
        int x = 0, y = 0, rowBottom = 0;

        for (auto& holder : holders)
        {
            // For example, with holders 90 wide and a columnGap of 10, the holders land at x 0 and
            // 100 (since 190 is not more than 192). The third would start at 200 and overrun, so
            // it wraps to x 0 on the next row.
            if (x + holder->getWidth() > availableWidth)
            {
                // The next row starts below the tallest holder of the current row; holders in a
                // row are aligned at their tops.
                y = rowBottom + owner.rowGap;
                rowBottom = 0;
                x = 0;
            }

            holder->setTopLeftPosition (x, y);
            x += holder->getWidth() + owner.columnGap;
            rowBottom = juce::jmax (rowBottom, y + holder->getHeight());
        }
    }

    GridView& owner;
    std::vector<std::unique_ptr<ItemComponent>> holders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridViewport)
};

//==============================================================================
GridView::GridView (const juce::String& componentName, GridViewModel* newModel)
    : juce::Component (componentName)
{
    // The viewport must exist before colourChanged runs, because colourChanged sets the viewport's
    // opacity too.
    viewport = std::make_unique<GridViewport> (*this);
    addAndMakeVisible (*viewport);

    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    colourChanged();

    model = newModel;
    // There is no updateContent here: the count is first read on the first paint, through
    // updateContentIfNeverDone, or by an explicit call.
    modelToken = model != nullptr ? model->livenessToken : nullptr;
}

GridView::~GridView()
{
    // The viewport, and with it every holder that refers back to the grid, is destroyed while the
    // grid's other members still exist.
    viewport.reset();
}

void GridView::setModel (GridViewModel* newModel)
{
    // Passing the current model does nothing even if its items changed; updateContent is the call
    // for that.
    if (model == newModel)
        return;

    model = newModel;
    modelToken = model != nullptr ? model->livenessToken : nullptr;
    repaint();
    updateContent();
}

void GridView::updateContent()
{
    // Set first, so that updateContentIfNeverDone does nothing from this point on.
    hasDoneInitialUpdate = true;
    totalItems = model != nullptr ? model->getNumItems() : 0;

    // The SparseSet is sorted, so checking its highest entry is enough. For example, with a count
    // of 4, {2,5,6} loses [4, max) and becomes {2}, and the anchor becomes the lowest remaining
    // item, 2, whatever it was before.
    const bool trimmed = ! selection.isEmpty() && selection[selection.size() - 1] >= totalItems;

    if (trimmed)
    {
        selection.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        lastSelectedItem = selection.isEmpty() ? -1 : selection[0];
    }

    viewport->updateLayout();
    // Calling resized directly lets the viewport's scroll bars follow the new content size even
    // when the viewport's bounds did not change.
    viewport->resized();

    if (trimmed)
    {
        // Notifications come after the layout, so the model and assistive technology see holders
        // that already match the new count.
        if (model != nullptr)
            model->selectedItemsChanged (lastSelectedItem);

        sendAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }
}

juce::Viewport* GridView::getViewport() const noexcept { return viewport.get(); }
juce::ScrollBar& GridView::getVerticalScrollBar() const noexcept { return viewport->getVerticalScrollBar(); }
juce::ScrollBar& GridView::getHorizontalScrollBar() const noexcept { return viewport->getHorizontalScrollBar(); }

juce::Component* GridView::getItemComponent (int item) const noexcept
{
    if (auto* holder = getHolder (item))
        return holder->getComponent();

    return nullptr;
}

GridView::ItemComponent* GridView::getHolder (int item) const noexcept { return viewport->getHolder (item); }
int GridView::getItemOfHolder (const juce::Component* holder) const noexcept { return viewport->getItemOfHolder (holder); }

juce::Rectangle<int> GridView::getHolderBoundsInGrid (const ItemComponent& holder) const
{
    // Converts from the holder's space into the grid's, which takes in the scroll position and the
    // outline. For example, a holder at content y 300, scrolled by 250 with an outline of 1, lands
    // at grid y 51.
    return getLocalArea (&holder, holder.getLocalBounds());
}

//==============================================================================
void GridView::selectItemInternal (int item, bool deselectOthersFirst)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    // For example, with {3,7} selected, selecting 3 alone carries on and reduces the selection to
    // {3}. Selecting 3 without deselecting returns with no notification.
    if (isItemSelected (item) && ! (deselectOthersFirst && selection.size() > 1))
        return;

    // Covers -1 from keyboard moves that have no anchor, and any item when the count is 0.
    if (! juce::isPositiveAndBelow (item, totalItems))
    {
        if (deselectOthersFirst && ! selection.isEmpty())
        {
            selection.clear();
            lastSelectedItem = -1;
            viewport->updateItemComponents();

            if (model != nullptr)
                model->selectedItemsChanged (-1);

            sendAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
        }

        return;
    }

    if (deselectOthersFirst)
        selection.clear();

    selection.addRange ({ item, item + 1 });
    viewport->updateItemComponents();

    // Scrolling is skipped while the grid has no size, since there is no visible area to compare
    // against yet.
    if (getWidth() != 0 && getHeight() != 0)
        scrollToEnsureItemIsOnscreen (item);

    lastSelectedItem = item;

    if (model != nullptr)
        model->selectedItemsChanged (item);

    sendAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

void GridView::deselectItem (int item)
{
    if (! isItemSelected (item))
        return;

    selection.removeRange ({ item, item + 1 });

    // Removing the anchor moves it to the lowest remaining item, or to -1 when nothing is left.
    if (item == lastSelectedItem)
        lastSelectedItem = selection.isEmpty() ? -1 : selection[0];

    viewport->updateItemComponents();

    if (model != nullptr)
        model->selectedItemsChanged (lastSelectedItem);

    sendAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

void GridView::selectRangeOfItems (int first, int last)
{
    // For example, with anchor 2 and Shift-click on 6, [2,7) is added and 6 taken out, leaving
    // {2..5}. Selecting 6 below then makes it the anchor, and each listener is notified once.
    // Ctrl+A passes the int maximum, which is clamped to count - 1.
    if (multipleSelection && first != last)
    {
        const int top = juce::jmax (totalItems - 1, 0);
        first = juce::jlimit (0, top, first);
        last = juce::jlimit (0, top, last);

        selection.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
        // Taken out so that selecting it below counts as a change and makes it the anchor.
        selection.removeRange ({ last, last + 1 });
    }

    // With equal ends or single selection, only last is selected, and the forced deselection in
    // selectItemInternal applies.
    selectItemInternal (last, false);
}

void GridView::selectItemsBasedOnModifierKeys (int item, juce::ModifierKeys modifiers, bool isMouseUp)
{
    // Ctrl, or flipSelectionOnClick, toggles only the clicked item and leaves the rest of the
    // selection alone.
    if (multipleSelection && (modifiers.isCtrlDown() || flipSelectionOnClick))
    {
        if (isItemSelected (item))
            deselectItem (item);
        else
            selectItemInternal (item, false);
    }
    else if (multipleSelection && modifiers.isShiftDown() && lastSelectedItem >= 0)
    {
        selectRangeOfItems (lastSelectedItem, item);
    }
    else if (! (modifiers.isPopupMenu() && isItemSelected (item)))
    {
        // A press on a selected item keeps a multiple selection, so that it can be dragged.
        selectItemInternal (item, ! (multipleSelection && ! isMouseUp && isItemSelected (item)));
    }
}

int GridView::findItemInDirection (int item, bool up) const
{
    const auto* from = getHolder (item);

    if (from == nullptr)
        return -1;

    // Centres are taken in the grid's space; the scroll offset is the same for every holder, so
    // the distances are unaffected.
    const auto centreOf = [this] (const ItemComponent& holder)
    {
        const auto bounds = getHolderBoundsInGrid (holder);
        return juce::Point<int> (bounds.getX() + bounds.getWidth() / 2, bounds.getY() + bounds.getHeight() / 2);
    };

    const auto origin = centreOf (*from);
    int best = -1, bestDistance = 0;

    for (int i = 0; i < totalItems; ++i)
    {
        const auto* holder = getHolder (i);

        if (i == item || holder == nullptr || (model != nullptr && ! model->canSelectItem (i)))
            continue;

        if (holder->getWidth() <= 0 || holder->getHeight() <= 0)
            continue;

        const auto centre = centreOf (*holder);

        // Items whose centre is on the same horizontal line are never candidates, so items in the
        // same row are never chosen.
        if (up ? centre.y >= origin.y : centre.y <= origin.y)
            continue;

        // A Euclidean distance, truncated. For example, from centre (150,50), a candidate at
        // (50,150) is 141 away and one at (150,160) is 110, so the second wins. Ties keep the
        // first found, because the comparison is strict.
        const auto distance = (int) origin.getDistanceFrom (centre);

        if (best < 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }

    return best;
}

void GridView::scrollToEnsureItemIsOnscreen (int item)
{
    const auto* holder = getHolder (item);

    if (holder == nullptr)
        return;

    // Holder bounds are in content coordinates, the same space as the viewport's view area.
    const auto bounds = holder->getBounds();
    const auto area = viewport->getViewArea();

    // A fully visible holder causes no scrolling.
    if (area.contains (bounds))
        return;

    if (bounds.getY() < area.getY())
        viewport->setViewPosition (area.getX(), bounds.getY());
    else if (bounds.getBottom() > area.getBottom())
        viewport->setViewPosition (area.getX(), bounds.getBottom() - area.getHeight());
}

//==============================================================================
juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& items, int& x, int& y)
{
    std::vector<const ItemComponent*> shown;
    juce::Rectangle<int> area;

    // Iterating downwards fills shown from the highest item, so lower-numbered items are painted
    // last and appear on top where holders overlap.
    for (int i = totalItems; --i >= 0;)
    {
        if (! items.contains (i))
            continue;

        if (const auto* holder = getHolder (i); holder != nullptr && holder->getWidth() > 0 && holder->getHeight() > 0)
        {
            shown.push_back (holder);
            area = area.getUnion (getHolderBoundsInGrid (*holder));
        }
    }

    // Clipped to the grid, so only the part of the selection that is visible is captured; x and y
    // are set even when the result is empty.
    area = area.getIntersection (getLocalBounds());
    x = area.getX();
    y = area.getY();

    // The framework has no image of no pixels; a null one stands for it.
    if (area.isEmpty())
        return {};

    constexpr float additionalScale = 2.0f;
    const auto gridScale = juce::Component::getApproximateScaleFactorForComponent (this) * additionalScale;
    // For example, a 100 by 40 area at a display scale of 1 gives a 200 by 80 image. Tagging it
    // with a scale of 2 shows it at its original size with more detail.
    juce::Image snapshot (juce::Image::ARGB,
                          juce::roundToInt ((float) area.getWidth() * gridScale),
                          juce::roundToInt ((float) area.getHeight() * gridScale),
                          true);

    for (const auto* holder : shown)
    {
        juce::Graphics g (snapshot);
        // Each holder is placed by its offset from the area's top-left, doubled to match the
        // image's extra resolution.
        g.setOrigin ((getLocalPoint (holder, juce::Point<int>()) - area.getPosition()) * additionalScale);

        const auto itemScale = juce::Component::getApproximateScaleFactorForComponent (holder) * additionalScale;

        // Holders whose scaled bounds clip away entirely are not painted.
        if (g.reduceClipRegion (holder->getLocalBounds() * itemScale))
        {
            g.beginTransparencyLayer (0.6f);
            g.addTransform (juce::AffineTransform::scale (itemScale));
            // The cast is needed because shown holds const pointers and painting is non-const.
            // Passing false lets the holder's own alpha apply inside the 0.6 layer.
            const_cast<ItemComponent*> (holder)->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    }

    return { snapshot, additionalScale };
}

void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& items, const juce::var& description, bool allowDraggingToOtherWindows)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);

    if (container == nullptr)
        return;

    int x = 0, y = 0;
    const auto image = createSnapshotOfItems (items, x, y);
    // The offset runs from the pointer to the image's top-left. For example, an image at (40,60)
    // and a pointer at (70,90) give (-30,-30), so the image starts under the pointer where the
    // items were.
    const auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();

    container->startDragging (description, this, image, allowDraggingToOtherWindows, &offset, &e.source);
}

//==============================================================================
void GridView::mouseUp (const juce::MouseEvent& e)
{
    // mouseWasClicked excludes drags, so only a real click on the grid's own area reaches
    // backgroundClicked.
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    // Each axis goes to its scroll bar only when that bar is visible. If neither bar uses the
    // wheel, the base class handles it, and the base class passes it on to the parent.
    if (! juce::approximatelyEqual (wheel.deltaX, 0.0f) && getHorizontalScrollBar().isVisible())
    {
        used = true;
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }

    if (! juce::approximatelyEqual (wheel.deltaY, 0.0f) && getVerticalScrollBar().isVisible())
    {
        used = true;
        getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void GridView::visibilityChanged()
{
    // Relaid out because the wrapping and the content size depend on the current viewport width.
    viewport->updateLayout();
}

void GridView::parentHierarchyChanged()
{
    // findColour looks through the parents, so a new parent can change the background colour and
    // with it the opacity.
    colourChanged();
}

void GridView::updateContentIfNeverDone()
{
    if (! hasDoneInitialUpdate)
        updateContent();
}

void GridView::paint (juce::Graphics& g)
{
    // The first paint triggers the initial read of the model if nothing has done it yet.
    updateContentIfNeverDone();

    g.fillAll (findColour (juce::ListBox::backgroundColourId, true));
}

void GridView::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children so that the viewport's content can never cover it; resized insets
    // the viewport by the same thickness.
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId, true));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    const int last = lastSelectedItem;
    // last may be -1; every branch below either checks it or relies on getHolder returning null
    // for it.
    const bool extending = multipleSelection && last >= 0 && key.getModifiers().isShiftDown();

    const auto moveTo = [this, last, extending] (int target)
    {
        if (extending)
            selectRangeOfItems (last, target);
        else
            selectItemInternal (target, true);
    };

    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
    {
        if (last >= 0)
        {
            // Up and Down need an anchor; without one the key is still reported as handled.
            const int target = findItemInDirection (last, key.isKeyCode (juce::KeyPress::upKey));

            if (target >= 0)
                moveTo (target);
        }
    }
    else if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        // Only within the row: the item before must end at or left of this one's left edge.
        const auto* current = getHolder (last);
        const auto* previous = getHolder (last - 1);

        // For example, with holder 4 at right 190 and holder 5 at x 200, the two share a row and
        // Right moves to 5. If 5 has wrapped to x 0, nothing moves.
        if (last > 0 && current != nullptr && previous != nullptr && previous->getRight() <= current->getX())
            moveTo (last - 1);
    }
    else if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        const auto* current = getHolder (last);
        const auto* next = getHolder (last + 1);

        if (last >= 0 && last + 1 < totalItems && current != nullptr && next != nullptr && next->getX() >= current->getRight())
            moveTo (last + 1);
    }
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
    {
        // Page keys move by 10 items, not by a screen. For example, PageUp from 3 goes to 0.
        // PageDown with no anchor goes to item 10, or to the last item if there are fewer than 11.
        if (extending)
            selectRangeOfItems (last, last - 10);
        else
            selectItemInternal (juce::jmax (0, last - 10), true);
    }
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
    {
        if (extending)
            selectRangeOfItems (last, last + 10);
        else
            selectItemInternal (juce::jmin (juce::jmax (last, 0) + 10, totalItems - 1), true);
    }
    else if (key.isKeyCode (juce::KeyPress::homeKey))
    {
        moveTo (0);
    }
    else if (key.isKeyCode (juce::KeyPress::endKey))
    {
        // With no items this selects -1, which clears any selection.
        moveTo (totalItems - 1);
    }
    else if (key.isKeyCode (juce::KeyPress::returnKey) && isItemSelected (last))
    {
        if (model != nullptr)
            model->returnKeyPressed (last);
    }
    else if ((key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey)) && isItemSelected (last))
    {
        if (model != nullptr)
            model->deleteKeyPressed (last);
    }
    else if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0))
    {
        selectRangeOfItems (0, std::numeric_limits<int>::max());
    }
    else
    {
        // Unhandled keys return false so they pass on to the parent.
        return false;
    }

    return true;
}

bool GridView::keyStateChanged (bool isKeyDown)
{
    using K = juce::KeyPress;

    // Reports key-state changes as used while any navigation key or Return is held, so they are
    // not passed on during repeats; Delete and Backspace are not included.
    return isKeyDown
           && (K::isKeyCurrentlyDown (K::upKey) || K::isKeyCurrentlyDown (K::pageUpKey)
               || K::isKeyCurrentlyDown (K::downKey) || K::isKeyCurrentlyDown (K::pageDownKey)
               || K::isKeyCurrentlyDown (K::leftKey) || K::isKeyCurrentlyDown (K::rightKey)
               || K::isKeyCurrentlyDown (K::homeKey) || K::isKeyCurrentlyDown (K::endKey)
               || K::isKeyCurrentlyDown (K::returnKey));
}

void GridView::resized()
{
    viewport->setBounds (getLocalBounds().reduced (outlineThickness));
    // A single scroll step is 20 pixels on each axis.
    viewport->setSingleStepSizes (20, 20);
    // Relaid out because the row-wrapping width comes from the viewport's new width.
    viewport->updateLayout();
}

void GridView::colourChanged()
{
    // Opacity follows the alpha of the background colour, and the viewport matches it so that its
    // own paint fills as well.
    setOpaque (findColour (juce::ListBox::backgroundColourId, true).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

void GridView::sendAccessibilityEvent (juce::AccessibilityEvent event)
{
    // Events are dropped while the grid has no handler, which is when it is not on the desktop.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (event);
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
{
    class TableInterface final : public juce::AccessibilityTableInterface
    {
    public:
        explicit TableInterface (GridView& gridToWrap)
            : grid (gridToWrap)
        {
        }

        // The row count is read from the model directly, not from totalItems, so it can differ
        // from the holder count until updateContent runs; such extra holders report themselves as
        // ignored.
        int getNumRows() const override { return grid.model != nullptr ? grid.model->getNumItems() : 0; }
        int getNumColumns() const override { return 1; }
        // There are no cell handlers; each row is represented by its holder's handler.
        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }
        const juce::AccessibilityHandler* getHeaderHandler() const override { return nullptr; }

        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            if (auto* holder = grid.getHolder (row))
                return holder->getAccessibilityHandler();

            return nullptr;
        }

        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            // A linear search over the holders; a handler that does not belong to a holder gets no
            // span.
            const int item = grid.getItemOfHolder (&handler.getComponent());

            if (item < 0)
                return juce::nullopt;

            return Span { item, 1 };
        }

        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override { return Span { 0, 1 }; }

        void showCell (const juce::AccessibilityHandler& handler) const override
        {
            if (const auto span = getRowSpan (handler))
                grid.scrollToEnsureItemIsOnscreen (span->begin);
        }

    private:
        GridView& grid;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableInterface)
    };

    return std::make_unique<juce::AccessibilityHandler> (*this,
                                                         juce::AccessibilityRole::list,
                                                         juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}
} // namespace Sorvan
