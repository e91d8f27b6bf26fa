#pragma once

#include <MessagePump.h>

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
} // namespace modaltest
