/*
 * Builds and runs the application's main window. The constructor puts the settings file in the app
 * data folder, runs the one-time user content copy, installs MainComponent, and then places the
 * window either from its saved state or from a computed default. The destructor saves the window
 * state before it deletes the content. The size limits depend on the peer's native frame, so they
 * are applied again each time the peer or the parent hierarchy changes. A process-wide tooltip
 * window is shared among windows through a weak pointer.
 */
#include "MainWindow.h"

#include "AppConstants.h"
#include "MainComponent.h"
#include "MainSettings.h"
#include "SettingsKeys.h"

#include <Logging.h>

#include <cmath>

// The static weak_ptr does not keep the window alive, so it is destroyed when the last holder lets
// go, and the next call builds a fresh one with a 700 ms delay. The spin lock makes concurrent
// first callers share one window.
std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow()
{
    static juce::SpinLock lock;
    static std::weak_ptr<juce::TooltipWindow> shared;

    const juce::SpinLock::ScopedLockType scopedLock (lock);

    if (auto window = shared.lock())
        return window;

    auto window = std::make_shared<juce::TooltipWindow> (nullptr, 700);
    shared = window;
    return window;
}

HalvaneApplication::MainWindow::MainWindow (const juce::String& title, juce::LookAndFeel_V4& lookAndFeel)
    : juce::DocumentWindow (title, juce::Colour (0xff000000), juce::DocumentWindow::allButtons, true)
    , juce::ComponentMovementWatcher (this)
{
    tooltipWindow = getSharedTooltipWindow();

    // Fonts looked up before the new default keep the old typeface.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    // With no app data folder, the settings file gets an empty File and the copy step is skipped.
    const auto& folder = appDataFolder();

    if (folder != juce::File())
        folder.createDirectory();

    settings.setFile (folder == juce::File() ? juce::File() : folder.getChildFile ("settings.json"));

    // The flag is written even when there is no folder, so the copy is tried at most once, and
    // files that fail to copy are not retried later.
    if (! MainSettings::getBool (settings, SettingsKeys::movedUserContent, false))
    {
        if (folder != juce::File())
            migrateUserContent (folder);

        MainSettings::write (settings, SettingsKeys::movedUserContent, true);
    }

    // The look and feel and the settings file must be ready before this, because the component
    // reads both when it is built.
    setContentOwned (std::make_unique<MainComponent> (settings).release(), true);

    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (titleBarHeight);
    // No peer exists yet, so this limit is contentSize alone; parentHierarchyChanged and
    // componentPeerChanged widen it once the frame is known.
    applySizeLimits();

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Array<juce::Rectangle<int>> userAreas;
    std::optional<juce::Rectangle<int>> primaryUserArea;

    for (const auto& display : displays.displays)
        userAreas.add (display.userArea);

    if (const auto* primary = displays.getPrimaryDisplay())
        primaryUserArea = primary->userArea;

    const auto windowState = MainSettings::getString (settings, SettingsKeys::windowPos, {});
    const auto placement = choosePlacement (windowState, userAreas, primaryUserArea, getMinimumWidth());

    // Restoring can still fail on text that passed choosePlacement's checks; placement.bounds
    // holds the saved rectangle in that case.
    if (! placement.restoreSaved || ! restoreWindowStateFromString (windowState))
        setBounds (placement.bounds);

    tooltipWindow->setOpaque (false);
    setVisible (true);
}

HalvaneApplication::MainWindow::~MainWindow()
{
    // Saved while the window is still showing, so the text records its current bounds and
    // full-screen state.
    MainSettings::write (settings, SettingsKeys::windowPos, getWindowStateAsString());

    // Nothing to look at while the work stops: the main component waits for the pools.
    setVisible (false);
    // Deletes MainComponent while the settings member is still alive, because the component holds
    // a reference to it.
    clearContentComponent();

    tooltipWindow.reset();
}

void HalvaneApplication::MainWindow::closeButtonPressed()
{
    // Quitting goes through the application instead of deleting the window here, so the
    // application's own shutdown path runs.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void HalvaneApplication::MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    applySizeLimits();
}

void HalvaneApplication::MainWindow::componentMovedOrResized (bool, bool) {}

// Linux has no corner preference to set; the limits follow the frame of the new peer.
void HalvaneApplication::MainWindow::componentPeerChanged()
{
    applySizeLimits();
}

