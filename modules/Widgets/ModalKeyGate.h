#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Sorvan
{
/** Decides which presses of the key that answers a modal (Return) the modal acts on: only a
    press that went down after the modal was shown, once it has been on screen for a moment, and
    never a repeat of a held key. A key held while one question is answered so never answers the
    next one too.

    A KeyPress carries no repeat flag, and the framework's own key state is a guess: it takes
    the release X sends before every autorepeat for a real one unless the repeated press is
    already queued behind it. Whether the key is down is asked of the X server itself (with
    detectable autorepeat on, see platform/KeyboardState.h, it sends no release until the key
    is let go). A press is fresh when the key was up when the modal was shown, or has been
    released since the last press the gate saw: a release the gate is sent, or the key found up
    when the keyboard focus comes back into the modal or while the gate asks again and again
    as long as it counts the key as held. A release read counts even when the X server holds
    the key down again by the time the gate hears of it (let go and pressed at once while the
    program was busy), provided the events read showed the key down when the gate counted it
    as held: one pressed in another window is released only by the server's word.

    The gate listens on the modal and on every component inside it, and decides where a press
    enters, at the focused component, before that component acts; it uses up the presses it
    refuses and lets every other key pass. Message thread only.
*/
class ModalKeyGate : private juce::KeyListener,
                     private juce::Timer
{
public:
    /** Where the gate reads the time and the keyboard; tests put their own in. */
    struct Sources
    {
        /** Milliseconds on a clock that never goes back. */
        std::function<double()> now;
        /** True while a key that gives Return (the main one or the keypad's) is held down. */
        std::function<bool()> isAnswerKeyDown;
        /** True while the key events read so far leave that key down: a release read and a
            press that followed at once, before the gate asked, leave it down above, not here. */
        std::function<bool()> isAnswerKeyDownInEvents;
    };

    /** The high-resolution millisecond counter, the X server's key state and the one the
        framework keeps from the events it read. */
    static Sources systemSources();

    /** How long a modal is on screen before the key answers it: longer than two quick presses
        take, shorter than anyone reads a question. */
    static constexpr double settleMs = 500.0;

    /** How often the X server is asked about a held key while the gate sees no release: one let
        go while another window has the focus sends this window none. */
    static constexpr int heldKeyPollMs = 50;

    explicit ModalKeyGate (juce::Component& modal);
    ~ModalKeyGate() override;

    void setSources (Sources newSources);

    /** The modal is shown, perhaps again with a new question: the moment starts now, a key held
        now counts as held, and the gate listens on everything inside the modal. */
    void arm();

    /** Listens also on the components put inside the modal since. */
    void cover();

    /** The modal is hidden: the gate listens nowhere. */
    void disarm();

    /** A held answering key that is up now is released. Every key-state change calls it, and
        the modal when the keyboard focus comes into it: a key let go while the focus was
        elsewhere, in another window too, sent no release here. */
    void noteRelease();

private:
    /** True when this press may act now; a press of the answering key is recorded, so that its
        repeats are refused until the key is released. Other keys always pass. */
    bool takes (const juce::KeyPress& key);

    /** The key counts as held from now: asked about until it is up. */
    void noteHeld();

    void timerCallback() override;

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;

    /** The press entering at origin is decided here: origin is the first component the gate
        listens on, on the way up from the focused one. */
    bool decidesAt (juce::Component* origin) const;
    bool covers (const juce::Component* component) const;

    juce::Component& modal;
    Sources sources = systemSources();
    double shownAt = 0.0;
    bool answerKeyHeld = false;
    bool heldInEvents = false;
    juce::Array<juce::Component::SafePointer<juce::Component>> covered;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalKeyGate)
};
} // namespace Sorvan
