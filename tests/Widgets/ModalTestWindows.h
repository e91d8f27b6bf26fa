#pragma once

#include <MessagePump.h>
#include <ModalKeyGate.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Parents for the tests of modals and dialogs.
namespace modaltest
{
/** A parent that paints one colour and records the keys that reach it; it uses them unless told
    to pass them on (then an unused Tab moves the focus, as in a window of the application). */
class Backdrop : public juce::Component
{
public:
    explicit Backdrop (juce::Colour fill = juce::Colour (0xff4080c0))
        : colour (fill)
    {
        setWantsKeyboardFocus (false);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add (key);
        return consumesKeys;
    }

    juce::Colour colour;
    bool consumesKeys = true;
    juce::Array<juce::KeyPress> keys;
};

/** A window on the desktop with a text field that has the keyboard focus. */
class FocusWindow
{
public:
    FocusWindow()
    {
        window.setBounds (50, 50, 800, 600);
        field->setBounds (10, 10, 200, 30);
        field->setEscapeAndReturnKeysConsumed (false);
        window.addAndMakeVisible (*field);
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
        halvane::test::pumpMessagesUntil ([this]
                                          {
                               field->grabKeyboardFocus();
                               return field->hasKeyboardFocus (false); });
    }

    ~FocusWindow() { window.removeFromDesktop(); }

    void press (const juce::KeyPress& key)
    {
        if (auto* peer = window.getPeer())
            peer->handleKeyPress (key);
    }

    Backdrop window;
    std::unique_ptr<juce::TextEditor> field = std::make_unique<juce::TextEditor>();
};
/** Return on a keyboard, handed to a window as the framework's X11 peer hands it on: a press,
    and every autorepeat of a held key (X sends those as further presses), is a key-state change
    then the press; only a real release is a key-state change up. The X server's state (down)
    and the one the window read from the events (downInEvents) are kept apart. It keeps the
    time too, so a modal's key gate reads all from here. */
class ReturnKey
{
public:
    Sorvan::ModalKeyGate::Sources sources()
    {
        return { [this]
                 { return now; },
                 [this]
                 { return down; },
                 [this]
                 { return downInEvents; } };
    }

    /** A press, fresh when the key is up, a repeat when it is held. */
    void press (juce::Component& window)
    {
        down = downInEvents = true;

        if (auto* peer = window.getPeer())
        {
            peer->handleKeyUpOrDown (true);
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        }
    }

    void release (juce::Component& window)
    {
        down = false;
        readRelease (window);
    }

    /** The window reads a release when the key is down again on the server: let go and
        pressed again at once while the program was busy; the press comes next. */
    void readRelease (juce::Component& window)
    {
        downInEvents = false;

        if (auto* peer = window.getPeer())
            peer->handleKeyUpOrDown (false);
    }

    void wait (double milliseconds) { now += milliseconds; }

    double now = 1000.0;
    bool down = false;
    bool downInEvents = false;
};
} // namespace modaltest
