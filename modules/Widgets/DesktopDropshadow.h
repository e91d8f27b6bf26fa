#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** A soft shadow behind a component: a sibling of the target when it has a parent, else a
    window of its own on the desktop. It follows the target's bounds, z-order and visibility and
    goes when the target is deleted. Message thread only.
*/
class DesktopDropshadow : public juce::Component,
                          public juce::ComponentListener
{
public:
    /** Puts a shadow behind the target. Nobody owns the shadow: it lives until its target is
        deleted (or until the framework shuts down), so the reference is only good until then.
    */
    static DesktopDropshadow& attachTo (juce::Component& target);

    ~DesktopDropshadow() override;

    /** How far the shadow reaches beyond the target on every side. */
    static constexpr int margin = 11;

    juce::Component& getTarget() const noexcept { return *target; }

    void paint (juce::Graphics&) override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    explicit DesktopDropshadow (juce::Component& targetToFollow);

    void updateBounds();

    juce::Component* target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
};
} // namespace Sorvan
