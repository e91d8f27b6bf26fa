#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Sorvan
{
/** Asks once more for what a component shows when the answer was refused for now (a picture the
    decoder gave up for the clock alone, on a machine too busy to run it): once, the next time the
    component is shown. It is shown when it comes into view from out of it (its page or another
    parent shown again, or scrolled into its viewport's view), or when its owner says so (for a
    piece that never leaves the view). Nothing asks while it stays in view, so a decoder that still
    fails is asked once a showing, never at every repaint.

    The component's parents are watched only while a refusal is remembered. The ask comes
    asynchronously, once however many showings came before it. Message thread only.
*/
class AskAgainWhenShown : private juce::AsyncUpdater
{
public:
    /** The component must outlive this (a member of it does). */
    AskAgainWhenShown (juce::Component& component, std::function<void()> ask);
    ~AskAgainWhenShown() override;

    /** What the component shows was refused for now: ask again when it is next shown. */
    void remember();

    /** Nothing to ask any more (the component shows something else, or asked anew). */
    void forget();

    /** The component was shown without coming into view (its menu opened): asks when a refusal
        is remembered. */
    void shownAgain();

    bool isRemembered() const noexcept { return remembered; }

    /** Whether the component is on screen: showing, and some of it inside each of its parents. */
    static bool isInView (const juce::Component&);

private:
    class Watcher;

    void handleAsyncUpdate() override;

    juce::Component& component;
    const std::function<void()> ask;
    bool remembered = false;
    std::unique_ptr<Watcher> watcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AskAgainWhenShown)
};
} // namespace Sorvan
