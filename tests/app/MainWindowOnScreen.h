#pragma once

#include "MainWindow.h"

#include <ScreenPixels.h>
#include <XKeyboard.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace halvane::test
{
/** Where the pieces of the main window sit, in the main component's own coordinates, as the
    main component, the sidebar and the pages lay them out. */
namespace layout
{
// The framework's border round a resizable window that draws its own title bar.
constexpr int windowBorder = 4;
const juce::Point<int> pageOrigin { 168, 28 };

inline juce::Rectangle<int> familyEntry (int index) { return { 11, 145 + 44 * index, 146, 39 }; }
inline juce::Rectangle<int> queueEntry (int mainHeight) { return { 11, mainHeight - 129, 146, 67 }; }
inline juce::Rectangle<int> settingsEntry (int mainHeight) { return { 11, mainHeight - 57, 146, 39 }; }

// Cards are 137 x 197, from x = 56, 35 below what is above them: on a family page the plug-in
// header (232) and the expansion header (101), on the queue page the queue header (40).
const auto firstFamilyCard = juce::Rectangle<int> (56, 232 + 35 + 101 + 35, 137, 197) + pageOrigin;
const auto firstQueueCard = juce::Rectangle<int> (56, 40 + 35, 137, 197) + pageOrigin;

// The settings page's first panel lies 35 below its title (74), itself 35 from the top; at
// x = 700 it is right of the background's light, on the page's plain colour.
const auto settingsPanel = pageOrigin + juce::Point<int> (700, 35 + 74 + 35 + 6);
const auto aboveSettingsPanel = pageOrigin + juce::Point<int> (700, 35 + 74 + 17);

/** Inside a sidebar entry, right of its text and of its update mark. */
inline juce::Point<int> inEntry (juce::Rectangle<int> entry) { return { entry.getRight() - 8, entry.getY() + 6 }; }

/** On a card's state pill (under its picture), left of the pill's text. */
inline juce::Point<int> onPill (juce::Rectangle<int> card) { return card.getPosition() + juce::Point<int> (14, 137 - 31 + 11); }

/** The middle of a card's picture, which fills its square but for a margin of 6 + 12.5. */
inline juce::Point<int> onPicture (juce::Rectangle<int> card) { return card.getPosition() + juce::Point<int> (68, 68); }

/** The middle of a family page's screenshot of two by one: the plug-in header lies at x = 56 of
    the page and draws it 138 high from (10, 84). */
const auto pluginHeaderScreenshot = pageOrigin + juce::Point<int> (56 + 10 + 138, 84 + 69);

/** The middle of the avatar's picture: the 49-pixel button ends 7 left of the pages' scroll bar
    (12 wide), which ends 14 left of the window's edge, and 21 below its top. */
inline juce::Point<int> avatarPicture (int mainWidth) { return { mainWidth - 14 - 12 - 7 - 49 + 24, 21 + 24 }; }
} // namespace layout

/** A pixel the window should show at a place, for a reason named in failures. */
struct Probe
{
    const char* what;
    juce::Point<int> point;
    juce::Colour expected;
    int tolerance = 2; // in each channel: translucent fills may be rounded either way
};

/** The application's main window on the X display, found and clicked with xdotool and read
    from the screen. */
class MainWindowOnScreen
{
public:
    explicit MainWindowOnScreen (juce::File xdotoolProgram)
        : xdotool (std::move (xdotoolProgram))
    {
    }

    /** Whether the one visible window with the title is there. */
    bool find (const juce::String& title)
    {
        const auto ids = juce::StringArray::fromLines (run ({ "search", "--onlyvisible", "--name", "^" + title + "$" }).value_or ("").trim());
        windowId = ids.size() == 1 ? ids[0] : juce::String();
        return windowId.isNotEmpty() && updateBounds();
    }

    int getMainWidth()
    {
        updateBounds();
        return bounds.getWidth() - 2 * layout::windowBorder;
    }

    int getMainHeight()
    {
        updateBounds();
        return bounds.getHeight() - 2 * layout::windowBorder - HalvaneApplication::MainWindow::titleBarHeight;
    }

    /** A left click at a point of the main component; the pointer then leaves the window, so
        that no hover or tooltip changes what the next look sees. */
    void click (juce::Point<int> point)
    {
        updateBounds();
        const auto onScreen = bounds.getPosition() + contentOffset() + point;
        run ({ "mousemove", "--sync", juce::String (onScreen.x), juce::String (onScreen.y), "click", "1", "mousemove", "--sync", "0", "0" });
    }

    /** Gives the window the keyboard focus. Not waited for: the framework hands it on to a
        window inside its own at once, so the one asked for may never be reported as focused. */
    bool focus() { return run ({ "windowfocus", windowId }).has_value(); }

    /** Whether the X server's keyboard focus is in the window (the program may not have heard
        of it yet). */
    bool hasFocus() const { return isFocusWithin ((unsigned long) windowId.getLargeIntValue()); }

    /** Real key events through the X server's test extension, to the window that has the focus:
        xdotool's key commands, such as { "keydown", "Return" }. */
    bool keys (const juce::StringArray& arguments) { return run (arguments).has_value(); }

    /** Whether the window shows every probe now; otherwise what it showed goes to the failure
        text. */
    bool shows (std::initializer_list<Probe> probes)
    {
        seen.clear();
        const auto shot = updateBounds() ? halvane::test::captureScreenArea (bounds) : juce::Image();

        if (! shot.isValid())
        {
            seen << "no picture of the window at " << bounds.toString() << "\n";
            return false;
        }

        bool all = true;

        for (const auto& probe : probes)
        {
            const auto at = probe.point + contentOffset();
            const auto colour = shot.getPixelAt (at.x, at.y);

            if (! isNear (colour, probe.expected, probe.tolerance))
            {
                all = false;
                seen << probe.what << ": " << colour.toDisplayString (false) << " instead of " << probe.expected.toDisplayString (false) << "\n";
            }
        }

        if (! all)
            seen << "(the window at " << bounds.toString() << ")\n";

        return all;
    }

    /** The colour the window shows now at a point of the main component. */
    std::optional<juce::Colour> colourAt (juce::Point<int> point)
    {
        const auto shot = updateBounds() ? halvane::test::captureScreenArea (bounds) : juce::Image();

        if (! shot.isValid())
            return {};

        const auto at = point + contentOffset();
        return shot.getPixelAt (at.x, at.y);
    }

    /** What the last look saw that was not expected. */
    juce::String seen;

private:
    /** The window's place may change while it is shown: it is asked for before every use. */
    bool updateBounds()
    {
        juce::StringPairArray values;

        for (const auto& line : juce::StringArray::fromLines (run ({ "getwindowgeometry", "--shell", windowId }).value_or ("")))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

        bounds = { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
        return ! bounds.isEmpty();
    }

    static juce::Point<int> contentOffset() { return { layout::windowBorder, layout::windowBorder + HalvaneApplication::MainWindow::titleBarHeight }; }

    static bool isNear (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** xdotool's output, when it did what it was asked. */
    std::optional<juce::String> run (const juce::StringArray& arguments) const
    {
        juce::StringArray command { xdotool.getFullPathName() };
        command.addArray (arguments);

        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return {};

        const auto output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (10000) || process.getExitCode() != 0)
            return {};

        return output;
    }

    const juce::File xdotool;
    juce::String windowId;
    juce::Rectangle<int> bounds;
};
} // namespace halvane::test
