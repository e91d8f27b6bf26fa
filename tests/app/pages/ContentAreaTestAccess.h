#pragma once

#include "pages/GUI_ContentArea.h"

/** The page's private parts that tests and the page benchmark look at. */
struct GUI_ContentAreaTestAccess
{
    static Sorvan::GridView& grid (GUI_ContentArea& page) { return page.gridView; }
    static juce::Viewport& viewport (GUI_ContentArea& page) { return *page.gridView.getViewport(); }
    static GUI_IconLoader& iconLoader (GUI_ContentArea& page) { return page.iconLoader; }
    static bool compareItems (GUI_ContentArea& page, int a, int b) { return page.compareItems (a, b); }

    /** What the page takes in as the message loop turns, taken in now, without delivering any
        other message. */
    static void takeInChanges (GUI_ContentArea& page) { page.handleUpdateNowIfNeeded(); }

    /** The page has heard of changes it has not yet taken in. */
    static bool hasChangesToTakeIn (GUI_ContentArea& page) { return page.isUpdatePending(); }
};
