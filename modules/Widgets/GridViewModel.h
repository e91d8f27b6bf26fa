#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace Sorvan
{
/** What a GridView shows: the items, their components, their placement and the answers to the
    user's clicks, keys and drags. The grid's owner implements it and must outlive every call the
    grid can make; every operation is called on the message thread.
*/
class GridViewModel
{
public:
    /** The object behind the liveness token; it carries nothing. */
    struct Empty
    {
    };

    GridViewModel();
    virtual ~GridViewModel() = default;

    virtual int getNumItems() = 0;

    /** Brings the item's component up to date. existingComponentToUpdate is what the holder
        showed so far (or null): return it updated, or return another component and take care of
        the one given (delete it or keep it elsewhere), or return null. The holder owns what is
        returned.
    */
    virtual juce::Component* refreshComponentForItem (int item, bool isSelected, juce::Component* existingComponentToUpdate) = 0;

    virtual juce::String getNameForItem (int item);
    /** Asked by the Up and Down search for each candidate. */
    virtual bool canSelectItem (int item);
    virtual void itemClicked (int item, const juce::MouseEvent&);
    virtual void itemDoubleClicked (int item, const juce::MouseEvent&);
    virtual void backgroundClicked (const juce::MouseEvent&);
    /** After every change of the selection; lastSelectedItem is -1 when nothing is selected. */
    virtual void selectedItemsChanged (int lastSelectedItem);
    virtual void deleteKeyPressed (int lastSelectedItem);
    virtual void returnKeyPressed (int lastSelectedItem);
    virtual void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea);
    /** A void var or an empty text means the items cannot be dragged. */
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>& items);
    virtual bool mayDragToExternalWindows();
    virtual juce::String getTooltipForItem (int item);
    virtual juce::MouseCursor getMouseCursorForItem (int item);
    /** Return true after placing the holders (the parents of the item components) yourself. */
    virtual bool layoutItems();
    /** After a layout whose content size the grid computed itself. */
    virtual void itemsLaidOut();
    /** A value fixes the size of the scrolled content; none lets the grid take the items' extent. */
    virtual std::optional<juce::Point<int>> getContentSize();
    virtual juce::String getAccessibleTitleForItem (int item);

private:
    friend class GridView;

    // Lives exactly as long as the model, so that a weak pointer to it tells whether the model
    // is still there.
    std::shared_ptr<Empty> livenessToken;

    JUCE_DECLARE_NON_COPYABLE (GridViewModel)
};
} // namespace Sorvan
