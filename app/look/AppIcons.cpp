#include "AppIcons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace
{
// The shapes in SVG path syntax, in a 24-unit square (the word mark is 60 by 10).
constexpr std::array<const char*, numAppIcons> pathData {
    // gridView: four squares
    "M3 3h7.5v7.5H3z M13.5 3H21v7.5h-7.5z M3 13.5h7.5V21H3z M13.5 13.5H21V21h-7.5z",
    // listView: three bars with their bullets
    "M3 4h3v3H3z M8 4h13v3H8z M3 10.5h3v3H3z M8 10.5h13v3H8z M3 17h3v3H3z M8 17h13v3H8z",
    // queue: an arrow down into a tray
    "M10.5 2h3v9h3.5l-5 6-5-6h3.5z M2 14h3v5h14v-5h3v8H2z",
    // logoMark: a ring broken by a bar
    "M12 1a11 11 0 1 1 0 22a11 11 0 1 1 0-22z M12 5a7 7 0 1 0 0 14a7 7 0 1 0 0-14z M10.5 0h3v10h-3z",
    // wordMark: "SORVAN" in block letters
    "M0 0h8v2H2v3h6v5H0V8h6V7H0z M10 0h8v10h-8z M12 2v6h4V2z M20 0h8v6h-2.5l2.5 4h-2.4l-2.5-4H22v4h-2z M22 2v2h4V2z"
    " M30 0h2.2l2.8 7.2L37.8 0H40l-4 10h-2z M40 10l4-10h2l4 10h-2.2l-0.8-2.2h-4l-0.8 2.2z M43.8 5.8h2.4L45 2.6z"
    " M52 0h2.2l3.8 6.2V0h2v10h-2.2L54 3.8V10h-2z",
    // menu: three dots
    "M12 2.5a2.5 2.5 0 1 1 0 5a2.5 2.5 0 1 1 0-5z M12 9.5a2.5 2.5 0 1 1 0 5a2.5 2.5 0 1 1 0-5z M12 16.5a2.5 2.5 0 1 1 0 5a2.5 2.5 0 1 1 0-5z",
    // search: a lens with its handle
    "M10 2a8 8 0 1 1 0 16a8 8 0 1 1 0-16z M10 5a5 5 0 1 0 0 10a5 5 0 1 0 0-10z M15.2 17.3l2.1-2.1 5.2 5.2-2.1 2.1z",
    // settings: built in code (a toothed wheel)
    "",
    // download: an arrow down onto a line
    "M10.5 2h3v9h3.5l-5 6-5-6h3.5z M4 19h16v3H4z",
    // add: a plus
    "M10.5 3h3v7.5H21v3h-7.5V21h-3v-7.5H3v-3h7.5z",
    // cancel: a cross
    "M5.6 3.5L12 9.9l6.4-6.4 2.1 2.1-6.4 6.4 6.4 6.4-2.1 2.1-6.4-6.4-6.4 6.4-2.1-2.1 6.4-6.4-6.4-6.4z",
    // check: a tick
    "M4 12.5l2.1-2.1 3.9 3.9 8-8 2.1 2.1-10.1 10.1z",
};

juce::Path makeSettingsWheel()
{
    juce::Path wheel;
    wheel.addStar ({ 12.0f, 12.0f }, 8, 8.5f, 11.5f, juce::MathConstants<float>::pi / 8.0f);
    wheel.addEllipse (8.0f, 8.0f, 8.0f, 8.0f);
    wheel.setUsingNonZeroWinding (false);
    return wheel;
}

juce::Path makeIcon (size_t index)
{
    if ((AppIcon) index == AppIcon::settings)
        return makeSettingsWheel();

    auto path = juce::Drawable::parseSVGPath (pathData[index]);
    // The holes are drawn in the same direction as their outlines.
    path.setUsingNonZeroWinding (false);
    return path;
}
} // namespace

const juce::Path& getAppIcon (AppIcon icon)
{
    static const auto icons = []
    {
        std::array<juce::Path, numAppIcons> made;

        for (size_t i = 0; i < made.size(); ++i)
            made[i] = makeIcon (i);

        return made;
    }();

    return icons[(size_t) icon];
}
