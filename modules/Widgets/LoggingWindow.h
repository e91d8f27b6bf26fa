#pragma once

#include "Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace Sorvan
{
/** The log window: this run's entries with coloured level markers, a "Clear" button that hides
    what was logged so far and a "Save to Desktop" button that writes the support information.

    It remembers its position, and the lowest level it lists, in a small JSON state file of its
    own. The logger's GUI side (LoggingWindowHost) makes it once and owns it; closing it only hides
    it. Message thread only.
*/
class LoggingWindow final : public juce::DocumentWindow
{
public:
    struct Options
    {
        /** Approximate scale factor of the component the window is opened for. */
        float scale = 1.0f;
        int rowHeight = 22;
        juce::Font font { juce::FontOptions() };
        /** Makes the window's own look-and-feel, which the window keeps; may be empty. */
        std::function<std::unique_ptr<juce::LookAndFeel>()> createLookAndFeel;
    };

    LoggingWindow (Logging& owner, const Options& windowOptions);
    ~LoggingWindow() override;

    /** Lists the logger's entries again, from the last "Clear" on and at or above its window level. */
    void refresh();

    /** Writes the support information to the desktop, named after the window. */
    void saveSupportInfo();

    void visibilityChanged() override;
    float getDesktopScaleFactor() const override;
    void closeButtonPressed() override;

    /** "Sorvan/logging_window_<executable name>.json" in the roaming application-data folder;
        juce::File() when that folder is unknown. */
    static juce::File getStateFile();

    /** The file "Save to Desktop" writes for a window of this name: the name with "logging window"
        replaced by "Support Info", plus ".txt", in the desktop folder. A desktop folder that does
        not exist is made; when that fails the file goes into the home folder instead. */
    static juce::File getSupportInfoFile (const juce::String& windowName);

    /** Where a window opens, from the state file's "/window_pos" text: the saved rectangle when it
        is at least 200 × 200 and lies wholly inside one display's user area (areas in logical
        pixels, divided by scale here); else 100, 100, 600 × 800 when that fits; else the primary
        display's origin plus 100 with 600 × 800. Without a primary display the rectangle stays. */
    static juce::Rectangle<int> chooseBounds (const juce::String& windowPos,
                                              float scale,
                                              const juce::Array<juce::Rectangle<int>>& userAreas,
                                              std::optional<juce::Rectangle<int>> primaryUserArea);

    /** Marker background and text colour of a level; levels outside 0-4 are drawn as level 1. */
    struct RowColours
    {
        juce::Colour marker;
        juce::Colour text;
    };

    static RowColours getRowColours (LogLevel level);

    /** The text a row shows: local time of day, " - " and the message. */
    static juce::String getRowText (const Logging::Entry& entry);

    /** The entries the list shows now. */
    const juce::Array<Logging::Entry>& getRows() const noexcept { return rows; }

private:
    class Content final : public juce::Component,
                          public juce::ListBoxModel
    {
    public:
        explicit Content (LoggingWindow& owner);
        ~Content() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        int getNumRows() override;
        void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
        juce::String getNameForRow (int rowNumber) override;

        void rowsChanged();

    private:
        LoggingWindow& window;
        juce::ListBox list;
        juce::TextButton clearButton { "Clear" };
        juce::TextButton saveButton { "Save to Desktop" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    void saveState();

    Logging& logging;
    juce::File stateFile;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::Array<Logging::Entry> rows;
    /** Seconds since 1970: entries older than this stay hidden. */
    juce::int64 clearTime = 0;
    bool wasShown = false;
    Options options;
    // Not owned by the window base: it is destroyed with this object, before the base.
    Content content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingWindow)
};
} // namespace Sorvan
