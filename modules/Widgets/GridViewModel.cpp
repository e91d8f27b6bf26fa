/*
 * Gives every optional question a GridView puts to its model a default answer, so a subclass has
 * to supply only the item count and the item components. The constructor also makes the liveness
 * token, whose weak pointer tells whether the model still exists.
 */
#include "GridViewModel.h"

namespace Sorvan
{
// The token exists from construction on, before any grid can take a weak pointer to it.
GridViewModel::GridViewModel()
    : livenessToken (std::make_shared<Empty>())
{
}

// Item indices start at zero while the default name counts from one, so item 0 is called "Item 1".
juce::String GridViewModel::getNameForItem (int item) { return "Item " + juce::String (item + 1); }
bool GridViewModel::canSelectItem (int) { return true; }
void GridViewModel::itemClicked (int, const juce::MouseEvent&) {}
void GridViewModel::itemDoubleClicked (int, const juce::MouseEvent&) {}
void GridViewModel::backgroundClicked (const juce::MouseEvent&) {}
void GridViewModel::selectedItemsChanged (int) {}
void GridViewModel::deleteKeyPressed (int) {}
void GridViewModel::returnKeyPressed (int) {}
void GridViewModel::visibleAreaChanged (const juce::Rectangle<int>&) {}
juce::var GridViewModel::getDragSourceDescription (const juce::SparseSet<int>&) { return {}; }
bool GridViewModel::mayDragToExternalWindows() { return true; }
juce::String GridViewModel::getTooltipForItem (int) { return {}; }
juce::MouseCursor GridViewModel::getMouseCursorForItem (int) { return juce::MouseCursor::NormalCursor; }
// Returning false leaves the placement of the holders to the grid.
bool GridViewModel::layoutItems() { return false; }
void GridViewModel::itemsLaidOut() {}
// No value lets the grid use the extent of the laid-out items as the content size.
std::optional<juce::Point<int>> GridViewModel::getContentSize() { return std::nullopt; }
// Numbered from one like the default name: item 4 gets the title "5".
juce::String GridViewModel::getAccessibleTitleForItem (int item) { return juce::String (item + 1); }
} // namespace Sorvan
