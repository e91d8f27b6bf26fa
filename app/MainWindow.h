#pragma once

#include "HalvaneApplication.h"

#include <JsonFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

/** The main window: owns the main settings file "settings.json" and the MainComponent, copies
    older user content once, remembers its own place and draws its own title bar.

    The settings file outlives the main component: the component, and everything it owns, is
    deleted first in the destructor. Message thread only.
*/
class HalvaneApplication::MainWindow : public juce::DocumentWindow,
                                       private juce::ComponentMovementWatcher
{
public:
    MainWindow (const juce::String& title, juce::LookAndFeel_V4& lookAndFeel);
    ~MainWindow() override;

    void closeButtonPressed() override;
    void parentHierarchyChanged() override;

    /** The main settings file. */
    Sorvan::JsonFile& getSettings() noexcept { return settings; }

    /** Where the window goes. */
    struct Placement
    {
        juce::Rectangle<int> bounds;
        bool fullScreen = false;
        /** The saved text passed: restore the window from it (the framework also applies its
            frame and full-screen flag). */
        bool restoreSaved = false;
    };

    /** The placement for a saved window state (the framework's "[fs ]x y w h[ frame l t r b]"
        text) on these
        displays: the saved bounds when they lie wholly inside one user area; otherwise the window
        is centred on the primary user area at the minimum width and 90 % of that area's height
        (972 without a primary display), never lower than the minimum height. */
    static Placement choosePlacement (const juce::String& windowState,
                                      const juce::Array<juce::Rectangle<int>>& userAreas,
                                      std::optional<juce::Rectangle<int>> primaryUserArea,
                                      int minimumWidth);

    /** Copies the files of the folder's sub-folders with 32-character names into the folder
        itself (keeping their relative paths), unless the copy there is at least as new. Each
        copy is logged; a failed one is logged and skipped. The sub-folders stay. */
    static void migrateUserContent (const juce::File& folder);

    static constexpr int contentSize = 1113;
    static constexpr int minimumHeight = 600;
    static constexpr int maximumSize = 10000;
    static constexpr int titleBarHeight = 26;

private:
    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;

    int getMinimumWidth() const;
    void applySizeLimits();

    Sorvan::JsonFile settings { juce::File() };
    std::shared_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

/** The process's one tooltip window, made when nobody holds it any more. Any thread. */
std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow();
