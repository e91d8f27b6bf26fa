#pragma once

#include "ComponentWithListItemMouseBehaviours.h"
#include "GridViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Sorvan
{
/** A scrolling set of items of their own sizes, each a component that the model supplies, placed
    in rows that wrap at the available width or wherever the model puts them. Keeps a selection
    with the last selected item as anchor, moves it with the arrow keys in two dimensions and the
    mouse, drags the selected items, and presents itself to assistive technology as a list of one
    column. Every item has its holder at all times.

    Colours: juce::ListBox::backgroundColourId fills it, juce::ListBox::outlineColourId draws the
    outline. Message thread only; the model must outlive every call the grid can make (the
    destructor makes none).
*/
class GridView : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    explicit GridView (const juce::String& componentName = {}, GridViewModel* model = nullptr);
    ~GridView() override;

    /** Nothing when it is the current model; otherwise repaints and updates the content. */
    void setModel (GridViewModel* newModel);
    GridViewModel* getModel() const noexcept { return model; }

    /** Reads the count from the model, drops selected items beyond it and lays out again. Call it
        whenever the model's items change.
    */
    virtual void updateContent();

    juce::Viewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;
    juce::ScrollBar& getHorizontalScrollBar() const noexcept;

    /** The component that the model supplied for the item (its parent is the item's holder), or
        null when it supplied none or there is no such item.
    */
    juce::Component* getItemComponent (int item) const noexcept;

    //==============================================================================
    /** Selects the item, alone when deselectOthersFirst is on (always so without
        multipleSelection), and scrolls it into view. An item outside [0, count) selects nothing
        and, with deselectOthersFirst, clears the selection.
    */
    void selectItemInternal (int item, bool deselectOthersFirst);
    void deselectItem (int item);
    /** Adds the items from first to last (clamped) and makes last the anchor; never deselects. */
    void selectRangeOfItems (int first, int last);
    /** The click rule: Ctrl toggles and Shift extends (with multipleSelection); a right click on
        a selected item changes nothing; otherwise the item is selected.
    */
    void selectItemsBasedOnModifierKeys (int item, juce::ModifierKeys modifiers, bool isMouseUp);
    /** The nearest selectable item of non-zero size whose centre lies above (or below) the
        item's centre, or -1. Ties go to the lower item number.
    */
    int findItemInDirection (int item, bool up) const;
    /** Scrolls vertically only, just enough to bring the item's holder into view. */
    void scrollToEnsureItemIsOnscreen (int item);

    bool isItemSelected (int item) const noexcept { return selection.contains (item); }
    juce::SparseSet<int> getSelectedItems() const { return selection; }
    int getLastSelectedItem() const noexcept { return lastSelectedItem; }

    //==============================================================================
    /** The drag image of the items: their holders at twice the scale, translucent; x and y
        receive its top-left in the grid.
    */
    virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& x, int& y);
    /** Starts dragging through the enclosing drag-and-drop container; nothing without one. */
    void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items, const juce::var& description, bool allowDraggingToOtherWindows);

    //==============================================================================
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void colourChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    /** Space between items in the grid's own layout; set before the content is laid out. */
    int columnGap = 0;
    int rowGap = 0;
    /** Width of the outline drawn along the edges; the viewport sits inside it. */
    int outlineThickness = 0;
    bool multipleSelection = false;
    /** With multipleSelection, a plain click toggles an item as a Ctrl click does. */
    bool flipSelectionOnClick = false;
    bool selectOnMouseDown = true;

protected:
    /** Every accessibility event of the grid (row selection, structure) passes through here on
        its way to the grid's handler, which exists only while the grid is on the desktop.
    */
    virtual void sendAccessibilityEvent (juce::AccessibilityEvent event);

private:
    class GridViewport;
    class ItemComponent;

    void updateContentIfNeverDone();
    ItemComponent* getHolder (int item) const noexcept;
    int getItemOfHolder (const juce::Component* holder) const noexcept;
    juce::Rectangle<int> getHolderBoundsInGrid (const ItemComponent&) const;

    GridViewModel* model = nullptr;
    std::unique_ptr<GridViewport> viewport;
    juce::SparseSet<int> selection;
    int totalItems = 0;
    int lastSelectedItem = -1;
    bool hasDoneInitialUpdate = false;
    std::weak_ptr<GridViewModel::Empty> modelToken;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};
} // namespace Sorvan
