#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** A ring drawn around the component that has the keyboard focus. It lives in the focused
    component's nearest viewport (or its top-level component) and follows the component as it
    moves, hides or is disabled.

    Per-component hints: "enableFocusHighlighter" (bool, true), "focus" (int, 3: the gap between
    the component and the ring), "focusLeft", "focusRight", "focusTop", "focusBottom" (int, 0:
    extra gap on one side). Message thread only.
*/
class FocusHighlighter : public juce::Component,
                         public juce::FocusChangeListener,
                         public juce::ComponentListener
{
public:
    enum ColourIds
    {
        ringColourId = 0x2130000,
        innerGlowColourId = 0x2130001,
        outerGlowColourId = 0x2130002
    };

    FocusHighlighter();
    ~FocusHighlighter() override;

    void globalFocusChanged (juce::Component* focusedComponent) override;
    void paint (juce::Graphics&) override;
    void enablementChanged() override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentEnablementChanged (juce::Component&) override;

    /** The component last followed, null when none or gone. */
    juce::Component* getFollowedComponent() const noexcept { return focused.get(); }

private:
    void stopWatching();
    bool isColourSpecifiedAnywhere (int colourId) const;

    juce::WeakReference<juce::Component> focused;
    juce::Array<juce::WeakReference<juce::Component>> watched;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
};
} // namespace Sorvan
