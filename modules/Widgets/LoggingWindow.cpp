/*
 * Shows the entries of a Logging object in a document window. Entries are filtered by the window's
 * level and by the time of the last clear, and buttons clear the view or write the support info to
 * a text file. The nested Content is the list's model over the rows array, which refresh rebuilds
 * from the owner's entries before telling the list. Bounds and log level are read at construction
 * from a JSON file for each executable. Only the position is written back, on destruction, and
 * only if the window was ever shown.
 */
#include "LoggingWindow.h"

#include "AtomicFile.h"
#include "platform/Folders.h"

#include <ReplyReader.h>
#include <cmath>

namespace Sorvan
{
namespace
{
const juce::Colour listBackground { 0xff13161b };
const juce::Colour buttonText { 0xffacbdd5 };

const juce::Identifier windowPosProperty { "/window_pos" };
const juce::Identifier logLevelProperty { "/log_level" };

// Fallback bounds, used when the saved ones are missing or smaller than minimumSize on either
// side.
constexpr int defaultX = 100, defaultY = 100, defaultWidth = 600, defaultHeight = 800;
constexpr int minimumSize = 200;

juce::var readStateFile (const juce::File& file)
{
    // A default File means no settings folder was found; the void result makes every getProperty
    // below fall back to its default.
    if (file == juce::File())
        return {};

    return Sorvan::parseJsonOrRefuse (file.loadFileAsString(), "log window settings " + file.getFullPathName());
}
} // namespace

//==============================================================================
LoggingWindow::LoggingWindow (Logging& owner, const Options& windowOptions)
    : juce::DocumentWindow ("Sorvan logging window", juce::Colour (0xffff7f50), juce::DocumentWindow::closeButton, false)
    , logging (owner)
    , lookAndFeel (windowOptions.createLookAndFeel ? windowOptions.createLookAndFeel() : nullptr)
    , options (windowOptions)
    , content (*this)
{
    // Put on the desktop only once its title bar and borders are settled: changing them for a
    // window already there brings it to the front, which on X11 maps it on screen while the
    // window still counts as hidden.
    setUsingNativeTitleBar (true);
    // lookAndFeel is null when the options give no factory, which leaves the window on the default
    // look.
    setLookAndFeel (lookAndFeel.get());
    // content is a member, so the window does not own it; false keeps the window's size from
    // following the content's.
    setContentNonOwned (&content, false);
    setResizable (true, true);
    addToDesktop();

    // Kept so that saveState writes back to the same file that was read here.
    stateFile = getStateFile();
    const auto state = readStateFile (stateFile);

    // The display areas are collected here, so chooseBounds decides from plain values.
    juce::Array<juce::Rectangle<int>> userAreas;
    std::optional<juce::Rectangle<int>> primaryUserArea;
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    for (const auto& display : displays.displays)
        userAreas.add (display.userArea);

    if (const auto* primary = displays.getPrimaryDisplay())
        primaryUserArea = primary->userArea;

    // A missing property reads as an empty string, which chooseBounds turns into the default
    // bounds.
    setBounds (chooseBounds (state.getProperty (windowPosProperty, {}).toString(), options.scale, userAreas, primaryUserArea));

    // A missing or unreadable level reads as 0.
    logging.windowLevel = (int) state.getProperty (logLevelProperty, 0);

    refresh();
}

LoggingWindow::~LoggingWindow()
{
    // Detaches the window from its own look-and-feel object before the members holding it are
    // destroyed.
    setLookAndFeel (nullptr);

    // A window that was never shown keeps the saved position rather than overwriting it with the
    // bounds chosen at construction.
    if (wasShown)
        saveState();

    // Takes the member content out of the window before the members are destroyed.
    clearContentComponent();
}

void LoggingWindow::saveState()
{
    if (stateFile == juce::File())
        return;

    // Read, change and write back as one step, so that other properties of the file survive.
    const ScopedPathLock pathLock (stateFile);
    auto state = readStateFile (stateFile);

    // A missing, unparseable or non-object file starts a fresh object; only then are the file's
    // other properties lost.
    if (! state.isObject())
        state = juce::var (new juce::DynamicObject());

    // The framework's window-state string: the bounds as x y width height, prefixed with "fs" when
    // full-screen, which is the form chooseBounds parses.
    state.getDynamicObject()->setProperty (windowPosProperty, getWindowStateAsString());

    // On a fresh account the folder may not be there yet.
    stateFile.getParentDirectory().createDirectory();

    // Failures are not reported: the window then opens at its default place next time.
    overwriteFileWithText (stateFile, juce::JSON::toString (state, false, 15), false, false, "\r\n");
}

juce::File LoggingWindow::getStateFile()
{
    const auto folder = platform::getRoamingAppDataFolder();

    if (folder == juce::File())
        return {};

    // Each executable gets its own file; for example "My App.exe" gives
    // logging_window_My_App.json.
    const auto executableName = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                    .getFileNameWithoutExtension()
                                    .replaceCharacter (' ', '_');

    return folder.getChildFile ("Sorvan").getChildFile ("logging_window_" + executableName + ".json");
}

juce::Rectangle<int> LoggingWindow::chooseBounds (const juce::String& windowPos,
                                                  float scale,
                                                  const juce::Array<juce::Rectangle<int>>& userAreas,
                                                  std::optional<juce::Rectangle<int>> primaryUserArea)
{
    // Splits on whitespace; asking for a token past the end gives an empty string, which reads as
    // 0.
    auto tokens = juce::StringArray::fromTokens (windowPos, false);
    tokens.removeEmptyStrings();
    tokens.trim();

    // The window is never restored full-screen.
    if (tokens[0] == "fs")
        tokens.remove (0);

    // For example "fs 50 60 700 500" gives x 50, y 60, width 700, height 500 once "fs" is dropped.
    juce::Rectangle<int> bounds (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue());

    // A width or height under 200, including the zeros from an empty or short string, falls back
    // to 600 by 800 at 100, 100.
    if (bounds.getWidth() < minimumSize || bounds.getHeight() < minimumSize)
        bounds = { defaultX, defaultY, defaultWidth, defaultHeight };

    // Dividing by the window's scale puts display areas in the window's own units; at scale 2 a
    // 1920-pixel-wide area counts as 960.
    const auto scaled = [scale] (juce::Rectangle<int> area)
    { return area.toDouble() / (double) scale; };

    // Kept only when wholly inside one display's area; bounds straddling two displays fail this
    // test.
    for (const auto& area : userAreas)
        if (scaled (area).contains (bounds.toDouble()))
            return bounds;

    // With no primary display known, the bounds are kept even if no display contains them.
    if (! primaryUserArea.has_value())
        return bounds;

    const auto origin = scaled (*primaryUserArea).getPosition();
    // Otherwise the default size, 100 in from the primary area's origin; floor rounds negative
    // origins down, e.g. -1920.5 gives -1921 + 100 = -1821.
    return { (int) std::floor (origin.x) + 100, (int) std::floor (origin.y) + 100, defaultWidth, defaultHeight };
}

//==============================================================================
void LoggingWindow::refresh()
{
    // clearQuick keeps the allocation for the rebuild that follows.
    rows.clearQuick();

    // Entries older than the last clear or below the window's level are left out.
    for (const auto& entry : logging.getEntries())
        if (entry.seconds >= clearTime && (int) entry.level >= logging.windowLevel)
            rows.add (entry);

    content.rowsChanged();
}

void LoggingWindow::saveSupportInfo()
{
    // With the window's name "Sorvan logging window" this gives "Sorvan Support Info.txt".
    const auto file = getSupportInfoFile (getName());

    // No Desktop folder or home folder: nothing is written.
    if (file == juce::File())
        return;

    // Every line break is written as "\r\n", so the file reads the same in any editor. A failure
    // is not reported.
    overwriteFileWithText (file, logging.getSupportInfo(), false, false, "\r\n");
}

juce::File LoggingWindow::getSupportInfoFile (const juce::String& windowName)
{
    const auto fileName = windowName.replace ("logging window", "Support Info") + ".txt";
    const auto desktop = platform::getDesktopFolder();

    // A fresh account, or a session without a desktop, has no Desktop folder yet: make it, and
    // when that fails (a file in its place, no rights) fall back to the home folder.
    if (desktop != juce::File() && (desktop.isDirectory() || (desktop.createDirectory().wasOk() && desktop.isDirectory())))
        return desktop.getChildFile (fileName);

    const auto home = platform::getHomeFolder();
    return home != juce::File() ? home.getChildFile (fileName) : juce::File();
}

void LoggingWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    // Set on any visibility change, hiding included, and never reset.
    wasShown = true;
}

