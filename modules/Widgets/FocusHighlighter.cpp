/*
 * Places and shows a focus ring. globalFocusChanged does all the work. For a focused component
 * with a parent, it moves the highlighter into the nearest Viewport above that component, or into
 * its top-level component. It sizes the ring around the component from the component's property
 * hints and then decides whether to show it. On a change of focus, it listens to the component and
 * each of its ancestors, so the listener callbacks and re-enabling rerun it for the followed
 * component. paint draws three rings only under the application's LookAndFeel.
 */
#include "FocusHighlighter.h"

#include "LookAndFeel.h"
#include "PartlyRoundedRectangle.h"

namespace Sorvan
{
namespace
{
int intProperty (const juce::Component& component, const juce::Identifier& name, int defaultValue)
{
    return (int) component.getProperties().getWithDefault (name, defaultValue);
}

bool isDragAndDropRunningFor (juce::Component& component)
{
    // The ring is hidden while a drag is running in the container above the component.
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&component);
    return container != nullptr && container->isDragAndDropActive();
}
} // namespace

FocusHighlighter::FocusHighlighter()
{
    setInterceptsMouseClicks (false, false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusHighlighter::~FocusHighlighter()
{
    stopWatching();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusHighlighter::stopWatching()
{
    // Weak references skip components that have already been deleted.
    for (auto& component : watched)
        if (auto* c = component.get())
            c->removeComponentListener (this);

    watched.clear();
}

void FocusHighlighter::globalFocusChanged (juce::Component* c)
{
    if (! isEnabled())
        return;

    if (c != nullptr)
    {
        // A top-level component has nowhere to host the ring. Taking the highlighter out of its
        // parent also fails the top-level check below, so the ring is hidden.
        if (c->getParentComponent() == nullptr)
        {
            if (auto* currentParent = getParentComponent())
                currentParent->removeChildComponent (this);
        }
        else
        {
            auto* host = c->getParentComponent();

            // Stops at the first Viewport, which may be the component's own parent, or at the
            // top-level component.
            while (dynamic_cast<juce::Viewport*> (host) == nullptr && host->getParentComponent() != nullptr)
                host = host->getParentComponent();

            host->addChildComponent (this);
            toFront (false);

            // The component's bounds, converted into the host's coordinates.
            const auto area = host->getLocalArea (c->getParentComponent(), c->getBounds());
            const auto focus = intProperty (*c, "focus", 3);
            const auto left = intProperty (*c, "focusLeft", 0);
            const auto right = intProperty (*c, "focusRight", 0);
            const auto top = intProperty (*c, "focusTop", 0);
            const auto bottom = intProperty (*c, "focusBottom", 0);

            // Each partial sum is kept from going negative, as a shrinking ring would turn inside out.
            auto width = juce::jmax (0, area.getWidth() + 2 * focus + 16);
            // Clamping after each step makes the order of hints matter. For example, width 40,
            // focus 3 and left -70 give 62, then 0, and a right of 5 then gives 5.
            width = juce::jmax (0, width + left);
            width = juce::jmax (0, width + right);
            auto height = juce::jmax (0, area.getHeight() + 2 * focus + 16);
            height = juce::jmax (0, height + top);
            height = juce::jmax (0, height + bottom);

            // The extra 8 px on each side matches the ring's 8 px inset in paint, so the ring lies
            // focus plus the side hint away from the component, with the outer glow in the 4 px
            // beyond it.
            setBounds (area.getX() - (focus + left + 8), area.getY() - (focus + top + 8), width, height);
        }
    }

    // The ring is hidden for a null, dragged, hidden or disabled component, for one that is a
    // desktop window or in another window, for one named "Options" or opted out, and for any
    // TextEditor.
    const auto shouldShow = c != nullptr
                            && ! isDragAndDropRunningFor (*c)
                            && c->isVisible()
                            && c->isEnabled()
                            && ! c->isOnDesktop()
                            && c->getTopLevelComponent() == getTopLevelComponent()
                            && c->getName() != "Options"
                            && (bool) c->getProperties().getWithDefault ("enableFocusHighlighter", true)
                            && dynamic_cast<juce::TextEditor*> (c) == nullptr;

    setVisible (shouldShow);

    // Listeners are re-registered only when focus moves to another component; the callbacks pass
    // the same component, so they never rewatch.
    if (c != focused.get())
    {
        stopWatching();
        focused = c;

        // Watching every ancestor makes a move, hide or disable anywhere up the chain rerun the
        // placement.
        for (auto* component = c; component != nullptr; component = component->getParentComponent())
        {
            component->addComponentListener (this);
            watched.add (component);
        }
    }
}

bool FocusHighlighter::isColourSpecifiedAnywhere (int colourId) const
{
    // Looks at the highlighter and each of its parents, then the look-and-feel.
    for (auto* component = static_cast<const juce::Component*> (this); component != nullptr; component = component->getParentComponent())
        if (component->isColourSpecified (colourId))
            return true;

    return getLookAndFeel().isColourSpecified (colourId);
}

void FocusHighlighter::paint (juce::Graphics& g)
{
    // Without an outer glow colour set anywhere, none of the three rings is drawn.
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || ! isEnabled()
        || ! isColourSpecifiedAnywhere (outerGlowColourId))
        return;

    struct Ring
    {
        int colourId;
        float inset, cornerSize, thickness;
    };

    // Drawn in order: outer glow, then inner glow just inside the ring, then the ring on top.
    static constexpr Ring rings[] = { { outerGlowColourId, 4.0f, 8.5f, 4.0f },
                                      { innerGlowColourId, 10.0f, 3.0f, 2.0f },
                                      { ringColourId, 8.0f, 5.0f, 2.0f } };

    for (const auto& ring : rings)
        drawPartlyRoundedRectangle (g, getLocalBounds().toFloat().reduced (ring.inset), ring.cornerSize, findColour (ring.colourId), ring.thickness, allCorners);
}

void FocusHighlighter::enablementChanged()
{
    // Catches up on focus changes that were ignored while the highlighter was disabled.
    if (isEnabled())
        globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool)
{
    // If the followed component is gone, this passes null, which hides the ring.
    globalFocusChanged (focused.get());
}

void FocusHighlighter::componentVisibilityChanged (juce::Component&)
{
    globalFocusChanged (focused.get());
}

void FocusHighlighter::componentEnablementChanged (juce::Component&)
{
    globalFocusChanged (focused.get());
}
} // namespace Sorvan
