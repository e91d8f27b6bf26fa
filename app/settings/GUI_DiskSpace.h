#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

/** One drive's space as a bar: a segment per family installed on it, one for everything else and
    the free rest, with a legend below. The drive's sizes are read again at the paint after a
    change. Message thread. */
class GUI_DiskSpace : public juce::Component,
                      public juce::TooltipClient
{
public:
    /** freeSpace answers the bytes free on a folder's drive. */
    explicit GUI_DiskSpace (std::function<juce::int64 (const juce::File&)> freeSpace);

    void setFolder (const juce::File& folder);
    void setFamilySize (const juce::String& family, juce::int64 bytes);

    juce::String getTooltip() override;
    void paint (juce::Graphics&) override;

    /** The colour of a family's segment: the base green with its hue turned by 1/26 of a turn
        per letter of the name's first letter after "a". */
    static juce::Colour getFamilyColour (const juce::String& family);

    struct Segment
    {
        enum Kind
        {
            family,
            other,
            free
        };

        Kind kind;
        juce::String name; // the family, "Other" or "Free"
        juce::Colour colour;
        int x = 0, width = 0;
    };

    /** The segments of a bar width wide, left to right: the families with at least one byte
        (each at least 2 px), "Other" and "Free" (the rest). Nothing when the drive's size is
        unknown (0). */
    static std::vector<Segment> layoutBar (const std::map<juce::String, juce::int64>& familyBytes, juce::int64 totalBytes, juce::int64 freeBytes, int width);

    /** The space that neither the families nor the free space take; never below 0 (the sizes
        are read at different moments and the families' sizes are what their lists say). */
    static juce::int64 getOtherBytes (const std::map<juce::String, juce::int64>& familyBytes, juce::int64 totalBytes, juce::int64 freeBytes);

    bool needsRefresh = true;
    juce::File folder;
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0;
    std::map<juce::String, juce::int64> familyBytes;

private:
    void refresh();

    const std::function<juce::int64 (const juce::File&)> freeSpace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DiskSpace)
};