float LoggingWindow::getDesktopScaleFactor() const
{
    // The window's own scale on top of the global one; chooseBounds divides display areas by
    // options.scale to match.
    return options.scale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

void LoggingWindow::closeButtonPressed()
{
    // Closing only hides the window; the object stays, and its position is saved when it is
    // destroyed.
    setVisible (false);
}

LoggingWindow::RowColours LoggingWindow::getRowColours (LogLevel level)
{
    const juce::Colour black (0xff000000), white (0xffffffff);

    // Each level gives a marker colour behind the text and a text colour; a transparent marker
    // means no marker is drawn.
    switch (level)
    {
        case LogLevel::debug:
            return { juce::Colour (0xffebfd5a), black };
        case LogLevel::standard:
            return { juce::Colours::transparentBlack, white };
        case LogLevel::info:
            return { juce::Colour (0xff43a047), white };
        case LogLevel::warning:
            return { juce::Colour (0xffecbf54), black };
        case LogLevel::error:
            return { juce::Colour (0xfffc5454), black };
    }

    // A level outside the enum is drawn like a standard one.
    return { juce::Colours::transparentBlack, white };
}

juce::String LoggingWindow::getRowText (const Logging::Entry& entry)
{
    return Logging::formatTimeOfDay (entry.seconds) + " - " + entry.text;
}

//==============================================================================
LoggingWindow::Content::Content (LoggingWindow& owner)
    : window (owner)
{
    // The Content is the list's model; the destructor clears this before the members go, so the
    // list does not call back into a model being destroyed.
    list.setModel (this);
    list.setOpaque (true);
    list.setRowHeight (window.options.rowHeight);
    list.setOutlineThickness (4);
    list.setColour (juce::ListBox::backgroundColourId, listBackground);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (list);

    // Both buttons use the same text colour whether toggled on or off.
    for (auto* button : { &clearButton, &saveButton })
    {
        button->setColour (juce::TextButton::textColourOffId, buttonText);
        button->setColour (juce::TextButton::textColourOnId, buttonText);
        addAndMakeVisible (button);
    }

    clearButton.onClick = [this]
    {
        // The entries' own clock and unit, so that lines of the click's second stay listed.
        window.clearTime = juce::Time::currentTimeMillis() / 1000;
        window.refresh();
    };

    saveButton.onClick = [this]
    { window.saveSupportInfo(); };
}

LoggingWindow::Content::~Content()
{
    list.setModel (nullptr);
}

void LoggingWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (listBackground);
    // A 5% white wash over the list colour, so the button strip shows a little lighter than the
    // list below it.
    g.fillAll (juce::Colours::white.withAlpha (0.05f));
}

