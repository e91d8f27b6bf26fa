#pragma once

#include <juce_graphics/juce_graphics.h>

/** The application's own icon shapes, drawn by the pages and the sidebar. Each is made once, on
    first use, from its path data; the shapes are filled (non-zero winding unless a hole needs
    even-odd) and are scaled to their place by the widget that draws them. Any thread.
*/
enum class AppIcon
{
    gridView, ///< the first of the two view buttons
    listView, ///< the second view button
    queue,    ///< the queue button
    logoMark, ///< the maker's logo mark at the top of the sidebar
    wordMark, ///< the maker's word mark beside the logo mark
    menu,     ///< the "..." buttons of the page headers
    search,   ///< the search box
    settings, ///< the settings button
    download, ///< the plug-in header's main button while its product can be installed
    add,      ///< kept for the maker's set; nothing draws it
    cancel,   ///< the cancel buttons of the queue header, the expansion header and the search box
    check     ///< the plug-in header's main button while its product is up to date
};

inline constexpr int numAppIcons = 12;

const juce::Path& getAppIcon (AppIcon icon);
