#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sorvan
{
/** The start and end angles, in degrees clockwise from 12 o'clock, of the busy arc at the given
    point of its 360-step cycle (0..359): 22.5 degrees long in the first quarter, growing to 337.5
    by the middle and shrinking back by the end.
*/
juce::Range<float> getSpinnerArcAngles (int deg);

/** The point of the busy arc's cycle now: one step every 10 ms, a turn in 3.6 s. */
int getSpinnerCycleStep();

/** The busy arc at the given step, on the ellipse of the area, turned with the cycle. */
juce::Path createSpinnerArc (juce::Rectangle<float> area, int deg);

/** A busy indicator: a turning arc over a circular track, or a growing line on a straight track
    when it is at least twice as wide as high. Repaints at 60 Hz while visible. Message thread only.
*/
class Spinner : public juce::Component,
                private juce::Timer
{
public:
    enum ColourIds
    {
        arcColourId = 0x3005400,
        trackColourId = 0x3005401
    };

    Spinner();

    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

    /** Drawn at the given step of the cycle; paint() uses the current one. */
    void paintAt (juce::Graphics&, int deg);

    using juce::Timer::isTimerRunning;

    float thickness = 10.0f;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};
} // namespace Sorvan
