#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** The mouse behaviour of an item holder in a list-like view: selection on press or on release,
    double clicks, and dragging of the selected items.

    Base is the holder class (CRTP). It provides getOwner() (the view), performSelection (event,
    isMouseUp) and isEnabled(). The view provides getModel(), getViewport(), isItemSelected(),
    getSelectedItems(), startDragAndDrop() and the flag selectOnMouseDown. Message thread only.
*/
template <typename Base>
class ComponentWithListItemMouseBehaviours : public juce::Component
{
public:
    /** Stores the item number and its selected state, repainting when either changes. */
    void updateItemAndSelection (int newItem, bool nowSelected)
    {
        const auto itemChanged = std::exchange (item, newItem) != newItem;
        const auto selectionChanged = std::exchange (selected, nowSelected) != nowSelected;

        if (itemChanged || selectionChanged)
            repaint();
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        isDragging = false;
        isDraggingToScroll = false;
        selectRowOnMouseUp = false;

        if (! asBase().isEnabled())
            return;

        // A gesture the viewport may take for scrolling selects only when it ends without
        // having scrolled.
        if (getOwner().selectOnMouseDown && ! selected && ! wouldScrollOnEvent (getOwner().getViewport(), e.source))
            asBase().performSelection (e, false);
        else
            selectRowOnMouseUp = true;
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (asBase().isEnabled() && selectRowOnMouseUp && ! (isDragging || isDraggingToScroll))
            asBase().performSelection (e, true);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        auto& owner = getOwner();

        if (auto* model = owner.getModel())
        {
            if (asBase().isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! isDragging)
            {
                juce::SparseSet<int> itemsToDrag;

                if (owner.selectOnMouseDown || owner.isItemSelected (item))
                    itemsToDrag = owner.getSelectedItems();
                else
                    itemsToDrag.addRange ({ item, item + 1 });

                if (! itemsToDrag.isEmpty())
                {
                    const auto description = model->getDragSourceDescription (itemsToDrag);

                    if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
                    {
                        isDragging = true;
                        owner.startDragAndDrop (e, itemsToDrag, description, model->mayDragToExternalWindows());
                    }
                }
            }
        }

        if (! isDraggingToScroll)
            if (auto* viewport = owner.getViewport())
                isDraggingToScroll = viewport->isCurrentlyScrollingOnDrag();
    }

    int getItem() const noexcept { return item; }
    bool isSelected() const noexcept { return selected; }

    /** Whether the viewport would take a press from this source as the start of a drag-scroll. */
    static bool wouldScrollOnEvent (const juce::Viewport* viewport, const juce::MouseInputSource& source)
    {
        if (viewport == nullptr)
            return false;

        switch (viewport->getScrollOnDragMode())
        {
            case juce::Viewport::ScrollOnDragMode::all:
                return true;
            case juce::Viewport::ScrollOnDragMode::nonHover:
                return ! source.canHover();
            case juce::Viewport::ScrollOnDragMode::never:
                return false;
        }

        return false;
    }

private:
    const Base& asBase() const { return *static_cast<const Base*> (this); }
    Base& asBase() { return *static_cast<Base*> (this); }
    auto& getOwner() const { return asBase().getOwner(); }

    int item = -1;
    bool selected = false;
    bool isDragging = false;
    bool isDraggingToScroll = false;
    bool selectRowOnMouseUp = false;
};
} // namespace Sorvan