void HalvaneApplication::MainWindow::componentVisibilityChanged() {}

int HalvaneApplication::MainWindow::getMinimumWidth() const
{
    auto width = contentSize;

    // Without a peer or a reported frame, the width is 1113. A frame of 4 px on each side gives
    // 1121.
    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            width += frame->getLeft() + frame->getRight();

    return width;
}

void HalvaneApplication::MainWindow::applySizeLimits()
{
    setResizeLimits (getMinimumWidth(), minimumHeight, maximumSize, maximumSize);
}

HalvaneApplication::MainWindow::Placement HalvaneApplication::MainWindow::choosePlacement (const juce::String& windowState,
                                                                                           const juce::Array<juce::Rectangle<int>>& userAreas,
                                                                                           std::optional<juce::Rectangle<int>> primaryUserArea,
                                                                                           int minimumWidth)
{
    auto tokens = juce::StringArray::fromTokens (windowState, false);
    tokens.removeEmptyStrings();

    Placement placement;

    // Indexing past the end of a StringArray yields an empty string, so empty text falls through
    // to the default.
    if (tokens[0] == "fs")
    {
        placement.fullScreen = true;
        tokens.remove (0);
    }

    // Seven characters at most, so the largest value is "9999999" or "-999999" and getIntValue
    // cannot overflow.
    const auto isNumber = [] (const juce::String& token)
    { return token.isNotEmpty() && token.substring (token.startsWithChar ('-') ? 1 : 0).containsOnly ("0123456789") && token.length() <= 7; };

    // The framework writes "x y w h", then for a window with a native frame "frame l t r b".
    const auto hasFrame = tokens.size() == 9 && tokens[4] == "frame" && std::all_of (tokens.begin() + 5, tokens.end(), isNumber);

    // The || short-circuit ensures begin() + 4 is reached only when there are at least four
    // tokens.
    if ((tokens.size() == 4 || hasFrame) && std::all_of (tokens.begin(), tokens.begin() + 4, isNumber))
    {
        const juce::Rectangle<int> saved (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue());

        if (! saved.isEmpty())
        {
            for (const auto& area : userAreas)
            {
                // The rectangle must lie wholly inside one display's user area. A window that
                // straddles two screens, or sits on a display that is now gone, gets the default.
                if (area.contains (saved))
                {
                    placement.bounds = saved;
                    placement.restoreSaved = true;
                    return placement;
                }
            }
        }
    }

    // For a primary user area 1080 high, this gives roundToInt(972.0) = 972. The clamp then keeps
    // it within 600 to 10000.
    const auto defaultHeight = primaryUserArea.has_value() ? juce::roundToInt (primaryUserArea->getHeight() * 0.9) : 972;
    const auto height = juce::jlimit (minimumHeight, maximumSize, defaultHeight);
    const auto centre = primaryUserArea.has_value() ? primaryUserArea->getCentre() : juce::Point<int> (minimumWidth / 2, height / 2);

    // The default placement has both flags false.
    return { juce::Rectangle<int> (minimumWidth, height).withCentre (centre), false, false };
}

void HalvaneApplication::MainWindow::migrateUserContent (const juce::File& folder)
{
    // Only the folder's direct subfolders are searched, and only those whose names are exactly 32
    // characters.
    for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (child.getFileName().length() != 32)
            continue;

        for (const auto& source : child.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            // For example, folder/<32-character name>/Presets/a.xml goes to folder/Presets/a.xml,
            // and its parent folder is created first.
            const auto target = folder.getChildFile (source.getRelativePathFrom (child));
            target.getParentDirectory().createDirectory();

            const auto sourceText = source.getFullPathName();
            const auto targetText = target.getFullPathName();

            // An existing target is overwritten only when the source is strictly newer. Equal
            // times count as already copied.
            if (target.exists() && source.getLastModificationTime() <= target.getLastModificationTime())
                Sorvan::Logging::logMessage ("No need to copy " + sourceText + " to " + targetText, Sorvan::LogLevel::info);
            else if (source.copyFileTo (target))
                Sorvan::Logging::logMessage ("Copy " + sourceText + " to " + targetText, Sorvan::LogLevel::info);
            else
                Sorvan::Logging::logMessage ("Copy failed " + sourceText + " to " + targetText, Sorvan::LogLevel::error);
        }
    }
}
