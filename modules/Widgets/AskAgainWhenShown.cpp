/*
 * Lets an owner ask again for a refused picture the next time its component comes into view.
 * remember() starts a Watcher, which turns moves, peer changes and visibility changes of the
 * component and its parents into a check of isInView, and calls shownAgain() only when the
 * component goes from out of view to in view. shownAgain() triggers an async update, so several
 * showings before it runs still give one ask. handleAsyncUpdate() forgets, dropping the watcher,
 * then asks.
 */
#include "AskAgainWhenShown.h"

namespace Sorvan
{
/** Hears of every move and change of visibility of the component and its parents (a scroll moves
    the viewport's content), and says when the component came into view. */
class AskAgainWhenShown::Watcher final : public juce::ComponentMovementWatcher
{
public:
    // Starting from the current state means a component already in view at remember() asks only
    // after it leaves the view and comes back.
    Watcher (juce::Component& watched, std::function<void()> cameIntoView)
        : juce::ComponentMovementWatcher (&watched)
        , component (watched)
        , onCameIntoView (std::move (cameIntoView))
        , wasInView (isInView (watched))
    {
    }

    void componentMovedOrResized (bool, bool) override { check(); }
    void componentPeerChanged() override { check(); }
    void componentVisibilityChanged() override { check(); }
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    void check()
    {
        const auto inView = isInView (component);

        if (inView && ! wasInView)
            onCameIntoView();

        wasInView = inView;
    }

    juce::Component& component;
    const std::function<void()> onCameIntoView;
    bool wasInView;
};

AskAgainWhenShown::AskAgainWhenShown (juce::Component& componentToWatch, std::function<void()> askAgain)
    : component (componentToWatch)
    , ask (std::move (askAgain))
{
}

AskAgainWhenShown::~AskAgainWhenShown()
{
    cancelPendingUpdate();
}

void AskAgainWhenShown::remember()
{
    remembered = true;

    // Watched from the state it is in now: only coming into view afterwards counts.
    watcher = std::make_unique<Watcher> (component, [this]
                                         { shownAgain(); });
}

void AskAgainWhenShown::forget()
{
    remembered = false;
    watcher.reset();
    cancelPendingUpdate();
}

void AskAgainWhenShown::shownAgain()
{
    if (remembered)
        triggerAsyncUpdate();
}

void AskAgainWhenShown::handleAsyncUpdate()
{
    if (! remembered)
        return;

    // Forgetting comes before the ask because ask() may call remember() again, and forgetting
    // afterwards would drop the new watcher.
    forget();
    ask();
}

bool AskAgainWhenShown::isInView (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

    auto area = component.getLocalBounds();
    const auto* child = &component;

    for (const auto* parent = component.getParentComponent(); parent != nullptr; child = parent, parent = parent->getParentComponent())
    {
        // Each step maps the area into the parent's coordinates and clips it to the parent, so a
        // child scrolled past a viewport's edge ends up empty.
        area = parent->getLocalArea (child, area).getIntersection (parent->getLocalBounds());

        if (area.isEmpty())
            return false;
    }

    return ! area.isEmpty();
}
} // namespace Sorvan
