#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvane::test
{
/** A window on the desktop with a page, and on the page a view of a tall list whose top holds the
    item: the page can be hidden and shown again, and the item scrolled out of view and back. */
class PageOnScreen
{
public:
    explicit PageOnScreen (juce::Component& item)
    {
        const auto width = item.getWidth(), height = item.getHeight();
        item.setTopLeftPosition (0, 0);
        content.setSize (width, 4 * height);
        content.addAndMakeVisible (item);
        view.setScrollBarsShown (false, false);
        view.setViewedComponent (&content, false);
        view.setBounds (0, 0, width, height);
        page.setBounds (0, 0, width, height);
        page.addAndMakeVisible (view);
        window.addAndMakeVisible (page);
        window.setBounds (100, 100, width, height);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~PageOnScreen()
    {
        content.removeAllChildren();
        window.removeFromDesktop();
    }

    void showPageAgain()
    {
        page.setVisible (false);
        page.setVisible (true);
    }

    /** Scrolls the item just out of view (true), or back to the top. */
    void scrollAway (bool away) { view.setViewPosition (0, away ? content.getHeight() / 4 : 0); }

    juce::Component window, page, content;
    juce::Viewport view;
};
} // namespace halvane::test