void LoggingWindow::Content::resized()
{
    auto area = getLocalBounds();
    // A 40-pixel strip across the top, inset 5 on each side: Clear takes 60 pixels on the left,
    // Save 120 on the right, each inset a further 2.
    auto strip = area.removeFromTop (40).reduced (5);

    clearButton.setBounds (strip.removeFromLeft (60).reduced (2));
    saveButton.setBounds (strip.removeFromRight (120).reduced (2));
    list.setBounds (area);
}

void LoggingWindow::Content::rowsChanged()
{
    // updateContent makes the list ask getNumRows again after refresh replaced the rows.
    list.updateContent();

    // Scrolls to the newest row; skipped when empty, since the last index would be -1.
    if (! window.rows.isEmpty())
        list.scrollToEnsureRowIsOnscreen (window.rows.size() - 1);

    list.repaint();
}

int LoggingWindow::Content::getNumRows()
{
    return window.rows.size();
}

void LoggingWindow::Content::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool)
{
    // Guards against a row index outside the rows that refresh left.
    if (! juce::isPositiveAndBelow (rowNumber, window.rows.size()))
        return;

    const auto& entry = window.rows.getReference (rowNumber);
    const auto text = getRowText (entry);
    const auto colours = getRowColours (entry.level);
    const auto& font = window.options.font;

    g.setFont (font);

    if (! colours.marker.isTransparent())
    {
        g.setColour (colours.marker);
        // A pill 8 pixels wider than the text, so it extends 4 pixels past each end of the text
        // drawn at x 4; inset 1.5 at the top, with its height clamped at 0 for rows under 3
        // pixels.
        g.fillRoundedRectangle (0.0f, 1.5f, juce::GlyphArrangement::getStringWidth (font, text) + 8.0f, juce::jmax (0.0f, (float) height - 3.0f), 3.0f);
    }

    g.setColour (colours.text);
    // Leaves 4-pixel margins on both sides, with the sizes clamped at 0 for very narrow rows.
    g.drawText (text, 4, 0, juce::jmax (0, width - 8), juce::jmax (0, height), juce::Justification::centredLeft, true);
}

juce::String LoggingWindow::Content::getNameForRow (int rowNumber)
{
    // The row's name is the same text that paintListBoxItem draws, and empty for an index outside
    // the rows.
    if (! juce::isPositiveAndBelow (rowNumber, window.rows.size()))
        return {};

    return getRowText (window.rows.getReference (rowNumber));
}
} // namespace Sorvan
