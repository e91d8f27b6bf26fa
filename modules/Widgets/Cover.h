#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** A busy cover: a translucent panel with a turning arc and a text under it. Its owner shows it,
    sets its text and corner size, and runs its timer at 60 Hz while it is visible; each tick
    repaints only the arc. Message thread only.
*/
class Cover : public juce::Component,
              public juce::Timer
{
public:
    /** The cover's arc, drawn in the cover's arcColour. */
    class Spinner : public juce::Component
    {
    public:
        explicit Spinner (Cover& owner);

        void paint (juce::Graphics&) override;
        void paintAt (juce::Graphics&, int deg);

    private:
        Cover& cover;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
    };

    Cover();

    void resized() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float cornerSize = 3.0f;
    /** The arc's and the text's colour. */
    juce::Colour arcColour = juce::Colour (0xfffc8152).withMultipliedAlpha (0.7f);
    juce::Colour backgroundColour = juce::Colour (0xff202730).withMultipliedAlpha (0.5f);
    juce::String text;
    Spinner spinner { *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
};
} // namespace Sorvan
