#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** The focus, press and toggle actions that assistive technology may perform on an item holder
    of a list-like view. RowType provides getOwner() (the view) and getItem(); the view provides
    scrollToEnsureItemIsOnscreen, selectItemInternal, deselectItem, isItemSelected and keyPressed.
    The actions refer to the holder, which owns the handler that keeps them.
*/
template <typename RowType>
juce::AccessibilityActions getListRowAccessibilityActions (RowType& row)
{
    auto onFocus = [&row]
    {
        row.getOwner().scrollToEnsureItemIsOnscreen (row.getItem());
        row.getOwner().selectItemInternal (row.getItem(), true);
    };

    // Return after focusing, so that the model hears returnKeyPressed for the item just selected.
    auto onPress = [&row, onFocus]
    {
        onFocus();
        row.getOwner().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    auto onToggle = [&row]
    {
        auto& owner = row.getOwner();

        if (owner.isItemSelected (row.getItem()))
            owner.deselectItem (row.getItem());
        else
            owner.selectItemInternal (row.getItem(), false);
    };

    return juce::AccessibilityActions().addAction (juce::AccessibilityActionType::focus, std::move (onFocus)).addAction (juce::AccessibilityActionType::press, std::move (onPress)).addAction (juce::AccessibilityActionType::toggle, std::move (onToggle));
}
} // namespace Sorvan
