#include "ModalKeyGate.h"

#include "platform/KeyboardState.h"

namespace Sorvan
{
namespace
{
bool isAnswerKey (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::returnKey;
}
} // namespace

ModalKeyGate::Sources ModalKeyGate::systemSources()
{
    return { []
             { return juce::Time::getMillisecondCounterHiRes(); },
             &platform::isReturnKeyDown,
             &platform::isReturnKeyDownInEvents };
}

ModalKeyGate::ModalKeyGate (juce::Component& modalToGuard)
    : modal (modalToGuard)
{
}

ModalKeyGate::~ModalKeyGate()
{
    disarm();
}

void ModalKeyGate::setSources (Sources newSources)
{
    sources = std::move (newSources);
}

void ModalKeyGate::arm()
{
    shownAt = sources.now();
    answerKeyHeld = false;

    if (sources.isAnswerKeyDown())
        noteHeld();

    cover();
}

void ModalKeyGate::cover()
{
    std::function<void (juce::Component&)> listenOn = [&] (juce::Component& component)
    {
        if (! covers (&component))
        {
            component.addKeyListener (this);
            covered.add (&component);
        }

        for (auto* child : component.getChildren())
            listenOn (*child);
    };

    covered.removeAllInstancesOf (nullptr);
    listenOn (modal);
}

void ModalKeyGate::disarm()
{
    for (auto& component : covered)
        if (component != nullptr)
            component->removeKeyListener (this);

    covered.clear();
    stopTimer();
}

bool ModalKeyGate::takes (const juce::KeyPress& key)
{
    if (! isAnswerKey (key))
        return true;

    noteRelease();
    const auto fresh = ! answerKeyHeld;

    // Until it is released, whatever comes of this key is a repeat.
    noteHeld();

    return fresh && sources.now() - shownAt >= settleMs;
}

void ModalKeyGate::noteHeld()
{
    answerKeyHeld = true;
    heldInEvents = sources.isAnswerKeyDownInEvents();

    if (! isTimerRunning())
        startTimer (heldKeyPollMs);
}

void ModalKeyGate::noteRelease()
{
    // The server tells only of now: a release read before a press that followed at once shows
    // only in the events.
    if (answerKeyHeld && ((heldInEvents && ! sources.isAnswerKeyDownInEvents()) || ! sources.isAnswerKeyDown()))
        answerKeyHeld = false;

    if (! answerKeyHeld)
        stopTimer();
}

void ModalKeyGate::timerCallback()
{
    noteRelease();
}

bool ModalKeyGate::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // A refused press is used up here, before the focused component can act on it.
    return decidesAt (origin) && ! takes (key);
}

bool ModalKeyGate::keyStateChanged (bool, juce::Component*)
{
    noteRelease();
    return false;
}

bool ModalKeyGate::decidesAt (juce::Component* origin) const
{
    // A component put out of the modal keeps the listener until the modal hides: not ours.
    if (origin == nullptr || (origin != &modal && ! modal.isParentOf (origin)))
        return false;

    // The first gate on the press's way up from the focused component: the focused one itself,
    // or, for one put in since the gate last looked, the nearest container it covers.
    for (auto* component = juce::Component::getCurrentlyFocusedComponent(); component != nullptr; component = component->getParentComponent())
        if (covers (component))
            return component == origin;

    return false;
}

bool ModalKeyGate::covers (const juce::Component* component) const
{
    for (const auto& item : covered)
        if (item.getComponent() == component)
            return true;

    return false;
}
} // namespace Sorvan
